#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "marlune/transport/frame_protector.h"

namespace marlune::transport {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

Bytes filled(std::size_t n, std::uint8_t v) {
  return Bytes(n, v);
}

// A steady clock that moves only when the test says so.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  FrameProtectorOptions options(milliseconds grace = milliseconds(2000)) {
    FrameProtectorOptions o;
    o.oldKeyGrace = grace;
    o.clock = [this] { return now; };
    return o;
  }
};

struct Pair {
  FakeClock clock;
  SenderId alice = senderIdForUser("alice");
  SenderId bob = senderIdForUser("bob");
  std::unique_ptr<FrameProtector> sender =
      std::make_unique<FrameProtector>(MediaKind::Audio, alice, clock.options());
  std::unique_ptr<FrameProtector> receiver =
      std::make_unique<FrameProtector>(MediaKind::Audio, bob, clock.options());
};

Bytes seal(FrameProtector& p, const Bytes& payload, std::uint8_t level = 30) {
  Bytes out;
  EXPECT_TRUE(p.seal(payload, level, true, out));
  return out;
}

bool opens(FrameProtector& p, const Bytes& frame, Bytes* payload = nullptr) {
  Bytes plain;
  const bool ok = p.open(frame, plain);
  if (payload) *payload = plain;
  return ok;
}

TEST(FrameProtectorTest, SealedFrameOpensWithItsHeaderReadable) {
  Pair p;
  const Bytes key = filled(32, 7);
  ASSERT_TRUE(p.sender->setKey(key));
  ASSERT_TRUE(p.receiver->setKey(key));
  const Bytes payload = {1, 2, 3, 4, 5};
  const Bytes first = seal(*p.sender, payload, 200);
  const Bytes second = seal(*p.sender, payload, 12);
  ASSERT_EQ(first.size(), payload.size() + FrameProtector::overhead());

  // The header is readable without a key; the payload is not in clear.
  auto h = parseFrameHeader(first);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->sealed);
  EXPECT_FALSE(h->perSender);
  EXPECT_EQ(h->level, 127);  // clamped
  EXPECT_TRUE(h->voiceActivity);
  EXPECT_EQ(h->sender, p.alice);
  EXPECT_EQ(parseFrameHeader(second)->sequence, h->sequence + 1);
  EXPECT_EQ(parseFrameHeader(second)->level, 12);
  EXPECT_EQ(std::search(first.begin(), first.end(), payload.begin(), payload.end()), first.end());

  Bytes plain;
  FrameHeader opened;
  ASSERT_TRUE(p.receiver->open(second, plain, &opened));
  EXPECT_EQ(plain, payload);
  EXPECT_EQ(opened.sequence, h->sequence + 1);
  EXPECT_EQ(p.receiver->stats().opened, 1u);
  EXPECT_EQ(p.sender->stats().sealed, 2u);
}

TEST(FrameProtectorTest, EveryChangedByteIsRefused) {
  Pair p;
  const Bytes key = filled(32, 9);
  p.sender->setKey(key);
  p.receiver->setKey(key);
  const Bytes frame = seal(*p.sender, {10, 20, 30, 40, 50, 60});
  for (std::size_t i = 0; i < frame.size(); ++i) {
    for (std::uint8_t mask : {0x01, 0x80}) {
      Bytes changed = frame;
      changed[i] ^= mask;
      EXPECT_FALSE(opens(*p.receiver, changed)) << "byte " << i << " mask " << int(mask);
    }
  }
  Bytes truncated(frame.begin(), frame.end() - 1);
  EXPECT_FALSE(opens(*p.receiver, truncated));
  EXPECT_FALSE(opens(*p.receiver, Bytes(frame.begin(), frame.begin() + 10)));
  const auto s = p.receiver->stats();
  EXPECT_EQ(s.opened, 0u);
  EXPECT_GT(s.decryptFailures, 0u);
  EXPECT_GT(s.droppedMalformed, 0u);
  EXPECT_TRUE(opens(*p.receiver, frame));
}

