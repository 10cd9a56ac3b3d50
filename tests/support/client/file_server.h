/*
 * Runs a Python file server as a child process and talks to it through one temporary directory.
 * The constructor makes the root, adds certificates for https, starts the script and waits for its
 * port file; from then on url() is usable. Files are put and removed directly on disk, and what
 * the server saw is read back from its log files. The child and the directory last as long as the
 * object.
 */
#pragma once

// The loopback file server (tests/support/file_server.py) over plain http,
// or over https with a test CA of its own, for client tests: files put below
// its root, special routes (statuses, dropped and cut connections, oversized
// and streamed bodies) and a record of every request with its Authorization
// header.
//   testing::FileServer files;
//   files.put("a.png", bytes);   files.url("/a.png")   files.requests()
//   testing::FileServer release(testing::FileServer::Https);   release.rootsPath()
#include "net_test_support.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <stdexcept>

namespace marlune::testing {

class FileServer {
 public:
  enum Scheme { Http, Https };

  // Throws when a certificate cannot be made or the server does not come up. The destructor does
  // not run then, but the members are still destroyed, and QProcess kills a running child as it
  // goes.
  explicit FileServer(Scheme scheme = Http) : scheme_(scheme) {
    QDir().mkpath(dir_.filePath(QStringLiteral("root")));
    const QString script = qEnvironmentVariable("MARLUNE_SOURCE_DIR") +
                           QStringLiteral("/tests/support/file_server.py");
    QStringList args = {script,
                        QStringLiteral("--root"),
                        dir_.filePath(QStringLiteral("root")),
                        QStringLiteral("--port-file"),
                        dir_.filePath(QStringLiteral("port")),
                        QStringLiteral("--log"),
                        dir_.filePath(QStringLiteral("requests.log")),
                        QStringLiteral("--headers-log"),
                        dir_.filePath(QStringLiteral("headers.log"))};
    // The certificates have to be on disk before the process starts, as their paths are passed on
    // its command line.
    if (scheme_ == Https) {
      makeCertificates();
      args << QStringLiteral("--cert") << dir_.filePath(QStringLiteral("server.pem"))
           << QStringLiteral("--key") << dir_.filePath(QStringLiteral("server.key"))
           << QStringLiteral("--plain-log") << dir_.filePath(QStringLiteral("plain.log"));
    }
    process_.start(QStringLiteral("python3"), args);
    // The port file is the sign that the server is up: the port is not chosen here but read from
    // that file.
    if (!spinUntil([&] { return QFile::exists(dir_.filePath(QStringLiteral("port"))); })) {
      throw std::runtime_error("the file server did not start: " +
                               process_.readAllStandardError().toStdString());
    }
    QFile port(dir_.filePath(QStringLiteral("port")));
    port.open(QIODevice::ReadOnly);
    port_ = port.readAll().trimmed().toInt();
  }
  // Waits for the child to end, so that it is not still writing logs while the directory is being
  // removed.
  ~FileServer() {
    process_.terminate();
    process_.waitForFinished(5000);
  }
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  QString url(const QString& path) const {
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(scheme_ == Https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port_)
        .arg(path);
  }
  // Https only: the PEM file of the test CA that signed the server's certificate.
  QString rootsPath() const { return dir_.filePath(QStringLiteral("ca.pem")); }
  // The name has no leading slash and may hold directories: "img/a.png" first makes root/img. An
  // existing file of that name is overwritten.
  void put(const QString& name, const QByteArray& bytes) const {
    const QString path = dir_.filePath(QStringLiteral("root/") + name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
  }
  // Takes a file away again: its path answers 404.
  void remove(const QString& name) const {
    QFile::remove(dir_.filePath(QStringLiteral("root/") + name));
  }
  // Request paths in order.
  QStringList requests() const { return lines(QStringLiteral("requests.log")); }
  // "path<TAB>Authorization header or -", in order.
  QStringList headers() const { return lines(QStringLiteral("headers.log")); }

 private:
  // A CA of its own and a certificate for 127.0.0.1 signed by it.
  void makeCertificates() {
    // Runs in the temporary directory, so the bare file names below land there. A tool that is
    // missing, fails or takes over a minute ends in a throw out of the constructor.
    const auto openssl = [&](const QStringList& args) {
      QProcess tool;
      tool.setWorkingDirectory(dir_.path());
      tool.start(QStringLiteral("openssl"), args);
      if (!tool.waitForFinished(60000) || tool.exitCode() != 0) {
        throw std::runtime_error("openssl failed: " + tool.readAllStandardError().toStdString());
      }
    };
    // -nodes leaves the private keys unencrypted; otherwise openssl would ask for a passphrase.
    const QStringList ec = {
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // Self-signed. The CA flag and the certificate-signing usage are what let a verifier accept it
    // as the issuer of the server's certificate.
    openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
            QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                        QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=Marlune Test CA"),
                        QStringLiteral("-addext"),
                        QStringLiteral("basicConstraints=critical,CA:TRUE"),
                        QStringLiteral("-addext"),
                        QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    // Without -x509 this makes only a key and a signing request, which the last step turns into a
    // certificate.
    openssl(QStringList{QStringLiteral("req")} + ec +
            QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                        QStringLiteral("-out"), QStringLiteral("server.csr"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
    QFile ext(dir_.filePath(QStringLiteral("ext.cnf")));
    ext.open(QIODevice::WriteOnly);
    // Clients connect to an IP address and match it against the subjectAltName, so the common name
    // alone would not do.
    ext.write(
        "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
        "extendedKeyUsage=serverAuth\n");
    // Closing flushes the text to disk before openssl, another process, reads it.
    ext.close();
    openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
             QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
             QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
             QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"),
             QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("ext.cnf")});
  }

  // Reads the file afresh on each call, so later requests show up. A log that does not exist yet
  // gives an empty list, and "/a\n/b\n" gives two entries, as the empty part after the last
  // newline is dropped.
  QStringList lines(const QString& name) const {
    QFile file(dir_.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  Scheme scheme_;
  // Declared before the process, so the directory is destroyed after it.
  QTemporaryDir dir_;
  QProcess process_;
  int port_ = 0;
};

}  // namespace marlune::testing
