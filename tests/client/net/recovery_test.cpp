/*
 * Checks how the client reacts when its window regains focus or the app is asked to quit. One
 * fixture drives a recovery service that resyncs registered notifiers one after another on a focus
 * gain; the other drives a guard that drains pending session writes before quitting and retries an
 * unfinished sign-in on resume. The fakes suspend on an optional completion, so a test stops a
 * coroutine midway, looks at the state and then lets it run on. Time limits run on a fake clock
 * that the tests advance by hand. Outcomes are read from call counts, recorded exit codes and
 * captured log text.
 */
#include "net_test_support.h"

#include "core/providers/api/api_providers.h"
#include "core/services/api/completion.h"
#include "core/services/api/connection_recovery_service.h"
#include "core/services/api/exit_signals.h"
#include "core/services/api/session_lifecycle_guard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

namespace marlune::api {
namespace {

using testing::LogCapture;

// A notifier whose resync can be held open or made to fail.
class FakeResyncable : public Resyncable {
 public:
  // The journal is borrowed and may be null; several notifiers can share one to show the order
  // they ran in.
  explicit FakeResyncable(QString label, std::vector<QString>* journal = nullptr)
      : label_(std::move(label)), journal_(journal) {}
  QCoro::Task<> resync() override {
    // Counted and journalled before the suspension point, so a test sees a resync that has started
    // but not ended.
    ++calls;
    if (journal_) journal_->push_back(label_);
    if (hold) {
      auto wait = hold->wait();
      co_await wait;
    }
    // Thrown after the hold, so a held resync can also be made to fail once it is released.
    if (fail) {
      throw std::runtime_error("boom");
    }
  }
  QString debugLabel() const override { return label_; }

  int calls = 0;
  bool fail = false;
  // emplace() before a pass makes resync suspend until complete() is called; while this is empty,
  // resync ends without suspending.
  std::optional<Completion<bool>> hold;

 private:
  QString label_;
  std::vector<QString>* journal_;
};

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service.init();
    service.attachWindowFocus(&focus);
  }
  // Focus is dropped first so that the second call is a real change from unfocused to focused,
  // whatever the state was before.
  void gainFocus() {
    focus.setFocused(false);
    focus.setFocused(true);
  }
  LogCapture log;
  FakeScheduler clock;
  WindowFocusService focus;
  // Declared last and so destroyed first, while the clock and the focus service it was given still
  // exist.
  ConnectionRecoveryService service{clock};
};

// The two seconds count from the start of the last pass that ran. The gain at 1900 ms is dropped
// and does not restart the window: 100 ms later, at exactly 2000 ms, the next gain runs a pass.
TEST_F(RecoveryTest, FocusGainsWithinTwoSecondsRunOnePass) {
  FakeResyncable a("ANotifier"), b("BNotifier");
  service.registerResyncable(&a);
  service.registerResyncable(&b);
  gainFocus();
  clock.advance(1900);
  gainFocus();
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(b.calls, 1);
  clock.advance(100);  // 2 s after the first pass started
  gainFocus();
  EXPECT_EQ(a.calls, 2);
  EXPECT_EQ(log.text().count("ConnectionRecovery: App resumed — resyncing 2 provider(s)"), 2);
}

// The clock moves 2500 ms, beyond the two-second window, so the second gain can only be dropped
// because the first pass is still running.
TEST_F(RecoveryTest, FocusLostOrGainedDuringAPassIsDropped) {
  FakeResyncable slow("SlowNotifier");
  slow.hold.emplace();
  service.registerResyncable(&slow);
  gainFocus();
  clock.advance(2500);
  gainFocus();  // the pass still runs: dropped, not queued
  EXPECT_EQ(slow.calls, 1);
  EXPECT_TRUE(service.isResyncInFlight());
  // Completing the hold resumes the pass inside this call, so the flag can be checked on the next
  // line without running an event loop.
  slow.hold->complete(true);
  EXPECT_FALSE(service.isResyncInFlight());
  slow.hold.reset();
  // The clock has not moved since the dropped gain, so this pass also shows that a dropped gain
  // opens no new two-second window.
  gainFocus();
  EXPECT_EQ(slow.calls, 2);
}

