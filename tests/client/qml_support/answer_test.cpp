// The answer of an operation a view started: owned by C++ until delivered,
// every exception a failure, once.

#include "core/state/answer.h"
#include "core/services/api/completion.h"
#include "spin_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJSEngine>
#include <QPointer>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace marlune {
namespace {

// Deferred deletes are sent by hand because processing events from inside a test leaves them
// queued; without that, waiting for an answer to disappear would run into the timeout. The
// condition is evaluated many times and once more at the end, so it must be repeatable.
bool spinUntil(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) {
    testing::processEventsOrSleep();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return done();
}

// A view's side: `take(answer)` hands it to JavaScript, which calls `then`
// and records what it was given in `results`.
class AnswerTest : public ::testing::Test {
 protected:
  // Values pass through JSON.stringify, so text arrives in quotes (ok:"alpha") and a missing value
  // as ok:undefined, while failure text is added as it is. That lets one string tell the outcomes
  // apart.
  void SetUp() override {
    engine.evaluate(
        QStringLiteral("var results = [];"
                       "function take(a) {"
                       "  a.then(v => results.push('ok:' + JSON.stringify(v)),"
                       "         f => results.push('fail:' + f));"
                       "}"
                       "function takeWithThrowingCallback(a) {"
                       "  a.then(v => { throw new Error('view fault') });"
                       "}"));
  }

  // An error here means that the JavaScript function itself threw, for example because then() is
  // missing. Callbacks that run later are not covered by this check.
  void take(Answer* answer, const char* function = "take") {
    const QJSValue result = engine.globalObject()
                                .property(QString::fromLatin1(function))
                                .call({engine.newQObject(answer)});
    ASSERT_FALSE(result.isError()) << result.toString().toStdString();
  }
  QStringList results() {
    return engine.globalObject().property(QStringLiteral("results")).toVariant().toStringList();
  }
  // Waits for at least this many results, so a test that cares about duplicates has to check the
  // size itself.
  bool delivered(int count = 1) {
    return spinUntil([&] { return results().size() >= count; });
  }

