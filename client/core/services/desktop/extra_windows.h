#pragma once

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

class QLocalServer;
class QLocalSocket;
class QProcess;
class QWindow;

namespace marlune {

// Extra top-level windows, each run by a process of its own: the main window
// (id 0) starts `<program> multi_window <id> <start text>` and talks to it over
// a local socket in the user's private runtime directory, named after the
// main window's process. A child proves itself with a random token that only
// its environment carries, and the socket's peer must be that very process of
// the same user; anything else is dropped. One JSON object a line: the child's
// "hello", the main window's "frame", "title", "show" and "close", and named
// "call"s with their "reply" both ways.
namespace extra_windows {
inline constexpr const char* kTokenVariable = "MARLUNE_WINDOW_TOKEN";
// The channel of the main window process `pid`.
QString channelPath(qint64 pid);
}  // namespace extra_windows

struct WindowChannelError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One pending named call and its answer.
class PendingWindowCall : public QObject {
  Q_OBJECT
 public:
  void finish(std::optional<QJsonValue> value);
  bool done = false;
  std::optional<QJsonValue> value;  // none: the window went first
 signals:
  void finished();
};

// The main window's side.
class ExtraWindowHost : public QObject {
  Q_OBJECT
 public:
  // (from window id, name, arguments) → the answer.
  using MethodHandler = std::function<QJsonValue(qint64, const QString&, const QJsonValue&)>;

  explicit ExtraWindowHost(QString program, QObject* parent = nullptr);
  ~ExtraWindowHost() override;

  // Starts a window process with the start text; its id (from 1 on). Throws
  // WindowChannelError when the channel cannot listen or the process not start.
  qint64 createWindow(const QString& startText);
  // Sent once the window's process has connected (kept until then).
  void setFrame(qint64 id, const QRect& frame);
  void setTitle(qint64 id, const QString& title);
  void show(qint64 id);
  void close(qint64 id);
  // Throws WindowChannelError when the window is unknown or goes before answering.
  QCoro::Task<QJsonValue> invokeMethod(qint64 id, QString name, QJsonValue args);
  void setMethodHandler(MethodHandler handler) { handler_ = std::move(handler); }

  QList<qint64> windowIds() const;
  qint64 processId(qint64 id) const;
  bool isConnected(qint64 id) const;

 signals:
  // The window's process ended or its channel closed.
  void windowGone(qint64 id);
  void windowConnected(qint64 id);

 private:
  struct Window;
  void listen();
  void accept();
  void readFrom(QLocalSocket* socket);
  bool admit(QLocalSocket* socket, const QJsonObject& hello);
  void handle(qint64 id, const QJsonObject& message);
  void send(qint64 id, const QJsonObject& message);
  void gone(qint64 id);

  QString program_;
  std::unique_ptr<QLocalServer> server_;
  std::map<qint64, std::unique_ptr<Window>> windows_;
  QSet<QLocalSocket*> unproven_;
  qint64 nextId_ = 1;
  qint64 nextCall_ = 1;
  MethodHandler handler_;
};

// A window process's side: the channel to the main window that started it.
class ExtraWindowClient : public QObject {
  Q_OBJECT
 public:
  using MethodHandler = std::function<QJsonValue(const QString&, const QJsonValue&)>;
  explicit ExtraWindowClient(qint64 windowId, QObject* parent = nullptr);
  ~ExtraWindowClient() override;

  // The window the main window's frame, title and show commands apply to.
  void attach(QWindow* window);
  // Connects to the parent process's channel with the environment's token
  // (taken out of the environment, so later children do not inherit it).
  void start();
  void setMethodHandler(MethodHandler handler) { handler_ = std::move(handler); }
  // A named call to the main window; throws WindowChannelError when the
  // channel is gone or closes first.
  QCoro::Task<QJsonValue> invokeMethod(QString name, QJsonValue args);
  bool isConnected() const;

 signals:
  // The main window closed this window, or its channel went away.
  void closeRequested();

 private:
  void handle(const QJsonObject& message);
  void send(const QJsonObject& message);
  void failPending();

  qint64 windowId_;
  std::unique_ptr<QLocalSocket> socket_;
  QByteArray buffer_;
  QPointer<QWindow> window_;
  std::map<qint64, QPointer<PendingWindowCall>> pending_;
  qint64 nextCall_ = 1;
  MethodHandler handler_;
};

}  // namespace marlune
