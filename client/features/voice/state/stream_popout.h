#pragma once

#include "core/async/task_scope.h"
#include "core/state/answer.h"
#include "core/state/notifier.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

namespace marlune {
class ExtraWindowHost;
}

namespace marlune::voice {

// The open stream pop-out windows: participant user id → window id.
struct StreamPopoutState {
  Q_GADGET
  Q_PROPERTY(QStringList userIds READ userIds CONSTANT)
 public:
  QMap<QString, qint64> windowIds;
  bool isOpen(const QString& userId) const { return windowIds.contains(userId); }
  QStringList userIds() const { return windowIds.keys(); }
  bool operator==(const StreamPopoutState&) const = default;
};

// The main window's side of the stream pop-outs: opens one window process per
// participant, closes them, and forgets a window that reports
// "popout_closed", or whose process ends or whose channel closes without it
// (closed by the desktop's own controls, or dead).
class StreamPopoutNotifier : public state::Notifier<StreamPopoutState> {
  Q_OBJECT
 public:
  static constexpr QRect frame() { return {120, 120, 960, 600}; }
  static constexpr const char* kTag = "StreamPopout";

  // (text, level, error text) for the developer console.
  using Console = std::function<void(const QString&, int, const QString&)>;
  explicit StreamPopoutNotifier(ExtraWindowHost& host, Console console = {},
                                QObject* parent = nullptr);
  ~StreamPopoutNotifier() override;

  // The window of the participant: brought forward when open, else a new one
  // at the fixed frame titled "Stream: " + username. Throws when it cannot start.
  QCoro::Task<std::optional<qint64>> openPopout(QString userId, QString username,
                                                bool isScreenShare);
  // Forgets the window, then asks it to close (failures ignored).
  QCoro::Task<> closePopout(QString userId);
  // Every open window, one after the other.
  QCoro::Task<> closeAll();

  Q_INVOKABLE bool isOpen(const QString& userId) const { return state().isOpen(userId); }
  // For views: the window id, or a failure's text.
  Q_INVOKABLE marlune::Answer* open(const QString& userId, const QString& username,
                                    bool isScreenShare);
  Q_INVOKABLE marlune::Answer* close(const QString& userId);

  // The start text of a pop-out window, keys in this order.
  static QString startText(const QString& userId, const QString& username, bool isScreenShare);

 private:
  void removeLocal(const QString& userId);
  void installMethodHandler();

  ExtraWindowHost& host_;
  Console console_;
  bool handlerInstalled_ = false;
  TaskScope tasks_;  // last
};

}  // namespace marlune::voice
