/*
 * Runs extra windows in child processes and links them to the main window with JSON lines over a
 * local socket. The host starts a child with a token, then holds its connection as unproven until
 * the hello passes admit; messages sent earlier wait in a queue. Calls carry a sequence number,
 * and a reply with the same number finishes the PendingWindowCall on which the calling coroutine
 * waits. When a channel or process ends, waiting calls finish without a value, so their callers
 * get an exception instead of waiting forever.
 */
#include "core/services/desktop/extra_windows.h"

#include "core/utils/log.h"

#include <QCoroSignal>
#include <QDir>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QWindow>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace marlune {

namespace {

constexpr const char* kExtraWindowsTag = "ExtraWindows";
// A line longer than this is not one of ours.
constexpr qsizetype kMaxLine = 1 << 20;

// Compact JSON escapes line breaks inside strings, so the raw newline added here can only mean the
// end of a message.
QByteArray line(const QJsonObject& message) {
  return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

// Complete lines taken from the socket; false when a line is too long.
bool takeLines(QLocalSocket* socket, QByteArray& buffer, QList<QJsonObject>& out) {
  buffer += socket->readAll();
  // One read may bring several lines or part of one. From {"t":"show"}, a newline and {"t": this
  // yields one object and keeps the last five bytes for the next read. Lines that are not a JSON
  // object are skipped.
  for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
    const QByteArray one = buffer.left(end);
    buffer.remove(0, end + 1);
    const QJsonDocument doc = QJsonDocument::fromJson(one);
    if (doc.isObject()) {
      out << doc.object();
    }
  }
  // What remains is the unfinished line; past 1048576 bytes the caller drops the connection, which
  // bounds the memory a peer can take up.
  return buffer.size() <= kMaxLine;
}

// The loop visits every byte and collects differences instead of stopping at the first, so its
// duration does not tell how much of the token matched. Empty tokens never match.
bool sameToken(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size() || a.isEmpty()) {
    return false;
  }
  unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace

QString extra_windows::channelPath(qint64 pid) {
  // The runtime directory is the user's own (Qt makes sure it is 0700).
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) {
    dir = QDir::tempPath();
  }
  // User 1000 with process 4242 gets a name ending in marlune-windows-1000-4242. Host and child
  // compute it separately, so both must use the main window's process id.
  return dir + QStringLiteral("/marlune-windows-%1-%2").arg(::getuid()).arg(pid);
}

void PendingWindowCall::finish(std::optional<QJsonValue> answer) {
  if (done) {
    return;
  }
  // done and value are set before the signal, because a waiting coroutine may resume inside the
  // emit and read them. Later calls change nothing, so the first outcome stands.
  done = true;
  value = std::move(answer);
  emit finished();
}

// ----- the main window's side -----

struct ExtraWindowHost::Window {
  QProcess* process = nullptr;  // owned by the host (QObject child)
  QByteArray token;
  // Null until admit accepts the child's connection; send uses this to choose between writing and
  // queueing.
  QPointer<QLocalSocket> socket;
  QByteArray buffer;
  QList<QJsonObject> queued;
  // Calls to this window awaiting a reply, by sequence number. The calling coroutine owns the
  // object, so an entry turns null if that coroutine is destroyed early.
  std::map<qint64, QPointer<PendingWindowCall>> pending;
};

ExtraWindowHost::ExtraWindowHost(QString program, QObject* parent)
    : QObject(parent), program_(std::move(program)) {}

ExtraWindowHost::~ExtraWindowHost() {
  // The children end with their channel; the processes are not waited for.
  for (auto& [id, window] : windows_) {
    if (window->process) {
      // Without this, the exit awaited below would call gone, which erases from windows_ while
      // this loop walks over it.
      window->process->disconnect(this);
      if (window->socket) {
        window->socket->disconnect(this);
        window->socket->write(line({{QStringLiteral("t"), QStringLiteral("close")}}));
        // No event loop runs before the terminate below, so the close message has to be pushed out
        // here.
        window->socket->flush();
      }
      window->process->terminate();
      window->process->waitForFinished(2000);
    }
  }
  for (QLocalSocket* socket : std::as_const(unproven_)) {
    // These sockets must not call back into the host when they close during its destruction.
    socket->disconnect(this);
  }
  if (server_) {
    server_->close();
  }
}

