#pragma once

#include "core/utils/scheduler.h"

#include <coroutine>

namespace marlune {

// Awaiting it resumes the coroutine on a timer of `scheduler` after `ms`
// (at once for none): fake time in tests.
struct SchedulerDelay {
  Scheduler& scheduler;
  int ms;
  bool await_ready() const noexcept { return ms <= 0; }
  void await_suspend(std::coroutine_handle<> handle) {
    scheduler.schedule(ms, [handle] { handle.resume(); });
  }
  void await_resume() const noexcept {}
};

}  // namespace marlune
