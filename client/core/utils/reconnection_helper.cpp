/*
 * Spaces out reconnect attempts with a randomised, growing delay and at most one pending attempt.
 * When the timer fires, the attempt is counted, a quiet-period timer starts and the callback runs.
 * Another failure during that period stops the quiet-period timer, so the delay keeps growing; if
 * the period passes, or data arrives, the count starts again from zero. The scheduler is held by
 * reference and must outlive the helper.
 */
#include "core/utils/reconnection_helper.h"

#include <algorithm>

namespace marlune {

ReconnectionHelper::ReconnectionHelper()
    : ReconnectionHelper(Scheduler::system(), std::mt19937(std::random_device{}())) {}

ReconnectionHelper::ReconnectionHelper(Scheduler& scheduler, std::mt19937 random)
    : scheduler_(scheduler), random_(std::move(random)) {}

// The timer callbacks capture this, so both must be cancelled before the members go away.
ReconnectionHelper::~ReconnectionHelper() {
  cancel();
}

int ReconnectionHelper::calculateDelay() {
  // Attempt 3 gives base 8000 and jitter 2000; r lies in 0..3999, so the delay is 6000..9999 ms.
  // Attempt 0 would give 750..1249, which the final max raises to 1000..1249.
  const int n = std::clamp(attemptCount_, 0, 5);
  const int base = std::min(1000 << n, 32000);
  const int jitter = static_cast<int>(base * 0.25);
  std::uniform_int_distribution<int> pick(0, 2 * jitter - 1);
  const int r = pick(random_);
  return std::max(base + r - jitter, 1000);
}

bool ReconnectionHelper::scheduleReconnect(std::function<void()> callback) {
  if (pending_) {
    return false;
  }
  // A failure inside the quiet period must stop this timer, or the count would fall to zero in the
  // middle of a run of failures.
  if (resetTimer_ != 0) {
    scheduler_.cancel(resetTimer_);
    resetTimer_ = 0;
  }
  pending_ = true;
  if (reconnectTimer_ != 0) {
    scheduler_.cancel(reconnectTimer_);
  }
  reconnectTimer_ = scheduler_.schedule(calculateDelay(), [this, cb = std::move(callback)] {
    reconnectTimer_ = 0;
    // Cleared before cb() runs, because a callback that schedules again would otherwise be
    // refused.
    pending_ = false;
    ++attemptCount_;
    // The reset timer starts before the callback so that a callback which
    // fails at once and schedules again cancels it, as a later failure would.
    resetTimer_ = scheduler_.schedule(kResetAfterMs, [this] {
      resetTimer_ = 0;
      attemptCount_ = 0;
    });
    cb();
  });
  return true;
}

void ReconnectionHelper::markConnected() {
  attemptCount_ = 0;
  if (resetTimer_ != 0) {
    scheduler_.cancel(resetTimer_);
    resetTimer_ = 0;
  }
}

void ReconnectionHelper::cancelPending() {
  // The attempt count and the quiet-period timer are left alone, so the next delay still reflects
  // earlier failures.
  pending_ = false;
  if (reconnectTimer_ != 0) {
    scheduler_.cancel(reconnectTimer_);
    reconnectTimer_ = 0;
  }
}

void ReconnectionHelper::cancel() {
  cancelPending();
  if (resetTimer_ != 0) {
    scheduler_.cancel(resetTimer_);
    resetTimer_ = 0;
  }
}

}  // namespace marlune
