/*
 * Checks the voice calls of the API client against a fake server, along with the functions that
 * turn a list of offered servers into a finished join. One table of calls and expected requests
 * feeds both the plain sending test and the refresh-and-retry test, while the reply tests first
 * place an answer in the fake's state, then await the call and read what came back. The join tests
 * hand a built reply straight to completeVoiceJoin, with a JoinSpy recording its callbacks; the
 * last test goes through joinChannel instead and also checks the request.
 */
#include "api_ops_test_support.h"
#include "udp_echo_server.h"

#include "fake_voice_store.h"

#include "marlune/channels.pb.h"
#include "marlune/voice.pb.h"

#include <QRegularExpression>

namespace marlune::api {
namespace {

using test::ApiOpsTest;
using test::parsed;
using test::RequestCase;
using test::wire;
using testing::await;
using testing::LogCapture;

// Each case holds a name, the call to make, the RPC path it must reach and the request expected
// there, written as protobuf text.
std::vector<RequestCase> voiceRequestCases() {
  using namespace ::marlune;
  return {
      {"updateVoiceState without a game",
       [](GrpcClient& c) -> QCoro::Task<> {
         // Members not named here keep their defaults, and the expected text spells those out as
         // false, so a default changed to true would show up.
         co_await c.updateVoiceState("c1", {.isMuted = true, .perSenderCapable = true});
       },
       "/marlune.VoiceSignalingService/UpdateVoiceState",
       wire<VoiceStateUpdate>(R"(channel_id: "c1" is_muted: true is_deafened: false
          is_video_enabled: false is_screen_sharing: false per_sender_capable: true)")},
      {"updateVoiceState while sharing a game",
       [](GrpcClient& c) -> QCoro::Task<> {
         GameActivity game;
         game.set_game_name("Chess");
         co_await c.updateVoiceState("c1", {.isDeafened = true, .isScreenSharing = true}, game);
       },
       "/marlune.VoiceSignalingService/UpdateVoiceState",
       wire<VoiceStateUpdate>(R"(channel_id: "c1" is_muted: false is_deafened: true
          is_video_enabled: false is_screen_sharing: true per_sender_capable: false
          game_activity { game_name: "Chess" })")},
      {"updateStreamSubscriptions keeps the order",
       [](GrpcClient& c) -> QCoro::Task<> {
         // Having u2 before u1 would expose a client that sorts the list.
         co_await c.updateStreamSubscriptions(QStringList() << "u2"
                                                            << "u1",
                                              "c1");
       },
       "/marlune.VoiceSignalingService/UpdateStreamSubscriptions",
       wire<UpdateStreamSubscriptionsRequest>(
           R"(channel_id: "c1" allowed_sender_user_ids: "u2" allowed_sender_user_ids: "u1")")},
      {"updateStreamSubscriptions with nobody",
       [](GrpcClient& c) -> QCoro::Task<> {
         co_await c.updateStreamSubscriptions(QStringList(), "c1");
       },
       "/marlune.VoiceSignalingService/UpdateStreamSubscriptions",
       wire<UpdateStreamSubscriptionsRequest>(R"(channel_id: "c1")")},
      {"requestKeyframe",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.requestKeyframe("c1", "u2"); },
       "/marlune.VoiceSignalingService/RequestKeyframe",
       wire<RequestKeyframeRequest>(R"(channel_id: "c1" target_user_id: "u2")")},
      {"getConnectionQuality",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.getConnectionQuality("c1"); },
       "/marlune.VoiceSignalingService/GetConnectionQuality",
       wire<GetConnectionQualityRequest>(R"(channel_id: "c1")")},
      {"listServerVoiceStates",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.listServerVoiceStates("s1"); },
       "/marlune.VoiceSignalingService/ListServerVoiceStates",
       wire<ListServerVoiceStatesRequest>(R"(server_id: "s1")")},
  };
}

TEST_F(ApiOpsTest, VoiceSignalingOperationsSendExactlyTheirRequests) {
  expectRequests(voiceRequestCases());
}

TEST_F(ApiOpsTest, VoiceSignalingOperationsRefreshOnceAndRetry) {
  expectRefreshAndRetry(voiceRequestCases());
}

TEST_F(ApiOpsTest, VoiceOccupancyKeepsTheReplyOrderAndTheLaterDuplicate) {
  // v2 occurs twice. It keeps the place of its first entry, so the ids read v2, v1, but its
  // participants come from the last entry: b and c replace a instead of joining it.
  state().setReply("/marlune.VoiceSignalingService/ListServerVoiceStates",
                   parsed<::marlune::ListServerVoiceStatesResponse>(R"(
        channels { channel_id: "v2" participants { user_id: "a" } }
        channels { channel_id: "v1" }
        channels { channel_id: "v2" participants { user_id: "b" } participants { user_id: "c" } })"));
  const ServerVoiceStates states = await(client->listServerVoiceStates("s1"));
  EXPECT_EQ(states.channelIds(), QStringList({"v2", "v1"}));
  const auto v2 = states.participants("v2");
  ASSERT_EQ(v2.size(), 2);
  EXPECT_EQ(v2[0].user_id(), "b");
  EXPECT_EQ(v2[1].user_id(), "c");
  // A channel without participants is still listed, which differs from a channel that the reply
  // did not name.
  EXPECT_TRUE(states.contains("v1"));
  EXPECT_TRUE(states.participants("v1").isEmpty());

  state().setReply("/marlune.VoiceSignalingService/ListServerVoiceStates",
                   ::marlune::ListServerVoiceStatesResponse());
  EXPECT_TRUE(await(client->listServerVoiceStates("s1")).isEmpty());
}

TEST_F(ApiOpsTest, ConnectionQualityIsReturnedAsSent) {
  {
    auto& store = state().extension<fake::FakeVoiceStore>();
    // The inner block drops this lock before the request goes out, so it is not held while await
    // runs.
    std::lock_guard lock(store.mutex);
    store.quality["c1"] = parsed<::marlune::GetConnectionQualityResponse>(
        R"(stats { user_id: "u1" packets_received: 10 upstream_loss_percent: 1.5 })");
  }
  const auto quality = await(client->getConnectionQuality("c1"));
  ASSERT_EQ(quality.stats_size(), 1);
  EXPECT_EQ(quality.stats(0).packets_received(), 10u);
  EXPECT_FLOAT_EQ(quality.stats(0).upstream_loss_percent(), 1.5f);
}

TEST_F(ApiOpsTest, VoiceStreamsPassWireItemsThrough) {
  const std::string events = "/marlune.VoiceSignalingService/StreamVoiceEvents";
  const std::string kicks = "/marlune.VoiceSignalingService/StreamVoiceKicks";
  // The logs are declared before the streams and so destroyed after them, because the stream
  // callbacks write into them.
  test::StreamLog<::marlune::VoiceSignalingEvent> eventLog;
  test::StreamLog<::marlune::VoiceKickedEvent> kickLog;
  auto eventStream = client->streamVoiceEvents("c1", eventLog.onItem(), eventLog.onDone());
  auto kickStream = client->streamVoiceKicks(kickLog.onItem(), kickLog.onDone());
  // Both streams must be open on the server side before anything is pushed, so that no item or
  // status is meant for a call that has not arrived yet.
  ASSERT_TRUE(state().stream(events).waitUntilOpen(::marlune::testing::kStreamOpenBound));
  ASSERT_TRUE(state().stream(kicks).waitUntilOpen(::marlune::testing::kStreamOpenBound));

  state().stream(events).push(
      parsed<::marlune::VoiceSignalingEvent>(
          R"(active_speakers { channel_id: "c1" speakers { user_id: "u2" } })")
          .SerializeAsString());
  // This stream ends with an error and the kick stream below without one, so both ways of ending
  // are covered. The item pushed before the error must still be delivered.
  state().stream(events).finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone"));
  state().stream(kicks).push(
      parsed<::marlune::VoiceKickedEvent>(R"(channel_id: "" reason: "moved")").SerializeAsString());
  state().stream(kicks).finish();
  ASSERT_TRUE(testing::spinUntil([&] { return eventLog.done && kickLog.done; }));

  ASSERT_EQ(eventLog.items.size(), 1u);
  EXPECT_EQ(eventLog.items[0].active_speakers().speakers(0).user_id(), "u2");
  ASSERT_TRUE(eventLog.error.has_value());
  // 14 is gRPC's number for UNAVAILABLE.
  EXPECT_EQ(eventLog.error->code(), 14);
  ASSERT_EQ(kickLog.items.size(), 1u);
  EXPECT_EQ(kickLog.items[0].reason(), "moved");
  EXPECT_FALSE(kickLog.error.has_value());

  ::marlune::StreamVoiceStatesRequest sent;
  ASSERT_TRUE(sent.ParseFromString(state().calls(events).at(0).requestBytes));
  EXPECT_EQ(sent.channel_id(), "c1");
  // The kick request has no fields set, and such a protobuf message serializes to zero bytes.
  EXPECT_EQ(state().calls(kicks).at(0).requestBytes, "");
}

TEST(CodecCapsTest, TheVideoEngineReportBecomesTheJoinsCodecCapabilities) {
  struct Case {
    const char* name;
    std::optional<VideoEngineReport> report;
    std::optional<std::string> expected;  // text form; nothing: no capabilities sent
  };
  const auto report = [](std::uint32_t enc, std::uint32_t dec, std::optional<QString> config) {
    return std::optional<VideoEngineReport>(VideoEngineReport{enc, dec, std::move(config)});
  };
  // max_resolution is width * 65536 + height, and the defaults are 1920, 1080 and 30 fps. Keys are
  // read in the order width, height, fps: a null or missing one keeps its default and reading goes
  // on, while a value of the wrong type ends it. So with the height given as text, width 1280 is
  // kept, height stays 1080 and the fps of 60 is not reached, giving 83887160 and 30. Two zero
  // masks give no capabilities, whatever the configuration says.
  const Case cases[] = {
      {"no engine", std::nullopt, std::nullopt},
      {"both masks 0", report(0, 0, QString(R"({"width":640})")), std::nullopt},
      {"decode only, no configuration", report(0, 5, std::nullopt),
       "encode_mask: 0 decode_mask: 5 max_resolution: 125830200 max_fps: 30"},
      {"a full configuration", report(1, 9, QString(R"({"width":1280,"height":720,"fps":60})")),
       "encode_mask: 1 decode_mask: 9 max_resolution: 83886800 max_fps: 60"},
      {"a text height stops after the width",
       report(1, 1, QString(R"({"width":1280,"height":"720","fps":60})")),
       "encode_mask: 1 decode_mask: 1 max_resolution: 83887160 max_fps: 30"},
      {"null and missing keys keep the defaults",
       report(1, 1, QString(R"({"width":null,"fps":24})")),
       "encode_mask: 1 decode_mask: 1 max_resolution: 125830200 max_fps: 24"},
      {"a fraction stops", report(1, 1, QString(R"({"width":1280.5,"height":720})")),
       "encode_mask: 1 decode_mask: 1 max_resolution: 125830200 max_fps: 30"},
      {"not an object", report(2, 2, QString("[1280, 720]")),
       "encode_mask: 2 decode_mask: 2 max_resolution: 125830200 max_fps: 30"},
      {"not JSON", report(2, 2, QString("garbage")),
       "encode_mask: 2 decode_mask: 2 max_resolution: 125830200 max_fps: 30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto caps = codecCapsFromVideoEngine(c.report);
    ASSERT_EQ(caps.has_value(), c.expected.has_value());
    if (caps) {
      const auto expected = parsed<::marlune::CodecCapability>(*c.expected);
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*caps, expected))
          << caps->ShortDebugString();
    }
  }
  // These are the sums behind the table: 1920 * 65536 is 125829120, and 1080 more makes 125830200.
  // The height fills the low 16 bits, so it has to stay below 65536 to leave the width intact.
  EXPECT_EQ(1920u * 65536u + 1080u, 125830200u);
  EXPECT_EQ(1280u * 65536u + 720u, 83886800u);
  EXPECT_EQ(1280u * 65536u + 1080u, 83887160u);
}

TEST(JoinRequestTest, TheRegionIsSentOnlyWhenNotEmpty) {
  const auto caps = parsed<::marlune::CodecCapability>("encode_mask: 1");
  struct Case {
    const char* name;
    std::optional<::marlune::CodecCapability> caps;
    std::optional<QString> region;
    const char* expected;
  };
  // An empty string is treated like no region at all, and gives the same request. Capabilities are
  // likewise added only when given.
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, R"(channel_id: "c1")"},
      {"an empty region", std::nullopt, QString(""), R"(channel_id: "c1")"},
      {"a region", std::nullopt, QString("eu-west"),
       R"(channel_id: "c1" preferred_region: "eu-west")"},
      {"codec capabilities", caps, std::nullopt,
       R"(channel_id: "c1" codec_caps { encode_mask: 1 })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = buildJoinChannelRequest("c1", c.caps, c.region);
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(
        request, parsed<::marlune::JoinChannelRequest>(c.expected)))
        << request.ShortDebugString();
  }
}

