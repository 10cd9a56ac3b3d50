/*
 * Supplies a SchedulerHolder that starts out pointing at the system scheduler.
 */
#include "core/providers/scheduler_provider.h"

namespace marlune {

const state::Provider<SchedulerHolder> schedulerProvider(
    QStringLiteral("scheduler"), [](state::Ref&) { return std::make_unique<SchedulerHolder>(); });

}  // namespace marlune