void ExtraWindowHost::listen() {
  if (server_) {
    return;
  }
  // The server stays local until it listens. A failure therefore leaves server_ null, and the next
  // createWindow tries again.
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  const QString path = extra_windows::channelPath(QCoreApplication::applicationPid());
  // A process that crashed may have left a socket file under the same process id, which would make
  // listen fail.
  QLocalServer::removeServer(path);
  if (!server->listen(path)) {
    throw WindowChannelError("the window channel cannot listen: " +
                             server->errorString().toStdString());
  }
  connect(server.get(), &QLocalServer::newConnection, this, &ExtraWindowHost::accept);
  server_ = std::move(server);
}

qint64 ExtraWindowHost::createWindow(const QString& startText) {
  if (program_.isEmpty()) {
    throw WindowChannelError("no window program is set");
  }
  listen();
  // An id is used up even when the start fails below, so no later window can be mistaken for an
  // earlier one.
  const qint64 id = nextId_++;
  auto window = std::make_unique<Window>();
  // 32 bytes are filled as eight 32-bit numbers; as hex they become 64 characters that fit into an
  // environment variable and a JSON string.
  QByteArray random(32, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()),
                                        random.size() / 4);
  window->token = random.toHex();
  auto* process = new QProcess(this);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(extra_windows::kTokenVariable),
             QString::fromLatin1(window->token));
  process->setProcessEnvironment(env);
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->start(program_, {QStringLiteral("multi_window"), QString::number(id), startText});
  if (!process->waitForStarted(10000)) {
    const std::string error = process->errorString().toStdString();
    // The window is not in windows_ yet, so deleting the process is the whole cleanup.
    delete process;
    throw WindowChannelError("the window process did not start: " + error);
  }
  window->process = process;
  // The lambda keeps the id, not the window: if the window has already been removed, gone finds
  // nothing and returns.
  connect(process, &QProcess::finished, this, [this, id] { gone(id); });
  // The child's connection is accepted from the event loop, so the entry is in place before its
  // hello is looked up.
  windows_.emplace(id, std::move(window));
  return id;
}

void ExtraWindowHost::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    unproven_.insert(socket);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
      // A connection that closes before its hello belongs to no window and is simply deleted.
      if (unproven_.remove(socket)) {
        socket->deleteLater();
        return;
      }
      for (auto& [id, window] : windows_) {
        if (window->socket == socket) {
          // gone erases the entry this loop stands on, so the handler must return without
          // advancing.
          gone(id);
          return;
        }
      }
    });
    // Data may have arrived before readyRead was connected, and no further signal is certain for
    // it.
    readFrom(socket);
  }
}

void ExtraWindowHost::readFrom(QLocalSocket* socket) {
  if (unproven_.contains(socket)) {
    // The hello is the first line; nothing else is read before it is proven.
    if (!socket->canReadLine()) {
      // With no line end in sight, the connection is cut once more than 1048576 bytes wait. Its
      // disconnected handler then removes and deletes it.
      if (socket->bytesAvailable() > kMaxLine) {
        socket->abort();
      }
      return;
    }
    const QJsonDocument hello = QJsonDocument::fromJson(socket->readLine(kMaxLine));
    // Removed before the verdict, so the abort of a refused socket does not also delete it through
    // the disconnected handler. An admitted socket goes on to the loop below, which handles lines
    // that came along with the hello.
    unproven_.remove(socket);
    if (!hello.isObject() || !admit(socket, hello.object())) {
      log(QStringLiteral("refused a window channel connection"),
          QString::fromLatin1(kExtraWindowsTag), {.level = LogLevels::kWarning});
      socket->abort();
      socket->deleteLater();
      return;
    }
  }
  for (auto& [id, window] : windows_) {
    if (window->socket != socket) {
      continue;
    }
    QList<QJsonObject> messages;
    if (!takeLines(socket, window->buffer, messages)) {
      // The abort can run gone through the disconnected signal and destroy this window, so nothing
      // of it may be touched afterwards.
      socket->abort();
      return;
    }
    // A copy, because id refers into the map entry, which a handler may erase.
    const qint64 from = id;
    for (const QJsonObject& message : messages) {
      handle(from, message);
      // A message handler can cause the window to be removed; its remaining messages are then
      // dropped.
      if (!windows_.count(from)) {
        return;
      }
    }
    return;
  }
}