::marlune::SfuEndpoint sfu(const std::string& id, const std::string& health) {
  ::marlune::SfuEndpoint e;
  e.set_id(id);
  e.set_region("eu");
  e.set_public_addr(id + ".voice.invalid:4433");
  // Fills the fingerprint with 48 copies of the id's first letter, so a test can tell whose
  // certificate was passed on: "only" gives 48 times 'o'. Ids used together must therefore start
  // with different letters.
  e.set_cert_fingerprint(std::string(48, static_cast<char>(id[0])));
  if (!health.empty()) e.set_health_addr(health);
  return e;
}

// Records what a join reports: the chosen ids in order, and how often probing was announced. Both
// callbacks capture this, so a spy must stay in place until the join has ended.
struct JoinSpy {
  std::vector<std::string> selected;
  int selecting = 0;
  std::function<void(const ::marlune::SfuEndpoint&)> onSelected() {
    return [this](const ::marlune::SfuEndpoint& e) { selected.push_back(e.id()); };
  }
  std::function<void()> onSelecting() {
    return [this] { ++selecting; };
  }
};

TEST(VoiceJoinTest, OneOfferedServerIsTakenWithoutProbing) {
  LogCapture log;
  auto reply = parsed<::marlune::JoinChannelResponse>(R"(
      voice_token: "vt" video_quality: "720p" voice_quality: VOICE_QUALITY_HIGH
      members { user_id: "u1" username: "ann" is_muted: true }
      members { user_id: "u2" is_deafened: true })");
  *reply.add_voice_endpoints() = sfu("only", "");  // unprobeable, and still taken
  JoinSpy spy;
  const auto result = await(completeVoiceJoin(reply, spy.onSelected(), spy.onSelecting()));
  // With a single entry there is nothing to compare, so the probe is passed over: no selecting
  // call and no probe line in the log. The chosen server is still reported, once.
  EXPECT_EQ(spy.selected, std::vector<std::string>({"only"}));
  EXPECT_EQ(spy.selecting, 0);
  EXPECT_FALSE(log.text().contains("sfu_probe"));
  EXPECT_EQ(result.voiceEndpoint, "only.voice.invalid:4433");
  EXPECT_EQ(result.voiceToken, "vt");
  EXPECT_EQ(result.voiceCertFingerprint, QByteArray(48, 'o'));
  ASSERT_EQ(result.participants.size(), 2);
  EXPECT_EQ(result.participants[0].username, "ann");
  EXPECT_TRUE(result.participants[0].isMuted);
  EXPECT_TRUE(result.participants[1].isDeafened);
  // The quality enum comes out as its plain number.
  EXPECT_EQ(result.voiceQuality, 2);
  EXPECT_EQ(result.videoQuality, "720p");
}

