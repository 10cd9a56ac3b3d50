#pragma once

#include "core/async/task_scope.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace marlune::voice {

// An audio output a call can use (phone platforms list several).
struct CallAudioOutput {
  QString id;
  QString name;
};

// The phone's call audio mode and route. On the desktop nothing changes but
// the flag; nothing feeds the output lists.
class AudioRoutingService {
 public:
  static AudioRoutingService& instance();
  QCoro::Task<> enterCallMode();
  QCoro::Task<> leaveCallMode();
  bool inCallMode() const { return callMode_; }

 private:
  bool callMode_ = false;
};

// Keeps the screen awake during an accepted video call: the freedesktop
// screensaver's Inhibit on the session bus, released with UnInhibit. The
// proximity sensor of phone platforms does not exist here. Nothing fails
// towards the caller: a refusal leaves the screen to its power settings.
class ScreenManagementService : public QObject {
  Q_OBJECT
 public:
  static inline const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
  static inline const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
  static inline const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

  static ScreenManagementService& instance();
  explicit ScreenManagementService(QDBusConnection bus, QObject* parent = nullptr);

  // Takes the wake lock once (a second call while held or asked asks nothing).
  QCoro::Task<> enterVideoCall();
  // The voice-only call mode: nothing to do on the desktop.
  QCoro::Task<> enterVoiceCall();
  // Releases the wake lock; the flag clears whether or not the release worked.
  QCoro::Task<> leaveCall();

  bool wakeLockHeld() const { return wakeLock_; }
  bool proximityActive() const { return false; }

 private:
  QCoro::Task<> releaseCookie(uint cookie);

  QDBusConnection bus_;
  bool wakeLock_ = false;
  bool asking_ = false;
  // Whether the lock is still wanted when a pending Inhibit answers.
  bool wanted_ = false;
  uint cookie_ = 0;
  TaskScope tasks_;  // last
};

// The ongoing-call notice of one phone platform; nothing on the desktop.
class AndroidCallService {
 public:
  static AndroidCallService& instance();
  QCoro::Task<> startOngoingCall(QString callId, QString otherPartyName);
  QCoro::Task<> stopOngoingCall(QString callId);
};

}  // namespace marlune::voice
