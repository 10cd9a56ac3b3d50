/*
 * Converts direct-call messages from the wire into the structs of call_models.h. convertCall is
 * the shared core: live events and the replies to starting and answering a call go through it.
 * History records have their own smaller struct and share only convertCallState with the rest. The
 * functions hold no state and report no errors.
 */
#include "core/models/calls/call_conversion.h"

#include "core/models/wire_values.h"

namespace marlune::models {
namespace {

using wire::bytes;
using wire::text;
using wire::texts;

// The two reply types are unrelated classes with the same accessors, and the two results have the
// same field names, so one template serves both. A field added to only one of them can't be
// handled here.
template <typename Result, typename Reply>
Result convertCallStart(const Reply& wire) {
  Result r;
  r.call = convertCall(wire.call());
  // Reading element 0 of an empty repeated field is invalid, hence the size test. The token is
  // copied either way, so its presence doesn't show that a server was offered.
  if (wire.voice_endpoints_size() > 0) {
    const auto& endpoint = wire.voice_endpoints(0);
    r.voiceEndpoint = text(endpoint.public_addr());
    r.voiceCertFingerprint = bytes(endpoint.cert_fingerprint());
  }
  r.voiceToken = text(wire.voice_token());
  return r;
}

}  // namespace

CallInfoState convertCallState(::marlune::CallState state) {
  switch (state) {
    case ::marlune::CALL_STATE_RINGING:
      return CallInfoState::ringing;
    case ::marlune::CALL_STATE_ACCEPTED:
      return CallInfoState::accepted;
    case ::marlune::CALL_STATE_DECLINED:
      return CallInfoState::declined;
    case ::marlune::CALL_STATE_MISSED:
      return CallInfoState::missed;
    case ::marlune::CALL_STATE_ENDED:
      return CallInfoState::ended;
    case ::marlune::CALL_STATE_BUSY:
      return CallInfoState::busy;
    default:
      return CallInfoState::unspecified;
  }
}

CallInfo convertCall(const ::marlune::Call& wire) {
  // Filled by position: the order must match the fields of CallInfo. Six of them are strings, so a
  // swapped pair would still compile.
  return {text(wire.id()),
          text(wire.channel_id()),
          text(wire.caller_id()),
          text(wire.caller_name()),
          text(wire.callee_id()),
          text(wire.callee_name()),
          convertCallState(wire.state())};
}

CallEventUpdate convertCallEvent(const ::marlune::CallEvent& wire) {
  return {convertCall(wire.call())};
}

CallHistoryEntry convertCallRecord(const ::marlune::CallRecord& wire) {
  CallHistoryEntry e;
  e.callerId = text(wire.caller_id());
  e.callerName = text(wire.caller_name());
  e.calleeName = text(wire.callee_name());
  e.finalState = convertCallState(wire.final_state());
  e.startedAt = wire.has_started_at() ? QDateTime::fromSecsSinceEpoch(wire.started_at().seconds())
                                      : QDateTime::currentDateTime();
  e.durationSecs = wire.duration_secs();
  return e;
}

CallHistoryPage convertCallHistoryPage(const ::marlune::ListCallHistoryResponse& wire) {
  CallHistoryPage page;
  page.entries.reserve(wire.records_size());
  for (const auto& r : wire.records()) page.entries.append(convertCallRecord(r));
  page.nextPageToken = text(wire.next_page_token());
  return page;
}

InitiateCallResult convertInitiateCall(const ::marlune::InitiateCallResponse& wire) {
  return convertCallStart<InitiateCallResult>(wire);
}

AnswerCallResult convertAnswerCall(const ::marlune::AnswerCallResponse& wire) {
  return convertCallStart<AnswerCallResult>(wire);
}

}  // namespace marlune::models
