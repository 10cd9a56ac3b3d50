/*
 * Compares two successive call states to decide whether the answer dialog opens or closes and
 * whether to join.
 */
#include "features/calls/state/incoming_call_rules.h"

namespace marlune::calls {

IncomingCallSteps incomingCallSteps(const CallState& previous, const CallState& next,
                                    bool dialogShowing) {
  IncomingCallSteps steps;
  // Looks at the next state only, so any later change while still ringing reopens a missing
  // dialog.
  steps.show = next.isIncomingRinging() && !dialogShowing;
  steps.hide = previous.isIncomingRinging() && !next.isIncomingRinging();
  steps.join = next.isAccepted() && !next.isOutgoing && next.hasVoiceCredentials() &&
               !(previous.isAccepted() && previous.voiceEndpoint);
  return steps;
}

}  // namespace marlune::calls
