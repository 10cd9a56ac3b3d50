#pragma once

// The loopback file server (tests/support/file_server.py) over plain http,
// for client tests: files put below its root, special routes (statuses,
// dropped and cut connections, oversized and streamed bodies) and a record
// of every request with its Authorization header.
//   testing::FileServer files;
//   files.put("a.png", bytes);   files.url("/a.png")   files.requests()
#include "net_test_support.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <stdexcept>

namespace marlune::testing {

class FileServer {
 public:
  FileServer() {
    QDir().mkpath(dir_.filePath(QStringLiteral("root")));
    const QString script = qEnvironmentVariable("MARLUNE_SOURCE_DIR") +
                           QStringLiteral("/tests/support/file_server.py");
    process_.start(QStringLiteral("python3"),
                   {script, QStringLiteral("--root"), dir_.filePath(QStringLiteral("root")),
                    QStringLiteral("--port-file"), dir_.filePath(QStringLiteral("port")),
                    QStringLiteral("--log"), dir_.filePath(QStringLiteral("requests.log")),
                    QStringLiteral("--headers-log"), dir_.filePath(QStringLiteral("headers.log"))});
    if (!spinUntil([&] { return QFile::exists(dir_.filePath(QStringLiteral("port"))); })) {
      throw std::runtime_error("the file server did not start: " +
                               process_.readAllStandardError().toStdString());
    }
    QFile port(dir_.filePath(QStringLiteral("port")));
    port.open(QIODevice::ReadOnly);
    port_ = port.readAll().trimmed().toInt();
  }
  ~FileServer() {
    process_.terminate();
    process_.waitForFinished(5000);
  }
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  QString url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
  }
  void put(const QString& name, const QByteArray& bytes) const {
    QFile file(dir_.filePath(QStringLiteral("root/") + name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
  }
  // Request paths in order.
  QStringList requests() const { return lines(QStringLiteral("requests.log")); }
  // "path<TAB>Authorization header or -", in order.
  QStringList headers() const { return lines(QStringLiteral("headers.log")); }

 private:
  QStringList lines(const QString& name) const {
    QFile file(dir_.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  QTemporaryDir dir_;
  QProcess process_;
  int port_ = 0;
};

}  // namespace marlune::testing
