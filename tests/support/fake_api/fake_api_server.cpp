#include "fake_api_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <stdexcept>

namespace marlune::fake {

struct FakeApiServer::Certificates {
  QTemporaryDir dir;
  QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

namespace {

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

}  // namespace

FakeApiServer::FakeApiServer(int port)
    : certs_(std::make_unique<Certificates>()), state_(std::make_shared<FakeApiState>()) {
  if (!certs_->dir.isValid()) {
    throw std::runtime_error("no temporary directory for the test certificates");
  }
  const auto p = [this](const char* name) { return certs_->path(name); };
  // A root, and a server certificate for 127.0.0.1 / localhost signed by it.
  const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"),
                          QStringLiteral("-pkeyopt"),
                          QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
  runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
             QStringList{QStringLiteral("-keyout"), p("root.key"), QStringLiteral("-out"),
                         p("root.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                         QStringLiteral("-subj"), QStringLiteral("/CN=Marlune Test Root")});
  runOpenssl(QStringList{QStringLiteral("req")} + ec +
             QStringList{QStringLiteral("-keyout"), p("server.key"), QStringLiteral("-out"),
                         p("server.csr"), QStringLiteral("-subj"),
                         QStringLiteral("/CN=localhost")});
  {
    QFile ext(p("server.ext"));
    if (!ext.open(QIODevice::WriteOnly)) {
      throw std::runtime_error("cannot write the certificate extensions");
    }
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  }
  runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
              p("server.csr"), QStringLiteral("-CA"), p("root.pem"), QStringLiteral("-CAkey"),
              p("root.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
              p("server.pem"), QStringLiteral("-days"), QStringLiteral("2"),
              QStringLiteral("-extfile"), p("server.ext")});
  rootPem_ = readFile(p("root.pem"));

  grpc::SslServerCredentialsOptions ssl;
  ssl.pem_key_cert_pairs.push_back({readFile(p("server.key")), readFile(p("server.pem"))});

  addFakeAuthServices(state_, services_);
  addFakeKeyServices(state_, services_);
  addFakeChatServices(state_, services_);
  addFakeChannelServices(state_, services_);
  addFakeServerServices(state_, services_);
  addFakeVoiceServices(state_, services_);
  addFakePeopleServices(state_, services_);

  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), grpc::SslServerCredentials(ssl),
                           &port_);
  // Clients ping every 30 s without calls; allow that rather than answer GOAWAY.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 20000);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
  // An upload carries a whole file of up to 10 MiB (and an encrypted one a little more).
  builder.SetMaxReceiveMessageSize(16 * 1024 * 1024);
  for (auto& service : services_) {
    builder.RegisterService(service.get());
  }
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0) {
    throw std::runtime_error("the fake API server did not start on 127.0.0.1:" +
                             std::to_string(port));
  }
}

FakeApiServer::~FakeApiServer() {
  state_->finishAllStreams(grpc::Status::CANCELLED);
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  server_->Wait();
}

std::string FakeApiServer::rootCertificatePath() const {
  return certs_->path("root.pem").toStdString();
}

}  // namespace marlune::fake
