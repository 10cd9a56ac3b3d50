#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace marlune {

// Runs `fn` on `pool` and hands its result (or its failure) back to the
// awaiting coroutine on its own thread. A one-thread pool keeps the jobs in
// the order they were started.
template <typename R>
QCoro::Task<R> onWorker(QThreadPool& pool, std::function<R()> fn) {
  struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;
  };
  QFuture<Outcome> future = QtConcurrent::run(&pool, [fn = std::move(fn)] {
    Outcome outcome;
    try {
      outcome.value.emplace(fn());
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  });
  Outcome outcome = co_await future;
  if (outcome.error) {
    std::rethrow_exception(outcome.error);
  }
  co_return std::move(*outcome.value);
}

}  // namespace marlune
