#include "fake_api_server.h"

#include "fake_file_host.h"
#include "fake_file_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/server_interceptor.h>

#include <cstdio>
#include <stdexcept>

namespace marlune::fake {

// `temporary` is set only when no certificate folder was given; it owns that folder and removes it
// when destroyed. `dir` names the folder in use in both cases, so `path` needs no distinction.
struct FakeApiServer::Certificates {
  std::unique_ptr<QTemporaryDir> temporary;
  QString dir;
  QString path(const char* name) const { return QDir(dir).filePath(QString::fromLatin1(name)); }
};

namespace {

// Blocks until openssl ends, for at most 30 s. A program that cannot be started, a timeout, a
// crash and a non-zero exit code all end in the same exception, which carries what openssl wrote
// to its error output.
void runOpenssl(const QStringList& args) {
  QProcess process;
  process.start(QStringLiteral("openssl"), args);
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    throw std::runtime_error("openssl " + args.join(QLatin1Char(' ')).toStdString() +
                             " failed: " + process.readAllStandardError().toStdString());
  }
}

std::string readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("cannot read " + path.toStdString());
  }
  return file.readAll().toStdString();
}

// The full set a kept folder must hold. The signing request and the extensions file are missing
// here because they are deleted once the certificate is signed.
const char* const kCertificateFiles[] = {"root.pem", "root.key", "server.pem", "server.key"};

// Signs a server certificate for 127.0.0.1 / localhost with the root in
// `dir`, writing server.key and server.pem there.
void makeServerCertificate(const QDir& dir, const QString& days) {
  const auto p = [&dir](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
  // `-nodes` leaves the key without a passphrase: openssl would otherwise ask for one, and the
  // server loads the key as it is.
  runOpenssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
              QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
              QStringLiteral("-nodes"), QStringLiteral("-keyout"), p("server.key"),
              QStringLiteral("-out"), p("server.csr"), QStringLiteral("-subj"),
              QStringLiteral("/CN=localhost")});
  {
    // The inner scope closes the file, which writes its text out before openssl reads it below.
    QFile ext(p("server.ext"));
    if (!ext.open(QIODevice::WriteOnly)) {
      throw std::runtime_error("cannot write the certificate extensions");
    }
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  }
  // The serial is the current time in milliseconds, so a renewed certificate differs in serial
  // from the earlier one of the same root.
  runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
              p("server.csr"), QStringLiteral("-CA"), p("root.pem"), QStringLiteral("-CAkey"),
              p("root.key"), QStringLiteral("-set_serial"),
              QString::number(QDateTime::currentMSecsSinceEpoch()), QStringLiteral("-out"),
              p("server.pem"), QStringLiteral("-days"), days, QStringLiteral("-extfile"),
              p("server.ext")});
  QFile::remove(p("server.csr"));
  QFile::remove(p("server.ext"));
}

// A root and a server certificate signed by it, made in `dir`.
void makeCertificates(const QDir& dir, const QString& days) {
  const auto p = [&dir](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
  runOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
              QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
              QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
              QStringLiteral("-keyout"), p("root.key"), QStringLiteral("-out"), p("root.pem"),
              QStringLiteral("-days"), days, QStringLiteral("-subj"),
              QStringLiteral("/CN=Marlune Test Root")});
  makeServerCertificate(dir, days);
}

// `-checkend 86400` exits with 0 when the certificate is still valid in 86400 s. One with 25 hours
// left therefore gives false, one with 23 hours left gives true.
bool expiresWithinADay(const QString& certificate) {
  QProcess process;
  process.start(QStringLiteral("openssl"),
                {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-checkend"),
                 QStringLiteral("86400"), QStringLiteral("-in"), certificate});
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
    throw std::runtime_error("openssl cannot read " + certificate.toStdString());
  }
  return process.exitCode() != 0;
}

