// The media path between members of an in-process stand-in for the voice
// server: frames, keyframes, keys, stage mode, drops and the newest picture.
#include "marlune/video_media.h"
#include "marlune/video_synthetic.h"
#include "media_loopback.h"
#include "picture_checks.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace marlune::video {
namespace {

using testing::Loopback;
using testing::matchesSynthetic;

// Runs whole media paths in one process: Member objects join a shared Loopback, which carries a
// sender's datagrams and keyframe requests to the members subscribed to it. A member draws a
// numbered synthetic picture and sends it, and the receiver drains its decoder and takes the
// newest picture by the sender's name. The number drawn into the picture shows which one came
// through, while the stats of both paths show why others did not. A receiver can address a
// keyframe request only once it has asked for that sender by name, so several tests call take()
// before anything can arrive.
constexpr std::uint64_t kFrameMicros = 33'334;  // 30 fps
constexpr int kW = 320;
constexpr int kH = 180;

// A window that negotiates any preset down to 320 x 180 at 30 fps.
constexpr NetworkWindow kNarrow{1'500, 100'000};

// Keys are 32 bytes long; the key test below shows that one of 31 is refused.
const std::vector<std::uint8_t> kKey(32, 0x42);

// One participant with its own coder, path and source. The path is constructed from control, so
// control must stay declared before it.
struct Member {
  explicit Member(Loopback& loop, const std::string& user) : user(user), path(control) {
    // The directory does not exist, so the probe finds no render node and the tests use the
    // software coder whatever hardware the machine has.
    control.init({(std::filesystem::temp_directory_path() / "marlune-no-such-dri").string()});
    control.setQuality(0);
    link = loop.join(user, path);
    link->setWindow(kNarrow);
    path.setChannelKey(kKey);
  }
  // Sends the source's next picture at the next 30 fps instant.
  bool send() {
    // The counter and the clock advance even when the path refuses the picture, so a picture's
    // counter can run ahead of its frame number.
    Picture p;
    source.draw(counter, p);
    const bool ok = path.sendPicture(p, now);
    ++counter;
    now += kFrameMicros;
    return ok;
  }
  std::string user;
  CodingControl control;
  VideoMediaPath path;
  std::shared_ptr<Loopback::Link> link;
  SyntheticSource source{kW, kH};
  std::uint32_t counter = 0;
  std::uint64_t now = 1'000'000;
};

// Drains first, so that an empty result means there is no picture rather than one still on its way
// through the decoder.
std::optional<ReceivedPicture> take(Member& receiver, const std::string& from) {
  receiver.path.drainDecoder();
  return receiver.path.takePicture(from);
}

TEST(MediaPath, ASubscribedReceiverGetsEveryFrameAtThePresetRateAnOtherNone) {
  Loopback loop;
  Member a(loop, "alice"), b(loop, "bob"), c(loop, "carol");
  loop.subscribe("bob", {"alice"});
  for (std::uint32_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(a.send());
    const auto got = take(b, "alice");
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->frameNumber, i);
    EXPECT_EQ(got->keyframe, i == 0);
    EXPECT_EQ(got->picture.rgba.size(), static_cast<std::size_t>(kW) * kH * 4);
    EXPECT_TRUE(matchesSynthetic(got->picture, i));
    // 90 kHz capture times, one 30 fps interval apart.
    EXPECT_EQ(got->timestamp, static_cast<std::uint32_t>((1'000'000 + i * kFrameMicros) * 9 / 100));
    // Taking a picture hands it over, so a second take before the next frame finds nothing.
    EXPECT_FALSE(take(b, "alice"));
  }
  EXPECT_FALSE(take(c, "alice"));
  EXPECT_EQ(c.path.stats().datagramsReceived, 0u);
  const auto sent = a.path.stats();
  EXPECT_EQ(sent.framesSent, 8u);
  EXPECT_EQ(sent.keyframesSent, 1u);
  const auto got = b.path.stats();
  EXPECT_EQ(got.framesReceived, 8u);
  EXPECT_EQ(got.picturesDecoded, 8u);
  // The counters are unsigned, so a sum of zero means that each of them is zero.
  EXPECT_EQ(got.framesAwaitingKeyframe + got.framesIncomplete + got.decodeErrors, 0u);
}

