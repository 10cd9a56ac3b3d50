// The media path over the real transport, through the voice-server double.
#include "marlune/transport/connection.h"
#include "marlune/video_media.h"
#include "marlune/video_synthetic.h"
#include "picture_checks.h"
#include "sfu_double.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace marlune::video {
namespace {

using namespace std::chrono_literals;
using testing::matchesSynthetic;

using testing_support::Changes;

const std::vector<std::uint8_t> kTokenKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::vector<std::uint8_t> kMediaKey(32, 0x5c);
constexpr std::uint64_t kFrameMicros = 33'334;

class MediaOverDouble : public ::testing::Test {
 protected:
  struct Member {
    std::string user;
    CodingControl control;
    std::unique_ptr<VideoMediaPath> path;
    std::unique_ptr<SyntheticSource> source;
    std::uint32_t counter = 0;
    std::uint64_t now = 5'000'000;
    Changes arrived;  // told of each datagram and control message the path took

    bool send() {
      Picture p;
      source->draw(counter, p);
      const bool ok = path->sendPicture(p, now);
      ++counter;
      now += kFrameMicros;
      return ok;
    }
  };

  void SetUp() override {
    sfu_double::Options o;
    o.tokenKey = kTokenKey;
    sfu = std::make_unique<sfu_double::SfuDouble>(o);
    std::string error;
    ASSERT_TRUE(sfu->start(&error)) << error;
  }

  transport::JoinRequest request(const std::string& user) const {
    transport::JoinRequest r;
    r.endpoint = sfu->endpoint();
    r.channelId = "room";
    r.userId = user;
    r.voiceToken = sfu_double::mintVoiceToken(kTokenKey, sfu->serverId(), "room", user);
    r.certFingerprint = sfu->fingerprint();
    return r;
  }

  std::unique_ptr<Member> join(const std::string& user) {
    auto m = std::make_unique<Member>();
    m->user = user;
    m->control.init({(std::filesystem::temp_directory_path() / "marlune-no-such-dri").string()});
    EXPECT_TRUE(m->control.setQuality(0));
    m->path = std::make_unique<VideoMediaPath>(m->control);
    m->path->setChannelKey(kMediaKey);
    transport::ConnectionOptions o;
    o.connectTimeout = 20s;
    Member* member = m.get();
    o.handlers.onDatagram = [member](std::span<const std::uint8_t>) { member->arrived.notify(); };
    o.handlers.onControl = [member](const transport::ControlMessage&) { member->arrived.notify(); };
    EXPECT_TRUE(m->path->connect(request(user), o)) << user << ": " << m->path->lastError();
    // The window on loopback is what it is: the picture follows what was negotiated.
    const Negotiated n = m->control.negotiated();
    m->source = std::make_unique<SyntheticSource>(n.width, n.height);
    return m;
  }

  // Waits until the server has the receiver's subscriptions.
  bool subscribed(const std::string& user, const std::vector<std::string>& senders) {
    return sfu->waitUntil([&] { return sfu->subscriptions(user) == senders; });
  }

  // Waits until a picture of `sender` that `wanted` accepts is decoded at `m`
  // (checked again after each datagram m's path takes).
  template <class Wanted>
  static std::optional<ReceivedPicture> picture(Member& m, const std::string& sender,
                                                Wanted wanted) {
    std::optional<ReceivedPicture> got;
    m.arrived.waitUntil([&] {
      m.path->drainDecoder();
      if (auto p = m.path->takePicture(sender)) got = std::move(p);
      return got && wanted(*got);
    });
    return got;
  }