TEST(FrameProtectorTest, OpensOnlyUnderTheSendersKeyAndKeyId) {
  Pair p;
  p.sender->setKey(filled(32, 1));
  const Bytes frame = seal(*p.sender, {1, 2, 3});

  struct Case {
    const char* name;
    Bytes receiverKey;
    bool opens;
  };
  const Case cases[] = {{"same key", filled(32, 1), true}, {"other key", filled(32, 2), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameProtector receiver(MediaKind::Audio, p.bob, p.clock.options());
    receiver.setKey(c.receiverKey);
    EXPECT_EQ(opens(receiver, frame), c.opens);
  }
  // The same key for the other kind of media derives other keys.
  FrameProtector video(MediaKind::Video, p.bob, p.clock.options());
  video.setKey(filled(32, 1));
  EXPECT_FALSE(opens(video, frame));

  // A frame claiming another sender or key id does not open (the header is
  // authenticated, and each sender's key is its own).
  p.receiver->setKey(filled(32, 1));
  Bytes otherSender = frame;
  otherSender[12] ^= 0xff;
  Bytes otherKeyId = frame;
  otherKeyId[2] ^= 0x01;
  EXPECT_FALSE(opens(*p.receiver, otherSender));
  EXPECT_FALSE(opens(*p.receiver, otherKeyId));
  EXPECT_TRUE(opens(*p.receiver, frame));
}

TEST(FrameProtectorTest, WithoutAKeyFramesAreDroppedAndCounted) {
  Pair p;
  Bytes out;
  EXPECT_FALSE(p.sender->seal(Bytes{1, 2}, 0, false, out));
  EXPECT_EQ(p.sender->stats().droppedNoKey, 1u);

  p.sender->setKey(filled(32, 3));
  const Bytes frame = seal(*p.sender, {1, 2});
  EXPECT_FALSE(opens(*p.receiver, frame));
  EXPECT_EQ(p.receiver->stats().droppedNoKey, 1u);

  // A dropped key leaves nothing to seal or open with, also the key before it.
  p.receiver->setKey(filled(32, 3));
  ASSERT_TRUE(opens(*p.receiver, frame));
  p.receiver->setKey(std::nullopt);
  EXPECT_FALSE(opens(*p.receiver, frame));
  p.sender->setKey(std::nullopt);
  EXPECT_FALSE(p.sender->seal(Bytes{1}, 0, false, out));
  EXPECT_EQ(p.sender->stats().droppedNoKey, 2u);

  EXPECT_FALSE(p.sender->setKey(filled(31, 1)));
  EXPECT_FALSE(p.sender->setKey(filled(33, 1)));
}

TEST(FrameProtectorTest, ClearFramesPassOnlyWhileStageModeIsSet) {
  struct Case {
    bool senderStage;
    bool receiverStage;
    bool receiverHasKey;
    bool opens;
  };
  const Case cases[] = {
      {true, true, false, true},   // a stage: clear both ways
      {true, false, true, false},  // clear frames refused outside stage mode
      {false, true, true, true},   // sealed frames still open with the key
      {false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.senderStage << c.receiverStage << c.receiverHasKey);
    Pair p;
    p.sender->setKey(filled(32, 5));
    if (c.receiverHasKey) p.receiver->setKey(filled(32, 5));
    p.sender->setStageMode(c.senderStage);
    p.receiver->setStageMode(c.receiverStage);
    const Bytes payload = {9, 8, 7};
    const Bytes frame = seal(*p.sender, payload);
    EXPECT_EQ(parseFrameHeader(frame)->sealed, !c.senderStage);
    if (c.senderStage) {
      EXPECT_EQ(frame.size(), kFrameHeaderBytes + payload.size());
    }
    Bytes plain;
    EXPECT_EQ(opens(*p.receiver, frame, &plain), c.opens);
    if (c.opens) {
      EXPECT_EQ(plain, payload);
    }
  }
  // Leaving stage mode without a key seals nothing.
  Pair p;
  p.sender->setStageMode(true);
  seal(*p.sender, {1});
  p.sender->setStageMode(false);
  Bytes out;
  EXPECT_FALSE(p.sender->seal(Bytes{1}, 0, false, out));
  EXPECT_EQ(p.sender->stats().sentClear, 1u);
}

TEST(FrameProtectorTest, OldKeyOpensWithinItsGraceAndNotAfter) {
  Pair p;
  const Bytes oldKey = filled(32, 1), newKey = filled(32, 2);
  p.sender->setKey(oldKey);
  p.receiver->setKey(oldKey);
  const Bytes oldFrame = seal(*p.sender, {1});
  p.receiver->setKey(newKey);
  p.sender->setKey(newKey);
  const Bytes newFrame = seal(*p.sender, {2});

  p.clock.now += milliseconds(2000);
  EXPECT_TRUE(opens(*p.receiver, oldFrame));
  EXPECT_TRUE(opens(*p.receiver, newFrame));
  p.clock.now += milliseconds(1);
  EXPECT_FALSE(opens(*p.receiver, oldFrame));
  EXPECT_TRUE(opens(*p.receiver, newFrame));

  // Installing the same key again starts no grace and loses nothing.
  p.receiver->setKey(newKey);
  p.clock.now += milliseconds(10000);
  EXPECT_TRUE(opens(*p.receiver, newFrame));

  // Only the one key before the current opens: two changes push the first out.
  Pair q;
  q.sender->setKey(filled(32, 1));
  q.receiver->setKey(filled(32, 1));
  const Bytes first = seal(*q.sender, {1});
  q.receiver->setKey(filled(32, 2));
  q.receiver->setKey(filled(32, 3));
  EXPECT_FALSE(opens(*q.receiver, first));
}

TEST(FrameProtectorTest, PerSenderKeysAgreeAtBothEndsAndDifferBetweenSenders) {
  Pair p;
  const Bytes seed = filled(32, 0x42);
  auto bobSender = std::make_unique<FrameProtector>(MediaKind::Audio, p.bob, p.clock.options());
  FrameProtector carol(MediaKind::Audio, senderIdForUser("carol"), p.clock.options());

  // Both senders seed their own ratchet with one and the same secret.
  ASSERT_TRUE(p.sender->seedSenderRatchet(p.alice, seed));
  ASSERT_TRUE(bobSender->seedSenderRatchet(p.bob, seed));
  p.sender->setPerSender(true);
  bobSender->setPerSender(true);
  const Bytes fromAlice = seal(*p.sender, {1, 1});
  const Bytes fromBob = seal(*bobSender, {2, 2});
  EXPECT_TRUE(parseFrameHeader(fromAlice)->perSender);

  // Carol holds only Alice's seed: Alice's frames open, Bob's do not.
  ASSERT_TRUE(carol.seedSenderRatchet(p.alice, seed));
  Bytes plain;
  EXPECT_TRUE(opens(carol, fromAlice, &plain));
  EXPECT_EQ(plain, (Bytes{1, 1}));
  EXPECT_FALSE(opens(carol, fromBob));
  ASSERT_TRUE(carol.seedSenderRatchet(p.bob, seed));
  EXPECT_TRUE(opens(carol, fromBob));

  // The epoch key alone does not open a per-sender frame, and a sender without
  // its own seed seals nothing while per-sender keying is on.
  FrameProtector dave(MediaKind::Audio, senderIdForUser("dave"), p.clock.options());
  dave.setKey(filled(32, 1));
  EXPECT_FALSE(opens(dave, fromAlice));
  dave.setPerSender(true);
  Bytes out;
  EXPECT_FALSE(dave.seal(Bytes{1}, 0, false, out));

  // A reseed: the previous seed opens within the grace only.
  const Bytes nextSeed = filled(32, 0x43);
  p.sender->seedSenderRatchet(p.alice, nextSeed);
  carol.seedSenderRatchet(p.alice, nextSeed);
  const Bytes afterReseed = seal(*p.sender, {3});
  EXPECT_TRUE(opens(carol, afterReseed));
  EXPECT_TRUE(opens(carol, fromAlice));
  p.clock.now += milliseconds(2001);
  EXPECT_FALSE(opens(carol, fromAlice));
  EXPECT_TRUE(opens(carol, afterReseed));

  EXPECT_FALSE(carol.seedSenderRatchet(Bytes(15, 0), seed));
  EXPECT_FALSE(carol.seedSenderRatchet(Bytes(16, 0), Bytes(31, 0)));
}

// After an epoch key change, the ratchets seeded again keep opening; one that
// is not (a member who left) opens only within the change's grace.
TEST(FrameProtectorTest, RatchetsNotSeededAgainAfterAKeyChangeGoAfterTheGrace) {
  Pair p;
  FrameProtector carol(MediaKind::Audio, senderIdForUser("carol"), p.clock.options());
  p.receiver->setKey(filled(32, 1));
  p.receiver->seedSenderRatchet(p.alice, filled(32, 0x41));
  p.receiver->seedSenderRatchet(senderIdForUser("carol"), filled(32, 0x43));
  p.receiver->setPerSender(true);
  p.sender->seedSenderRatchet(p.alice, filled(32, 0x41));
  p.sender->setPerSender(true);
  carol.seedSenderRatchet(senderIdForUser("carol"), filled(32, 0x43));
  carol.setPerSender(true);
  ASSERT_TRUE(opens(*p.receiver, seal(carol, {3})));

  // The next epoch: Alice is seeded again with her next secret, Carol is not.
  p.receiver->setKey(filled(32, 2));
  p.receiver->seedSenderRatchet(p.alice, filled(32, 0x51));
  p.sender->seedSenderRatchet(p.alice, filled(32, 0x51));
  p.clock.now += milliseconds(2000);
  EXPECT_TRUE(opens(*p.receiver, seal(carol, {3})));
  p.clock.now += milliseconds(1);
  EXPECT_FALSE(opens(*p.receiver, seal(carol, {3})));
  EXPECT_TRUE(opens(*p.receiver, seal(*p.sender, {1})));

  // Seeding the same secret again under a new key keeps the ratchet.
  p.receiver->setKey(filled(32, 3));
  p.receiver->seedSenderRatchet(p.alice, filled(32, 0x51));
  p.clock.now += milliseconds(5000);
  EXPECT_TRUE(opens(*p.receiver, seal(*p.sender, {2})));
  // The same epoch key again is no change.
  p.receiver->setKey(filled(32, 3));
  p.clock.now += milliseconds(5000);
  EXPECT_TRUE(opens(*p.receiver, seal(*p.sender, {4})));
}

TEST(FrameProtectorTest, ResetDropsKeysSeedsAndModes) {
  Pair p;
  p.sender->setKey(filled(32, 1));
  p.receiver->setKey(filled(32, 1));
  p.receiver->setStageMode(true);
  const Bytes frame = seal(*p.sender, {1});
  p.receiver->reset();
  EXPECT_FALSE(opens(*p.receiver, frame));
  p.sender->setStageMode(true);
  EXPECT_FALSE(opens(*p.receiver, seal(*p.sender, {1})));
}

TEST(FrameProtectorThreadsTest, SealOpenAndKeyChangesFromSeveralThreads) {
  // Keys change under a sealing and an opening thread; every frame either opens
  // or is counted, and nothing is torn.
  FrameProtector sender(MediaKind::Audio, senderIdForUser("alice"));
  FrameProtector receiver(MediaKind::Audio, senderIdForUser("bob"));
  sender.setKey(filled(32, 1));
  receiver.setKey(filled(32, 1));
  constexpr int kFrames = 4000;
  std::atomic<int> sealedFrames = 0, openedFrames = 0, refused = 0;
  std::atomic<bool> done = false;
  std::vector<Bytes> queue(kFrames);
  std::atomic<int> produced = 0;
  std::thread seal([&] {
    for (int i = 0; i < kFrames; ++i) {
      Bytes out;
      if (sender.seal(Bytes(40, static_cast<std::uint8_t>(i)), 10, false, out)) ++sealedFrames;
      queue[i] = std::move(out);
      produced.store(i + 1, std::memory_order_release);
    }
  });
  std::thread open([&] {
    Bytes plain;
    for (int i = 0; i < kFrames; ++i) {
      while (produced.load(std::memory_order_acquire) <= i) std::this_thread::yield();
      if (queue[i].empty()) continue;
      if (receiver.open(queue[i], plain)) {
        ++openedFrames;
        EXPECT_EQ(plain, Bytes(40, static_cast<std::uint8_t>(i)));
      } else {
        ++refused;
      }
    }
    done = true;
  });
  std::thread keys([&] {
    for (std::uint8_t k = 2; !done; ++k) {
      sender.setKey(filled(32, k));
      receiver.setKey(filled(32, k));
      receiver.setStageMode(k % 2);
      sender.seedSenderRatchet(senderIdForUser("alice"), filled(32, k));
      std::this_thread::yield();
    }
  });
  seal.join();
  open.join();
  keys.join();
  const auto r = receiver.stats();
  EXPECT_EQ(openedFrames + refused, sealedFrames.load());
  EXPECT_EQ(r.opened, static_cast<std::uint64_t>(openedFrames.load()));
  EXPECT_EQ(r.droppedNoKey + r.decryptFailures + r.droppedMalformed + r.droppedClear,
            static_cast<std::uint64_t>(refused.load()));
  EXPECT_EQ(sender.stats().sealed, static_cast<std::uint64_t>(sealedFrames.load()));
}

}  // namespace
}  // namespace marlune::transport
