#pragma once

#include "core/utils/scheduler.h"

#include <functional>
#include <random>

namespace marlune {

// Schedules the reopening of one server stream after it ended or failed:
// 1 s doubling to 32 s, ±25 % jitter, never under 1 s; the count returns to 0
// once 10 s pass after a reconnect without a new failure. One instance per
// stream; never shared.
class ReconnectionHelper {
 public:
  static constexpr int kResetAfterMs = 10'000;

  ReconnectionHelper();
  // For tests: a fake scheduler and a seeded random source.
  ReconnectionHelper(Scheduler& scheduler, std::mt19937 random);
  ~ReconnectionHelper();
  ReconnectionHelper(const ReconnectionHelper&) = delete;
  ReconnectionHelper& operator=(const ReconnectionHelper&) = delete;

  // False when a reconnect is already pending (the new callback is dropped).
  bool scheduleReconnect(std::function<void()> callback);
  // The stream delivered data: the count returns to 0, the reset timer stops.
  void markConnected();
  // The owner reopens the stream itself: drop the pending reconnect only.
  void cancelPending();
  // The owner stops listening: drop the pending reconnect and both timers.
  void cancel();

  int attemptCount() const { return attemptCount_; }
  bool isPending() const { return pending_; }
  // The delay for the current attempt count; draws from the random source.
  int calculateDelay();

 private:
  Scheduler& scheduler_;
  int attemptCount_ = 0;
  bool pending_ = false;
  Scheduler::TimerId reconnectTimer_ = 0;
  Scheduler::TimerId resetTimer_ = 0;
  std::mt19937 random_;
};

}  // namespace marlune