  // Declared before owner and therefore destroyed after it: the owner's end settles pending
  // answers, whose callbacks need a living engine.
  QJSEngine engine;
  std::unique_ptr<QObject> owner = std::make_unique<QObject>();
};

// The gate is taken by value so that the coroutine's frame holds its own copy, which shares its
// state with the test's. The awaitable is a named local so that it lives across the suspension.
QCoro::Task<bool> heldBool(api::Completion<bool> gate) {
  auto wait = gate.wait();
  co_return co_await wait;
}

// The exception is raised on resumption, after the starting call has returned, so it can reach the
// answer only through the task.
QCoro::Task<QString> failsAfterAwait(api::Completion<bool> gate) {
  auto wait = gate.wait();
  co_await wait;
  throw std::runtime_error("wrong passphrase");
}

TEST_F(AnswerTest, EveryOutcomeReachesTheViewOnceAsValueOrFailureText) {
  struct Case {
    const char* name;
    // Gets the owner and starts the operation. The coroutine lambdas inside capture nothing, which
    // matters because the lambda object is gone once the call returns, while the task may still be
    // running.
    std::function<Answer*(QObject*)> start;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"bool value",
       [](QObject* o) {
         return Answer::run(o, [] { return []() -> QCoro::Task<bool> { co_return true; }(); });
       },
       "ok:true"},
      {"text value",
       [](QObject* o) {
         return Answer::run(o,
                            [] { return []() -> QCoro::Task<QString> { co_return "alpha"; }(); });
       },
       "ok:\"alpha\""},
      {"converted value",
       [](QObject* o) {
         return Answer::run(
             o, [] { return []() -> QCoro::Task<int> { co_return 3; }(); },
             [](const int& n) {
               return QVariant(QVariantMap{{"revoked", n}});
             });
       },
       "ok:{\"revoked\":3}"},
      {"no value",
       [](QObject* o) {
         return Answer::run(o, [] { return []() -> QCoro::Task<> { co_return; }(); });
       },
       "ok:undefined"},
      {"operation throws",
       [](QObject* o) {
         // The co_return after the throw makes this a coroutine, so the exception is stored in the
         // task. In the next case the lambda is no coroutine and throws before any task exists.
         return Answer::run(o, [] {
           return []() -> QCoro::Task<bool> {
             throw std::runtime_error("Incorrect password. Please try again.");
             co_return false;
           }();
         });
       },
       "fail:Incorrect password. Please try again."},
      {"starting it throws",
       [](QObject* o) {
         return Answer::run(o,
                            []() -> QCoro::Task<bool> { throw std::invalid_argument("bad mood"); });
       },
       "fail:bad mood"},
      {"conversion throws",
       [](QObject* o) {
         return Answer::run(
             o, [] { return []() -> QCoro::Task<int> { co_return 1; }(); },
             [](const int&) -> QVariant { throw std::runtime_error("unreadable reply"); });
       },
       "fail:unreadable reply"},
      {"now: value", [](QObject* o) { return Answer::now(o, [] { return true; }); }, "ok:true"},
      {"now: no value", [](QObject* o) { return Answer::now(o, [] {}); }, "ok:undefined"},
      {"now: throws",
       [](QObject* o) {
         return Answer::now(o, []() -> bool { throw std::runtime_error("store locked"); });
       },
       "fail:store locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one engine, so a result left from the previous case would satisfy
    // delivered() at once.
    engine.evaluate(QStringLiteral("results = []"));
    // Turns null when the answer is deleted, which the checks below use to see its end.
    QPointer<Answer> answer = c.start(owner.get());
    take(answer);
    ASSERT_TRUE(delivered());
    EXPECT_EQ(results(), QStringList{c.expected});
    // Delivered once, then gone.
    EXPECT_TRUE(spinUntil([&] { return answer.isNull(); }));
    // Counted again after the deletion, to catch a second delivery that came late.
    EXPECT_EQ(results().size(), 1);
  }
}

TEST_F(AnswerTest, AGarbageCollectionWhilePendingLosesNothing) {
  api::Completion<bool> gate;
  QPointer<Answer> answer = Answer::run(owner.get(), [&] { return heldBool(gate); });
  take(answer);
  // Once take() has returned, the script keeps no reference to the answer's wrapper. Each round
  // collects garbage and then carries out pending deletes, so an answer owned by JavaScript would
  // be destroyed here.
  for (int i = 0; i < 3; ++i) {
    engine.collectGarbage();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  ASSERT_FALSE(answer.isNull());
  EXPECT_TRUE(results().isEmpty());
  gate.complete(true);
  ASSERT_TRUE(delivered());
  EXPECT_EQ(results(), QStringList{"ok:true"});
}

TEST_F(AnswerTest, AFailureAfterAnAwaitIsAFailureAnswer) {
  api::Completion<bool> gate;
  Answer* answer = Answer::run(owner.get(), [&] { return failsAfterAwait(gate); });
  take(answer);
  gate.complete(true);
  ASSERT_TRUE(delivered());
  EXPECT_EQ(results(), QStringList{"fail:wrong passphrase"});
}

TEST_F(AnswerTest, TheOwnerGoingFirstEndsTheAnswerAsCancelledOnce) {
  api::Completion<bool> gate;
  QPointer<Answer> answer = Answer::run(owner.get(), [&] { return heldBool(gate); });
  take(answer);
  // The gate is still closed, so the only thing that can settle the answer is the loss of its
  // owner.
  owner.reset();
  ASSERT_TRUE(delivered());
  EXPECT_EQ(results(), QStringList{"fail:" + Answer::cancelledText()});
  gate.complete(true);  // the operation's late end changes nothing
  EXPECT_TRUE(spinUntil([&] { return answer.isNull(); }));
  EXPECT_EQ(results().size(), 1);
}

TEST_F(AnswerTest, AnAnswerNobodyTookIsDeletedOnceSettled) {
  api::Completion<bool> gate;
  QPointer<Answer> answer = Answer::run(owner.get(), [&] { return heldBool(gate); });
  engine.newQObject(answer);  // handed to the engine, never taken
  // Being unclaimed is not enough to delete it: the answer has to stay until the operation ends.
  QCoreApplication::processEvents();
  EXPECT_FALSE(answer.isNull());
  // False is an ordinary value and settles the answer just as true would.
  gate.complete(false);
  EXPECT_TRUE(spinUntil([&] { return answer.isNull(); }));
}

TEST_F(AnswerTest, AThrowingCallbackOfTheViewStaysInTheView) {
  // The operation has already finished when the view calls then(), so the answer has to keep its
  // value until it is taken. It must also be deleted although the callback throws.
  QPointer<Answer> answer = Answer::now(owner.get(), [] { return true; });
  take(answer, "takeWithThrowingCallback");
  EXPECT_TRUE(spinUntil([&] { return answer.isNull(); }));
}

}  // namespace
}  // namespace marlune