TEST(MediaPath, PicturesFasterThanTheNegotiatedRateAreSkipped) {
  Loopback loop;
  Member a(loop, "alice"), b(loop, "bob");
  loop.subscribe("bob", {"alice"});
  SyntheticSource source(kW, kH);
  int sent = 0;
  for (std::uint32_t i = 0; i < 12; ++i) {  // offered at 60 fps
    // next() runs for skipped pictures too, so a picture's counter equals its i.
    if (a.path.sendPicture(source.next(), 1'000'000 + i * 16'667)) ++sent;
  }
  // Pictures 0, 2, 4, 6, 8 and 10 pass: two steps of 16,667 µs make one 30 fps interval of 33,334
  // µs. The odd ones come half an interval too early.
  EXPECT_EQ(sent, 6);
  EXPECT_EQ(a.path.stats().picturesSkipped, 6u);
  const auto last = take(b, "alice");
  ASSERT_TRUE(last);
  EXPECT_EQ(readFrameCounter(last->picture), 10u);
}

TEST(MediaPath, KeyframesOnARelayedRequestAndWhenAReceiverJoinsMidStream) {
  Loopback loop;
  Member a(loop, "alice"), b(loop, "bob");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(a.send());  // nobody subscribed yet
  // Asking by name before subscribing lets bob address his request as soon as the first frame
  // reaches him.
  EXPECT_FALSE(take(b, "alice"));                     // the tile waits for alice
  loop.subscribe("bob", {"alice"});
  // Bob's first frame from alice is no keyframe: bob asks, alice's next one is.
  ASSERT_TRUE(a.send());
  EXPECT_FALSE(take(b, "alice"));
  EXPECT_EQ(b.path.stats().framesAwaitingKeyframe, 1u);
  ASSERT_EQ(b.link->controlsSent().size(), 1u);
  EXPECT_EQ(b.link->controlsSent()[0].userId, "alice");
  EXPECT_EQ(a.path.stats().keyframeRequestsReceived, 1u);
  ASSERT_TRUE(a.send());
  auto got = take(b, "alice");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->keyframe);
  EXPECT_TRUE(matchesSynthetic(got->picture, 5));

  // A request the server relays: the very next frame is a keyframe.
  ASSERT_TRUE(a.send());
  EXPECT_FALSE(take(b, "alice")->keyframe);
  // Carol is no member of this loopback; alice still answers with a keyframe, and bob receives it.
  loop.relayKeyframeRequest("carol", "alice");
  ASSERT_TRUE(a.send());
  got = take(b, "alice");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->keyframe);
  // The keyframes so far are frame 0, frame 5 for bob's request and frame 7 for the relayed one.
  EXPECT_EQ(a.path.stats().keyframesSent, 3u);
  // The engine's own request (a receiver added) does the same.
  a.path.requestKeyframe();
  ASSERT_TRUE(a.send());
  EXPECT_TRUE(take(b, "alice")->keyframe);
}

TEST(MediaPath, ARequestWaitsUntilTheSendersUserIdIsKnown) {
  Loopback loop;
  Member a(loop, "alice"), b(loop, "bob");
  ASSERT_TRUE(a.send());
  loop.subscribe("bob", {"alice"});
  ASSERT_TRUE(a.send());
  b.path.drainDecoder();
  EXPECT_TRUE(b.link->controlsSent().empty());  // bob does not yet know who sent it
  // There is no picture to return, but this call names the sender, and the request held back until
  // now goes out.
  EXPECT_FALSE(b.path.takePicture("alice"));
  EXPECT_EQ(b.link->controlsSent().size(), 1u);
  ASSERT_TRUE(a.send());
  EXPECT_TRUE(take(b, "alice")->keyframe);
}

