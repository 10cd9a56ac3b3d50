/*
 * These tests drive the voice roster notifier against an in-process fake API server and a fake
 * clock. Each test opens an event stream for a channel, pushes events as protobuf text and checks
 * the roster state, the recorded calls and what the fake store kept. Timers fire only when a test
 * advances the clock, while network work runs in real time, so a test has to wait with `spinUntil`
 * for the network before it moves the clock on. Seeding, speakers, subscriptions, push retries,
 * keyframe limits, reconnecting and leaving are covered in turn.
 */
#include "core/providers/voice/voice_signaling.h"
#include "core/services/api/grpc_client.h"
#include "core/services/voice/audio_ffi.h"
#include "fake_api_server.h"
#include "fake_voice_store.h"
#include "marlune_audio_variants.h"
#include "net_test_support.h"
#include "voice_test_support.h"

#include "marlune/voice.pb.h"

#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>

namespace marlune::voice {
namespace {

using testing::EngineFile;
using testing::spinUntil;

// Full gRPC method paths. The fake server looks up its streams, call counts and scripted failures
// by these exact strings.
const std::string kEvents = "/marlune.VoiceSignalingService/StreamVoiceEvents";
const std::string kPush = "/marlune.VoiceSignalingService/UpdateStreamSubscriptions";
const std::string kKeyframe = "/marlune.VoiceSignalingService/RequestKeyframe";

// The fields are filled by position, so reordering the booleans in `RemoteVoiceState` would still
// compile but set the wrong one.
RemoteVoiceState member(const QString& id, bool video = false) {
  return {id, id + "-name", false, false, video, false, false};
}

class VoiceSignalingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<fake::FakeApiServer>();
    client = std::make_unique<api::GrpcClient>(testing::configFor(*server));
    auto [access, refresh] = state().issueTokens();
    client->accessToken = QString::fromStdString(access);
    client->refreshToken = QString::fromStdString(refresh);
    VoiceSignalingNotifier::Services services;
    // The notifier gets plain pointers to the client and the clock, so both must outlive it.
    services.client = client.get();
    services.scheduler = &clock;
    services.audio = [] { return &audio(); };
    services.localUserId = [] { return std::optional<QString>(QStringLiteral("me")); };
    services.randomSeed = 7;
    roster = std::make_unique<VoiceSignalingNotifier>(std::move(services));
  }
  // Takes things down in reverse order of use: the roster goes first because it points at the
  // client, and the client's disposal is awaited while the server still exists.
  void TearDown() override {
    roster.reset();
    testing::await(client->dispose());
    client.reset();
    server.reset();
  }
  // A function-local static, so one engine is loaded on first use and shared by the tests of this
  // process.
  static AudioFFI& audio() {
    static AudioFFI ffi(std::vector<std::string>{MARLUNE_AUDIO_VARIANT_TEXTS_FROM_FILES});
    return ffi;
  }
  fake::FakeApiState& state() { return server->state(); }

  // Counts the open streams before subscribing and waits for one more, so that an event pushed
  // afterwards has a stream to arrive on. A failed assertion here ends only this helper, not the
  // calling test.
  void open(const QString& channel, const std::vector<RemoteVoiceState>& seed = {}) {
    const int before = state().stream(kEvents).openCount();
    roster->subscribe(channel, seed);
    ASSERT_TRUE(spinUntil([&] { return state().stream(kEvents).openCount() > before; }));
  }
  // Only queues the event. A test that needs its effect must wait for it, or for the effect of a
  // later event on the same stream.
  void event(const std::string& text) {
    ::marlune::VoiceSignalingEvent e;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &e)) << text;
    state().stream(kEvents).push(e.SerializeAsString());
  }
  // A participant event, and the wait until the roster took it.
  void participantEvent(const std::string& fields, const std::function<bool()>& applied) {
    // An event carries the participant's whole state: a flag left out arrives as false, which is
    // how tests turn video or screen sharing off.
    event("voice_state { " + fields + " }");
    ASSERT_TRUE(spinUntil(applied)) << fields;
  }
  std::vector<std::string> pushedFor(const std::string& channel) {
    auto& store = state().extension<fake::FakeVoiceStore>();
    // The fake service writes the store from the server's side, so the list is copied out under
    // the lock. An empty result also stands for nothing pushed yet.
    std::lock_guard lock(store.mutex);
    return store.subscriptions[channel];
  }
  const VoiceSignalingState& roll() const { return roster->state(); }

  FakeScheduler clock;
  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<api::GrpcClient> client;
  std::unique_ptr<VoiceSignalingNotifier> roster;
};