bool ExtraWindowHost::admit(QLocalSocket* socket, const QJsonObject& hello) {
  if (hello.value(QStringLiteral("t")).toString() != QLatin1String("hello")) {
    return false;
  }
  // A missing id reads as 0, which matches no window because ids start at 1. A window that already
  // has a socket refuses a second one.
  const auto it = windows_.find(static_cast<qint64>(hello.value(QStringLiteral("id")).toDouble()));
  if (it == windows_.end() || it->second->socket || !it->second->process) {
    return false;
  }
  Window& window = *it->second;
  if (!sameToken(hello.value(QStringLiteral("token")).toString().toLatin1(), window.token)) {
    return false;
  }
  // The kernel supplies these credentials, so the peer cannot choose them. A process that learned
  // the token still fails unless it is the very child started for this window.
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                   &size) != 0 ||
      peer.uid != ::getuid() || peer.pid != window.process->processId()) {
    return false;
  }
  window.socket = socket;
  // The server created the socket as its own child; from here on the host owns it.
  socket->setParent(this);
  // The queue is written before windowConnected is emitted, so messages sent by a listener follow
  // those that waited.
  for (const QJsonObject& message : std::as_const(window.queued)) {
    socket->write(line(message));
  }
  window.queued.clear();
  emit windowConnected(it->first);
  return true;
}

void ExtraWindowHost::handle(qint64 id, const QJsonObject& message) {
  const QString type = message.value(QStringLiteral("t")).toString();
  const qint64 seq = static_cast<qint64>(message.value(QStringLiteral("seq")).toDouble());
  if (type == QLatin1String("reply")) {
    Window& window = *windows_.at(id);
    if (auto found = window.pending.find(seq); found != window.pending.end()) {
      QPointer<PendingWindowCall> call = found->second;
      // The entry is erased before finish, since the resumed caller may start another call and
      // change this map. An unknown or repeated sequence number is ignored.
      window.pending.erase(found);
      if (call) {
        call->finish(message.value(QStringLiteral("value")));
      }
    }
    return;
  }
  if (type == QLatin1String("call")) {
    QJsonValue answer;
    if (handler_) {
      answer = handler_(id, message.value(QStringLiteral("name")).toString(),
                        message.value(QStringLiteral("args")));
    }
    // The handler may have led to the window's removal. Without a handler, the child still gets a
    // null answer, so its call does not hang.
    if (windows_.count(id)) {
      send(id, {{QStringLiteral("t"), QStringLiteral("reply")},
                {QStringLiteral("seq"), static_cast<double>(seq)},
                {QStringLiteral("value"), answer}});
    }
  }
}

void ExtraWindowHost::send(qint64 id, const QJsonObject& message) {
  const auto it = windows_.find(id);
  if (it == windows_.end()) {
    return;
  }
  if (it->second->socket) {
    it->second->socket->write(line(message));
  } else {
    // The child has not been admitted yet; admit sends these in the order they were queued.
    it->second->queued << message;
  }
}

void ExtraWindowHost::setFrame(qint64 id, const QRect& frame) {
  send(id, {{QStringLiteral("t"), QStringLiteral("frame")},
            {QStringLiteral("x"), frame.x()},
            {QStringLiteral("y"), frame.y()},
            {QStringLiteral("w"), frame.width()},
            {QStringLiteral("h"), frame.height()}});
}

void ExtraWindowHost::setTitle(qint64 id, const QString& title) {
  send(id, {{QStringLiteral("t"), QStringLiteral("title")}, {QStringLiteral("text"), title}});
}

void ExtraWindowHost::show(qint64 id) {
  send(id, {{QStringLiteral("t"), QStringLiteral("show")}});
}

void ExtraWindowHost::close(qint64 id) {
  send(id, {{QStringLiteral("t"), QStringLiteral("close")}});
}

