/*
 * Delays the application's exit until pending session writes have landed or a time limit has
 * passed, and restarts an unfinished unlock and restore when the application resumes. Both paths
 * find their participants through the provider at the moment they run, so either may be missing.
 * Both also suspend, and check afterwards that the guard still exists before they touch its
 * members.
 */
#include "core/services/api/session_lifecycle_guard.h"

#include "core/async/task.h"
#include "core/services/api/completion.h"
#include "core/utils/log.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>

#include <optional>

namespace marlune::api {
namespace {

// The timeout text in requestExit() repeats this value in seconds and has to change with it.
constexpr int kExitDrainMs = 3000;

using DrainResult = std::optional<QString>;  // the failure's text, if any

// Turns success and failure alike into a completion, so the waiting exit gets an answer in both
// cases. A drain that outlasts the timer is not cancelled and completes later, so a second
// complete() must be harmless.
QCoro::Task<> drain(SessionParticipant* session, Completion<DrainResult> done) {
  try {
    auto flush = session->flushPendingPersistence();
    co_await flush;
    done.complete(std::nullopt);
  } catch (...) {
    done.complete(errorText(std::current_exception()));
  }
}

}  // namespace

const state::Provider<SessionLifecycleParticipants> sessionLifecycleParticipantsProvider(
    QStringLiteral("sessionLifecycleParticipants"),
    [](state::Ref&) { return std::make_unique<SessionLifecycleParticipants>(); });

SessionLifecycleGuard::SessionLifecycleGuard(state::ProviderContainer& container,
                                             Scheduler& scheduler, Quit quit, QObject* parent)
    : QObject(parent), container_(container), scheduler_(scheduler), quit_(std::move(quit)) {
  if (!quit_) {
    quit_ = [](int code) { QCoreApplication::exit(code); };
  }
  onAppLifecycleStateChanged(this,
                             [this](AppLifecycleState state) { handleLifecycleState(state); });
}

QCoro::Task<> SessionLifecycleGuard::requestExit(int exitCode) {
  const QPointer<SessionLifecycleGuard> alive(this);
  SessionParticipant* session = container_.read(sessionLifecycleParticipantsProvider).session();
  if (session != nullptr) {
    Completion<DrainResult> done;
    // Started before the drain, so the time limit also covers a flush that suspends at once, and
    // there is a timer to cancel when the drain finishes first.
    const Scheduler::TimerId timer = scheduler_.schedule(
        kExitDrainMs, [done]() mutable { done.complete(QStringLiteral("timed out after 3 s")); });
    spawn(drain(session, done));
    auto wait = done.wait();
    const DrainResult failure = co_await wait;
    // Once the guard is gone, scheduler_ and quit_ may not be used, so the coroutine ends here.
    if (!alive) {
      co_return;
    }
    scheduler_.cancel(timer);
    if (failure) {
      qDebug().noquote() << QStringLiteral(
                                "[Session] exit-drain failed/timed out (exiting anyway): ") +
                                *failure;
    }
  }
  quit_(exitCode);
}

void SessionLifecycleGuard::handleLifecycleState(AppLifecycleState state) {
  if (state == AppLifecycleState::resumed) {
    spawn(retryRestoreIfNeeded());
  }
}

QCoro::Task<> SessionLifecycleGuard::retryRestoreIfNeeded() {
  if (retryRunning_) {
    co_return;
  }
  // Set before the first suspension, so a second resume during a retry returns at once.
  retryRunning_ = true;
  const QPointer<SessionLifecycleGuard> alive(this);
  try {
    const auto& participants = container_.read(sessionLifecycleParticipantsProvider);
    if (KeyUnlockParticipant* keys = participants.keyUnlock();
        keys != nullptr && (keys->secretReadUnavailable() || keys->needsKeyUnlock())) {
      auto init = keys->initialize();
      co_await init;
    }
    if (!alive) {
      co_return;
    }
    // Read again, because the sign-in state may have bound or unbound itself while the key unlock
    // was awaited.
    SessionParticipant* session = container_.read(sessionLifecycleParticipantsProvider).session();
    if (session != nullptr && !session->isAuthenticated() && !session->isLoading()) {
      auto prime = session->primeOptimisticSession();
      const bool primed = co_await prime;
      if (primed && alive) {
        auto restore = session->restoreSessionInBackground();
        co_await restore;
      }
    }
  } catch (...) {
    qDebug().noquote() << QStringLiteral("[Session] resume restore retry failed: ") +
                              errorText(std::current_exception());
  }
  // Also reached after a logged failure, so the next resume can try again.
  if (alive) {
    retryRunning_ = false;
  }
}

}  // namespace marlune::api
