#pragma once

#include "core/async/task_scope.h"
#include "core/providers/desktop/preference_providers.h"
#include "core/services/desktop/update_service.h"
#include "core/state/answer.h"
#include "core/state/notifier.h"
#include "core/utils/scheduler.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace marlune {

// Whether a newer client is published, which one, and when the last check ended.
struct UpdateState {
  Q_GADGET
  Q_PROPERTY(bool updateAvailable MEMBER updateAvailable CONSTANT)
  Q_PROPERTY(QString version READ versionText CONSTANT)
  Q_PROPERTY(QString releaseNotes READ releaseNotesText CONSTANT)
 public:
  bool updateAvailable = false;
  std::optional<QString> version;
  std::optional<QString> releaseNotes;
  std::optional<QDateTime> lastChecked;  // local time of the last finished check

  QString versionText() const { return version.value_or(QString()); }
  QString releaseNotesText() const { return releaseNotes.value_or(QString()); }
  bool operator==(const UpdateState&) const = default;
};

// Checks for updates 60 s after it is built (Services::firstCheckMs) and every
// 30 minutes while the window is shown, announces a newly found one once, and
// hands over to the launcher, which installs it and starts the client again.
class UpdateNotifier : public state::Notifier<UpdateState> {
  Q_OBJECT
  Q_PROPERTY(marlune::UpdateState state READ state NOTIFY changed)
 public:
  static constexpr int kFirstCheckMs = 60 * 1000;
  static constexpr int kPeriodMs = 30 * 60 * 1000;
  static constexpr int kExitDelayMs = 200;

  struct Services {
    // One check (UpdateService::checkForUpdate); never fails.
    std::function<QCoro::Task<std::optional<UpdateInfo>>()> check;
    Scheduler* scheduler = nullptr;
    // From construction to the first check.
    int firstCheckMs = kFirstCheckMs;
    // The local date and time, for lastChecked.
    std::function<QDateTime()> now;
    // Calls the listener with true when the window is shown again and false
    // when it is hidden or minimised.
    std::function<state::Subscription(std::function<void(bool shown)>)> followVisibility;
    std::function<NotificationSettings()> switches;
    // The in-app toast and the desktop notification of a found version.
    std::function<void(const QString& version)> toast;
    std::function<void(const QString& version)> desktop;
    // The hand-over: token writes landed, persistence off or on again, the
    // launcher started detached (false when it could not be), the exit.
    std::function<QCoro::Task<>()> flushTokens;
    std::function<void(bool on)> setTokenPersistence;
    std::function<bool()> startLauncher;
    std::function<void()> exit;
  };

  explicit UpdateNotifier(Services services, QObject* parent = nullptr);
  ~UpdateNotifier() override;

  // Runs one check and updates the state; an update found earlier stays.
  QCoro::Task<> checkNow();
  // Lands token writes, stops their persistence, starts the launcher and ends
  // the client 200 ms later; on any failure persistence is back on and the
  // client runs on, silently.
  QCoro::Task<> triggerUpdate();
  Q_INVOKABLE marlune::Answer* startUpdate();

  // The window was shown again (true) or hidden or minimised (false).
  void onVisibilityChanged(bool shown);

 private:
  void startPeriodic();
  void cancelTimers();

  Services services_;
  Scheduler::TimerId firstCheck_ = 0;
  Scheduler::TimerId periodic_ = 0;
  Scheduler::TimerId exit_ = 0;
  std::optional<std::int64_t> lastCheckedMs_;  // on the scheduler's clock
  state::Subscription visibility_;
  TaskScope scope_;  // last: ends before anything a check uses
};

// The update toast's body.
QString updateToastBody(const QString& version);

}  // namespace marlune