QCoro::Task<QJsonValue> ExtraWindowHost::invokeMethod(qint64 id, QString name, QJsonValue args) {
  const auto it = windows_.find(id);
  if (it == windows_.end()) {
    throw WindowChannelError("no window " + std::to_string(id));
  }
  // One counter serves all windows. The child numbers its own calls separately, and equal numbers
  // do not clash because a reply is looked up only among the receiver's own calls.
  const qint64 seq = nextCall_++;
  // The coroutine frame owns the call while the map only watches it, so an answer for an abandoned
  // call is dropped.
  auto call = std::make_unique<PendingWindowCall>();
  it->second->pending.emplace(seq, QPointer<PendingWindowCall>(call.get()));
  send(id, {{QStringLiteral("t"), QStringLiteral("call")},
            {QStringLiteral("seq"), static_cast<double>(seq)},
            {QStringLiteral("name"), name},
            {QStringLiteral("args"), args}});
  // A call finished during send has already emitted its signal, and waiting for it now would never
  // end. A call to a window not yet connected waits here until the child connects and answers, or
  // goes.
  if (!call->done) {
    co_await qCoro(call.get(), &PendingWindowCall::finished);
  }
  if (!call->value) {
    throw WindowChannelError("window " + std::to_string(id) + " closed before answering");
  }
  co_return *call->value;
}

void ExtraWindowHost::gone(qint64 id) {
  const auto it = windows_.find(id);
  if (it == windows_.end()) {
    return;
  }
  // Both the process's exit and the channel's end lead here. Taking the entry out first makes a
  // second arrival harmless and shows the window as gone to code that runs below.
  std::unique_ptr<Window> window = std::move(it->second);
  windows_.erase(it);
  if (window->socket) {
    window->socket->disconnect(this);
    window->socket->abort();
    window->socket->deleteLater();
  }
  if (window->process) {
    window->process->disconnect(this);
    // A process whose channel closed first is ended; its exit is not waited for.
    if (window->process->state() != QProcess::NotRunning) {
      QProcess* process = window->process;
      // Destroying a running QProcess would block until it exits, so deletion is left to its own
      // finished signal. This connection comes after the disconnect above and does not involve the
      // host.
      connect(process, &QProcess::finished, process, &QObject::deleteLater);
      process->kill();
    } else {
      window->process->deleteLater();
    }
  }
  for (auto& [seq, call] : window->pending) {
    if (call) {
      // No value means no answer: invokeMethod turns it into a WindowChannelError. This runs after
      // the cleanup, as resumed callers may use the host again.
      call->finish(std::nullopt);
    }
  }
  emit windowGone(id);
}

QList<qint64> ExtraWindowHost::windowIds() const {
  QList<qint64> ids;
  for (const auto& [id, window] : windows_) {
    ids << id;
  }
  return ids;
}

qint64 ExtraWindowHost::processId(qint64 id) const {
  const auto it = windows_.find(id);
  // 0 stands for an unknown window.
  return it != windows_.end() && it->second->process ? it->second->process->processId() : 0;
}

bool ExtraWindowHost::isConnected(qint64 id) const {
  const auto it = windows_.find(id);
  return it != windows_.end() && it->second->socket;
}

// ----- a window process's side -----

ExtraWindowClient::ExtraWindowClient(qint64 windowId, QObject* parent)
    : QObject(parent), windowId_(windowId), socket_(std::make_unique<QLocalSocket>()) {
  connect(socket_.get(), &QLocalSocket::readyRead, this, [this] {
    QList<QJsonObject> messages;
    if (!takeLines(socket_.get(), buffer_, messages)) {
      // The abort leads to the disconnected handler below, so an overlong line ends the window
      // like a lost channel.
      socket_->abort();
      return;
    }
    for (const QJsonObject& message : messages) {
      handle(message);
    }
  });
  connect(socket_.get(), &QLocalSocket::disconnected, this, [this] {
    // Waiting calls fail before the close request, so their coroutines are not left pending while
    // the window shuts down.
    failPending();
    emit closeRequested();
  });
}

ExtraWindowClient::~ExtraWindowClient() {
  // Destroying the socket must not emit closeRequested from an object that is itself being
  // destroyed.
  socket_->disconnect(this);
  failPending();
}

void ExtraWindowClient::attach(QWindow* window) {
  window_ = window;
}