void keepPrivate(const QString& path) {
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// The kept certificates in `path`: used as they are, made when the folder is
// not there yet (in a folder beside it, renamed into place when complete), a
// server certificate near its end signed anew by the same root. A folder
// with some of the files only is refused: a new root would silently end the
// trust of every client that has the old one.
void keepCertificates(const QString& path) {
  const QString days = QStringLiteral("3650");
  QDir dir(path);
  if (!dir.exists()) {
    const QString making = path + QStringLiteral(".new");
    // Clears what an interrupted earlier attempt left, so old and new files never mix.
    QDir(making).removeRecursively();
    if (!QDir().mkpath(making)) {
      throw std::runtime_error("cannot make the certificate folder " + making.toStdString());
    }
    // Done before the keys are written: the folder is closed to other users while the files inside
    // still have their default permissions.
    QFile::setPermissions(making,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    makeCertificates(QDir(making), days);
    keepPrivate(QDir(making).filePath(QStringLiteral("root.key")));
    keepPrivate(QDir(making).filePath(QStringLiteral("server.key")));
    if (!QDir().rename(making, path)) {
      throw std::runtime_error("cannot move the certificates into " + path.toStdString());
    }
    return;
  }
  for (const char* name : kCertificateFiles) {
    if (!QFileInfo::exists(dir.filePath(QString::fromLatin1(name)))) {
      throw std::runtime_error(path.toStdString() + ": " + name +
                               " is missing (remove the folder to make a new root)");
    }
  }
  if (expiresWithinADay(dir.filePath(QStringLiteral("server.pem")))) {
    const QString making = dir.filePath(QStringLiteral("renew"));
    QDir(making).removeRecursively();
    QDir().mkpath(making);
    // `makeServerCertificate` looks for the root in the folder it writes to, so the root is copied
    // in. The files in use stay untouched until the new pair is complete.
    for (const char* name : {"root.pem", "root.key"}) {
      QFile::copy(dir.filePath(QString::fromLatin1(name)),
                  QDir(making).filePath(QString::fromLatin1(name)));
    }
    makeServerCertificate(QDir(making), days);
    keepPrivate(QDir(making).filePath(QStringLiteral("server.key")));
    for (const char* name : {"server.key", "server.pem"}) {
      const QString to = dir.filePath(QString::fromLatin1(name));
      // The plain `rename` replaces an existing target; `QFile::rename` would refuse because the
      // old file is still there.
      if (::rename(QFile::encodeName(QDir(making).filePath(QString::fromLatin1(name))).constData(),
                   QFile::encodeName(to).constData()) != 0) {
        throw std::runtime_error("cannot renew " + to.toStdString());
      }
    }
    // This also removes the extra copy of the root's private key.
    QDir(making).removeRecursively();
  }
}

// Tells the state after every call has run, before its status goes out.
class ChangeInterceptor final : public grpc::experimental::Interceptor {
 public:
  explicit ChangeInterceptor(std::shared_ptr<FakeApiState> state) : state_(std::move(state)) {}
  // Called at several points of a call. `Proceed` has to run at each of them, matched or not, or
  // the call would hang.
  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(
            grpc::experimental::InterceptionHookPoints::PRE_SEND_STATUS)) {
      state_->noteChange();
    }
    methods->Proceed();
  }

 private:
  std::shared_ptr<FakeApiState> state_;
};

class ChangeInterceptorFactory final
    : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit ChangeInterceptorFactory(std::shared_ptr<FakeApiState> state)
      : state_(std::move(state)) {}
  // gRPC takes ownership of the returned object and asks for a new one per call; what the calls
  // share is the state.
  grpc::experimental::Interceptor* CreateServerInterceptor(
      grpc::experimental::ServerRpcInfo*) override {
    return new ChangeInterceptor(state_);
  }

 private:
  std::shared_ptr<FakeApiState> state_;
};

}  // namespace

// Only the port is chosen here: temporary certificates, no file host and no `prepare` step.
FakeApiServer::FakeApiServer(int port) : FakeApiServer(Options{port, {}, {}, false, {}}) {}

