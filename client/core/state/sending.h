#pragma once

#include "core/async/task_scope.h"

#include <QCoroTask>

#include <exception>
#include <type_traits>
#include <utility>

namespace marlune::state {

// What a change the state already shows becomes when its call fails.
enum class Refusal {
  Keep,         // it stands (the server holds it already)
  UndoQuietly,  // it is undone and the failure ends there
  Undo,         // it is undone and the failure is rethrown
};

// Sends a change the state already shows and takes it back when the server
// refuses it. `send()` returns the task of the call (guarded in the owner's
// scope); when it fails, `judge(error)` says what the failure means, `undo()`
// (plain or a task) puts the state back unless it is kept, and before a
// rethrow `report(error)` says what failed. A cancellation passes through
// untouched.
template <typename Send, typename Judge, typename Undo, typename Report>
QCoro::Task<> sendOrUndo(Send send, Judge judge, Undo undo, Report report) {
  std::exception_ptr failure;
  try {
    auto call = send();
    co_await call;
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    co_return;
  }
  const Refusal refusal = judge(failure);
  if (refusal == Refusal::Keep) {
    co_return;
  }
  if constexpr (std::is_void_v<std::invoke_result_t<Undo&>>) {
    undo();
  } else {
    co_await undo();
  }
  if (refusal == Refusal::Undo) {
    report(failure);
    std::rethrow_exception(failure);
  }
}

template <typename Send, typename Judge, typename Undo>
QCoro::Task<> sendOrUndo(Send send, Judge judge, Undo undo) {
  return sendOrUndo(std::move(send), std::move(judge), std::move(undo),
                    [](const std::exception_ptr&) {});
}

// Sends a change and applies its answer: awaits `send()` (the call guarded in
// the owner's scope, then what its answer changes); a failure other than a
// cancellation goes to `fail(error)` and ends there. True when it went through.
template <typename Send, typename Fail>
QCoro::Task<bool> sendOrFail(Send send, Fail fail) {
  try {
    auto call = send();
    co_await call;
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    fail(std::current_exception());
    co_return false;
  }
  co_return true;
}

}  // namespace marlune::state
