/*
 * Drives the client's call operations against a fake server and checks both what goes out and how
 * replies turn into model types. One table of operations feeds two shared checks, exact requests
 * and refresh with one retry. The scenario tests first put data into the fake, through its voice
 * store, a fixed reply or a pushed stream event, and then read the converted result from the
 * client. That order matters, because the client sees just what the fake holds when the request
 * arrives.
 */
#include "api_ops_test_support.h"

#include "fake_voice_store.h"

#include "marlune/calls.pb.h"

namespace marlune::api {
namespace {

using test::ApiOpsTest;
using test::parsed;
using test::RequestCase;
using test::wire;
using testing::await;

// The ids here need not exist on the server: both checks swallow the outcome of `run` and look at
// the recorded requests. The lambdas take the client as a parameter and capture nothing, so each
// test can build the table afresh and run it on its own fixture's client.
std::vector<RequestCase> callRequestCases() {
  using namespace ::marlune;
  // Callers of listCallHistory pass just a page token, so the expected limit of 50 is a value the
  // client adds itself. Changing the client's page size means changing both history cases and the
  // page counts in HistoryPagesFollowTheToken.
  return {
      {"initiateCall", [](GrpcClient& c) -> QCoro::Task<> { co_await c.initiateCall("dm1"); },
       "/marlune.CallService/InitiateCall", wire<InitiateCallRequest>(R"(channel_id: "dm1")")},
      {"answerCall declining",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.answerCall("call-1", false); },
       "/marlune.CallService/AnswerCall",
       wire<AnswerCallRequest>(R"(call_id: "call-1" accept: false)")},
      {"endCall", [](GrpcClient& c) -> QCoro::Task<> { co_await c.endCall("call-1"); },
       "/marlune.CallService/EndCall", wire<EndCallRequest>(R"(call_id: "call-1")")},
      {"getActiveCall", [](GrpcClient& c) -> QCoro::Task<> { co_await c.getActiveCall(); },
       "/marlune.CallService/GetActiveCall", wire<GetActiveCallRequest>("")},
      {"listCallHistory, first page",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.listCallHistory(""); },
       "/marlune.CallService/ListCallHistory",
       wire<ListCallHistoryRequest>(R"(page_token: "" limit: 50 channel_id: "")")},
      {"listCallHistory, a later page",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.listCallHistory("50"); },
       "/marlune.CallService/ListCallHistory",
       wire<ListCallHistoryRequest>(R"(page_token: "50" limit: 50 channel_id: "")")},
  };
}

TEST_F(ApiOpsTest, CallOperationsSendExactlyTheirRequests) {
  // Two cases share the ListCallHistory method. They don't get mixed up, because a case's request
  // is read back as the last call of its method before the next case runs.
  expectRequests(callRequestCases());
}

TEST_F(ApiOpsTest, CallOperationsRefreshOnceAndRetry) {
  // The recorded calls are cleared before each case, so the expected two calls and one refresh are
  // counts per operation. The client is kept throughout, so a later case starts with the token
  // that the previous refresh left behind.
  expectRefreshAndRetry(callRequestCases());
}

// Replaces the voice servers the fake offers, in the order of `ids`; an empty list leaves none.
// The store's mutex is held throughout, so a half-filled list is not visible to other holders of
// the lock.
void offerVoiceServers(fake::FakeApiState& state, std::vector<std::string> ids) {
  auto& store = state.extension<fake::FakeVoiceStore>();
  std::lock_guard lock(store.mutex);
  store.callEndpoints.clear();
  for (const auto& id : ids) {
    ::marlune::SfuEndpoint e;
    e.set_id(id);
    e.set_public_addr(id + ".voice.invalid:4433");
    // The fingerprint repeats the first character of the id, so "x" gives 48 bytes of 'x' and the
    // address x.voice.invalid:4433. Ids in one list should start with different characters, or the
    // fingerprint no longer tells which server was picked.
    e.set_cert_fingerprint(std::string(48, id[0]));
    e.set_health_addr("127.0.0.1:9");  // never probed for calls
    store.callEndpoints.push_back(e);
  }
}

