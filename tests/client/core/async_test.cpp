/*
 * Checks that errors thrown in spawned coroutines, guarded slots and scheduled callbacks reach one
 * process-wide handler, and that lifetime guards, tokens and the two schedulers behave. The
 * fixture installs a handler that records error texts and stacks; a test then starts work that
 * waits on a signal or timer, and spinUntil turns the event loop until the effect shows. The fake
 * scheduler needs no event loop, because its time moves when the test advances it.
 */
#include "core/async/task.h"
#include "core/utils/log.h"
#include "core/utils/scheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <stdexcept>

using namespace std::chrono_literals;

namespace marlune {
namespace {

class Pinger : public QObject {
  Q_OBJECT
 signals:
  void ping(int value);
};

// Runs the event loop until `done` holds; the bound only ends a test that
// would otherwise hang (a condition that holds ends the wait at once).
template <typename Pred>
bool spinUntil(Pred done, int limitMs = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs) {
      return false;
    }
    // Returns once no event is pending, so this loop polls rather than sleeps; the 5 ms cap limits
    // one round when events keep coming, so that the condition and the time limit are checked
    // again.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

class AsyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler captures the fixture, so TearDown has to remove it: an error reported later
    // would otherwise write into a destroyed object.
    setUncaughtErrorHandlerForTesting([this](const std::exception_ptr& e, const QString& stack) {
      reports.push_back(errorText(e));
      stacks.push_back(stack);
    });
  }
  void TearDown() override { setUncaughtErrorHandlerForTesting(nullptr); }
  std::vector<QString> reports;
  std::vector<QString> stacks;
};

TEST_F(AsyncTest, SpawnedTaskFailureReachesTheUncaughtHandler) {
  Pinger pinger;
  // The lambda object dies at the end of this statement while its coroutine is still suspended.
  // The pointer is therefore a parameter, which is copied into the coroutine frame; a capture
  // would dangle after the first co_await.
  spawn([](Pinger* p) -> QCoro::Task<> {
    co_await qCoro(p, &Pinger::ping);
    throw std::runtime_error("late failure");
  }(&pinger));
  EXPECT_TRUE(reports.empty());
  QTimer::singleShot(0, &pinger, [&] { emit pinger.ping(1); });
  ASSERT_TRUE(spinUntil([&] { return !reports.empty(); }));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "late failure");
}

TEST_F(AsyncTest, SpawnedTaskFailingBeforeItsFirstSuspension) {
  spawn([]() -> QCoro::Task<> {
    throw std::runtime_error("at once");
    // Never reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // call itself, before spawn had a task to watch.
    co_return;
  }());
  // No event loop runs here: the error must have been reported by the time spawn returned.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "at once");
}

TEST_F(AsyncTest, SpawnedTaskRunsToCompletion) {
  int value = 0;
  Pinger pinger;
  spawn([](Pinger* p, int* out) -> QCoro::Task<> { *out = co_await qCoro(p, &Pinger::ping); }(
                                    &pinger, &value));
  QTimer::singleShot(0, &pinger, [&] { emit pinger.ping(7); });
  // Zero means "not yet", so the emitted value has to be something else.
  ASSERT_TRUE(spinUntil([&] { return value != 0; }));
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(reports.empty());
}

TEST_F(AsyncTest, LifetimeGuardSeesItsObjectGo) {
  auto* object = new QObject();
  // A separate object carries the resuming signal, so the coroutine can still wake after the
  // guarded object is deleted.
  Pinger resume;
  bool sawAlive = false;
  bool sawGone = false;
  bool finished = false;
  spawn([](QObject* obj, Pinger* p, bool* alive, bool* gone, bool* end) -> QCoro::Task<> {
    LifetimeGuard guard(obj);
    *alive = static_cast<bool>(guard);
    co_await qCoro(p, &Pinger::ping);
    *gone = !guard;
    *end = true;
  }(object, &resume, &sawAlive, &sawGone, &finished));
  delete object;
  QTimer::singleShot(0, &resume, [&] { emit resume.ping(0); });
  ASSERT_TRUE(spinUntil([&] { return finished; }));
  EXPECT_TRUE(sawAlive);
  EXPECT_TRUE(sawGone);
}

TEST_F(AsyncTest, LifetimeTokenWatches) {
  auto token = std::make_unique<LifetimeToken>();
  auto watch = token->watch();
  EXPECT_TRUE(watch);
  // A watch may outlive its token. It turns false when the token is destroyed, and also when a
  // living token is revoked, as below.
  token.reset();
  EXPECT_FALSE(watch);
  LifetimeToken revoked;
  auto early = revoked.watch();
  revoked.revoke();
  EXPECT_FALSE(early);
}

TEST_F(AsyncTest, GuardedSlotsNeverThrowIntoTheEventLoop) {
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &timer,
                   guarded([] { throw std::runtime_error("in a slot"); }));
  timer.start(0);
  ASSERT_TRUE(spinUntil([&] { return !reports.empty(); }));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "in a slot");
  EXPECT_FALSE(stacks[0].isEmpty());
}

TEST_F(AsyncTest, GuardedPassesArguments) {
  int got = 0;
  auto slot = guarded([&](int v) { got = v; });
  slot(5);
  EXPECT_EQ(got, 5);
  EXPECT_TRUE(reports.empty());
}

TEST_F(AsyncTest, QtSchedulerFiresAndCancels) {
  QtScheduler scheduler;
  int fired = 0;
  scheduler.schedule(1, [&] { fired += 1; });
  const auto cancelled = scheduler.schedule(1, [&] { fired += 10; });
  scheduler.cancel(cancelled);
  scheduler.cancel(9999);  // unknown ids are ignored
  scheduler.schedule(2, [] { throw std::runtime_error("timer body"); });
  // Fires after every earlier one is due: the cancelled timer had its chance.
  bool last = false;
  scheduler.schedule(50, [&] { last = true; });
  ASSERT_TRUE(spinUntil([&] { return last && !reports.empty(); }));
  // The cancelled callback would have added 10, so 1 shows that just the first one ran.
  EXPECT_EQ(fired, 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "timer body");
}

TEST(FakeScheduler, FiresInDueOrderAndOnlyWhenDue) {
  FakeScheduler clock;
  std::vector<int> order;
  clock.schedule(30, [&] { order.push_back(3); });
  clock.schedule(10, [&] {
    order.push_back(1);
    clock.schedule(5, [&] { order.push_back(2); });  // due at 15, inside the same advance
  });
  clock.advance(9);
  EXPECT_TRUE(order.empty());
  // 9 + 21 = 30, so the callback due at exactly 30 fires as well.
  clock.advance(21);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(clock.nowMs(), 30);
  // With nothing left to fire, the delay is -1 rather than 0, which would read as "due now".
  EXPECT_EQ(clock.nextDelay(), -1);
}

}  // namespace
}  // namespace marlune

#include "async_test.moc"
