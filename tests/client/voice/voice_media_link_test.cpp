// The fake API server with the voice-server double behind it: what the
// signaling service is asked reaches the media plane, and the speakers the
// double hears reach the channel's voice-event streams.
#include "core/services/api/grpc_client.h"
#include "fake_api_server.h"
#include "fake_voice_link.h"
#include "net_test_support.h"

#include "marlune/transport/connection.h"
#include "marlune/transport/frame_protector.h"
#include "marlune/voice.pb.h"

#include <gtest/gtest.h>

#include <mutex>

namespace marlune::voice {
namespace {

using namespace std::chrono_literals;
using testing::spinUntil;
using transport::MediaKind;

// The double, the fake API server and the tokens minted in join() must share this key, or a join
// would be refused.
const std::vector<std::uint8_t> kKey(32, 0x3c);

class VoiceMediaLinkTest : public ::testing::Test {
 protected:
  // The double must be running before it is attached to the API server. The client then gets
  // tokens for u1, so the signaling calls in these tests are made in u1's name.
  void SetUp() override {
    sfu_double::Options o;
    o.tokenKey = kKey;
    sfu = std::make_unique<sfu_double::SfuDouble>(o);
    std::string error;
    ASSERT_TRUE(sfu->start(&error)) << error;
    server = std::make_unique<fake::FakeApiServer>();
    fake::attachVoiceServer(server->state(), *sfu, kKey);
    client = std::make_unique<api::GrpcClient>(testing::configFor(*server));
    auto [access, refresh] = server->state().issueTokens("u1");
    client->accessToken = QString::fromStdString(access);
    client->refreshToken = QString::fromStdString(refresh);
  }
  void TearDown() override {
    // Must come first: the control handlers use the mutex and the list, which are declared after
    // the connections and would otherwise be destroyed before them. Detaching below still needs
    // both the server and the double.
    connections.clear();
    sfu->stop();
    testing::await(client->dispose());
    client.reset();
    fake::detachVoiceServer(server->state(), *sfu);
    server.reset();
  }

  // A media connection of `user` to the double in channel c1.
  transport::Connection& join(const std::string& user, MediaKind kind) {
    transport::ConnectionOptions options;
    options.connectTimeout = 20s;
    options.handlers.onControl = [this](const transport::ControlMessage& m) {
      std::lock_guard lock(mutex);
      controls.push_back(m);
    };
    auto c = std::make_unique<transport::Connection>(std::move(options));
    transport::JoinRequest r;
    r.endpoint = sfu->endpoint();
    r.channelId = "c1";
    r.userId = user;
    r.voiceToken = sfu_double::mintVoiceToken(kKey, sfu->serverId(), "c1", user);
    r.certFingerprint = sfu->fingerprint();
    r.kind = kind;
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_TRUE(c->connect(r)) << user << ": " << c->lastError();
    // Held by pointer, so references returned earlier stay valid when the vector grows.
    connections.push_back(std::move(c));
    return *connections.back();
  }
  // Takes the lock itself; calling it with the mutex already held would deadlock.
  std::size_t controlCount() {
    std::lock_guard lock(mutex);
    return controls.size();
  }