// Takes one call through ringing, accepted and ended, reusing the id from the first reply. With
// three servers on offer, a choice of the second would show up as "y.voice.invalid:4433" and 48
// times 'y'.
TEST_F(ApiOpsTest, ACallTakesTheFirstOfferedVoiceServer) {
  offerVoiceServers(state(), {"x", "y", "z"});
  const auto started = await(client->initiateCall("dm1"));
  EXPECT_EQ(started.call.channelId, "dm1");
  EXPECT_EQ(started.call.state, models::CallInfoState::ringing);
  EXPECT_EQ(started.voiceEndpoint, "x.voice.invalid:4433");
  EXPECT_EQ(started.voiceCertFingerprint, QByteArray(48, 'x'));
  EXPECT_EQ(started.voiceToken, "voice-token");

  const auto active = await(client->getActiveCall());
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->id, started.call.id);

  // Accepting hands out the voice address again, so the answering side needs nothing from the
  // initiateCall reply except the call id.
  const auto answered = await(client->answerCall(started.call.id, true));
  EXPECT_EQ(answered.call.state, models::CallInfoState::accepted);
  EXPECT_EQ(answered.voiceEndpoint, "x.voice.invalid:4433");

  await(client->endCall(started.call.id));
  EXPECT_FALSE(await(client->getActiveCall()).has_value());  // nothing, not an empty call
}

TEST_F(ApiOpsTest, StartingACallWithoutAVoiceServerFails) {
  offerVoiceServers(state(), {});
  try {
    // An empty server list is reported by the client as ApiStateError, not as a GrpcError. Another
    // exception type would pass the catch below and fail the test.
    await(client->initiateCall("dm1"));
    FAIL() << "the call started";
  } catch (const ApiStateError& e) {
    EXPECT_STREQ(e.what(), "server returned no voice endpoints for initiateCall");
  }
}

TEST_F(ApiOpsTest, ADeclineWithoutAVoiceServerGivesEmptyAddressAndFingerprint) {
  // A server is on offer here, so the empty address after the decline comes from declining, not
  // from an empty list. Missing voice details are an error when starting a call but a normal
  // result when declining one.
  offerVoiceServers(state(), {"x"});
  const auto started = await(client->initiateCall("dm1"));
  const auto declined = await(client->answerCall(started.call.id, false));
  EXPECT_EQ(declined.call.state, models::CallInfoState::declined);
  EXPECT_EQ(declined.voiceEndpoint, "");
  EXPECT_TRUE(declined.voiceCertFingerprint.isEmpty());
}

TEST_F(ApiOpsTest, CallStatesOutsideTheKnownOnesAreUnspecified) {
  ::marlune::GetActiveCallResponse reply;
  *reply.mutable_call() = test::withVarint(
      parsed<::marlune::Call>(R"(id: "k" caller_name: "ann" callee_id: "u2")"), 7, 9);
  // The fixed reply stands in for a started call. Its out-of-range state must not make the
  // conversion throw: the other fields still come through, and the unset channel id becomes an
  // empty string.
  state().setReply("/marlune.CallService/GetActiveCall", reply);
  const auto call = await(client->getActiveCall());
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->id, "k");
  EXPECT_EQ(call->callerName, "ann");
  EXPECT_EQ(call->calleeId, "u2");
  EXPECT_EQ(call->channelId, "");
  EXPECT_EQ(call->state, models::CallInfoState::unspecified);
}

