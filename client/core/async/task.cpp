#include "core/async/task.h"

namespace marlune {
namespace {

QCoro::Task<> runDetached(QCoro::Task<> task) {
  try {
    co_await task;
  } catch (...) {
    reportUncaughtError(std::current_exception(), currentStackTrace(1));
  }
}

}  // namespace

void spawn(QCoro::Task<> task) {
  // The wrapper's own Task is dropped at once; its frame frees itself at the end.
  runDetached(std::move(task));
}

}  // namespace marlune
