#pragma once

#include "core/services/api/exit_signals.h"
#include "core/services/api/session_lifecycle_guard.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/scheduler.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QQuickWindow;
class QWindow;

namespace marlune {

// The checks whose failure makes the client unusable, replaceable in tests.
struct StartupChecks {
  // The native cryptography binding's failure text (last error, else its
  // status), or nothing when it loaded.
  std::function<std::optional<QString>(state::ProviderContainer&)> cryptoFailure;
  // The key of the local message cache.
  std::function<QCoro::Task<QString>()> databaseKey;
  // Opens the local message cache; throws MessageDatabaseOpenFailed when it stays unreadable.
  std::function<void(state::ProviderContainer&, const QString& key)> openDatabase;
  // Two of the jobs that run beside the cache steps and are joined within
  // 5 s (the third, the invite links, is start-up's own): the system tray and
  // desktop notifications.
  std::function<QCoro::Task<>(state::ProviderContainer&)> trayJob;
  std::function<QCoro::Task<>(state::ProviderContainer&)> notificationsJob;
  // The clock of the 5 s limit; nullptr: the system's.
  Scheduler* scheduler = nullptr;

  static StartupChecks production();
};

// A fatal start-up screen: replaces the splash for good.
struct FatalStartupScreen {
  QString title;
  QString message;
  QString details;

  static FatalStartupScreen nativeLibraries(const QString& details);
  static FatalStartupScreen secureStorage(const QString& details);
  static FatalStartupScreen messageCache(const QString& details);
};

// The start arguments of a stream pop-out window: "multi_window", the window
// id and an optional JSON object with "userId", "username" and "isScreenShare".
struct PopoutArguments {
  qint64 windowId = 0;
  QString userId;
  QString username;
  bool isScreenShare = false;
  // Nothing when the arguments do not start with "multi_window". Throws
  // std::invalid_argument for a window id that is not a number or a third
  // argument that is not a JSON object.
  static std::optional<PopoutArguments> parse(const QStringList& args);
};

// The main window's start-up after the splash is up: the container, the
// native library check, the tray, notification and invite-link jobs, the cache
// key and the cache, the join of those jobs, then the root view.
// `window` is the main window (Main.qml); fatal screens are shown in it, and
// shown and raised even when the start was minimised.
class Startup : public QObject {
  Q_OBJECT
 public:
  Startup(QQuickWindow* window, StartupChecks checks, QObject* parent = nullptr);
  ~Startup() override;

  static constexpr int kJobsTimeLimitMs = 5000;

  QCoro::Task<> run();
  state::ProviderContainer* container() const { return container_.get(); }
  api::SessionLifecycleGuard* sessionLifecycleGuard() const { return guard_.get(); }
  const std::optional<FatalStartupScreen>& fatal() const { return fatal_; }

 signals:
  void finished();

 protected:
  // Every close of the main window goes through the session lifecycle guard,
  // which lets pending token and key writes land before the process ends.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showFatal(FatalStartupScreen screen);
  void showRoot();
  void attachSessionServices();
  void attachDesktopServices();
  // Starts the tray, notification and invite-link jobs; the returned task
  // ends when all three have, when one fails, or after 5 s, whichever is first.
  QCoro::Task<> startDesktopJobs();
  QCoro::Task<> initDeepLinks();

  QPointer<QQuickWindow> window_;
  StartupChecks checks_;
  std::unique_ptr<state::ProviderContainer> container_;
  std::unique_ptr<api::SessionLifecycleGuard> guard_;
  // SIGTERM, SIGINT and the session's end go through the guard's exit.
  std::unique_ptr<api::ExitSignals> exitSignals_;
  std::optional<FatalStartupScreen> fatal_;
  state::Subscription inviteLinks_;  // for the life of the process
  // The voice kick listener and the last voice session's keep-alive.
  state::Subscription voiceKicks_;
  state::Subscription voiceRefresher_;
};

// The time-out error of the start-up jobs.
class StartupJobsTimeout : public std::runtime_error {
 public:
  StartupJobsTimeout();
};

// Makes the main window visible once it is ready, or, for a start with
// --minimized, keeps it hidden and off the taskbar.
void applyStartVisibility(QWindow* window, bool minimized);

// Registers the providers views read by name.
void exposeFrameProvidersToQml();

}  // namespace marlune
