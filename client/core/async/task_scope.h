#pragma once

#include <QCoroTask>

#include <concepts>
#include <coroutine>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace marlune {

// What a coroutine of a closed TaskScope ends with, for whoever awaits it.
class TaskCancelled : public std::exception {
 public:
  const char* what() const noexcept override;
};

// True when `error` is a TaskCancelled.
bool isTaskCancelled(const std::exception_ptr& error);

namespace detail {

struct TaskScopeFlag {
  bool open = true;
};

template <typename P>
struct IsQCoroPromise : std::false_type {};
template <typename T>
struct IsQCoroPromise<QCoro::detail::TaskPromise<T>> : std::true_type {};

// Ends a QCoro coroutine suspended at a guarded await without running any
// more of its body: its result becomes TaskCancelled, whoever awaits it is
// resumed as at a normal end, and the frame (with the locals live at the
// suspension point) is destroyed once its Task is gone too.
template <typename P>
void cancelSuspended(std::coroutine_handle<P> handle) noexcept {
  auto& promise = handle.promise();
  try {
    throw TaskCancelled();
  } catch (...) {
    promise.unhandled_exception();
  }
  auto finish = promise.final_suspend();
  finish.await_suspend(handle);
}

// A one-shot coroutine that stands in for the awaiting coroutine at the
// awaited operation: when the operation resumes it, it resumes the real
// coroutine while the scope is open and cancels it otherwise.
class ScopeResumer {
 public:
  struct promise_type {
    ScopeResumer get_return_object() noexcept {
      return ScopeResumer(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;

 private:
  explicit ScopeResumer(std::coroutine_handle<promise_type> h) : handle(h) {}
};

// Parameters are copied into the frame, so nothing here refers to the caller.
template <typename P>
ScopeResumer resumeWhileOpen(std::shared_ptr<const TaskScopeFlag> scope,
                             std::coroutine_handle<P> awaiting) {
  if (scope->open) {
    awaiting.resume();
  } else {
    cancelSuspended(awaiting);
  }
  co_return;
}

template <typename A>
concept HasMemberCoAwait = requires(A& a) {
  a.operator co_await();
};

template <typename A>
struct DirectAwaiter {};

template <typename A>
struct InnerAwaiter {
  using type = DirectAwaiter<A>;
};
template <HasMemberCoAwait A>
struct InnerAwaiter<A> {
  using type = std::remove_cvref_t<decltype(std::declval<A&>().operator co_await())>;
};

template <typename R>
using SuspendResult =
    std::conditional_t<std::is_void_v<R> || std::is_same_v<R, bool>, R, std::coroutine_handle<>>;

// Holds no resource of its own (a pointer to the scope, a reference to the
// awaitable, the awaitable's plain awaiter), so it is trivially destructible:
// g++ 12 may copy or destroy the operand of co_await more than once.
template <typename A>
class ScopedAwait {
  static constexpr bool kWrapped = HasMemberCoAwait<A>;
  using Inner = typename InnerAwaiter<A>::type;
  using InnerSuspend =
      decltype(std::declval<std::conditional_t<kWrapped, Inner, A>&>().await_suspend(
          std::coroutine_handle<>()));

 public:
  ScopedAwait(const std::shared_ptr<TaskScopeFlag>* scope, A& awaitable)
      : scope_(scope), awaitable_(&awaitable), inner_(makeInner()) {}

  bool await_ready() { return awaiter().await_ready(); }

  // The return type is spelled out so that QCoro's concept check does not
  // instantiate the body for an untyped handle.
  template <typename P>
  SuspendResult<InnerSuspend> await_suspend(std::coroutine_handle<P> awaiting) {
    static_assert(IsQCoroPromise<P>::value, "TaskScope guards QCoro::Task coroutines only");
    // The scope is alive here: its owner's code is running.
    const std::coroutine_handle<> resumer = resumeWhileOpen(*scope_, awaiting).handle;
    if constexpr (std::is_void_v<InnerSuspend>) {
      awaiter().await_suspend(resumer);
    } else if constexpr (std::is_same_v<InnerSuspend, bool>) {
      if (!awaiter().await_suspend(resumer)) {
        resumer.destroy();  // finished at once: the awaiting coroutine goes on now
        return false;
      }
      return true;
    } else {
      return awaiter().await_suspend(resumer);
    }
  }

  decltype(auto) await_resume() { return awaiter().await_resume(); }

 private:
  Inner makeInner() {
    if constexpr (kWrapped) {
      return awaitable_->operator co_await();
    } else {
      return {};
    }
  }
  auto& awaiter() {
    if constexpr (kWrapped) {
      return inner_;
    } else {
      return *awaitable_;
    }
  }

  const std::shared_ptr<TaskScopeFlag>* scope_;
  A* awaitable_;
  [[no_unique_address]] Inner inner_;
};

}  // namespace detail

// The lifetime of an owner's coroutines. The owner (a notifier, a service)
// keeps one as its last member, so it ends first, and awaits every call
// through it:
//   auto call = client_->getUser(id);
//   auto reply = co_await tasks_.guard(call);
// When the awaited call finishes after the scope has ended, the coroutine is
// not resumed: none of its code runs again (no catch block, no line after the
// await), its locals are destroyed, and whoever awaits it (a caller outside
// the owner, spawn) sees TaskCancelled. A caller in the same owner that
// awaits it through the same scope is ended the same way.
// Locals live across a guarded await must not touch the owner in their
// destructors. UI thread only.
class TaskScope {
 public:
  TaskScope() : flag_(std::make_shared<detail::TaskScopeFlag>()) {}
  ~TaskScope() { close(); }
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  // Ends the scope before the owner is destroyed (disposal).
  void close() { flag_->open = false; }
  bool isOpen() const { return flag_->open; }

  // An awaitable for `co_await` in a QCoro::Task coroutine: the result of
  // `awaitable` (its failure is thrown as usual) while the scope is open.
  // Takes a named awaitable only (bind a call's task to a local first).
  template <typename A>
  [[nodiscard]] detail::ScopedAwait<A> guard(A& awaitable) const {
    static_assert(std::is_trivially_destructible_v<detail::ScopedAwait<A>>);
    return detail::ScopedAwait<A>(&flag_, awaitable);
  }
  template <typename A>
  requires(!std::is_lvalue_reference_v<A>) void guard(A&&) const = delete;

 private:
  std::shared_ptr<detail::TaskScopeFlag> flag_;
};

}  // namespace marlune
