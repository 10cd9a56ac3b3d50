#include "core/database/database_worker.h"

#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
#include <sqlcipher/sqlite3.h>

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

namespace marlune {

DatabaseWorker::DatabaseWorker() : receiver_(std::make_unique<QObject>()) {}

DatabaseWorker::~DatabaseWorker() {
  stop();
  deliverPosted();
}

void DatabaseWorker::start(Opener opener) {
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this, opener = std::move(opener)]() mutable { loop(std::move(opener)); });
}

void DatabaseWorker::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (connection_) sqlite3_interrupt(connection_);
  }
  wake_.notify_all();
  thread_.join();
}

void DatabaseWorker::deliverPosted() {
  // An awaiter resumed here may queue again; the worker is stopped by now, so
  // every answer is already posted.
  while (undelivered_ > 0) {
    QCoreApplication::sendPostedEvents(receiver_.get(), QEvent::MetaCall);
  }
}

void DatabaseWorker::yieldToWrites() {
  std::lock_guard lock(mutex_);
  if (runningYields_ && connection_) sqlite3_interrupt(connection_);
}

void DatabaseWorker::enqueue(std::function<void(sqlite3*)> compute,
                             std::shared_ptr<AnswerBase> answer, bool yields) {
  ++undelivered_;
  if (!thread_.joinable()) {
    // Stopped: answered as closed, still behind every answer posted before.
    compute(nullptr);
    post(std::move(answer));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Job{std::move(compute), std::move(answer), yields});
  }
  wake_.notify_one();
}

void DatabaseWorker::post(std::shared_ptr<AnswerBase> answer) {
  QMetaObject::invokeMethod(
      receiver_.get(),
      [this, answer = std::move(answer)] {
        --undelivered_;
        answer->delivered = true;
        if (auto waiter = std::exchange(answer->waiter, {})) waiter.resume();
      },
      Qt::QueuedConnection);
}

void DatabaseWorker::loop(Opener opener) {
  sqlite3* db = nullptr;
  std::exception_ptr openError;
  try {
    db = opener();
  } catch (...) {
    openError = std::current_exception();
  }
  opener = nullptr;  // drops what it captured (the key) on this thread
  // An interrupt that lands as a yielding job ends would stay set and fail the
  // next job's prepare; stepping any statement with none active clears it, so
  // this one is prepared while nothing is interrupted.
  sqlite3_stmt* clearInterrupt = nullptr;
  if (db) sqlite3_prepare_v2(db, "SELECT 1", -1, &clearInterrupt, nullptr);
  {
    std::lock_guard lock(mutex_);
    connection_ = db;
  }
  for (;;) {
    Job job;
    bool cut;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) break;
      job = std::move(queue_.front());
      queue_.pop_front();
      cut = stopping_;
      runningYields_ = job.yields;
    }
    if (openError && !cut) {
      job.answer->error = openError;
    } else {
      job.compute(cut ? nullptr : db);
      // A job interrupted by stop() answers as the closed cache does.
      bool stopped;
      {
        std::lock_guard lock(mutex_);
        stopped = stopping_;
        runningYields_ = false;
      }
      if (!cut && stopped && job.answer->error) job.compute(nullptr);
      if (job.yields && !stopped && clearInterrupt && sqlite3_is_interrupted(db)) {
        sqlite3_step(clearInterrupt);
        sqlite3_reset(clearInterrupt);
      }
    }
    post(std::move(job.answer));
  }
  {
    std::lock_guard lock(mutex_);
    connection_ = nullptr;
  }
  sqlite3_finalize(clearInterrupt);
  if (db) sqlite3_close_v2(db);
}

}  // namespace marlune
