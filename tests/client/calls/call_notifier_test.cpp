// The direct-call notifier over the fake server: its event handler, its own
// refusals, the ringing watchdog, reconciliation, notices, the voice watch and
// two parties calling each other through the fake call service.
#include "call_test_support.h"
#include "core/services/voice/call_device_services.h"

#include <gtest/gtest.h>

namespace marlune::calls {
namespace {

using marlune::testing::LogCapture;
using marlune::testing::spinUntil;
using models::CallInfoState;
using testing::kAnswer;
using testing::kEnd;
using testing::kGetActive;
using testing::kIncoming;
using testing::kInitiate;
using testing::Party;
using testing::wireCall;

// toAlice compares this count before and after publishing, which tells a newly handled event from
// earlier ones with the same text.
int countOf(const QString& text, const QString& needle) {
  return static_cast<int>(text.count(needle));
}

class CallNotifierTest : public ::testing::Test {
 protected:
  // Builds the world the tests share: the user "me" (alice), an account for bob, the
  // direct-message channel dm1 with both as members, and one voice endpoint for calls. Bob's id
  // comes from the server, so tests that need it use bobId instead of a literal.
  void SetUp() override {
    server = std::make_unique<fake::FakeApiServer>();
    ::marlune::User me;
    me.set_id("me");
    me.set_username("alice");
    server->state().setUserBytes(me.SerializeAsString());
    bobId = server->state().extension<fake::FakeAuthAccounts>().addAccount("bob@example.org", "pw",
                                                                           "bob");
    server->state().extension<fake::FakeChannelStore>().with([&](auto& d) {
      ::marlune::Channel dm;
      dm.set_id("dm1");
      dm.set_type(::marlune::CHANNEL_TYPE_DM);
      dm.add_members("me");
      dm.add_members(bobId);
      d.channels.push_back(dm);
      return 0;
    });
    auto& voice = server->state().extension<fake::FakeVoiceStore>();
    std::lock_guard lock(voice.mutex);
    ::marlune::SfuEndpoint e;
    e.set_id("sfu1");
    e.set_public_addr("127.0.0.1:4433");
    // The same 48 bytes are expected back as the certificate fingerprint when alice places a call
    // in the two-party test.
    e.set_cert_fingerprint(std::string(48, 'f'));
    voice.callEndpoints = {e};
  }
  // The parties go first because they were built on the server and hold open streams to it.
  void TearDown() override {
    alice.reset();
    bob.reset();
    server.reset();
  }

  // Alice's notifier, its reconciliation held at a gate unless `reconcile`.
  Party& startAlice(bool reconcile = false) {
    // The held answer keeps reconciliation from touching the call state. Without it, the server's
    // reply that there is no active call could clear a call that a test had just set up by
    // publishing an event.
    if (!reconcile) {
      gate = std::make_shared<fake::CallGate>();
      fake::Scripted held;
      held.hold = gate;
      server->state().script(kGetActive, held);
    }
    alice = std::make_unique<Party>(*server, "", clock);
    EXPECT_TRUE(alice->start());
    return *alice;
  }
  Party& startBob() {
    bob = std::make_unique<Party>(*server, bobId, clock);
    EXPECT_TRUE(bob->start());
    return *bob;
  }
  // Sends `call` to alice's stream and waits until her notifier handled it.
  void toAlice(const std::string& call) {
    // The count has to be read before publishing, or an event handled quickly would already be
    // included and the wait would never end. The colon in the searched text keeps the "Call event
    // stream" lines out of the count.
    const int before = countOf(logs.text(), QStringLiteral("Call event: "));
    ::marlune::CallEvent event;
    *event.mutable_call() = wireCall(call);
    server->state().publish(kIncoming, fake::streamsOf(""), event);
    ASSERT_TRUE(spinUntil([&] {
      return countOf(logs.text(), QStringLiteral("Call event: ")) > before;
    })) << call;
  }