TEST(MediaPath, ALostDatagramDropsItsFrameAndTheNextKeyframeRecovers) {
  Loopback loop;
  Member a(loop, "alice"), b(loop, "bob");
  loop.subscribe("bob", {"alice"});
  EXPECT_FALSE(take(b, "alice"));
  ASSERT_TRUE(a.send());
  ASSERT_TRUE(take(b, "alice"));
  // Lose the next frame's datagrams.
  const std::size_t lostFrom = a.path.stats().datagramsSent;
  // Only the datagram numbered lostFrom is refused, the next one when counting from 0. The small
  // frame is expected to fit into it, so nothing of it arrives.
  loop.setFilter([&](const std::string&, std::size_t n) { return n != lostFrom; });
  ASSERT_TRUE(a.send());  // lost whole
  EXPECT_FALSE(take(b, "alice"));
  ASSERT_TRUE(a.send());  // arrives, but its reference is missing
  EXPECT_FALSE(take(b, "alice"));
  // Only frame 2 is counted here. Bob saw nothing of frame 1, and learns of the gap from the frame
  // after it.
  EXPECT_EQ(b.path.stats().framesAwaitingKeyframe, 1u);
  ASSERT_TRUE(a.send());
  const auto got = take(b, "alice");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->keyframe);
  EXPECT_TRUE(matchesSynthetic(got->picture, 3));
}

TEST(MediaPath, OnlyTheNewestPictureIsKeptPerSenderAndEachSenderHasItsDecoder) {
  Loopback loop;
  Member a(loop, "alice"), b(loop, "bob"), c(loop, "carol");
  // Starting far from alice's counters makes a mix-up between the two decoders visible in the
  // picture itself.
  c.counter = 1000;
  loop.subscribe("bob", {"alice", "carol"});
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(a.send());
    ASSERT_TRUE(c.send());
  }
  b.path.drainDecoder();
  const auto fromA = b.path.takePicture("alice");
  const auto fromC = b.path.takePicture("carol");
  ASSERT_TRUE(fromA && fromC);
  EXPECT_TRUE(matchesSynthetic(fromA->picture, 2));
  EXPECT_TRUE(matchesSynthetic(fromC->picture, 1002));
  // Each sender delivered three pictures before the first take, so two of each were replaced: 2 +
  // 2 = 4.
  EXPECT_EQ(b.path.stats().picturesReplaced, 4u);
  EXPECT_FALSE(b.path.takePicture("alice"));

  // A cleared decoder starts again at the next keyframe.
  b.path.clearDecoder("alice");
  ASSERT_TRUE(a.send());
  EXPECT_FALSE(take(b, "alice"));
  ASSERT_TRUE(a.send());
  EXPECT_TRUE(take(b, "alice")->keyframe);
  ASSERT_TRUE(c.send());
  EXPECT_FALSE(take(b, "carol")->keyframe);  // carol's decoder untouched
}

TEST(MediaPath, TheMediaKeyAndStageModeDecideWhatPasses) {
  struct Case {
    const char* name;
    std::optional<std::uint8_t> senderKey, receiverKey;  // key byte, or none
    bool senderStage, receiverStage;
    bool sent, arrives;
  };
  // With another key the frame is sent but cannot be decrypted. With stage mode only at the sender
  // it travels in the clear, and a receiver outside stage mode refuses it.
  const Case cases[] = {
      {"same key", 1, 1, false, false, true, true},
      {"other key", 1, 2, false, false, true, false},
      {"sender without key", std::nullopt, 1, false, false, false, false},
      {"stage, no keys", std::nullopt, std::nullopt, true, true, true, true},
      {"stage only at the sender", std::nullopt, 1, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loopback loop;
    Member a(loop, "alice"), b(loop, "bob");
    loop.subscribe("bob", {"alice"});
    auto keyOf = [](std::optional<std::uint8_t> k) {
      return k ? std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(32, *k))
               : std::nullopt;
    };
    // The spans passed below point into these vectors, so they must be named variables that
    // outlive the calls.
    const auto ka = keyOf(c.senderKey), kb = keyOf(c.receiverKey);
    // Member has already set kKey on both paths, so a case without a key must clear it with
    // nullopt.
    a.path.setChannelKey(ka ? std::optional<std::span<const std::uint8_t>>(*ka) : std::nullopt);
    b.path.setChannelKey(kb ? std::optional<std::span<const std::uint8_t>>(*kb) : std::nullopt);
    a.path.setStageMode(c.senderStage);
    b.path.setStageMode(c.receiverStage);
    EXPECT_EQ(a.send(), c.sent);
    EXPECT_EQ(take(b, "alice").has_value(), c.arrives);
    const auto sa = a.path.stats();
    const auto sb = b.path.stats();
    if (!c.sent) {
      EXPECT_GT(sa.droppedNoKey, 0u);
    }
    if (c.sent && !c.arrives) {
      // The sum leaves open which check refused the frame, since that differs from case to case.
      EXPECT_GT(sb.decryptFailures + sb.droppedClear + sb.droppedNoKey, 0u);
    }
  }
  Loopback loop;
  Member a(loop, "alice");
  EXPECT_FALSE(a.path.setChannelKey(std::vector<std::uint8_t>(31, 1)));
}

