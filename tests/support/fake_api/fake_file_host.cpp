/*
 * Keeps uploaded files under string ids, in memory or on disk, and serves them over HTTPS on the
 * loopback address. The store's methods lock one mutex, since the test's threads and the host's
 * own thread both use it. The host runs a TLS server on that thread: each connection collects one
 * request head, gets one answer looked up in the store, and is closed. The store's URLs lead here
 * only once setBaseUrl has been given the host's baseUrl, which is known after construction
 * because the port is picked then. The host holds the store by reference, so the store must
 * outlive it.
 */
#include "fake_file_host.h"

#include "fake_file_store.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <stdexcept>

namespace marlune::fake {

// ----- the store -----

std::string FakeFileStore::put(std::string id, const std::string& contentType,
                               const std::string& bytes) {
  std::lock_guard lock(mutex_);
  ++lastId_;
  // The counter moves on for named ids too and also names the disk file: with lastId_ at 4, an
  // empty id becomes "upload-5", stored in "file-5.bin".
  if (id.empty()) id = "upload-" + std::to_string(lastId_);
  File file;
  file.contentType = contentType.empty() ? "application/octet-stream" : contentType;
  file.size = static_cast<std::int64_t>(bytes.size());
  if (directory_.empty()) {
    file.bytes = bytes;
  } else {
    // A name of the store's own: whatever the id holds never reaches the path.
    const QString dir = QString::fromStdString(directory_);
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(QStringLiteral("file-%1.bin").arg(lastId_));
    QSaveFile out(path);
    // The entry is added only after the commit succeeds, so a failed write throws and leaves
    // whatever the id held before.
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !out.commit()) {
      throw std::runtime_error("cannot store a file in " + directory_ + ": " +
                               out.errorString().toStdString());
    }
    file.path = path.toStdString();
  }
  // An id used again replaces its entry. On disk the new bytes get a new file name, so a File
  // copied out earlier still points at the old ones.
  files_[id] = std::move(file);
  return baseUrl_ + QUrl::toPercentEncoding(QString::fromStdString(id)).toStdString();
}

std::string FakeFileStore::urlOf(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return baseUrl_ + QUrl::toPercentEncoding(QString::fromStdString(id)).toStdString();
}

std::optional<FakeFileStore::File> FakeFileStore::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(id);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

// Takes no lock itself: find locks and returns a copy, so the disk is read with the mutex free. An
// empty file gives an empty string; nullopt means an unknown id or a file that can't be opened.
std::optional<std::string> FakeFileStore::read(const std::string& id) const {
  const auto file = find(id);
  if (!file) return std::nullopt;
  if (file->path.empty()) return file->bytes;
  QFile in(QString::fromStdString(file->path));
  if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
  return in.readAll().toStdString();
}

// The id is appended directly, so the url must end with its slash. URLs handed out earlier keep
// the old base.
void FakeFileStore::setBaseUrl(std::string url) {
  std::lock_guard lock(mutex_);
  baseUrl_ = std::move(url);
}

std::string FakeFileStore::baseUrl() const {
  std::lock_guard lock(mutex_);
  return baseUrl_;
}

// Affects later puts only; stored files keep their own path. Empty means keeping the bytes in
// memory.
void FakeFileStore::setDirectory(std::string directory) {
  std::lock_guard lock(mutex_);
  directory_ = std::move(directory);
}

std::string FakeFileStore::directory() const {
  std::lock_guard lock(mutex_);
  return directory_;
}

// ----- the host -----

namespace {

// Checked only while the empty line is still missing: 16384 bytes without it are kept, 16385 get a
// 431.
constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
// Runs from the start of serve and isn't restarted by traffic, so it bounds the whole connection.
constexpr int kIdleMs = 30'000;

QByteArray answer(int status, const char* reason, const QByteArray& type, qint64 length,
                  const QByteArray& body) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
  out += "Content-Type: " + type + "\r\n";
  out += "Content-Length: " + QByteArray::number(length) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

QByteArray plain(int status, const char* reason) {
  const QByteArray body = QByteArray(reason) + '\n';
  return answer(status, reason, "text/plain; charset=utf-8", body.size(), body);
}

// The answer to one request head (the lines before the empty one).
QByteArray respond(const FakeFileStore& store, const QByteArray& head) {
  const QByteArray requestLine = head.left(head.indexOf("\r\n"));
  const QList<QByteArray> parts = requestLine.split(' ');
  if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.")) return plain(400, "Bad Request");
  const QByteArray& method = parts[0];
  const bool headOnly = method == "HEAD";
  if (method != "GET" && !headOnly) return plain(405, "Method Not Allowed");
  QByteArray target = parts[1];
  // The query is cut before decoding, so an encoded question mark stays in the id:
  // "/files/a%3Fb?x=1" becomes "/files/a%3Fb" and then the id "a?b".
  if (const qsizetype query = target.indexOf('?'); query >= 0) target.truncate(query);
  static const QByteArray prefix = "/files/";
  if (!target.startsWith(prefix)) return plain(404, "Not Found");
  const std::string id = QByteArray::fromPercentEncoding(target.mid(prefix.size())).toStdString();
  const auto file = store.find(id);
  const auto bytes = file ? store.read(id) : std::nullopt;
  if (!bytes) return plain(404, "Not Found");
  const QByteArray type = QByteArray::fromStdString(file->contentType);
  const auto length = static_cast<qint64>(bytes->size());
  // HEAD reports the length of the full content but sends no body.
  return answer(200, "OK", type, length,
                headOnly ? QByteArray() : QByteArray::fromStdString(*bytes));
}

}  // namespace

