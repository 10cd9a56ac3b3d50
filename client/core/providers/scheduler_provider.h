#pragma once

#include "core/state/provider.h"
#include "core/utils/scheduler.h"

namespace marlune {

// The clock and timers providers use; the system's unless a test sets its own
// before anything reads it.
struct SchedulerHolder {
  Scheduler* scheduler = &Scheduler::system();
  Scheduler& get() const { return *scheduler; }
};

extern const state::Provider<SchedulerHolder> schedulerProvider;

}  // namespace marlune