TEST_F(RecoveryTest, RegistryRules) {
  std::vector<QString> journal;
  FakeResyncable a("A", &journal), b("B", &journal), late("Late", &journal), gone("Gone", &journal);
  // Holding the first notifier stops the pass before the others, which leaves room to change the
  // registry in the middle of it.
  a.hold.emplace();
  service.registerResyncable(&a);
  service.registerResyncable(&a);  // once per pass
  service.registerResyncable(&gone);
  service.registerResyncable(&b);
  gainFocus();
  service.registerResyncable(&late);    // not part of the running pass
  service.unregisterResyncable(&gone);  // disposed meanwhile: not called
  a.hold->complete(true);
  EXPECT_EQ(journal, (std::vector<QString>{"A", "B"}));
  // The count is 3 for A, Gone and B: the second registration of A adds nothing, and Gone still
  // counts although it was unregistered before its turn.
  EXPECT_TRUE(log.text().contains("App resumed — resyncing 3 provider(s)"));
}

// The failing notifier is registered first, so the good one is reached only if the exception stays
// within its own resync.
TEST_F(RecoveryTest, AFailingResyncIsLoggedAndThePassGoesOn) {
  FakeResyncable bad("BadNotifier"), good("GoodNotifier");
  bad.fail = true;
  service.registerResyncable(&bad);
  service.registerResyncable(&good);
  gainFocus();
  EXPECT_EQ(good.calls, 1);
  EXPECT_TRUE(log.text().contains("ConnectionRecovery: resync(BadNotifier) failed: boom\n"));
  EXPECT_FALSE(service.isResyncInFlight());
}

// The service goes while a notifier's resync waits: when it ends, the pass
// does not resume into the gone service and the next notifier is not called.
TEST_F(RecoveryTest, AServiceGoneDuringAPassResumesNothing) {
  FakeResyncable slow("SlowNotifier"), next("NextNotifier");
  slow.hold.emplace();
  // A separate focus source, so that these focus changes do not also start a pass in the fixture's
  // service. It is declared before the service and outlives it.
  WindowFocusService ownFocus;
  auto own = std::make_unique<ConnectionRecoveryService>(clock);
  own->init();
  own->attachWindowFocus(&ownFocus);
  own->registerResyncable(&slow);
  own->registerResyncable(&next);
  ownFocus.setFocused(false);
  ownFocus.setFocused(true);
  ASSERT_EQ(slow.calls, 1);
  // The service is destroyed while its pass is suspended inside the slow notifier, which itself
  // stays alive to be completed next.
  own.reset();
  slow.hold->complete(true);
  EXPECT_EQ(next.calls, 0);
  EXPECT_FALSE(log.text().contains("failed"));
}

TEST_F(RecoveryTest, EmptyRegistryStillLogsAndDisposeDetachesFocus) {
  gainFocus();
  EXPECT_TRUE(log.text().contains("App resumed — resyncing 0 provider(s)"));
  FakeResyncable a("A");
  service.registerResyncable(&a);
  service.dispose();
  EXPECT_FALSE(service.isActive());
  EXPECT_EQ(service.registeredCount(), 0u);
  // Well past the two-second window, so the silence that follows comes from dispose() and not from
  // the time limit.
  clock.advance(5000);
  gainFocus();
  EXPECT_EQ(a.calls, 0);
  EXPECT_EQ(log.text().count("App resumed"), 1);
}