TEST(MediaPath, AShrinkingWindowLowersTheSizeAndTheReceiverFollows) {
  Loopback loop;
  Member a(loop, "alice"), b(loop, "bob");
  loop.subscribe("bob", {"alice"});
  ASSERT_TRUE(a.control.setQuality(0));
  a.link->setWindow(NetworkWindow{30'000, 100'000});  // 2.16 Mbit/s for video: the preset
  ASSERT_TRUE(a.send());
  auto got = take(b, "alice");
  ASSERT_TRUE(got);
  // The source draws 320 x 180, so this size shows that the sender scales pictures to what was
  // negotiated.
  EXPECT_EQ(got->picture.width, 1280);
  EXPECT_EQ(got->picture.height, 720);
  // 7,000 bytes per 100,000 µs is 560 kbit/s, and nine tenths of that is 504. The same sum turns
  // 30,000 bytes into 2.4 and then 2.16 Mbit/s.
  a.link->setWindow(NetworkWindow{7'000, 100'000});  // about 500 kbit/s
  ASSERT_TRUE(a.send());
  got = take(b, "alice");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->keyframe);  // a new encoder starts with one
  EXPECT_EQ(got->picture.width, 640);
  EXPECT_EQ(got->picture.height, 360);
  EXPECT_TRUE(matchesSynthetic(got->picture, 1));
  const auto config = a.control.configText();
  EXPECT_NE(config.find("\"negotiated_width\":640"), std::string::npos) << config;
}

TEST(MediaPath, NothingIsSentWithoutALinkAndADisconnectStartsOver) {
  CodingControl control;
  VideoMediaPath path(control);
  SyntheticSource source(kW, kH);
  EXPECT_FALSE(path.sendPicture(source.next(), 0));
  EXPECT_FALSE(path.isConnected());
  // A path that was never connected does not count as one that lost its connection.
  EXPECT_FALSE(path.isConnectionLost());
  EXPECT_FALSE(path.rebind());
  EXPECT_FALSE(path.setSubscriptions({"x"}));

  Loopback loop;
  Member a(loop, "alice"), b(loop, "bob");
  loop.subscribe("bob", {"alice"});
  ASSERT_TRUE(a.send());
  ASSERT_TRUE(a.send());
  a.path.disconnect();
  // This refused picture still uses up counter 2, so the next one sent carries counter 3 although
  // its frame number is 0.
  EXPECT_FALSE(a.send());
  a.link = loop.join("alice", a.path);  // a new stream: frame numbers start again
  // The window belongs to the link, so the new link needs it set again.
  a.link->setWindow(kNarrow);
  ASSERT_TRUE(a.send());
  const auto got = take(b, "alice");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->keyframe);
  EXPECT_EQ(got->frameNumber, 0u);
  EXPECT_TRUE(matchesSynthetic(got->picture, 3));
}

}  // namespace
}  // namespace marlune::video
