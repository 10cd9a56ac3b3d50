/*
 * Checks the reconnect backoff on a fake clock with seeded random numbers, so no test waits in
 * real time and a failing draw repeats exactly. Tests schedule reconnects and move the clock to
 * fire them. A fired reconnect raises the attempt count, which sets the base of the next delay,
 * and leaves a 10 s timer that puts the count back to 0 unless another schedule cancels it first.
 * The clock is declared before the helper because the helper's destructor still cancels timers on
 * it.
 */
#include "core/utils/reconnection_helper.h"

#include <gtest/gtest.h>

#include <vector>

namespace marlune {
namespace {

struct DelayRange {
  int attempts;
  int low;
  int high;
};

// Both bounds are inclusive: low is three quarters of the base, high is five quarters less 1. At
// attempt 3 the base is 8000, giving 6000 and 9999. At attempt 0 the low end would be 750 but is
// raised to 1000.
constexpr DelayRange kRanges[] = {
    {0, 1000, 1249},   {1, 1500, 2499},   {2, 3000, 4999},   {3, 6000, 9999},
    {4, 12000, 19999}, {5, 24000, 39999}, {6, 24000, 39999},
};

// Drives a helper to the given attempt count through real reconnects.
void reachAttempts(ReconnectionHelper& helper, FakeScheduler& clock, int attempts) {
  // Each pass raises the count by one and stops at the instant the reconnect fires, so the full 10
  // s reset period still lies ahead on return. A failed ASSERT leaves only this function, not the
  // calling test.
  while (helper.attemptCount() < attempts) {
    ASSERT_TRUE(helper.scheduleReconnect([] {}));
    clock.advance(clock.nextDelay());
  }
}

TEST(ReconnectionHelper, DelayRangesBySeededSource) {
  for (const auto& range : kRanges) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
      FakeScheduler clock;
      ReconnectionHelper helper(clock, std::mt19937(seed));
      reachAttempts(helper, clock, range.attempts);
      ASSERT_EQ(helper.attemptCount(), range.attempts);
      ASSERT_TRUE(helper.scheduleReconnect([] {}));
      const std::int64_t delay = clock.nextDelay();
      EXPECT_GE(delay, range.low) << "attempts " << range.attempts << " seed " << seed;
      EXPECT_LE(delay, range.high) << "attempts " << range.attempts << " seed " << seed;
    }
  }
}

TEST(ReconnectionHelper, DelaySpreadsOverTheWholeRange) {
  // Attempt 3: base 8000, jitter 2000: every draw lies in 6000..9999 and the
  // draws cover both ends of it.
  FakeScheduler clock;
  ReconnectionHelper helper(clock, std::mt19937(7));
  reachAttempts(helper, clock, 3);
  int low = 1 << 30;
  int high = 0;
  for (int i = 0; i < 5000; ++i) {
    // Drawing a delay does not raise the attempt count, so all 5000 values come from the same
    // range.
    const int d = helper.calculateDelay();
    low = std::min(low, d);
    high = std::max(high, d);
  }
  EXPECT_GE(low, 6000);
  EXPECT_LT(low, 6100);
  EXPECT_LE(high, 9999);
  EXPECT_GT(high, 9900);
}

TEST(ReconnectionHelper, FloorLiftsShortDelaysAtAttemptZero) {
  FakeScheduler clock;
  ReconnectionHelper helper(clock, std::mt19937(3));
  int atFloor = 0;
  for (int i = 0; i < 2000; ++i) {
    const int d = helper.calculateDelay();
    ASSERT_GE(d, 1000);
    ASSERT_LE(d, 1249);
    // Of the 500 values 750..1249, 251 end up at 1000, so about 1004 hits are expected; the limit
    // of 800 leaves room for chance.
    atFloor += d == 1000;
  }
  // 750..1000 all become 1000: about half of the draws.
  EXPECT_GT(atFloor, 800);
}

TEST(ReconnectionHelper, SecondScheduleWhilePendingIsDropped) {
  FakeScheduler clock;
  ReconnectionHelper helper(clock, std::mt19937(1));
  std::vector<int> calls;
  EXPECT_TRUE(helper.scheduleReconnect([&] { calls.push_back(1); }));
  EXPECT_FALSE(helper.scheduleReconnect([&] { calls.push_back(2); }));
  EXPECT_TRUE(helper.isPending());
  // 1249 is the longest delay at attempt 0, so the callback is due whatever the draw.
  clock.advance(1249);
  EXPECT_EQ(calls, std::vector<int>{1});
  EXPECT_FALSE(helper.isPending());
  EXPECT_EQ(helper.attemptCount(), 1);
}

