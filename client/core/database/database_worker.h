#pragma once

#include <QCoroTask>
#include <QObject>

#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

struct sqlite3;

namespace marlune {

// A thread with a connection of its own for the cache's long reads. Jobs run
// one at a time in the order they were queued; their answers come back to the
// thread that made the worker, in the same order, through its event loop.
// A job gets nullptr instead of a connection while the worker is stopped (or
// once stop() has cut it short) and then answers as the closed cache does.
class DatabaseWorker {
 public:
  // Runs on the worker thread; returns the open connection or throws.
  using Opener = std::function<sqlite3*()>;

  DatabaseWorker();
  // Stops, then hands every answer still on its way to its awaiter.
  ~DatabaseWorker();
  DatabaseWorker(const DatabaseWorker&) = delete;
  DatabaseWorker& operator=(const DatabaseWorker&) = delete;

  // Starts the thread, which opens its connection first; nothing when running.
  // An opener that fails makes every job fail with its error until stop().
  void start(Opener opener);
  // Interrupts the running job, answers the queued ones as closed, closes the
  // connection and joins the thread. The answers arrive on the next event-loop
  // turn (or in the destructor).
  void stop();
  bool isRunning() const { return thread_.joinable(); }
  // Hands over every answer already posted (for a closing owner).
  void deliverPosted();

  // Cuts short the running job if it was queued as yielding (its connection
  // gets sqlite3_interrupt), so a write of the owner does not wait for it.
  void yieldToWrites();

  // Runs `job` on the worker and awaits its answer (a failure is rethrown). A
  // job that `yields` may be interrupted by yieldToWrites() and must answer
  // for that itself (SQLITE_INTERRUPT).
  template <typename R>
  QCoro::Task<R> run(std::function<R(sqlite3*)> job, bool yields = false) {
    auto answer = std::make_shared<Answer<R>>();
    enqueue(
        [answer, job = std::move(job)](sqlite3* db) {
          answer->value.reset();
          answer->error = nullptr;
          try {
            answer->value.emplace(job(db));
          } catch (...) {
            answer->error = std::current_exception();
          }
        },
        answer, yields);
    Awaiter awaiter{answer};
    co_await awaiter;
    if (answer->error) std::rethrow_exception(answer->error);
    co_return std::move(*answer->value);
  }

 private:
  struct AnswerBase {
    std::exception_ptr error;
    bool delivered = false;
    std::coroutine_handle<> waiter;
  };
  template <typename R>
  struct Answer : AnswerBase {
    std::optional<R> value;
  };
  struct Awaiter {
    std::shared_ptr<AnswerBase> answer;
    bool await_ready() const noexcept { return answer->delivered; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { answer->waiter = handle; }
    void await_resume() const noexcept {}
  };
  struct Job {
    std::function<void(sqlite3*)> compute;
    std::shared_ptr<AnswerBase> answer;
    bool yields = false;
  };

  void enqueue(std::function<void(sqlite3*)> compute, std::shared_ptr<AnswerBase> answer,
               bool yields);
  void post(std::shared_ptr<AnswerBase> answer);
  void loop(Opener opener);

  std::unique_ptr<QObject> receiver_;  // lives on the owner's thread
  std::size_t undelivered_ = 0;        // owner's thread only

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  bool runningYields_ = false;
  sqlite3* connection_ = nullptr;  // guarded by mutex_ for interrupts
  std::thread thread_;
};

}  // namespace marlune
