#include "core/async/task.h"

#include "core/async/task_scope.h"

namespace marlune {
namespace {

QCoro::Task<> runDetached(QCoro::Task<> task) {
  try {
    co_await task;
  } catch (const TaskCancelled&) {
    // Its owner went while it waited: the expected end, not a failure.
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