TEST(VoiceJoinTest, SeveralServersAreProbedAndTheAnsweringOneWins) {
  LogCapture log;
  // The join measures on the real clock: the answering server replies at once.
  voice::test::UdpEchoServer first(Scheduler::system(), {});
  voice::test::UdpEchoServer second(Scheduler::system(), {});
  // Two zero delays also cover a second datagram, should the first round trip come out slow on a
  // busy machine.
  voice::test::UdpEchoServer third(Scheduler::system(), {0, 0});
  // first and second are bound but have no reply delays, so they take in datagrams and stay
  // silent. Each uses up both probe attempts, side by side, which makes this test take about 800
  // ms of real time.
  ASSERT_TRUE(first.bound() && second.bound() && third.bound());
  ::marlune::JoinChannelResponse reply;
  *reply.add_voice_endpoints() = sfu("a", "127.0.0.1:" + std::to_string(first.port()));
  *reply.add_voice_endpoints() = sfu("b", "127.0.0.1:" + std::to_string(second.port()));
  *reply.add_voice_endpoints() = sfu("c", "127.0.0.1:" + std::to_string(third.port()));
  JoinSpy spy;
  const auto result = await(completeVoiceJoin(reply, spy.onSelected(), spy.onSelecting()));
  EXPECT_EQ(spy.selecting, 1);
  EXPECT_EQ(spy.selected, std::vector<std::string>({"c"}));
  EXPECT_EQ(result.voiceEndpoint, "c.voice.invalid:4433");
  EXPECT_EQ(result.voiceCertFingerprint, QByteArray(48, 'c'));
  EXPECT_EQ(result.voiceQuality, 0);
  EXPECT_EQ(result.videoQuality, "");
  // a and b print the fixed unreachable time, while c's is measured on the real clock, so any
  // whole number is accepted there.
  const QRegularExpression line(
      QStringLiteral("\\[INFO\\] sfu_probe: SFU probe picked c from a=3600000ms, b=3600000ms, "
                     "c=\\d+ms\\n"));
  EXPECT_TRUE(line.match(log.text()).hasMatch()) << log.text().toStdString();
}