// Checks that the seed arrives as a single change, that a known user is updated in place and that
// a new one is appended.
TEST_F(VoiceSignalingTest, SeededRosterEventsAndTheLocalUser) {
  int changes = 0;
  auto sub = roster->listen([&](const auto&, const auto&) { ++changes; });
  open("c1", {member("u1"), member("u2")});
  EXPECT_EQ(roster->channelId(), QStringLiteral("c1"));
  ASSERT_EQ(roll().participants.size(), 2u);
  EXPECT_EQ(changes, 1);

  participantEvent(R"(user_id: "u3" username: "Three" is_muted: true)",
                   [&] { return roll().participant("u3") != nullptr; });
  EXPECT_TRUE(roll().participant("u3")->isMuted);
  // The signed-in user's own event never joins the roster.
  event(R"(voice_state { user_id: "me" username: "Me" })");
  // Events are taken in stream order, so once this one shows, the signed-in user's event before it
  // has been handled too. Without that, the null check below could pass too early.
  participantEvent(R"(user_id: "u1" username: "One" is_deafened: true)",
                   [&] { return roll().participant("u1")->isDeafened; });
  EXPECT_EQ(roll().participant("me"), nullptr);
  ASSERT_EQ(roll().participants.size(), 3u);
  EXPECT_EQ(roll().participants[0].userId, "u1");
  EXPECT_EQ(roll().participants[2].userId, "u3");

  // Leaving: engine reset only for someone who was in the roster.
  EngineFile calls("MARLUNE_AUDIO_CALL_LOG");
  // Nothing visible changes for an unknown user, so this does not wait. The wait for u3's leaving
  // below covers both events, and the exact call list then shows that "ghost" caused no reset.
  participantEvent(R"(user_id: "ghost" is_leaving: true)", [&] { return true; });
  participantEvent(R"(user_id: "u3" is_leaving: true)",
                   [&] { return roll().participant("u3") == nullptr; });
  EXPECT_EQ(calls.calls("audio_reset_participant"), QStringList{"audio_reset_participant \"u3\""});
}

// The loudest user who is speaking becomes the active one. Here a and c tie at 30, and a, listed
// first, wins.
TEST_F(VoiceSignalingTest, SpeakerEvents) {
  open("c1", {member("a"), member("b")});
  // Listening starts after the stream is open, so the change made by seeding is not counted.
  int changes = 0;
  auto sub = roster->listen([&](const auto&, const auto&) { ++changes; });
  const std::string speakers = R"(active_speakers {
      speakers { user_id: "a" audio_level: 30 is_speaking: true }
      speakers { user_id: "b" audio_level: 12 is_speaking: false }
      speakers { user_id: "c" audio_level: 30 is_speaking: true } })";
  event(speakers);
  event(speakers);
  ASSERT_TRUE(spinUntil([&] { return roll().activeSpeakerId == QStringLiteral("a"); }));
  event(R"(active_speakers { speakers { user_id: "c" audio_level: 5 is_speaking: true } })");
  ASSERT_TRUE(spinUntil([&] { return roll().activeSpeakerId == QStringLiteral("c"); }));
  event(R"(active_speakers { speakers { user_id: "c" is_speaking: false } })");
  ASSERT_TRUE(spinUntil([&] { return !roll().activeSpeakerId.has_value(); }));
  // Four events but three changes (a, then c, then nobody): the repeated first event notifies no
  // one.
  EXPECT_EQ(changes, 3);
}

