#include "core/async/task_scope.h"
#include "core/async/task.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <coroutine>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace marlune {
namespace {

// An operation that finishes when the test says so: resumes its waiters
// synchronously, like a reply posted to the UI thread.
class Gate {
 public:
  struct Awaiter {
    Gate* gate;
    bool await_ready() const noexcept { return gate->value_.has_value(); }
    void await_suspend(std::coroutine_handle<> h) { gate->waiters_.push_back(h); }
    int await_resume() const {
      if (gate->error_) {
        throw std::runtime_error(*gate->error_);
      }
      return *gate->value_;
    }
  };
  Awaiter wait() { return Awaiter{this}; }
  QCoro::Task<int> task() { co_return co_await wait(); }

  void open(int value) {
    value_ = value;
    resumeAll();
  }
  void fail(std::string text) {
    error_ = std::move(text);
    value_ = 0;
    resumeAll();
  }
  std::size_t waiting() const { return waiters_.size(); }

 private:
  void resumeAll() {
    auto waiters = std::exchange(waiters_, {});
    for (auto h : waiters) {
      h.resume();
    }
  }
  std::optional<int> value_;
  std::optional<std::string> error_;
  std::vector<std::coroutine_handle<>> waiters_;
};

// Counts destructions of a coroutine's locals.
struct Local {
  int* destroyed;
  ~Local() { ++*destroyed; }
};

// A stand-in for a notifier: its coroutines use members after each await.
class Owner {
 public:
  explicit Owner(Gate& gate) : gate_(gate) {}

  QCoro::Task<int> fetch(int* destroyed) {
    Local local{destroyed};
    try {
      auto call = gate_.task();
      const int value = co_await scope_.guard(call);
      steps_.push_back("fetched");
      co_return value + offset_;
    } catch (const std::exception& e) {
      steps_.push_back(std::string("caught ") + e.what());
      throw;
    }
  }

  // Awaits its own helper through the scope: a closed scope ends both.
  QCoro::Task<int> fetchTwice(int* destroyed) {
    Local local{destroyed};
    auto one = fetch(destroyed);
    const int first = co_await scope_.guard(one);
    steps_.push_back("first");
    auto two = fetch(destroyed);
    const int second = co_await scope_.guard(two);
    co_return first + second;
  }

  QCoro::Task<> fetchDetached(int* destroyed) {
    Local local{destroyed};
    auto wait = gate_.wait();
    co_await scope_.guard(wait);
    steps_.push_back("detached");
  }

  QCoro::Task<int> fetchNamed() {
    auto call = gate_.task();
    const int value = co_await scope_.guard(call);
    co_return value + offset_;
  }

  std::vector<std::string> steps_;
  int offset_ = 100;
  Gate& gate_;
  TaskScope scope_;  // last member: ends first
};

// Awaits a task from outside its owner and records how it ended.
struct Outcome {
  std::optional<int> value;
  std::optional<std::string> error;
  bool cancelled = false;
  bool done = false;
};

QCoro::Task<> observe(QCoro::Task<int> task, Outcome* out) {
  try {
    out->value = co_await task;
  } catch (const TaskCancelled&) {
    out->cancelled = true;
  } catch (const std::exception& e) {
    out->error = e.what();
  }
  out->done = true;
}

class TaskScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setUncaughtErrorHandlerForTesting(
        [this](const std::exception_ptr& e, const QString&) { reports.push_back(e); });
  }
  void TearDown() override { setUncaughtErrorHandlerForTesting(nullptr); }
  std::vector<std::exception_ptr> reports;
  Gate gate;
  int destroyed = 0;
};

TEST_F(TaskScopeTest, AnOpenScopeResumesWithTheResultOrTheFailure) {
  Owner owner(gate);
  Outcome ok;
  observe(owner.fetch(&destroyed), &ok);
  EXPECT_FALSE(ok.done);
  gate.open(5);
  EXPECT_TRUE(ok.done);
  EXPECT_EQ(ok.value, 105);
  EXPECT_EQ(owner.steps_, (std::vector<std::string>{"fetched"}));

  Gate failing;
  Owner second(failing);
  Outcome bad;
  observe(second.fetch(&destroyed), &bad);
  failing.fail("boom");
  EXPECT_EQ(bad.error, "boom");
  EXPECT_EQ(second.steps_, (std::vector<std::string>{"caught boom"}));
  EXPECT_EQ(destroyed, 2);
}

