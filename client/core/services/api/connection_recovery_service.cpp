/*
 * Resyncs the registered notifiers in registration order when the attached focus service reports
 * focus gained. scheduleResync decides whether a pass may start; runResync carries it out as a
 * coroutine and clears the in-flight flag at its end. The registry holds raw pointers, so a
 * notifier has to unregister before it is destroyed.
 */
#include "core/services/api/connection_recovery_service.h"

#include "core/async/uncaught.h"
#include "core/utils/log.h"

#include <algorithm>

namespace marlune::api {
namespace {

const QString kConnectionRecoveryServiceTag = QStringLiteral("ConnectionRecovery");
constexpr std::int64_t kMinIntervalMs = 2000;

}  // namespace

ConnectionRecoveryService::ConnectionRecoveryService(Scheduler& scheduler)
    : scheduler_(scheduler) {}

ConnectionRecoveryService::~ConnectionRecoveryService() {
  dispose();
  tasks_.close();
}

void ConnectionRecoveryService::init() {
  if (active_) {
    return;
  }
  active_ = true;
  log(QStringLiteral("ConnectionRecoveryService initialized"), kConnectionRecoveryServiceTag);
}

void ConnectionRecoveryService::registerResyncable(Resyncable* notifier) {
  if (std::find(registry_.begin(), registry_.end(), notifier) == registry_.end()) {
    registry_.push_back(notifier);
  }
}

void ConnectionRecoveryService::unregisterResyncable(Resyncable* notifier) {
  std::erase(registry_, notifier);
}

void ConnectionRecoveryService::attachWindowFocus(WindowFocusService* focus) {
  if (focus_ && focusListener_) {
    focus_->removeListener(*focusListener_);
  }
  // The pointer is used at once, so it must not be null.
  focus_ = focus;
  focusListener_ = focus->addListener([this](bool focused) {
    if (focused) {
      scheduleResync();
    }
  });
}

void ConnectionRecoveryService::dispose() {
  if (!active_) {
    return;
  }
  active_ = false;
  if (focus_ && focusListener_) {
    focus_->removeListener(*focusListener_);
  }
  focus_.clear();
  focusListener_.reset();
  registry_.clear();
}

void ConnectionRecoveryService::scheduleResync() {
  if (inFlight_) {
    return;
  }
  const std::int64_t now = scheduler_.nowMs();
  // Refused requests are dropped, not queued. After a start at 10000, a focus gain at 11999 is
  // refused and one at 12000 passes.
  if (lastStartMs_ && now - *lastStartMs_ < kMinIntervalMs) {
    return;
  }
  // Both are set before the coroutine starts, so a focus gain during the pass meets the guard
  // above.
  inFlight_ = true;
  lastStartMs_ = now;
  spawn(runResync());
}

QCoro::Task<> ConnectionRecoveryService::runResync() {
  // A copy, since the registry may change while the pass is suspended; notifiers added meanwhile
  // wait for the next pass.
  const std::vector<Resyncable*> pass = registry_;
  log(QStringLiteral("App resumed — resyncing ") + QString::number(pass.size()) +
          QStringLiteral(" provider(s)"),
      kConnectionRecoveryServiceTag);
  for (Resyncable* notifier : pass) {
    // A notifier unregistered during the pass has been (or is being)
    // disposed; it is not called any more.
    if (std::find(registry_.begin(), registry_.end(), notifier) == registry_.end()) {
      continue;
    }
    // Read before the resync, because the notifier may be gone when a failure is logged.
    const QString label = notifier->debugLabel();
    try {
      auto task = notifier->resync();
      co_await tasks_.guard(task);
    } catch (const TaskCancelled&) {
      // The notifier went during its own resync: nothing failed.
    } catch (...) {
      log(QStringLiteral("resync(") + label + QStringLiteral(") failed: ") +
              errorText(std::current_exception()) + QLatin1Char('\n') + currentStackTrace(1),
          kConnectionRecoveryServiceTag);
    }
  }
  inFlight_ = false;
}

}  // namespace marlune::api