// Turning video on subscribes automatically up to ten streams. The eleventh user's video stays
// unsubscribed until asked for by hand, which may exceed the limit.
TEST_F(VoiceSignalingTest, AutomaticSubscriptionAndItsLimit) {
  std::vector<RemoteVoiceState> seed;
  for (int i = 0; i < 11; ++i) {
    seed.push_back(member(QStringLiteral("u%1").arg(i)));
  }
  open("c1", seed);
  for (int i = 0; i < 10; ++i) {
    const QString id = QStringLiteral("u%1").arg(i);
    participantEvent("user_id: \"" + id.toStdString() + "\" is_video_enabled: true",
                     [&] { return roll().isSubscribedTo(id); });
  }
  participantEvent(R"(user_id: "u10" is_video_enabled: true)",
                   [&] { return roll().participant("u10")->isVideoEnabled; });
  EXPECT_FALSE(roll().isSubscribedTo("u10"));
  roster->subscribeToStream("u10");
  EXPECT_TRUE(roll().isSubscribedTo("u10"));
  // An unknown user is ignored, so the count stays at the ten automatic streams plus u10.
  roster->subscribeToStream("nobody");
  EXPECT_EQ(roll().subscribedStreams.size(), 11);

  // Camera to screen without a gap keeps the subscription; both off drops it.
  participantEvent(R"(user_id: "u0" is_screen_sharing: true)",
                   [&] { return roll().participant("u0")->isScreenSharing; });
  EXPECT_TRUE(roll().isSubscribedTo("u0"));
  participantEvent(R"(user_id: "u0")", [&] { return !roll().isSubscribedTo("u0"); });
  // By hand off: a later change of another field does not subscribe again.
  roster->unsubscribeFromStream("u1");
  // u1's video was on before, so only the mute flag changes. Automatic subscription reacts to
  // video turning on, not to its being on.
  participantEvent(R"(user_id: "u1" is_video_enabled: true is_muted: true)",
                   [&] { return roll().participant("u1")->isMuted; });
  EXPECT_FALSE(roll().isSubscribedTo("u1"));
  // The snapshot has an entry for each of the eleven participants, including u0 and u1, which are
  // no longer subscribed.
  EXPECT_EQ(roll().layoutSnapshot().videoByUserId.size(), 11u);
}

TEST_F(VoiceSignalingTest, ChangesWithinTheDebounceGiveOnePush) {
  open("c1", {member("u1"), member("u2"), member("u3")});
  roster->subscribeToStream("u2");
  clock.advance(20);
  roster->subscribeToStream("u1");
  clock.advance(30);
  roster->subscribeToStream("u3");
  // The changes come at 0, 20 and 50 ms, so this reaches 129 ms. A delay counted from the first
  // change would have fired at 80; counted from the last one it is due at 130.
  clock.advance(79);
  EXPECT_EQ(state().callCount(kPush), 0);
  clock.advance(1);
  // The call is recorded before the service stores what it carried.
  ASSERT_TRUE(spinUntil([&] { return !pushedFor("c1").empty(); }));
  // The push keeps the order of subscribing, not the order of the roster.
  EXPECT_EQ(pushedFor("c1"), (std::vector<std::string>{"u2", "u1", "u3"}));
  ASSERT_TRUE(spinUntil([&] { return clock.pendingCount() == 0; }));
  EXPECT_EQ(state().callCount(kPush), 1);
}

