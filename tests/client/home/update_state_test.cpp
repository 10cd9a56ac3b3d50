/*
 * Tests the update state: the version on offer, and the order of steps when the app hands over to
 * the launcher. A HandOver supplies fake services that write each step into one list, and its two
 * flags choose which step fails. The coroutine handOver awaits triggerUpdate and turns its outcome
 * into two booleans that an ordinary test can check.
 */
#include "features/settings/state/update_state.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <stdexcept>

namespace marlune {
namespace {

// The hand-over's steps as they happen.
struct HandOver {
  QStringList steps;
  bool launcherStarts = true;
  bool flushFails = false;

  // The lambdas capture this object, so it must outlive the notifier and not move; the tests
  // declare it first for that reason.
  UpdateNotifier::Services services() {
    return {
        .flushTokens = [this]() -> QCoro::Task<> {
          // Recorded before the throw, so a failed flush still leaves "flush" in the list.
          steps << QStringLiteral("flush");
          if (flushFails) {
            throw std::runtime_error("keychain locked");
          }
          // This makes the lambda a coroutine, so the exception comes out at the co_await and not
          // at the call.
          co_return;
        },
        .setTokenPersistence =
            [this](bool on) {
              steps << (on ? QStringLiteral("persist on") : QStringLiteral("persist off"));
            },
        .startLauncher =
            [this] {
              steps << QStringLiteral("launch");
              return launcherStarts;
            },
        .exitSoon = [this] { steps << QStringLiteral("exit"); },
    };
  }
};

// Runs the hand-over; every step here completes at once, so it ends before
// this returns.
QCoro::Task<> handOver(UpdateNotifier& update, bool& failed, bool& ended) {
  try {
    co_await update.triggerUpdate();
  } catch (const std::exception&) {
    failed = true;
  }
  ended = true;
}

TEST(UpdateState, AvailableVersionAndClearing) {
  HandOver h;
  UpdateNotifier update(h.services());
  EXPECT_FALSE(update.state().updateAvailable);
  update.setAvailable(QStringLiteral("2.4.1"));
  EXPECT_TRUE(update.state().updateAvailable);
  EXPECT_EQ(update.state().version, QStringLiteral("2.4.1"));
  // An empty version withdraws the offer.
  update.setAvailable(QString());
  EXPECT_FALSE(update.state().updateAvailable);
}

TEST(UpdateState, HandOverStepsAndFailures) {
  struct Case {
    const char* what;
    bool launcherStarts;
    bool flushFails;
    QStringList steps;
    bool fails;
  };
  const Case cases[] = {
      {"the launcher starts",
       true,
       false,
       {QStringLiteral("flush"), QStringLiteral("persist off"), QStringLiteral("launch"),
        QStringLiteral("exit")},
       false},
      {"the launcher does not start: persistence is turned back on",
       false,
       false,
       {QStringLiteral("flush"), QStringLiteral("persist off"), QStringLiteral("launch"),
        QStringLiteral("persist on")},
       true},
      {"pending token writes fail: nothing is started",
       true,
       true,
       {QStringLiteral("flush")},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandOver h{.launcherStarts = c.launcherStarts, .flushFails = c.flushFails};
    UpdateNotifier update(h.services());
    bool failed = false;
    bool ended = false;
    QCoro::Task<> run = handOver(update, failed, ended);
    // Checked first: if the task were still suspended, the failed flag and the step list would not
    // be final.
    ASSERT_TRUE(ended);
    EXPECT_EQ(failed, c.fails);
    EXPECT_EQ(h.steps, c.steps);
  }
}

}  // namespace
}  // namespace marlune