// The sign-in state as the guard sees it.
class FakeSession : public SessionParticipant {
 public:
  // Fails after the hold, like the notifier above: counted first, then suspended, then failed.
  QCoro::Task<> flushPendingPersistence() override {
    ++flushes;
    if (hold) {
      auto wait = hold->wait();
      co_await wait;
    }
    if (failFlush) throw std::runtime_error("disk full");
  }
  bool isAuthenticated() const override { return authenticated; }
  bool isLoading() const override { return loading; }
  // The result decides the next step of a retry: true leads on to the background restore, false
  // ends it there.
  QCoro::Task<bool> primeOptimisticSession() override {
    ++primes;
    if (failPrime) throw std::runtime_error("store locked");
    co_return hasStoredTokens;
  }
  QCoro::Task<> restoreSessionInBackground() override {
    ++restores;
    if (holdRestore) {
      auto wait = holdRestore->wait();
      co_await wait;
    }
  }
  int flushes = 0, primes = 0, restores = 0;
  bool authenticated = true, loading = false, hasStoredTokens = true;
  bool failFlush = false, failPrime = false;
  std::optional<Completion<bool>> hold, holdRestore;
};

// Either flag on its own is enough to make the guard call initialize() on resume.
class FakeKeys : public KeyUnlockParticipant {
 public:
  bool secretReadUnavailable() const override { return unreadable; }
  bool needsKeyUnlock() const override { return locked; }
  QCoro::Task<> initialize() override {
    ++inits;
    co_return;
  }
  bool unreadable = false, locked = false;
  int inits = 0;
};

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The guard is not handed the fakes directly; it reaches them through this provider in the
    // container, so a test can unbind one to stand for a signed-out client.
    container.read(sessionLifecycleParticipantsProvider).bindSession(&session);
    container.read(sessionLifecycleParticipantsProvider).bindKeyUnlock(&keys);
  }
  LogCapture log;
  FakeScheduler clock;
  state::ProviderContainer container;
  FakeSession session;
  FakeKeys keys;
  std::vector<int> quits;
  // The quit callback records the exit code instead of ending the process, so quits also shows how
  // often an exit was carried out.
  SessionLifecycleGuard guard{container, clock, [this](int code) { quits.push_back(code); }};
};

TEST_F(GuardTest, ExitWaitsAtMostThreeSecondsForAHangingWrite) {
  session.hold.emplace();
  auto exit = guard.requestExit();
  EXPECT_EQ(session.flushes, 1);
  clock.advance(2999);
  EXPECT_TRUE(quits.empty());
  // 2999 + 1 reaches exactly 3000 ms, the moment the guard gives up on the write and quits.
  clock.advance(1);
  EXPECT_EQ(quits, std::vector<int>{0});
  EXPECT_TRUE(log.text().contains(
      "[Session] exit-drain failed/timed out (exiting anyway): timed out after 3 s"));
  session.hold->complete(true);  // the write lands late: nothing more happens
  EXPECT_EQ(quits.size(), 1u);
}

TEST_F(GuardTest, ExitAfterTheDrainEnds) {
  const struct {
    const char* name;
    bool bound;
    bool fail;
    const char* line;
  } cases[] = {{"flushed", true, false, nullptr},
               {"failed", true, true, "exit-drain failed/timed out (exiting anyway): disk full"},
               {"signed out", false, false, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture for each case, so that a drain message logged by an earlier case cannot satisfy or
    // break this one.
    LogCapture caseLog;
    quits.clear();
    session.failFlush = c.fail;
    auto& participants = container.read(sessionLifecycleParticipantsProvider);
    if (c.bound) {
      participants.bindSession(&session);
    } else {
      participants.unbindSession(&session);
    }
    auto exit = guard.requestExit(3);
    EXPECT_EQ(quits, std::vector<int>{3});
    // The drain ended first, so its three-second timer must be gone as well; a leftover one could
    // fire after the quit.
    EXPECT_EQ(clock.pendingCount(), 0u);
    if (c.line) {
      EXPECT_TRUE(caseLog.text().contains(c.line));
    } else {
      EXPECT_FALSE(caseLog.text().contains("exit-drain"));
    }
  }
}

// A `kill`, Ctrl+C or the desktop session's end take the same bounded exit
// as closing the window: the pending token writes land before the quit.
TEST_F(GuardTest, ExitSignalsAndTheSessionsEndDrainBeforeQuitting) {
  // The handler in place beforehand, compared at the end to show that ExitSignals puts it back
  // when it is destroyed.
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  for (const int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    quits.clear();
    session.flushes = 0;
    // Keeps the drain open long enough for a second signal to arrive during it.
    session.hold.emplace();
    {
      ExitSignals routed([this] { return guard.requestExit(0); });
      ASSERT_EQ(::raise(number), 0);
      // The signal is acted on from the event loop and not inside raise(), so the test has to spin
      // until the flush begins.
      ASSERT_TRUE(testing::spinUntil([&] { return session.flushes == 1; }));
      EXPECT_TRUE(quits.empty());
      ::raise(number);  // a second one while draining changes nothing
      // The predicate never holds, so this just keeps the event loop turning and gives the second
      // signal time to be handled before the drain ends.
      testing::spinUntil([] { return false; }, 50);
      session.hold->complete(true);
      EXPECT_EQ(quits, std::vector<int>{0});
      EXPECT_EQ(session.flushes, 1);
    }
    session.hold.reset();
  }
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);

  // The session's end waits for the whole exit before it answers.
  quits.clear();
  session.flushes = 0;
  ExitSignals routed([this] { return guard.requestExit(0); });
  // Checked without spinning afterwards: by the time this returns, the flush has run and the quit
  // has been recorded.
  routed.sessionEnding();
  EXPECT_EQ(session.flushes, 1);
  EXPECT_EQ(quits, std::vector<int>{0});
}

