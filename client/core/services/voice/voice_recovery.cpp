/*
 * Picks the recovery step from its arguments alone; the caller must keep the returned count and
 * window start for the next call.
 */
#include "core/services/voice/voice_recovery.h"

namespace marlune::voice {

RecoveryDecision decideRecovery(int rebindCount, bool forceFullRejoin, bool connected,
                                std::int64_t nowMs, bool rebindInFlight,
                                std::optional<std::int64_t> rebindWindowStartMs) {
  if (!connected || rebindInFlight) {
    return {RecoveryAction::skip, rebindCount, rebindWindowStartMs.value_or(nowMs)};
  }
  std::int64_t windowStart = rebindWindowStartMs.value_or(nowMs);
  int count = rebindCount;
  if (!rebindWindowStartMs || nowMs - *rebindWindowStartMs > kRebindWindowMs) {
    windowStart = nowMs;
    count = 0;
  }
  // Counts 0 to 2 rebind and become 1 to 3; 3 means a full rejoin. A forced one also uses up a
  // count.
  if (count < kMaxRebinds) {
    ++count;
    if (!forceFullRejoin) {
      return {RecoveryAction::rebind, count, windowStart};
    }
  }
  return {RecoveryAction::fullRejoin, count, windowStart};
}

}  // namespace marlune::voice