TEST_F(ApiOpsTest, HistoryEntriesConvertTimesAndStates) {
  // Taken before the request, as the lower bound for the record without a start time. The exact
  // moment of conversion can't be known, so the test checks a range instead of a value.
  const auto before = QDateTime::currentDateTime();
  state().setReply("/marlune.CallService/ListCallHistory",
                   parsed<::marlune::ListCallHistoryResponse>(R"(
        records { caller_id: "u1" caller_name: "ann" callee_name: "bo" final_state: CALL_STATE_MISSED
                  started_at { seconds: 1700000000 nanos: 999999999 } duration_secs: 75 }
        records { caller_id: "u2" final_state: CALL_STATE_BUSY }
        next_page_token: "2")"));
  const auto page = await(client->listCallHistory(""));
  ASSERT_EQ(page.entries.size(), 2);
  EXPECT_EQ(page.nextPageToken, "2");
  const auto& first = page.entries[0];
  EXPECT_EQ(first.callerId, "u1");
  EXPECT_EQ(first.callerName, "ann");
  EXPECT_EQ(first.calleeName, "bo");
  EXPECT_EQ(first.finalState, models::CallInfoState::missed);
  // Keeping milliseconds would give 1700000000999; the whole fraction is dropped, so the result
  // ends in 000.
  EXPECT_EQ(first.startedAt.toMSecsSinceEpoch(), 1'700'000'000'000LL);  // nanos dropped
  // Checked separately because the epoch value above would be the same for a UTC time.
  EXPECT_EQ(first.startedAt.timeSpec(), Qt::LocalTime);
  EXPECT_EQ(first.durationSecs, 75);
  // No start time: the time of conversion.
  const auto& second = page.entries[1];
  EXPECT_EQ(second.finalState, models::CallInfoState::busy);
  EXPECT_GE(second.startedAt, before);
  EXPECT_LE(second.startedAt, QDateTime::currentDateTime());
}

TEST_F(ApiOpsTest, HistoryPagesFollowTheToken) {
  {
    // The inner block releases the lock before the client calls. A server handler needing the same
    // mutex would otherwise block while this thread waits for its answer.
    auto& store = state().extension<fake::FakeVoiceStore>();
    std::lock_guard lock(store.mutex);
    for (int i = 0; i < 60; ++i) {
      ::marlune::CallRecord r;
      r.set_caller_id("u" + std::to_string(i));
      store.history.push_back(r);
    }
  }
  const auto first = await(client->listCallHistory(""));
  EXPECT_EQ(first.entries.size(), 50);
  EXPECT_FALSE(first.nextPageToken.isEmpty());
  // The token is passed back exactly as received. Of 60 records, u0 to u49 fill the first page, so
  // the second starts at u50, holds 10 and ends with an empty token.
  const auto second = await(client->listCallHistory(first.nextPageToken));
  ASSERT_EQ(second.entries.size(), 10);
  EXPECT_EQ(second.entries[0].callerId, "u50");
  EXPECT_TRUE(second.nextPageToken.isEmpty());
}

TEST_F(ApiOpsTest, IncomingCallsArriveConvertedThenTheError) {
  const std::string method = "/marlune.CallService/StreamIncomingCalls";
  // Declared before the stream so that it is destroyed after it: the callbacks hold a pointer to
  // this log.
  test::StreamLog<models::CallEventUpdate> log;
  auto stream = client->streamIncomingCalls(log.onItem(), log.onDone());
  ASSERT_TRUE(state().stream(method).waitUntilOpen(::marlune::testing::kStreamOpenBound));
  state().stream(method).push(
      parsed<::marlune::CallEvent>(R"(call { id: "k" caller_id: "u1" state: CALL_STATE_RINGING })")
          .SerializeAsString());
  // An event without a call is still delivered, as an item with an empty id and unspecified state,
  // so receivers must cope with it.
  state().stream(method).push(::marlune::CallEvent().SerializeAsString());
  state().stream(method).finish(grpc::Status(grpc::StatusCode::INTERNAL, "boom"));
  // `done` is set by the end callback, so waiting for it lets the item count and the error be
  // checked together. The two items must survive the failing end.
  ASSERT_TRUE(testing::spinUntil([&] { return log.done; }));
  ASSERT_EQ(log.items.size(), 2u);
  EXPECT_EQ(log.items[0].call.id, "k");
  EXPECT_EQ(log.items[0].call.state, models::CallInfoState::ringing);
  EXPECT_EQ(log.items[1].call.id, "");
  EXPECT_EQ(log.items[1].call.state, models::CallInfoState::unspecified);
  ASSERT_TRUE(log.error.has_value());
  // 13 is the numeric value of gRPC's INTERNAL.
  EXPECT_EQ(log.error->code(), 13);
  EXPECT_EQ(log.error->message(), "boom");
  EXPECT_EQ(state().calls(method).at(0).header("authorization"),
            "Bearer " + client->accessToken->toStdString());
}

}  // namespace
}  // namespace marlune::api
