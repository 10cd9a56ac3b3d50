/*
 * Keeps the update state current through a delayed first check and a periodic one that rearms
 * itself, both ending in checkNow, and hands the client over to its launcher on request. Without a
 * scheduler nothing runs by itself: checks happen only when checkNow is called, and no exit is
 * scheduled. A timer id of 0 means not pending, so each timer callback clears or replaces its id
 * before it does anything else.
 */
#include "core/providers/desktop/update_state.h"

#include "core/async/task.h"

namespace marlune {

UpdateNotifier::UpdateNotifier(Services services, QObject* parent)
    : Notifier(UpdateState{}, parent), services_(std::move(services)) {
  if (services_.scheduler != nullptr) {
    firstCheck_ = services_.scheduler->schedule(services_.firstCheckMs, [this] {
      firstCheck_ = 0;
      spawn(checkNow());
    });
    startPeriodic();
  }
  if (services_.followVisibility) {
    visibility_ = services_.followVisibility([this](bool shown) { onVisibilityChanged(shown); });
  }
}

UpdateNotifier::~UpdateNotifier() {
  // The timer callbacks capture this, so none may stay due once the members start to go.
  cancelTimers();
  visibility_.reset();
}

void UpdateNotifier::startPeriodic() {
  periodic_ = services_.scheduler->schedule(kPeriodMs, [this] {
    // Rearming comes first, so the period does not stretch by the length of a check and periodic_
    // holds the id of the timer now due.
    startPeriodic();
    spawn(checkNow());
  });
}

void UpdateNotifier::cancelTimers() {
  if (services_.scheduler == nullptr) return;
  services_.scheduler->cancel(firstCheck_);
  services_.scheduler->cancel(periodic_);
  services_.scheduler->cancel(exit_);
  firstCheck_ = 0;
  periodic_ = 0;
  exit_ = 0;
}

void UpdateNotifier::onVisibilityChanged(bool shown) {
  if (services_.scheduler == nullptr) return;
  if (!shown) {
    // The first check stays due; the periodic one waits for the window.
    services_.scheduler->cancel(periodic_);
    periodic_ = 0;
    return;
  }
  if (periodic_ == 0) startPeriodic();
  // With the last check 10 minutes old, showing the window only rearms the timer for a full
  // period; at 35 minutes, or before any check has finished, it also checks at once.
  if (lastCheckedMs_ && services_.scheduler->nowMs() - *lastCheckedMs_ < kPeriodMs) return;
  spawn(checkNow());
}

QCoro::Task<> UpdateNotifier::checkNow() {
  std::optional<UpdateInfo> found;
  if (services_.check) {
    auto check = services_.check();
    found = co_await scope_.guard(check);
  }
  const QDateTime at = services_.now ? services_.now() : QDateTime::currentDateTime();
  if (services_.scheduler != nullptr) lastCheckedMs_ = services_.scheduler->nowMs();
  // Read after the wait, not before it, so that what an overlapping check published meanwhile is
  // kept and its find is not announced a second time.
  UpdateState next = state();
  next.lastChecked = at;
  const bool alreadyAnnounced = next.updateAvailable;
  if (found) {
    next.updateAvailable = true;
    next.version = found->version;
    next.releaseNotes = found->releaseNotes;
  }
  setState(std::move(next));
  if (!found || alreadyAnnounced) co_return;
  const NotificationSettings s = services_.switches ? services_.switches() : NotificationSettings{};
  // The new state is already published here, so the switches silence only the announcement.
  if (s.dndMode || !s.enableNotifications || !s.updateNotifications) co_return;
  if (services_.toast) services_.toast(found->version);
  if (services_.desktop) services_.desktop(found->version);
}

QCoro::Task<> UpdateNotifier::triggerUpdate() {
  auto restore = [this] {
    if (services_.setTokenPersistence) services_.setTokenPersistence(true);
  };
  try {
    if (services_.flushTokens) {
      auto flush = services_.flushTokens();
      co_await scope_.guard(flush);
    }
  } catch (const TaskCancelled&) {
    // A cancelled wait is not a failed flush: it is passed on, and restore, which reaches through
    // this, does not run.
    throw;
  } catch (...) {
    restore();
    co_return;
  }
  // Persistence goes off only after the flush, which needs it to land the writes still under way.
  if (services_.setTokenPersistence) services_.setTokenPersistence(false);
  bool started = false;
  try {
    started = services_.startLauncher && services_.startLauncher();
  } catch (...) {
    started = false;
  }
  if (!started || services_.scheduler == nullptr) {
    restore();
    co_return;
  }
  exit_ = services_.scheduler->schedule(kExitDelayMs, [this] {
    exit_ = 0;
    if (services_.exit) services_.exit();
  });
}

Answer* UpdateNotifier::startUpdate() {
  return Answer::run(this, [this] { return triggerUpdate(); });
}

QString updateToastBody(const QString& version) {
  return QStringLiteral("Version ") + version +
         QStringLiteral(" is ready. Click your avatar to update.");
}

}  // namespace marlune
