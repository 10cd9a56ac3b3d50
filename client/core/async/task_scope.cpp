/*
 * Tells cancellation from real failure by rethrowing the stored exception and seeing which handler
 * catches it; a null pointer counts as not cancelled.
 */
#include "core/async/task_scope.h"

namespace marlune {

const char* TaskCancelled::what() const noexcept {
  return "Cancelled: the owner of the task is gone";
}

bool isTaskCancelled(const std::exception_ptr& error) {
  if (!error) {
    return false;
  }
  try {
    std::rethrow_exception(error);
  } catch (const TaskCancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace marlune
