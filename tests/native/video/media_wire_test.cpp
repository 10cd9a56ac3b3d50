// Frames split into fragments and put together again, whatever the order.
#include "media_wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace marlune::video::wire {
namespace {

// Checks how encoded frames are cut into datagram-sized fragments and rebuilt. fragmentFrame puts
// a header before each piece, parseFragment validates and reads it back, and FrameAssembler
// collects the pieces of one frame at a time, giving up an unfinished frame when a newer one
// begins. The input comes from a byte pattern that depends on seed and position, so pieces joined
// in the wrong order do not compare equal.
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

TEST(Fragments, SplitEvenlyWithinTheLimitAndCarryTheHeader) {
  struct Case {
    std::size_t frame, limit, wantCount;
  };
  // The header takes 16 bytes, which leaves 1,184 of 1,200 for the body: 1,184 bytes fit into one
  // fragment, 1,185 need two, and 10,000 need nine.
  for (const Case c : {Case{100, 1200, 1}, Case{1184, 1200, 1}, Case{1185, 1200, 2},
                       Case{10'000, 1200, 9}, Case{5, 40, 1}}) {
    SCOPED_TRACE(std::to_string(c.frame) + " in " + std::to_string(c.limit));
    const auto frame = bytes(c.frame, 3);
    const auto fragments = fragmentFrame(frame, true, Codec::H265, 77, 9000, c.limit);
    ASSERT_EQ(fragments.size(), c.wantCount);
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
      EXPECT_LE(fragments[i].size(), c.limit);
      std::span<const std::uint8_t> body;
      const auto h = parseFragment(fragments[i], &body);
      ASSERT_TRUE(h);
      EXPECT_TRUE(h->keyframe);
      EXPECT_EQ(h->codec, Codec::H265);
      EXPECT_EQ(h->frameNumber, 77u);
      EXPECT_EQ(h->timestamp, 9000u);
      EXPECT_EQ(h->index, i);
      EXPECT_EQ(h->count, c.wantCount);
      joined.insert(joined.end(), body.begin(), body.end());
    }
    EXPECT_EQ(joined, frame);
  }
  EXPECT_TRUE(fragmentFrame({}, true, Codec::H264, 0, 0, 1200).empty());
  // A limit of 20 would leave 4 bytes beside the header; such a small limit gives no fragments at
  // all.
  EXPECT_TRUE(fragmentFrame(bytes(100, 0), true, Codec::H264, 0, 0, 20).empty());
  // With 84 body bytes each, 500,000 bytes would need 5,953 fragments. A frame needing that many
  // is refused whole instead of being cut short.
  EXPECT_TRUE(fragmentFrame(bytes(5000 * 100, 0), true, Codec::H264, 0, 0, 100).empty());
}

TEST(Fragments, MalformedOnesAreRefused) {
  // 50 bytes fit into one fragment, so the good header has index 0 and count 1, and each case
  // below spoils one byte of a fresh copy.
  auto good = fragmentFrame(bytes(50, 1), false, Codec::H264, 1, 2, 1200).front();
  ASSERT_TRUE(parseFragment(good));
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  };
  // Index and count are stored high byte first, so bytes 13 and 15 are their low bytes. Index 1
  // with count 1 is already out of range.
  for (const Case c : {Case{"version", 0, 2}, Case{"unknown flag", 1, 2}, Case{"codec 0", 2, 0},
                       Case{"codec 4", 2, 4}, Case{"reserved", 3, 1},
                       Case{"index past count", 13, 1}, Case{"count 0", 15, 0}}) {
    SCOPED_TRACE(c.name);
    auto bad = good;
    bad[c.at] = c.value;
    EXPECT_FALSE(parseFragment(bad));
  }
  // Sixteen bytes are a header without any body, which is refused too.
  EXPECT_FALSE(parseFragment(std::vector<std::uint8_t>(good.begin(), good.begin() + 16)));
}

TEST(Assembler, RebuildsFramesFromFragmentsInAnyOrder) {
  const auto frame = bytes(5000, 9);
  // 684 body bytes per fragment make eight fragments out of 5,000 bytes.
  auto fragments = fragmentFrame(frame, true, Codec::Av1, 5, 0, 700);
  ASSERT_GT(fragments.size(), 3u);
  std::reverse(fragments.begin(), fragments.end());
  std::swap(fragments[1], fragments[2]);
  FrameAssembler a;
  for (std::size_t i = 0; i + 1 < fragments.size(); ++i) EXPECT_FALSE(a.add(fragments[i]));
  EXPECT_FALSE(a.add(fragments[0]));  // a repeat changes nothing
  const auto out = a.add(fragments.back());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->data, frame);
  EXPECT_TRUE(out->header.keyframe);
  EXPECT_EQ(out->header.codec, Codec::Av1);
  EXPECT_EQ(out->header.frameNumber, 5u);
  // Late repeats of a finished frame are dropped.
  EXPECT_FALSE(a.add(fragments[0]));
  // Only the repeat after completion counts as late; the one added while the frame was still being
  // built does not.
  EXPECT_EQ(a.late(), 1u);
}

TEST(Assembler, ALaterFrameDropsAnUnfinishedOneAndEarlierFramesAreLate) {
  // 3,000 bytes at 1,184 per fragment make three fragments, so one alone leaves the frame
  // unfinished.
  const auto f1 = fragmentFrame(bytes(3000, 1), true, Codec::H264, 1, 0, 1200);
  const auto f2 = fragmentFrame(bytes(3000, 2), false, Codec::H264, 2, 0, 1200);
  const auto f3 = fragmentFrame(bytes(100, 3), false, Codec::H264, 3, 0, 1200);
  FrameAssembler a;
  EXPECT_FALSE(a.add(f1[0]));
  EXPECT_FALSE(a.add(f2[0]));  // frame 1 given up
  EXPECT_EQ(a.incomplete(), 1u);
  EXPECT_FALSE(a.add(f1[1]));  // late
  EXPECT_EQ(a.late(), 1u);
  EXPECT_FALSE(a.add(f2[1]));
  const auto two = a.add(f2[2]);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->header.frameNumber, 2u);
  const auto three = a.add(f3[0]);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->header.frameNumber, 3u);
  // Still 1, because frame 2 was complete before frame 3 arrived.
  EXPECT_EQ(a.incomplete(), 1u);
  std::vector<std::uint8_t> junk(40, 0xEE);
  EXPECT_FALSE(a.add(junk));
  EXPECT_EQ(a.malformed(), 1u);
  // Frame numbers wrap.
  EXPECT_TRUE(newer(0, 0xFFFFFFFF));
  EXPECT_FALSE(newer(0xFFFFFFFF, 0));
}

}  // namespace
}  // namespace marlune::video::wire
