#pragma once

#include "core/async/task_scope.h"

#include <QCoroTask>

#include <exception>
#include <memory>

namespace marlune::testing {

// Follows a task from outside its owner: how it ended, once it ended. For
// "the owner goes while the reply is on its way" cases:
//   InFlight call(notifier->login(email, password));
//   notifier.reset();                       // before the reply can land
//   ASSERT_TRUE(spinUntil([&] { return call.done(); }));
//   EXPECT_TRUE(call.cancelled());
class InFlight {
 public:
  template <typename T>
  explicit InFlight(QCoro::Task<T> task) : outcome_(std::make_shared<Outcome>()) {
    follow(std::move(task), outcome_);
  }

  bool done() const { return outcome_->done; }
  bool cancelled() const { return outcome_->done && isTaskCancelled(outcome_->error); }
  // True when it ended with a value (or without a failure).
  bool succeeded() const { return outcome_->done && !outcome_->error; }

 private:
  struct Outcome {
    bool done = false;
    std::exception_ptr error;
  };
  template <typename T>
  static QCoro::Task<> follow(QCoro::Task<T> task, std::shared_ptr<Outcome> outcome) {
    try {
      co_await task;
    } catch (...) {
      outcome->error = std::current_exception();
    }
    outcome->done = true;
  }
  std::shared_ptr<Outcome> outcome_;
};

}  // namespace marlune::testing