void ExtraWindowClient::start() {
  const QByteArray token = qgetenv(extra_windows::kTokenVariable);
  qunsetenv(extra_windows::kTokenVariable);
  // The parent must be the main window's process itself: the host names its channel after its own
  // process id, and a launcher in between would lead to another path.
  socket_->connectToServer(extra_windows::channelPath(::getppid()));
  if (!socket_->waitForConnected(5000)) {
    // No main window to belong to: nothing could reach this window.
    emit closeRequested();
    return;
  }
  // This has to be the first line sent, since the host judges the connection by it. Later messages
  // can follow at once; the host reads them after admission.
  send({{QStringLiteral("t"), QStringLiteral("hello")},
        {QStringLiteral("id"), static_cast<double>(windowId_)},
        {QStringLiteral("token"), QString::fromLatin1(token)}});
}

bool ExtraWindowClient::isConnected() const {
  return socket_->state() == QLocalSocket::ConnectedState;
}

void ExtraWindowClient::send(const QJsonObject& message) {
  // Unlike the host, this side keeps no queue: a message without a connection is dropped.
  if (isConnected()) {
    socket_->write(line(message));
    socket_->flush();
  }
}

void ExtraWindowClient::handle(const QJsonObject& message) {
  const QString type = message.value(QStringLiteral("t")).toString();
  if (type == QLatin1String("frame")) {
    // window_ is null before attach and after the window is destroyed; the command is then
    // ignored, not kept for later.
    if (window_) {
      window_->setGeometry(
          message.value(QStringLiteral("x")).toInt(), message.value(QStringLiteral("y")).toInt(),
          message.value(QStringLiteral("w")).toInt(), message.value(QStringLiteral("h")).toInt());
    }
  } else if (type == QLatin1String("title")) {
    if (window_) {
      window_->setTitle(message.value(QStringLiteral("text")).toString());
    }
  } else if (type == QLatin1String("show")) {
    if (window_) {
      window_->show();
      window_->raise();
      window_->requestActivate();
    }
  } else if (type == QLatin1String("close")) {
    emit closeRequested();
  } else if (type == QLatin1String("reply")) {
    const qint64 seq = static_cast<qint64>(message.value(QStringLiteral("seq")).toDouble());
    if (auto found = pending_.find(seq); found != pending_.end()) {
      QPointer<PendingWindowCall> call = found->second;
      // Erased first for the same reason as on the host: finish may resume code that makes another
      // call.
      pending_.erase(found);
      if (call) {
        call->finish(message.value(QStringLiteral("value")));
      }
    }
  } else if (type == QLatin1String("call")) {
    QJsonValue answer;
    if (handler_) {
      answer = handler_(message.value(QStringLiteral("name")).toString(),
                        message.value(QStringLiteral("args")));
    }
    send({{QStringLiteral("t"), QStringLiteral("reply")},
          {QStringLiteral("seq"), message.value(QStringLiteral("seq"))},
          {QStringLiteral("value"), answer}});
  }
}

QCoro::Task<QJsonValue> ExtraWindowClient::invokeMethod(QString name, QJsonValue args) {
  // send would drop the message silently and the caller would wait for a reply that cannot come.
  if (!isConnected()) {
    throw WindowChannelError("the main window's channel is closed");
  }
  const qint64 seq = nextCall_++;
  auto call = std::make_unique<PendingWindowCall>();
  pending_.emplace(seq, QPointer<PendingWindowCall>(call.get()));
  send({{QStringLiteral("t"), QStringLiteral("call")},
        {QStringLiteral("seq"), static_cast<double>(seq)},
        {QStringLiteral("name"), name},
        {QStringLiteral("args"), args}});
  // The signal fires once, so a call that has already finished must not be awaited.
  if (!call->done) {
    co_await qCoro(call.get(), &PendingWindowCall::finished);
  }
  if (!call->value) {
    throw WindowChannelError("the main window's channel closed before answering");
  }
  co_return *call->value;
}

void ExtraWindowClient::failPending() {
  // The map is emptied before the loop, because a resumed caller may add or remove calls while it
  // runs.
  auto pending = std::exchange(pending_, {});
  for (auto& [seq, call] : pending) {
    if (call) {
      call->finish(std::nullopt);
    }
  }
}

}  // namespace marlune
