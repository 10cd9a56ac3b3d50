// The incoming-call listener's steps for each change of the call state.
#include "features/calls/state/incoming_call_rules.h"

#include <gtest/gtest.h>

namespace marlune::calls {
namespace {

using models::CallInfoState;

// Builds a state holding one active call. The default id is the same for each call, so two states
// describe the same call unless a case passes another id.
CallState call(CallInfoState state, bool outgoing, bool credentials = false,
               const QString& id = QStringLiteral("c1")) {
  CallState s;
  models::CallInfo info;
  info.id = id;
  info.state = state;
  s.activeCall = info;
  s.isOutgoing = outgoing;
  // Endpoint, token and fingerprint are set together or not at all; the join cases turn on this.
  if (credentials) {
    s.voiceEndpoint = QStringLiteral("127.0.0.1:1");
    s.voiceToken = QStringLiteral("t");
    s.voiceCertFingerprint = QByteArray(48, 'f');
  }
  return s;
}

TEST(IncomingCallRules, StepsForEachChange) {
  using S = CallInfoState;
  // A default state has no active call, which stands for both "before" and "ended".
  const CallState none;
  // One transition and its expected result. The showing flag tells whether the dialog is already
  // up, and the steps read in the order show, hide, join.
  struct Case {
    const char* name;
    CallState previous;
    CallState next;
    bool showing;
    IncomingCallSteps steps;
  };
  // The cases pin down that joining needs an incoming call that has just become accepted with
  // credentials: ringing to accepted gives {false, true, true}, but without credentials only
  // {false, true, false}. A second ringing call, c2, leaves the open dialog in place, neither
  // hidden nor shown again.
  const std::vector<Case> cases = {
      {"incoming ringing shows", none, call(S::ringing, false), false, {true, false, false}},
      {"not twice", none, call(S::ringing, false), true, {false, false, false}},
      {"outgoing ringing shows nothing",
       none,
       call(S::ringing, true),
       false,
       {false, false, false}},
      {"caller hangs up: hide", call(S::ringing, false), none, true, {false, true, false}},
      {"declined: hide", call(S::ringing, false), none, true, {false, true, false}},
      {"accepted with credentials: hide and join",
       call(S::ringing, false),
       call(S::accepted, false, true),
       true,
       {false, true, true}},
      {"accepted without credentials: hide only",
       call(S::ringing, false),
       call(S::accepted, false, false),
       true,
       {false, true, false}},
      {"accepted again: no second join",
       call(S::accepted, false, true),
       call(S::accepted, false, true),
       false,
       {false, false, false}},
      {"outgoing accepted: no join",
       call(S::ringing, true),
       call(S::accepted, true, true),
       false,
       {false, false, false}},
      {"another incoming call replaces the ringing one",
       call(S::ringing, false),
       call(S::ringing, false, false, QStringLiteral("c2")),
       true,
       {false, false, false}},
      {"a failed answer keeps the dialog",
       call(S::ringing, false),
       call(S::ringing, false),
       true,
       {false, false, false}},
  };
  for (const auto& c : cases) {
    // The result depends on these three inputs alone, so no dialog or server is needed; the name
    // identifies a failing row.
    EXPECT_EQ(incomingCallSteps(c.previous, c.next, c.showing), c.steps) << c.name;
  }
}

}  // namespace
}  // namespace marlune::calls
