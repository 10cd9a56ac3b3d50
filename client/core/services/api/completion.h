#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace marlune::api {

// A one-shot result that any number of coroutines can await on the UI thread.
// complete() stores the value and resumes every waiter in turn; later calls
// are ignored. Waiters that arrive afterwards get the value at once.
template <typename T>
class Completion {
  struct State {
    std::optional<T> value;
    std::vector<std::coroutine_handle<>> waiters;
  };

 public:
  Completion() : state_(std::make_shared<State>()) {}

  bool isCompleted() const { return state_->value.has_value(); }

  void complete(T value) {
    if (state_->value) {
      return;
    }
    state_->value = std::move(value);
    auto waiters = std::exchange(state_->waiters, {});
    auto keep = state_;
    for (auto handle : waiters) {
      handle.resume();
    }
  }

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool await_ready() const noexcept { return state_->value.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { state_->waiters.push_back(handle); }
    T await_resume() const { return *state_->value; }

   private:
    std::shared_ptr<State> state_;
  };

  // co_await completion.wait();
  Awaiter wait() const { return Awaiter(state_); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace marlune::api