TEST_F(TaskScopeTest, AReplyAfterTheOwnerWentRunsNoneOfItsCode) {
  auto owner = std::make_unique<Owner>(gate);
  auto* steps = &owner->steps_;
  Outcome out;
  observe(owner->fetch(&destroyed), &out);
  std::vector<std::string> before = *steps;
  owner.reset();  // the owner goes while the call is in flight
  EXPECT_TRUE(before.empty());
  gate.open(5);  // the reply lands: nothing resumes into the freed owner
  EXPECT_TRUE(out.done);
  EXPECT_TRUE(out.cancelled);
  EXPECT_FALSE(out.value);
  EXPECT_EQ(destroyed, 1);  // the suspended frame's locals were destroyed
}

TEST_F(TaskScopeTest, AFailingReplyAfterTheOwnerWentReachesNoCatchBlock) {
  Owner owner(gate);
  Outcome out;
  observe(owner.fetch(&destroyed), &out);
  owner.scope_.close();
  gate.fail("late");
  EXPECT_TRUE(out.cancelled);
  EXPECT_FALSE(out.error);
  EXPECT_TRUE(owner.steps_.empty());
  EXPECT_EQ(destroyed, 1);
}

TEST_F(TaskScopeTest, NestedAwaitsOfTheSameOwnerEndTogether) {
  auto owner = std::make_unique<Owner>(gate);
  Outcome out;
  observe(owner->fetchTwice(&destroyed), &out);
  owner.reset();
  gate.open(1);
  EXPECT_TRUE(out.cancelled);
  EXPECT_EQ(destroyed, 2);  // the helper's local and the caller's
}

TEST_F(TaskScopeTest, SpawnedTaskOfAGoneOwnerEndsQuietly) {
  auto owner = std::make_unique<Owner>(gate);
  spawn(owner->fetchDetached(&destroyed));
  owner.reset();
  gate.open(1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(gate.waiting(), 0u);
}

TEST_F(TaskScopeTest, AHeldTaskOfAGoneOwnerIsFreedWithItsTask) {
  auto owner = std::make_unique<Owner>(gate);
  auto held = std::make_unique<QCoro::Task<int>>(owner->fetch(&destroyed));
  owner.reset();
  gate.open(1);
  EXPECT_EQ(destroyed, 0);  // suspended until its Task goes
  held.reset();
  EXPECT_EQ(destroyed, 1);
}

TEST_F(TaskScopeTest, ANamedTaskAndAReadyAwaitable) {
  Owner owner(gate);
  Outcome pending;
  observe(owner.fetchNamed(), &pending);
  gate.open(2);
  EXPECT_EQ(pending.value, 102);

  // Already finished: the coroutine goes on without suspending.
  Outcome ready;
  observe(owner.fetchNamed(), &ready);
  EXPECT_TRUE(ready.done);
  EXPECT_EQ(ready.value, 102);
}

// Two guarded awaits in one coroutine, assigned into a local's fields (the
// shape that broke a version holding the task by value).
TEST_F(TaskScopeTest, SeveralGuardedAwaitsAssignIntoLocals) {
  struct Pair {
    int a = 0;
    int b = 0;
  };
  Gate second;
  TaskScope scope;
  Pair result;
  auto run = [](Gate& g1, Gate& g2, TaskScope& s, Pair* out) -> QCoro::Task<> {
    Pair pair;
    auto one = g1.task();
    pair.a = co_await s.guard(one);
    auto two = g2.task();
    pair.b = co_await s.guard(two);
    *out = pair;
  };
  spawn(run(gate, second, scope, &result));
  gate.open(3);
  second.open(4);
  EXPECT_EQ(result.a, 3);
  EXPECT_EQ(result.b, 4);
  EXPECT_TRUE(reports.empty());
}

TEST(TaskCancelledTest, IsRecognised) {
  EXPECT_TRUE(isTaskCancelled(std::make_exception_ptr(TaskCancelled())));
  EXPECT_FALSE(isTaskCancelled(std::make_exception_ptr(std::runtime_error("x"))));
  EXPECT_FALSE(isTaskCancelled(nullptr));
}

}  // namespace
}  // namespace marlune