struct FakeFileHost::Impl {
  explicit Impl(FakeFileStore& s) : store(s) {}
  FakeFileStore& store;
  QThread thread;
  QObject* anchor = nullptr;  // lives on `thread`; the server and sockets are its children
  // Stays 0 until the server listens, which is how the constructor detects failure.
  int port = 0;

  // Must run on `thread`, where the socket lives. The timer is the socket's child and goes with
  // it.
  void serve(QSslSocket* socket) {
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->start(kIdleMs);
    QObject::connect(idle, &QTimer::timeout, socket, &QSslSocket::abort);
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    const auto handle = [this, socket] {
      // Only the first request is answered; later bytes are read and dropped while the socket
      // closes.
      if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
      }
      QByteArray buffer = socket->property("head").toByteArray() + socket->readAll();
      const qsizetype end = buffer.indexOf("\r\n\r\n");
      if (end < 0) {
        if (buffer.size() > kMaxHeaderBytes) {
          socket->setProperty("answered", true);
          socket->write(plain(431, "Request Header Fields Too Large"));
          socket->disconnectFromHost();
        } else {
          // A head may arrive in pieces, so the part so far waits on the socket for the next
          // readyRead.
          socket->setProperty("head", buffer);
        }
        return;
      }
      socket->setProperty("answered", true);
      socket->write(respond(store, buffer.left(end)));
      // Closes only after the pending answer has been written, unlike the timer's abort, which
      // drops it.
      socket->disconnectFromHost();
    };
    QObject::connect(socket, &QSslSocket::readyRead, socket, handle);
    // Bytes that came with the handshake signal nothing more.
    if (socket->bytesAvailable() > 0) handle();
  }
};

FakeFileHost::FakeFileHost(FakeFileStore& store, const QByteArray& certificatePem,
                           const QByteArray& keyPem)
    : impl_(std::make_unique<Impl>(store)) {
  const QList<QSslCertificate> chain = QSslCertificate::fromData(certificatePem, QSsl::Pem);
  const QSslKey key(keyPem, QSsl::Ec, QSsl::Pem);
  if (chain.isEmpty() || key.isNull()) {
    throw std::runtime_error("the file host has no usable certificate and key");
  }
  // Has no parent, because an object with one can't be moved to another thread.
  impl_->anchor = new QObject;
  impl_->anchor->moveToThread(&impl_->thread);
  QObject::connect(&impl_->thread, &QThread::finished, impl_->anchor, &QObject::deleteLater);
  impl_->thread.setObjectName(QStringLiteral("file host"));
  impl_->thread.start();
  std::string why;
  Impl* impl = impl_.get();
  // Blocks until the lambda has run on the host's thread, so `why` can be captured by reference
  // and the port read right after.
  QMetaObject::invokeMethod(
      impl->anchor,
      [impl, chain, key, &why] {
        auto* server = new QSslServer(impl->anchor);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(key);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(tls);
        QObject::connect(server, &QTcpServer::pendingConnectionAvailable, server, [impl, server] {
          // One signal may stand for several waiting connections, so the queue is emptied each
          // time.
          while (QTcpSocket* next = server->nextPendingConnection()) {
            impl->serve(static_cast<QSslSocket*>(next));
          }
        });
        // Port 0 lets the system choose a free one.
        if (!server->listen(QHostAddress::LocalHost, 0)) {
          why = server->errorString().toStdString();
          return;
        }
        impl->port = server->serverPort();
      },
      Qt::BlockingQueuedConnection);
  if (impl_->port == 0) {
    // The destructor doesn't run when the constructor throws, and a QThread must not be destroyed
    // while running, so it is stopped here.
    impl_->thread.quit();
    impl_->thread.wait();
    throw std::runtime_error("the file host did not start: " + why);
  }
}

FakeFileHost::~FakeFileHost() {
  Impl* impl = impl_.get();
  // Sockets and timers have to be deleted on their own thread, and the blocking call needs its
  // event loop, so this comes before quit. The anchor itself goes when the thread finishes.
  QMetaObject::invokeMethod(
      impl->anchor, [impl] { qDeleteAll(impl->anchor->children()); }, Qt::BlockingQueuedConnection);
  impl_->thread.quit();
  impl_->thread.wait();
}

int FakeFileHost::port() const {
  return impl_->port;
}

std::string FakeFileHost::baseUrl() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + "/files/";
}

}  // namespace marlune::fake