TEST_F(GuardTest, ResumeRetriesOnlyWhatIsUnfinished) {
  const struct {
    const char* name;
    // The first three set up the session and the last two the keys; the numbers below are the
    // calls one resume may cause. With tokens stored, priming returns true and a restore follows
    // (1, 1, 0); with nothing stored it returns false and the restore is skipped (1, 0, 0).
    bool authenticated, loading, stored, unreadable, locked;
    int primes, restores, inits;
  } cases[] = {
      {"signed in and ready", true, false, true, false, false, 0, 0, 0},
      {"loading", false, true, true, false, false, 0, 0, 0},
      {"signed out, tokens stored", false, false, true, false, false, 1, 1, 0},
      {"signed out, nothing stored", false, false, false, false, false, 1, 0, 0},
      {"secret store unreadable", true, false, true, true, false, 0, 0, 1},
      {"key locked", true, false, true, false, true, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned in place, so the pointers bound in SetUp stay valid while counters and flags start
    // afresh.
    session = FakeSession();
    keys = FakeKeys();
    session.authenticated = c.authenticated;
    session.loading = c.loading;
    session.hasStoredTokens = c.stored;
    keys.unreadable = c.unreadable;
    keys.locked = c.locked;
    guard.handleLifecycleState(AppLifecycleState::resumed);
    // The counts are taken after this call too, so going inactive must not start a retry of its
    // own.
    guard.handleLifecycleState(AppLifecycleState::inactive);
    EXPECT_EQ(session.primes, c.primes);
    EXPECT_EQ(session.restores, c.restores);
    EXPECT_EQ(keys.inits, c.inits);
    EXPECT_FALSE(guard.isRetryRunning());
  }
}

TEST_F(GuardTest, OneRestoreRetryAtATimeAndFailuresAreReported) {
  session.authenticated = false;
  session.holdRestore.emplace();
  guard.handleLifecycleState(AppLifecycleState::resumed);
  // The first retry is still suspended in its restore, so this one is dropped before it primes:
  // primes stays at 1.
  guard.handleLifecycleState(AppLifecycleState::resumed);  // dropped
  EXPECT_EQ(session.primes, 1);
  EXPECT_TRUE(guard.isRetryRunning());
  session.holdRestore->complete(true);
  EXPECT_FALSE(guard.isRetryRunning());

  session.holdRestore.reset();
  // A failure must also clear the running flag, or later resumes would be dropped as if a retry
  // were still going on.
  session.failPrime = true;
  guard.handleLifecycleState(AppLifecycleState::resumed);
  EXPECT_TRUE(log.text().contains("[Session] resume restore retry failed: store locked"));
  EXPECT_FALSE(guard.isRetryRunning());
}

}  // namespace
}  // namespace marlune::api
