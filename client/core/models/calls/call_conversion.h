#pragma once

#include "core/models/calls/call_models.h"

#include "marlune/calls.pb.h"

namespace marlune::models {

// Unknown values give `unspecified`.
CallInfoState convertCallState(::marlune::CallState state);
CallInfo convertCall(const ::marlune::Call& wire);
CallEventUpdate convertCallEvent(const ::marlune::CallEvent& wire);
// A record without a start time starts at the epoch.
CallHistoryEntry convertCallRecord(const ::marlune::CallRecord& wire);
CallHistoryPage convertCallHistoryPage(const ::marlune::ListCallHistoryResponse& wire);
// Both take the first offered voice server. Refusing a start without one is the
// caller's (the conversion gives empty address and fingerprint).
InitiateCallResult convertInitiateCall(const ::marlune::InitiateCallResponse& wire);
AnswerCallResult convertAnswerCall(const ::marlune::AnswerCallResponse& wire);

}  // namespace marlune::models