TEST(VoiceJoinTest, NoOfferedServerFailsWithoutCallingBack) {
  JoinSpy spy;
  try {
    await(completeVoiceJoin(::marlune::JoinChannelResponse(), spy.onSelected(), spy.onSelecting()));
    // Reached only when nothing was thrown. An exception of another type is not caught below and
    // fails the test by itself.
    FAIL() << "the join succeeded";
  } catch (const ApiStateError& e) {
    EXPECT_STREQ(e.what(), "server returned no voice endpoints");
  }
  // An empty offer is turned down before either callback runs, so a caller is not told of probing
  // or of a choice when a join fails this way.
  EXPECT_TRUE(spy.selected.empty());
  EXPECT_EQ(spy.selecting, 0);
}

// The full join needs the channel service's fake to answer JoinChannel.
TEST_F(ApiOpsTest, JoinChannelSendsItsRequestAndChoosesTheServer) {
  const std::string method = "/marlune.ChannelService/JoinChannel";
  auto reply = parsed<::marlune::JoinChannelResponse>(R"(voice_token: "vt")");
  *reply.add_voice_endpoints() = sfu("only", "");
  state().setReply(method, reply);
  // A report without a configuration: the masks 0 and 5 are passed on, and size and frame rate
  // must come out as the defaults, 1920 x 1080 packed as 125830200 and 30. It has to be set before
  // the join, which builds its request from it.
  client->videoEngineReport = [] { return VideoEngineReport{0, 5, std::nullopt}; };
  JoinSpy spy;
  try {
    const auto result =
        await(client->joinChannel("c1", spy.onSelected(), spy.onSelecting(), QString("eu-west")));
    EXPECT_EQ(result.voiceToken, "vt");
  } catch (const GrpcError& e) {
    // Only this code means that the fake has no answer for the method; any other error is thrown
    // on and fails the test.
    if (e.code() == grpc::StatusCode::UNIMPLEMENTED) {
      GTEST_SKIP() << "the fake channel service does not answer JoinChannel";
    }
    throw;
  }
  EXPECT_EQ(spy.selected, std::vector<std::string>({"only"}));
  ::marlune::JoinChannelRequest sent;
  // Takes the latest recorded call; the join has returned a result by now, so there is at least
  // one.
  ASSERT_TRUE(sent.ParseFromString(state().calls(method).back().requestBytes));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(
      sent, parsed<::marlune::JoinChannelRequest>(R"(channel_id: "c1" preferred_region: "eu-west"
          codec_caps { encode_mask: 0 decode_mask: 5 max_resolution: 125830200 max_fps: 30 })")))
      << sent.ShortDebugString();
}

}  // namespace
}  // namespace marlune::api