  LogCapture logs;
  // Watchdog and backoff times pass only when a test advances this clock, so tests can stop one
  // millisecond short of a limit.
  FakeScheduler clock;
  std::unique_ptr<fake::FakeApiServer> server;
  std::string bobId;
  std::shared_ptr<fake::CallGate> gate;
  std::unique_ptr<Party> alice;
  std::unique_ptr<Party> bob;
};

// The user is the callee here, which makes the call incoming. kRingOut has the same id and channel
// with the user as caller, which makes it outgoing.
const char* kRingIn = R"(id: "c1" channel_id: "dm1" caller_id: "u2" caller_name: "bob"
                         callee_id: "me" callee_name: "alice" state: CALL_STATE_RINGING)";
const char* kRingOut = R"(id: "c1" channel_id: "dm1" caller_id: "me" caller_name: "alice"
                          callee_id: "u2" callee_name: "bob" state: CALL_STATE_RINGING)";

// Works on a copy and replaces the first match of each text, so it must be given a call that still
// says ringing and has the id "c1"; the 4 is the length of that id with its quotes. For example,
// ENDED and "c9" turn kRingIn into the end of a different call.
std::string withState(std::string call, const std::string& state, const std::string& id = "c1") {
  call.replace(call.find("CALL_STATE_RINGING"), std::string("CALL_STATE_RINGING").size(), state);
  call.replace(call.find("\"c1\""), 4, "\"" + id + "\"");
  return call;
}