FakeApiServer::FakeApiServer(const Options& options)
    : certs_(std::make_unique<Certificates>()), state_(std::make_shared<FakeApiState>()) {
  if (options.certificateDir.empty()) {
    certs_->temporary = std::make_unique<QTemporaryDir>();
    if (!certs_->temporary->isValid()) {
      throw std::runtime_error("no temporary directory for the test certificates");
    }
    certs_->dir = certs_->temporary->path();
    // A new root each time: a client must take the root from this very server, since one from
    // another instance will not verify it.
    makeCertificates(QDir(certs_->dir), QStringLiteral("2"));
  } else {
    certs_->dir = QString::fromStdString(options.certificateDir);
    keepCertificates(certs_->dir);
  }
  const auto p = [this](const char* name) { return certs_->path(name); };
  rootPem_ = readFile(p("root.pem"));

  grpc::SslServerCredentialsOptions ssl;
  // The private key comes first in the pair, the certificate second.
  ssl.pem_key_cert_pairs.push_back({readFile(p("server.key")), readFile(p("server.pem"))});

  addFakeAuthServices(state_, services_);
  addFakeKeyServices(state_, services_);
  addFakeChatServices(state_, services_);
  addFakeChannelServices(state_, services_);
  addFakeServerServices(state_, services_);
  addFakeVoiceServices(state_, services_);
  addFakePeopleServices(state_, services_);

  // The file host starts before `prepare`, so that step already finds the store's directory and
  // base URL set.
  if (options.fileHost) startFileHost(options.fileDir);
  if (options.prepare) {
    options.prepare(*state_);
  }

  grpc::ServerBuilder builder;
  // With port 0 the system picks a free port. `port_` receives the port really bound during
  // `BuildAndStart`, and stays 0 when binding fails, which is checked below.
  builder.AddListeningPort("127.0.0.1:" + std::to_string(options.port),
                           grpc::SslServerCredentials(ssl), &port_);
  // A port that another server holds is refused, not shared with it.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // Clients ping every 30 s without calls; allow that rather than answer GOAWAY.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 20000);
  // Zero strikes means that pings closer together than the interval above do not close the
  // connection either.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
  // An upload carries a whole file of up to 10 MiB (and an encrypted one a little more).
  builder.SetMaxReceiveMessageSize(16 * 1024 * 1024);
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
  interceptors.push_back(std::make_unique<ChangeInterceptorFactory>(state_));
  builder.experimental().SetInterceptorCreators(std::move(interceptors));
  // The builder takes plain pointers, so `services_` has to keep the services alive as long as the
  // server runs.
  for (auto& service : services_) {
    builder.RegisterService(service.get());
  }
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0) {
    throw std::runtime_error("the fake API server did not start on 127.0.0.1:" +
                             std::to_string(options.port));
  }
}

FakeApiServer::~FakeApiServer() {
  shutdown();
}

// Runs once; later calls, the destructor's included, return at once. Open streams are finished
// first so that their handlers can return. Calls still running after 2 s are cancelled, and `Wait`
// then blocks until the handlers have ended.
void FakeApiServer::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  fileHost_.reset();
  state_->finishAllStreams(grpc::Status::CANCELLED);
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  server_->Wait();
}

// A second call keeps the running host and its port and only points the store at another
// directory. The host uses the API server's own certificate, so a client that trusts the root
// accepts both.
int FakeApiServer::startFileHost(const std::string& directory) {
  auto& files = state_->extension<FakeFileStore>();
  if (!fileHost_) {
    fileHost_ = std::make_unique<FakeFileHost>(
        files, QByteArray::fromStdString(readFile(certs_->path("server.pem"))),
        QByteArray::fromStdString(readFile(certs_->path("server.key"))));
  }
  files.setDirectory(directory);
  files.setBaseUrl(fileHost_->baseUrl());
  return fileHost_->port();
}

// Gives 0 before a file host is started and again after `shutdown`.
int FakeApiServer::fileHostPort() const {
  return fileHost_ ? fileHost_->port() : 0;
}

// With temporary certificates the file exists only as long as this object, so a client must read
// it before then.
std::string FakeApiServer::rootCertificatePath() const {
  return certs_->path("root.pem").toStdString();
}

}  // namespace marlune::fake
