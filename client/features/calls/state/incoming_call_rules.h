#pragma once

#include "features/calls/state/call_state.h"

namespace marlune::calls {

// What the incoming-call listener does for one change of the call state.
struct IncomingCallSteps {
  bool show = false;  // open the answer dialog for the next state's call
  bool hide = false;  // close the dialog if one is showing
  bool join = false;  // report the accepted call with its voice credentials
  bool operator==(const IncomingCallSteps&) const = default;
};

// In order: show for a new incoming ringing call while no dialog is showing;
// hide when an incoming ringing call stops (no call, not ringing, or
// outgoing); join once an incoming call becomes accepted with endpoint, token
// and fingerprint, unless it already was accepted with an endpoint.
IncomingCallSteps incomingCallSteps(const CallState& previous, const CallState& next,
                                    bool dialogShowing);

}  // namespace marlune::calls