TEST(ReconnectionHelper, SixFailuresInARowDoubleThenCap) {
  FakeScheduler clock;
  ReconnectionHelper helper(clock, std::mt19937(11));
  const int bases[] = {1000, 2000, 4000, 8000, 16000, 32000, 32000};
  for (int base : bases) {
    ASSERT_TRUE(helper.scheduleReconnect([] {}));
    const std::int64_t delay = clock.nextDelay();
    // The floor matters only for the first base, where 750 becomes 1000. The last two rounds share
    // base 32000 while the count still climbs to 7.
    EXPECT_GE(delay, std::max(1000, base * 3 / 4));
    EXPECT_LT(delay, base * 5 / 4);
    clock.advance(delay);
    clock.advance(500);  // fails again well within 10 s
  }
  EXPECT_EQ(helper.attemptCount(), 7);
}

TEST(ReconnectionHelper, CountResetsTenSecondsAfterAReconnectThatHolds) {
  FakeScheduler clock;
  ReconnectionHelper helper(clock, std::mt19937(5));
  reachAttempts(helper, clock, 4);
  clock.advance(9999);
  EXPECT_EQ(helper.attemptCount(), 4);
  clock.advance(1);
  EXPECT_EQ(helper.attemptCount(), 0);
  ASSERT_TRUE(helper.scheduleReconnect([] {}));
  EXPECT_LE(clock.nextDelay(), 1249);
}

TEST(ReconnectionHelper, FailureWithinTenSecondsCancelsTheReset) {
  FakeScheduler clock;
  ReconnectionHelper helper(clock, std::mt19937(5));
  reachAttempts(helper, clock, 2);
  clock.advance(9000);
  ASSERT_TRUE(helper.scheduleReconnect([] {}));  // cancels the reset timer
  // 9000 + 1500 passes the 10 s mark, while the delay at attempt 2 is at least 3000.
  clock.advance(1500);                           // past the old reset time, reconnect not yet due
  EXPECT_EQ(helper.attemptCount(), 2);
}

TEST(ReconnectionHelper, ImmediateFailureInsideTheCallbackKeepsTheCount) {
  FakeScheduler clock;
  ReconnectionHelper helper(clock, std::mt19937(9));
  std::function<void()> reopen;
  int opens = 0;
  reopen = [&] {
    ++opens;
    // Accepted only if the helper stops being pending before it runs the callback; otherwise the
    // chain would end after one open.
    helper.scheduleReconnect(reopen);  // the stream fails as soon as it opens
  };
  ASSERT_TRUE(helper.scheduleReconnect(reopen));
  for (int i = 0; i < 6; ++i) {
    clock.advance(clock.nextDelay());
  }
  EXPECT_EQ(opens, 6);
  EXPECT_EQ(helper.attemptCount(), 6);
  const std::int64_t delay = clock.nextDelay();
  EXPECT_GE(delay, 24000);
}

TEST(ReconnectionHelper, MarkConnectedResetsAtOnce) {
  FakeScheduler clock;
  ReconnectionHelper helper(clock, std::mt19937(2));
  reachAttempts(helper, clock, 3);
  EXPECT_EQ(clock.pendingCount(), 1u);  // the reset timer
  helper.markConnected();
  EXPECT_EQ(helper.attemptCount(), 0);
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(ReconnectionHelper, CancelDropsThePendingCallback) {
  FakeScheduler clock;
  ReconnectionHelper helper(clock, std::mt19937(4));
  bool called = false;
  ASSERT_TRUE(helper.scheduleReconnect([&] { called = true; }));
  helper.cancel();
  // Longer than the largest delay, 39999, so a surviving callback would have run by now.
  clock.advance(60'000);
  EXPECT_FALSE(called);
  EXPECT_FALSE(helper.isPending());
  EXPECT_TRUE(helper.scheduleReconnect([&] { called = true; }));
}

TEST(ReconnectionHelper, CancelPendingKeepsCountAndResetTimer) {
  FakeScheduler clock;
  ReconnectionHelper helper(clock, std::mt19937(4));
  reachAttempts(helper, clock, 2);
  clock.advance(2000);
  bool called = false;
  // The reset timer survives a cancelPending that follows a reconnect.
  helper.cancelPending();
  EXPECT_EQ(helper.attemptCount(), 2);
  // 2000 + 8000 lands exactly 10 s after the second reconnect.
  clock.advance(8000);
  EXPECT_EQ(helper.attemptCount(), 0);
  ASSERT_TRUE(helper.scheduleReconnect([&] { called = true; }));
  helper.cancelPending();
  clock.advance(60'000);
  EXPECT_FALSE(called);
}

TEST(ReconnectionHelper, DestructionCancelsTimers) {
  FakeScheduler clock;
  bool called = false;
  {
    ReconnectionHelper helper(clock, std::mt19937(4));
    helper.scheduleReconnect([&] { called = true; });
  }
  EXPECT_EQ(clock.pendingCount(), 0u);
  clock.advance(60'000);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace marlune