  std::unique_ptr<sfu_double::SfuDouble> sfu;
};

TEST_F(MediaOverDouble, ASubscribedReceiverGetsRisingFramesAtThePresetRateAnUnsubscribedNone) {
  auto a = join("alice");
  auto b = join("bob");
  auto c = join("carol");
  ASSERT_TRUE(a->path->isConnected());
  ASSERT_TRUE(b->path->setSubscriptions({"alice"}));
  // The subscription travels on the control stream; once the server has it,
  // alice's next frame reaches bob.
  ASSERT_TRUE(subscribed("bob", {"alice"}));
  ASSERT_TRUE(a->send());
  const auto first = picture(*b, "alice", [](const ReceivedPicture&) { return true; });
  ASSERT_TRUE(first);
  std::vector<ReceivedPicture> got{*first};
  constexpr int kFrames = 20;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(a->send());
    // Each frame is awaited, so none is replaced before bob takes it.
    const std::uint32_t wanted = static_cast<std::uint32_t>(a->path->stats().framesSent - 1);
    b->arrived.waitUntil(
        [&] {
          b->path->drainDecoder();
          if (auto p = b->path->takePicture("alice")) got.push_back(std::move(*p));
          return got.back().frameNumber == wanted;
        },
        5s);
  }
  EXPECT_EQ(readFrameCounter(got.back().picture), a->counter - 1);
  ASSERT_GE(got.size(), 2u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& p = got[i];
    ASSERT_TRUE(p.picture.wellFormed());
    const auto counter = readFrameCounter(p.picture);
    ASSERT_TRUE(counter);
    EXPECT_TRUE(matchesSynthetic(p.picture, *counter));
    if (i == 0) continue;
    const auto previous = *readFrameCounter(got[i - 1].picture);
    EXPECT_GT(*counter, previous);
    // Capture times at the preset's 30 fps (90 kHz units, within rounding).
    const auto gap = static_cast<std::int64_t>(p.timestamp - got[i - 1].timestamp);
    EXPECT_NEAR(static_cast<double>(gap), (*counter - previous) * 3000.0, 1.0);
  }
  EXPECT_GE(got.size(), kFrames / 2 + 1u);  // datagrams may be lost; the rate shows anyway
  const auto bs = b->path->stats();
  EXPECT_EQ(bs.decryptFailures, 0u);
  EXPECT_EQ(bs.decodeErrors, 0u);

  // Carol never subscribed: nothing reached her.
  c->path->drainDecoder();
  EXPECT_FALSE(c->path->takePicture("alice"));
  EXPECT_EQ(c->path->stats().datagramsReceived, 0u);
}

TEST_F(MediaOverDouble, ARelayedKeyframeRequestBringsAKeyframeWithinAFrameInterval) {
  auto a = join("alice");
  auto b = join("bob");
  ASSERT_TRUE(b->path->setSubscriptions({"alice"}));
  ASSERT_TRUE(subscribed("bob", {"alice"}));
  ASSERT_TRUE(a->send());
  ASSERT_TRUE(picture(*b, "alice", [](const ReceivedPicture&) { return true; }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a->send());
  const auto before = a->path->stats();
  // Dave's client asked the server for a keyframe from alice; the server relays it.
  transport::ConnectionOptions o;
  o.connectTimeout = 20s;
  transport::Connection dave(o);
  auto join = request("dave");
  join.kind = transport::MediaKind::Video;
  ASSERT_TRUE(dave.connect(join)) << dave.lastError();
  ASSERT_TRUE(dave.sendControl({transport::ControlMessage::Kind::KeyframeRequest, "alice", {}}));
  ASSERT_TRUE(a->arrived.waitUntil(
      [&] { return a->path->stats().keyframeRequestsReceived > before.keyframeRequestsReceived; }));
  ASSERT_TRUE(a->send());  // the next frame
  const auto after = a->path->stats();
  EXPECT_EQ(after.framesSent, before.framesSent + 1);
  EXPECT_EQ(after.keyframesSent, before.keyframesSent + 1);
  const auto got = picture(
      *b, "alice", [&](const ReceivedPicture& p) { return p.frameNumber == after.framesSent - 1; });
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->keyframe);
}

TEST_F(MediaOverDouble, RefusalsAndTheLivenessGroupComeFromTheConnection) {
  CodingControl control;
  VideoMediaPath path(control);
  sfu->refuseJoins("ERR:NOT_MEMBER", 1);
  transport::ConnectionOptions o;
  o.connectTimeout = 20s;
  EXPECT_FALSE(path.connect(request("erin"), o));
  EXPECT_EQ(path.lastError(), "ERR:NOT_MEMBER");
  EXPECT_FALSE(path.isConnected());
  ASSERT_TRUE(path.connect(request("erin"), o)) << path.lastError();
  EXPECT_TRUE(path.isConnected());
  EXPECT_TRUE(path.rebind());
  // The path tells no loss by itself: checked again on a back-off.
  EXPECT_TRUE(
      testing_support::pollUntil([&] { return !path.isConnectionLost() && path.isConnected(); }));
  const auto joins = sfu->joins();
  ASSERT_FALSE(joins.empty());
  EXPECT_EQ(joins.back().kind, transport::MediaKind::Video);
  path.disconnect();
  EXPECT_FALSE(path.isConnected());
  EXPECT_FALSE(path.isConnectionLost());
}

}  // namespace
}  // namespace marlune::video