TEST_F(VoiceSignalingTest, FailingPushIsRetriedFiveTimesThenDropped) {
  fake::Scripted failure;
  failure.code = grpc::StatusCode::INVALID_ARGUMENT;
  // Scripted for far more calls than the test makes, so the push after the retries fails as well.
  state().script(kPush, failure, 100);
  open("c1", {member("u1")});
  roster->subscribeToStream("u1");
  clock.advance(80);
  ASSERT_TRUE(spinUntil([&] { return state().callCount(kPush) == 1; }));
  for (int delay : {250, 500, 1000, 2000, 4000}) {
    // The retry is scheduled only once the failure has come back over the network. Advancing the
    // clock before that would use up the time without firing anything.
    ASSERT_TRUE(spinUntil([&] { return clock.nextDelay() == delay; })) << delay;
    const int before = state().callCount(kPush);
    clock.advance(delay);
    ASSERT_TRUE(spinUntil([&] { return state().callCount(kPush) == before + 1; })) << delay;
  }
  // The retry delays add up to 7750 ms, after the 80 ms debounce.
  EXPECT_EQ(clock.nowMs(), 80 + 7750);
  // The sixth failure schedules nothing more.
  ASSERT_TRUE(spinUntil([&] { return clock.pendingCount() == 0; }));
  clock.advance(60'000);
  EXPECT_EQ(state().callCount(kPush), 6);
  // The next change starts afresh.
  roster->unsubscribeFromStream("u1");
  clock.advance(80);
  ASSERT_TRUE(spinUntil([&] { return state().callCount(kPush) == 7; }));
}

TEST_F(VoiceSignalingTest, KeyframesOncePerIntervalAndAgainAfterAFailure) {
  open("c1", {member("u2")});
  // Asks 26 times over 2.5 seconds. With an interval of 1200 ms, the requests at 0, 1200 and 2400
  // pass, which makes three.
  for (int t = 0; t <= 2500; t += 100) {
    roster->requestKeyframe("u2");
    clock.advance(100);
  }
  ASSERT_TRUE(spinUntil([&] { return state().callCount(kKeyframe) == 3; }));

  fake::Scripted failure;
  failure.code = grpc::StatusCode::UNAVAILABLE;
  state().script(kKeyframe, failure, 1);
  clock.advance(1200);
  roster->requestKeyframe("u2");
  ASSERT_TRUE(spinUntil([&] { return state().callCount(kKeyframe) == 4; }));
  // Still at the same time: only the forgotten failure lets this one through.
  ASSERT_TRUE(spinUntil([&] {
    roster->requestKeyframe("u2");
    return state().callCount(kKeyframe) == 5;
  }));
  roster->requestKeyframe("u2");
  // One millisecond short of the interval since the fifth call, so the next request is still held
  // back.
  clock.advance(1199);
  roster->requestKeyframe("u2");
  ASSERT_TRUE(spinUntil([&] { return clock.pendingCount() == 0; }));
  EXPECT_EQ(state().callCount(kKeyframe), 5);
  auto& store = state().extension<fake::FakeVoiceStore>();
  // Four answered (the failed one stored nothing); the store may lag the record.
  ASSERT_TRUE(spinUntil([&] {
    std::lock_guard lock(store.mutex);
    return store.keyframeRequests.size() == 4;
  }));
  std::lock_guard lock(store.mutex);
  EXPECT_EQ(store.keyframeRequests.back().target_user_id(), "u2");
  EXPECT_EQ(store.keyframeRequests.back().channel_id(), "c1");
}

TEST_F(VoiceSignalingTest, ReconnectKeepsTheRosterAndDropsTheSilent) {
  open("c1", {member("u1"), member("u2", true)});
  roster->subscribeToStream("u2");
  clock.advance(80);
  // The push has to be out first, so that the one pending timer below is the reconnect and not the
  // debounce.
  ASSERT_TRUE(spinUntil([&] { return state().callCount(kPush) == 1; }));
  state().stream(kEvents).finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone"));
  ASSERT_TRUE(spinUntil([&] { return clock.pendingCount() == 1; }));
  EXPECT_EQ(roll().participants.size(), 2u);
  const auto backoff = clock.nextDelay();
  // One second, plus a random share of up to a quarter.
  EXPECT_GE(backoff, 1000);
  EXPECT_LE(backoff, 1250);
  clock.advance(backoff);
  ASSERT_TRUE(spinUntil([&] { return state().stream(kEvents).openCount() == 1; }));
  EXPECT_EQ(roll().participants.size(), 2u);

  participantEvent(R"(user_id: "u1" is_muted: true)",
                   [&] { return roll().participant("u1")->isMuted; });
  // The clock has stood still since the stream reopened, so the silent participant has exactly
  // 3000 ms from then. u1 sent an event and stays; u2 sent none and goes, along with its
  // subscription.
  clock.advance(2999);
  EXPECT_EQ(roll().participants.size(), 2u);
  clock.advance(1);
  ASSERT_EQ(roll().participants.size(), 1u);
  EXPECT_EQ(roll().participants[0].userId, "u1");
  EXPECT_FALSE(roll().isSubscribedTo("u2"));
}

TEST_F(VoiceSignalingTest, UnsubscribeForgetsEverything) {
  open("c1", {member("u1")});
  roster->subscribeToStream("u1");
  roster->unsubscribe();
  EXPECT_EQ(roll(), VoiceSignalingState{});
  EXPECT_FALSE(roster->channelId().has_value());
  // Well past the 80 ms debounce, so a push left over from the subscription above would have fired
  // by now.
  clock.advance(1000);
  ASSERT_TRUE(spinUntil([&] { return state().stream(kEvents).openCount() == 0; }));
  EXPECT_EQ(state().callCount(kPush), 0);
  roster->requestKeyframe("u1");
  EXPECT_EQ(state().callCount(kKeyframe), 0);
}

}  // namespace
}  // namespace marlune::voice