  std::unique_ptr<sfu_double::SfuDouble> sfu;
  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<api::GrpcClient> client;
  std::vector<std::unique_ptr<transport::Connection>> connections;
  std::mutex mutex;
  std::vector<transport::ControlMessage> controls;
};

TEST_F(VoiceMediaLinkTest, SubscriptionsAndKeyframeRequestsReachTheMediaPlane) {
  join("u1", MediaKind::Video);
  join("u2", MediaKind::Video);
  // Both members must be known to the double before the signaling calls refer to them.
  ASSERT_TRUE(sfu->waitUntil([&] { return sfu->memberCount("c1") == 2; }));

  testing::await(client->updateStreamSubscriptions({QStringLiteral("u2")}, QStringLiteral("c1")));
  EXPECT_EQ(sfu->subscriptions("u1"), std::vector<std::string>{"u2"});

  // The request goes to u2's video connection, in u1's name.
  testing::await(client->requestKeyframe(QStringLiteral("c1"), QStringLiteral("u2")));
  ASSERT_TRUE(spinUntil([&] { return controlCount() == 1; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(controls[0].kind, transport::ControlMessage::Kind::KeyframeRequest);
    EXPECT_EQ(controls[0].userId, "u1");
  }
  // Nobody sends video as u3: nothing reaches a connection. The next request
  // for u2 is the only one to arrive after it.
  testing::await(client->requestKeyframe(QStringLiteral("c1"), QStringLiteral("u3")));
  testing::await(client->requestKeyframe(QStringLiteral("c1"), QStringLiteral("u2")));
  // Waits for at least two, so that a stray message for u3 shows up as a wrong count below and not
  // as a timeout.
  ASSERT_TRUE(spinUntil([&] { return controlCount() >= 2; }));
  EXPECT_EQ(controlCount(), 2u);
}

TEST_F(VoiceMediaLinkTest, QualityAndActiveSpeakersComeFromWhatTheDoubleHears) {
  std::mutex eventsMutex;
  std::vector<::marlune::ActiveSpeakersEvent> speakers;
  auto stream = client->streamVoiceEvents(
      QStringLiteral("c1"),
      [&](const ::marlune::VoiceSignalingEvent& e) {
        std::lock_guard lock(eventsMutex);
        // Other kinds of voice event may arrive on the same stream and must not shift the indexes
        // checked below.
        if (e.has_active_speakers()) speakers.push_back(e.active_speakers());
      },
      [](const auto&) {});
  const std::string events = "/marlune.VoiceSignalingService/StreamVoiceEvents";
  // The stream has to be open before u2 speaks, or the first event could be missed.
  ASSERT_TRUE(spinUntil([&] { return server->state().stream(events).openCount() == 1; }));

  auto& u2 = join("u2", MediaKind::Audio);
  transport::FrameProtector keys(MediaKind::Audio, transport::senderIdForUser("u2"));
  keys.setStageMode(true);
  std::vector<std::uint8_t> frame;
  // Quiet, then speaking at -12 dBov, then quiet again: two flips.
  for (auto [level, speaking] : {std::pair{90, false}, {12, true}, {12, true}, {80, false}}) {
    ASSERT_TRUE(keys.seal(std::vector<std::uint8_t>(20, 1), static_cast<std::uint8_t>(level),
                          speaking, frame));
    ASSERT_TRUE(u2.sendDatagram(frame));
  }
  ASSERT_TRUE(spinUntil([&] {
    std::lock_guard lock(eventsMutex);
    return speakers.size() >= 2;
  }));
  {
    std::lock_guard lock(eventsMutex);
    ASSERT_EQ(speakers[0].speakers_size(), 1);
    EXPECT_EQ(speakers[0].channel_id(), "c1");
    EXPECT_EQ(speakers[0].speakers(0).user_id(), "u2");
    EXPECT_TRUE(speakers[0].speakers(0).is_speaking());
    EXPECT_EQ(speakers[0].speakers(0).audio_level(), 12u);
    // The repeated speaking frame made no event of its own: the second event is already the end of
    // speech.
    EXPECT_FALSE(speakers[1].speakers(0).is_speaking());
  }

  const auto quality = testing::await(client->getConnectionQuality(QStringLiteral("c1")));
  // Only u2 has a media connection; u1 just signals and so has no entry.
  ASSERT_EQ(quality.stats_size(), 1);
  EXPECT_EQ(quality.stats(0).user_id(), "u2");
  // The second event stems from the fourth frame, so all four have been counted by now.
  EXPECT_EQ(quality.stats(0).packets_received(), 4u);
  // The peak is the smallest number of 90, 12, 12 and 80, because a lower value means louder.
  EXPECT_EQ(quality.stats(0).peak_audio_level_dbov(), 12u);
  // Closed while the mutex and the vector its callback refers to still exist, and before TearDown
  // disposes the client.
  stream.reset();
}

}  // namespace
}  // namespace marlune::voice