TEST_F(CallNotifierTest, EventsChangeTheCallAsTheirStateAndIdSay) {
  // Each case is a starting call, a voice session and one event, followed by what must be left
  // afterwards. With no expected state, callId is not compared and the call must be gone.
  struct Case {
    const char* name;
    const char* current;   // kRingIn / kRingOut, or none
    bool currentAccepted;  // the current call was accepted first
    std::string event;     // the event's call
    bool voiceOnCall;      // the voice session is the call's channel
    // Expected:
    std::optional<CallInfoState> state;  // the call after it, none: no call
    QString callId;
    QString error;
    bool voiceLeft;
    QString logLine;
  };
  const std::string otherIn = withState(kRingIn, "CALL_STATE_RINGING", "c2");
  // The cases show three rules. A new ringing call replaces only an unanswered incoming one; an
  // outgoing or accepted call keeps its place. Events with another id, such as c9, leave the
  // current call alone. When the current call finishes, the voice session is left only if it is on
  // that call's channel.
  const std::vector<Case> cases = {
      {"incoming ringing with no call", nullptr, false, kRingIn, false, CallInfoState::ringing,
       "c1", "", false, "Call event: c1 state=CallInfoState.ringing caller=bob callee=alice"},
      {"ringing again for the current call", kRingIn, false, kRingIn, false, CallInfoState::ringing,
       "c1", "", false, "Call event: c1"},
      {"another incoming call while one rings in replaces it", kRingIn, false, otherIn, false,
       CallInfoState::ringing, "c2", "", false, "Call event: c2"},
      {"another call while ringing outward is ignored", kRingOut, false, otherIn, true,
       CallInfoState::ringing, "c1", "", false, "Ignoring ringing call c2 while in call c1"},
      {"another call while accepted is ignored", kRingOut, true, otherIn, true,
       CallInfoState::accepted, "c1", "", false, "Ignoring ringing call c2 while in call c1"},
      {"ended while ringing in, voice elsewhere", kRingIn, false,
       withState(kRingIn, "CALL_STATE_ENDED"), false, std::nullopt, "", "", false,
       "state=CallInfoState.ended"},
      {"accepted outgoing", kRingOut, false, withState(kRingOut, "CALL_STATE_ACCEPTED"), true,
       CallInfoState::accepted, "c1", "", false, "state=CallInfoState.accepted"},
      {"accepted for another call", kRingOut, false,
       withState(kRingOut, "CALL_STATE_ACCEPTED", "c9"), true, CallInfoState::ringing, "c1", "",
       false, "Call event: c9"},
      {"ended while accepted, voice on the call", kRingOut, true,
       withState(kRingOut, "CALL_STATE_ENDED"), true, std::nullopt, "", "", true,
       "state=CallInfoState.ended"},
      {"ended while accepted, voice elsewhere", kRingOut, true,
       withState(kRingOut, "CALL_STATE_ENDED"), false, std::nullopt, "", "", false,
       "state=CallInfoState.ended"},
      {"declined outgoing", kRingOut, false, withState(kRingOut, "CALL_STATE_DECLINED"), true,
       std::nullopt, "", "", true, "state=CallInfoState.declined"},
      {"missed incoming", kRingIn, false, withState(kRingIn, "CALL_STATE_MISSED"), false,
       std::nullopt, "", "", false, "state=CallInfoState.missed"},
      {"ended for another call", kRingOut, true, withState(kRingOut, "CALL_STATE_ENDED", "c9"),
       true, CallInfoState::accepted, "c1", "", false, "Call event: c9"},
      {"busy outgoing leaves the voice of the call", kRingOut, false,
       withState(kRingOut, "CALL_STATE_BUSY"), true, std::nullopt, "", "User is busy", true,
       "state=CallInfoState.busy"},
      {"busy outgoing, voice elsewhere", kRingOut, false, withState(kRingOut, "CALL_STATE_BUSY"),
       false, std::nullopt, "", "User is busy", false, "state=CallInfoState.busy"},
      {"busy for another call", kRingOut, false, withState(kRingOut, "CALL_STATE_BUSY", "c9"), true,
       CallInfoState::ringing, "c1", "", false, "Call event: c9"},
      {"unspecified", kRingIn, false, withState(kRingIn, "CALL_STATE_UNSPECIFIED"), false,
       CallInfoState::ringing, "c1", "", false, "state=CallInfoState.unspecified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case keeps a log line of an earlier case from satisfying this one.
    // toAlice goes on counting in the fixture's capture, so both must receive the messages.
    LogCapture caseLog;
    Party& a = startAlice();
    if (c.current) {
      toAlice(c.current);
      if (c.currentAccepted) {
        // The cases that use this start from kRingOut, since an accepted event alone does not
        // accept an incoming call the user has not answered.
        toAlice(withState(c.current, "CALL_STATE_ACCEPTED"));
      }
    }
    // Calls in this table are on dm1, so "server-voice" stands for a session that has nothing to
    // do with the call. It is set after the starting call is in place, so only the tested event
    // meets it.
    a.voice.channelId = c.voiceOnCall ? std::optional(QStringLiteral("dm1"))
                                      : std::optional(QStringLiteral("server-voice"));
    toAlice(c.event);
    const CallState& s = a.state();
    if (c.state) {
      ASSERT_TRUE(s.activeCall.has_value());
      EXPECT_EQ(s.activeCall->state, *c.state);
      EXPECT_EQ(s.callId(), c.callId);
    } else {
      EXPECT_FALSE(s.activeCall.has_value());
      // The direction must be reset together with the call, or the next call could start out
      // marked as outgoing.
      EXPECT_FALSE(s.isOutgoing);
    }
    EXPECT_EQ(s.errorText(), c.error);
    // A leave is started at once; the double records it on the spot.
    EXPECT_EQ(!a.voice.leaves.empty(), c.voiceLeft);
    if (c.voiceLeft) {
      // Comparing the whole vector also proves that the session was left exactly once. The
      // watchdog and voice-drop tests expect false here instead of true.
      EXPECT_EQ(a.voice.leaves, std::vector<bool>{true});
    }
    EXPECT_TRUE(caseLog.text().contains(c.logLine)) << caseLog.text().toStdString();
    // Destroyed before the next case starts. Assigning a new party would build it while the old
    // one still listened, and both would then handle the same published event.
    alice.reset();
  }
}

// An incoming call the user answered keeps out another caller, and its end
// leaves the call's voice.
TEST_F(CallNotifierTest, AnAnsweredCallIgnoresAnotherRingingCallUntilItEnds) {
  {
    // The answer goes to the server, which has to know the call; publishing an event to alice's
    // stream does not put it in the store. The block ends the lock before the request that needs
    // the store.
    auto& store = server->state().extension<fake::FakeVoiceStore>();
    std::lock_guard lock(store.mutex);
    store.activeCalls = {wireCall(kRingIn)};
  }
  Party& a = startAlice();
  toAlice(kRingIn);
  ASSERT_TRUE(marlune::testing::await(a.notifier->answerCall(true)));
  ASSERT_TRUE(a.state().isAccepted());
  // The server tells both parties of the answer.
  ASSERT_TRUE(spinUntil(
      [&] { return logs.text().contains("Call event: c1 state=CallInfoState.accepted"); }));
  // Set only after the accepted event was handled, so that the leave checked at the end can come
  // only from the call's own end.
  a.voice.channelId = QStringLiteral("dm1");

  toAlice(withState(kRingIn, "CALL_STATE_RINGING", "c2"));
  EXPECT_EQ(a.state().callId(), "c1");
  EXPECT_TRUE(a.state().isAccepted());
  EXPECT_TRUE(logs.text().contains("Ignoring ringing call c2 while in call c1"));
  EXPECT_EQ(a.notices.inApp.size(), 1u);  // only c1 was announced
  EXPECT_TRUE(a.voice.leaves.empty());

  toAlice(withState(kRingIn, "CALL_STATE_ENDED"));
  EXPECT_FALSE(a.state().hasCall());
  EXPECT_EQ(a.voice.leaves, std::vector<bool>{true});
}

TEST_F(CallNotifierTest, AnAcceptedOutgoingCallNamesTheSessionAndIncomingKeepsIt) {
  Party& a = startAlice();
  toAlice(kRingOut);
  EXPECT_TRUE(a.state().isOutgoing);
  toAlice(withState(kRingOut, "CALL_STATE_ACCEPTED"));
  // Acceptance renames the voice session after the other party, and only for the side that placed
  // the call; the second half finds no name set for an incoming one.
  EXPECT_EQ(a.voice.names, std::vector<QString>{QStringLiteral("Call with bob")});
  EXPECT_EQ(a.notifier->callModeId(), QStringLiteral("c1"));
  alice.reset();

  Party& b = startAlice();
  toAlice(kRingIn);
  EXPECT_FALSE(b.state().isOutgoing);
  toAlice(withState(kRingIn, "CALL_STATE_ACCEPTED"));
  EXPECT_TRUE(b.voice.names.empty());
  EXPECT_EQ(b.notifier->callModeId(), QStringLiteral("c1"));
}

TEST_F(CallNotifierTest, ExtractErrorTakesTheServerMessage) {
  // The text after "message: " is taken up to the first closing parenthesis and trimmed. Without a
  // parenthesis the rest of the text is used, and text without that marker comes back unchanged,
  // so errors raised on the client stay readable.
  const std::vector<std::pair<QString, QString>> cases = {
      {"gRPC Error (code: 9, codeName: FAILED_PRECONDITION, message:   the user is offline  )",
       "the user is offline"},
      {"gRPC Error (code: 14, codeName: UNAVAILABLE, message: down)", "down"},
      {"message: no closing parenthesis", "no closing parenthesis"},
      {"message: first) message: second)", "first"},
      {"server returned no voice endpoints for initiateCall",
       "server returned no voice endpoints for initiateCall"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(extractCallError(text), expected) << text.toStdString();
  }
}

TEST_F(CallNotifierTest, ItsOwnRefusalsSendNothing) {
  Party& a = startAlice();
  EXPECT_FALSE(marlune::testing::await(a.notifier->answerCall(true)));
  EXPECT_EQ(a.state().errorText(), "No incoming call to answer");
  // The error lasts one change.
  toAlice(kRingIn);
  // The ringing event replaced the state, and the refusal's text went with it.
  EXPECT_EQ(a.state().errorText(), "");
  EXPECT_FALSE(marlune::testing::await(a.notifier->initiateCall("dm1")));
  // A call that merely rings in is enough to refuse a new one, and the refusal keeps that call:
  // its id is still c1.
  EXPECT_EQ(a.state().errorText(), "Already in a call");
  EXPECT_EQ(a.state().callId(), "c1");
  // An incoming accepted event leaves an unanswered call as it is; an outgoing
  // call's accepts it.
  toAlice(withState(kRingIn, "CALL_STATE_ENDED"));
  toAlice(withState(kRingOut, "CALL_STATE_RINGING", "c3"));
  toAlice(withState(kRingOut, "CALL_STATE_ACCEPTED", "c3"));
  ASSERT_TRUE(a.state().isAccepted());
  // Declining is refused as well: the current call is accepted and outgoing, so there is nothing
  // to answer either way.
  EXPECT_FALSE(marlune::testing::await(a.notifier->answerCall(false)));
  EXPECT_EQ(a.state().errorText(), "No incoming call to answer");
  EXPECT_FALSE(marlune::testing::await(a.notifier->initiateCall("dm1")));
  EXPECT_EQ(a.state().errorText(), "Already in a call");
  // The zero counts prove that the refusals were decided locally, before any request was sent.
  EXPECT_EQ(server->state().callCount(kInitiate), 0);
  EXPECT_EQ(server->state().callCount(kAnswer), 0);
}

TEST_F(CallNotifierTest, AFailedStartShowsTheServerText) {
  Party& a = startAlice();
  fake::Scripted refuse;
  refuse.code = grpc::StatusCode::FAILED_PRECONDITION;
  refuse.message = "calls are off";
  server->state().script(kInitiate, refuse);
  EXPECT_FALSE(marlune::testing::await(a.notifier->initiateCall("dm1")));
  // The user sees only the server's message, while the log keeps the full text with the status
  // code; FAILED_PRECONDITION is code 9 in gRPC.
  EXPECT_EQ(a.state().errorText(), "calls are off");
  // Loading must end on failure too, or the state would go on showing a start in progress.
  EXPECT_FALSE(a.state().isLoading);
  EXPECT_FALSE(a.state().hasCall());
  EXPECT_TRUE(logs.text().contains("Failed to initiate call: gRPC Error (code: 9"));
}

TEST_F(CallNotifierTest, ARingingCallIsClearedLocallyAfter35Seconds) {
  Party& a = startAlice();
  a.voice.channelId = QStringLiteral("dm1");
  toAlice(kRingOut);
  // One millisecond before the limit the call must still ring; the next single millisecond clears
  // it.
  clock.advance(CallNotifier::kRingingTimeoutMs - 1);
  EXPECT_TRUE(a.state().isRinging());
  clock.advance(1);
  EXPECT_FALSE(a.state().hasCall());
  // The voice session is on the call's channel, so it is left, but with false, unlike the true
  // recorded when the server reports the end.
  EXPECT_EQ(a.voice.leaves, std::vector<bool>{false});
  EXPECT_TRUE(
      logs.text().contains(QStringLiteral("Defensive: activeCall c1 stuck in Ringing past 35s — "
                                          "clearing locally")));
  // A call sent after any EndCall would have been: none came before it.
  marlune::testing::await(a.client->getActiveCall());
  // The watchdog only tidies the local state and does not tell the server that the call ended.
  EXPECT_EQ(server->state().callCount(kEnd), 0);

  // A server voice session the user is in while a call rings in is kept.
  a.voice.channelId = QStringLiteral("server-voice");
  toAlice(withState(kRingIn, "CALL_STATE_RINGING", "c5"));
  clock.advance(CallNotifier::kRingingTimeoutMs);
  EXPECT_FALSE(a.state().hasCall());
  // Still the one leave from the first call: c5 timed out while the voice session was on another
  // channel, so nothing was added.
  EXPECT_EQ(a.voice.leaves, std::vector<bool>{false});
  a.voice.channelId = QStringLiteral("dm1");

  // An accepted event before the time stops the watchdog.
  toAlice(withState(kRingOut, "CALL_STATE_RINGING", "c2"));
  // The call c2 rings for 34,999 ms, is accepted, and then another 35,000 ms pass. A watchdog left
  // running would have cleared it one millisecond into that second stretch.
  clock.advance(CallNotifier::kRingingTimeoutMs - 1);
  toAlice(withState(kRingOut, "CALL_STATE_ACCEPTED", "c2"));
  clock.advance(CallNotifier::kRingingTimeoutMs);
  EXPECT_TRUE(a.state().isAccepted());
}

TEST_F(CallNotifierTest, ReconciliationAfterARestartRestoresTheCallWithoutCredentials) {
  {
    auto& store = server->state().extension<fake::FakeVoiceStore>();
    std::lock_guard lock(store.mutex);
    auto call = wireCall(R"(id: "c7" channel_id: "dm1" caller_id: "me" caller_name: "alice"
                            callee_name: "bob" state: CALL_STATE_ACCEPTED)");
    // Filled in separately because bob's id is known only once the server has created his account.
    call.set_callee_id(bobId);
    store.activeCalls.push_back(call);
  }
  Party& a = startAlice(true);
  ASSERT_TRUE(spinUntil([&] { return a.state().hasCall(); }));
  EXPECT_TRUE(a.state().isAccepted());
  EXPECT_EQ(a.state().callId(), "c7");
  // The direction is worked out from the caller's id, since a restarted client has no memory of
  // having placed the call.
  EXPECT_TRUE(a.state().isOutgoing);
  // Reconciliation brings back the call but no endpoint, token or fingerprint, so a restored call
  // cannot be taken as ready to join voice.
  EXPECT_FALSE(a.state().voiceEndpoint || a.state().voiceToken || a.state().voiceCertFingerprint);
  EXPECT_EQ(a.notifier->callModeId(), QStringLiteral("c7"));

  // The server forgets the call; the next opening clears it, voice untouched.
  {
    auto& store = server->state().extension<fake::FakeVoiceStore>();
    std::lock_guard lock(store.mutex);
    store.activeCalls.clear();
  }
  a.voice.channelId = QStringLiteral("dm1");
  server->state().stream(kIncoming).finishMatching(fake::streamsOf(""), grpc::Status::OK);
  // The end of the stream has to be noticed before the clock moves; otherwise the time would pass
  // before the reopening is scheduled, and nothing would be due.
  ASSERT_TRUE(spinUntil([&] { return logs.text().contains("Call event stream ended"); }));
  clock.advance(40'000);
  ASSERT_TRUE(spinUntil([&] { return !a.state().hasCall(); }));
  EXPECT_TRUE(
      logs.text().contains("Reconcile: server has no active call, clearing stale state (was c7)"));
  // The session is on dm1, the channel of the cleared call, and is kept all the same: clearing
  // stale state differs here from an ended event, which would leave it.
  EXPECT_TRUE(a.voice.leaves.empty());
  EXPECT_FALSE(a.notifier->callModeId().has_value());
  // One request for each opening of the stream: the first start and the reopening.
  EXPECT_EQ(server->state().callCount(kGetActive), 2);
}

TEST_F(CallNotifierTest, AFailedReconciliationChangesNothing) {
  fake::Scripted refuse;
  refuse.code = grpc::StatusCode::UNAVAILABLE;
  refuse.message = "down";
  server->state().script(kGetActive, refuse);
  Party& a = startAlice(true);
  // A failed reconciliation leaves no trace in the state, so the log line is the only sign that it
  // has finished and can be checked.
  ASSERT_TRUE(spinUntil([&] { return logs.text().contains("Reconcile getActiveCall failed: "); }));
  EXPECT_FALSE(a.state().hasCall());
}

TEST_F(CallNotifierTest, AStreamErrorReopensWithBackoff) {
  Party& a = startAlice();
  (void)a;
  server->state().stream(kIncoming).finishMatching(fake::streamsOf(""),
                                                   grpc::Status(grpc::StatusCode::INTERNAL, "x"));
  ASSERT_TRUE(spinUntil([&] { return logs.text().contains("Call event stream error: "); }));
  clock.advance(2'000);  // the first backoff is at most 1.25 s
  EXPECT_TRUE(server->state().stream(kIncoming).waitUntilOpen(fake::streamsOf(""), 1,
                                                              std::chrono::seconds(20)));
  // Exactly two openings, the first start and one retry, so the error caused neither a tight loop
  // nor a second parallel stream.
  EXPECT_EQ(countOf(logs.text(), "Starting call event stream"), 2);
}

TEST_F(CallNotifierTest, IncomingCallNoticesFollowTheSwitchesAndTheFocus) {
  struct Case {
    bool allowed;
    bool focused;
    int inApp;
    int desktop;
  };
  // The switch governs both kinds of notice, while focus only holds back the desktop one. A
  // focused window with notices allowed therefore gives one in-app notice and no desktop notice.
  for (const Case c : {Case{true, true, 1, 0}, Case{true, false, 1, 1}, Case{false, true, 0, 0},
                       Case{false, false, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << "allowed " << c.allowed << " focused " << c.focused);
    Party& a = startAlice();
    a.notices.allowed = c.allowed;
    a.notices.focused = c.focused;
    toAlice(kRingIn);
    toAlice(kRingOut);  // an outgoing call is never announced (same id: no change either)
    ASSERT_EQ(static_cast<int>(a.notices.inApp.size()), c.inApp);
    ASSERT_EQ(static_cast<int>(a.notices.desktop.size()), c.desktop);
    if (c.inApp) {
      EXPECT_EQ(a.notices.inApp[0], "call|Incoming Call|bob is calling you");
      // Runs the action stored with the notice, as a tap would; the route carries the call id and
      // then the channel id, so c1 on dm1 gives "call:c1:dm1".
      a.notices.taps[0]();
      EXPECT_EQ(a.notices.routed, std::vector<QString>{QStringLiteral("call:c1:dm1")});
    }
    if (c.desktop) {
      EXPECT_EQ(a.notices.desktop[0], "c1|bob|dm1");
    }
    alice.reset();
  }
}

TEST_F(CallNotifierTest, AVoiceDropEndsOnlyAnAcceptedCall) {
  Party& a = startAlice();
  a.voice.channelId = QStringLiteral("dm1");
  toAlice(kRingOut);
  // The arguments describe a change from connected to not connected. While the call still rings
  // this is no reason to end it, so the other side can still accept.
  a.notifier->voiceConnectionChanged(true, false);
  EXPECT_TRUE(a.state().isRinging());
  EXPECT_FALSE(logs.text().contains("Voice disconnected while in call"));

  toAlice(withState(kRingOut, "CALL_STATE_ACCEPTED"));
  a.notifier->voiceConnectionChanged(true, false);
  ASSERT_TRUE(spinUntil([&] { return !a.state().hasCall(); }));
  EXPECT_TRUE(logs.text().contains("Voice disconnected while in call - ending call"));
  EXPECT_EQ(a.voice.leaves, std::vector<bool>{false});
  // The call came from a published event and is unknown to the server, so the request fails. The
  // local call is cleared regardless, which shows that hanging up does not depend on the server's
  // answer.
  ASSERT_TRUE(spinUntil([&] { return logs.text().contains("EndCall RPC failed"); }));
  EXPECT_EQ(server->state().callCount(kEnd), 1);  // the server has no call c1
}

// Alice calls bob through the fake call service: bob's stream rings, bob
// accepts, both are in the call, alice hangs up, and bob hears of it.
TEST_F(CallNotifierTest, TwoPartiesPlaceAnswerAndEndACall) {
  Party& a = startAlice(true);
  Party& b = startBob();
  // The id "call-1" and the voice credentials checked below come from the server's reply, not from
  // a published event as in most other tests; the endpoint is the one stored in SetUp.
  ASSERT_TRUE(marlune::testing::await(a.notifier->initiateCall("dm1")));
  EXPECT_TRUE(a.state().isRinging());
  EXPECT_TRUE(a.state().isOutgoing);
  EXPECT_EQ(a.state().calleeName(), "bob");
  EXPECT_EQ(a.state().voiceEndpoint, QStringLiteral("127.0.0.1:4433"));
  EXPECT_EQ(a.state().voiceCertFingerprint, QByteArray(48, 'f'));
  EXPECT_TRUE(logs.text().contains("Call initiated: call-1 to bob"));

  ASSERT_TRUE(spinUntil([&] { return b.state().isIncomingRinging(); }));
  EXPECT_EQ(b.state().callerName(), "alice");
  EXPECT_EQ(b.notices.inApp.size(), 1u);

  // Puts bob's voice on the call's channel so that his side has a session to leave when alice
  // hangs up.
  b.voice.channelId = QStringLiteral("dm1");
  ASSERT_TRUE(marlune::testing::await(b.notifier->answerCall(true)));
  EXPECT_TRUE(b.state().isAccepted());
  EXPECT_TRUE(b.state().hasVoiceCredentials());
  // Alice learns of the answer only through her event stream, so her state has to be waited for,
  // while bob's is already set when his request returns.
  ASSERT_TRUE(spinUntil([&] { return a.state().isAccepted(); }));
  EXPECT_EQ(a.voice.names, std::vector<QString>{QStringLiteral("Call with bob")});

  a.voice.channelId = QStringLiteral("dm1");
  marlune::testing::await(a.notifier->endCall(true));
  EXPECT_FALSE(a.state().hasCall());
  EXPECT_EQ(a.voice.leaves, std::vector<bool>{true});
  ASSERT_TRUE(spinUntil([&] { return !b.state().hasCall(); }));
  EXPECT_EQ(b.voice.leaves, std::vector<bool>{true});
  ASSERT_TRUE(spinUntil([&] { return logs.text().contains("Call ended: call-1"); }));
  // Only alice sent a request to end the call. Bob's notifier reacts to the ended event by
  // clearing its state and leaving voice, without sending one of its own.
  EXPECT_EQ(server->state().callCount(kEnd), 1);

  // A second call finds bob free again; a busy bob answers busy.
  ASSERT_TRUE(marlune::testing::await(b.notifier->initiateCall("dm1")));
  ASSERT_TRUE(spinUntil([&] { return a.state().isIncomingRinging(); }));
  {
    auto& store = server->state().extension<fake::FakeVoiceStore>();
    std::lock_guard lock(store.mutex);
    // The second call is still ringing, so the history holds just the finished first one.
    EXPECT_EQ(store.history.size(), 1u);
    EXPECT_EQ(store.history[0].final_state(), ::marlune::CALL_STATE_ENDED);
  }
}

TEST_F(CallNotifierTest, CallingABusyUserEndsWithUserIsBusy) {
  {
    auto& store = server->state().extension<fake::FakeVoiceStore>();
    std::lock_guard lock(store.mutex);
    // Bob is made busy by an accepted call with a third user on another channel. The user's own
    // notifier knows nothing of it, so the refusal has to come from the server.
    auto call =
        wireCall(R"(id: "other" channel_id: "dm9" caller_id: "zed" state: CALL_STATE_ACCEPTED)");
    call.set_callee_id(bobId);
    store.activeCalls.push_back(call);
  }
  Party& a = startAlice();
  a.voice.channelId = QStringLiteral("dm1");
  // A busy callee counts as a failed start: the result is false and no call is left behind,
  // although the server did handle the request.
  EXPECT_FALSE(marlune::testing::await(a.notifier->initiateCall("dm1")));
  EXPECT_EQ(a.state().errorText(), "User is busy");
  EXPECT_FALSE(a.state().hasCall());
  auto& store = server->state().extension<fake::FakeVoiceStore>();
  std::lock_guard lock(store.mutex);
  // The attempt is still recorded by the server, with busy as its final state, so it is not lost
  // from the history.
  ASSERT_EQ(store.history.size(), 1u);
  EXPECT_EQ(store.history[0].final_state(), ::marlune::CALL_STATE_BUSY);
}

}  // namespace
}  // namespace marlune::calls
