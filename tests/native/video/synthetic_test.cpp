// The synthetic source: bars that move, a counter that reads back.
#include "marlune/video_synthetic.h"

#include <gtest/gtest.h>

#include <set>

namespace marlune::video {
namespace {

TEST(Synthetic, TheCounterReadsBackAtEverySize) {
  for (auto [w, h] : {std::pair{64, 32}, {320, 180}, {1280, 720}, {1920, 1080}, {333, 101}}) {
    SyntheticSource source(w, h);
    // The values sit on both sides of byte borders, such as 255 and 256, and end at 0xFFFFFF, the
    // largest 24-bit number.
    for (std::uint32_t counter : {0u, 1u, 2u, 255u, 256u, 65'535u, 0xFFFFFFu}) {
      Picture p;
      source.draw(counter, p);
      ASSERT_TRUE(p.wellFormed());
      EXPECT_EQ(readFrameCounter(p), counter) << w << "x" << h;
    }
  }
}

TEST(Synthetic, NextCountsUpAndTheBarsMove) {
  SyntheticSource source(320, 180);
  const Picture a = source.next();
  const Picture b = source.next();
  EXPECT_EQ(readFrameCounter(a), 0u);
  EXPECT_EQ(readFrameCounter(b), 1u);
  // next() draws the current counter and then adds one, so two calls draw 0 and 1 and leave 2.
  EXPECT_EQ(source.nextCounter(), 2u);
  // The top row is the bars: the same colours, shifted.
  EXPECT_NE(std::vector(a.rgba.begin(), a.rgba.begin() + 320 * 4),
            std::vector(b.rgba.begin(), b.rgba.begin() + 320 * 4));
  for (int x = 0; x < 320; ++x) {
    // b was drawn with counter 1, so its top row has to match the bar colours for counter 1 at
    // each x.
    const auto c = barColourAt(320, 1, x);
    EXPECT_EQ(b.rgba[x * 4], c[0]);
    EXPECT_EQ(b.rgba[x * 4 + 1], c[1]);
    EXPECT_EQ(b.rgba[x * 4 + 2], c[2]);
    EXPECT_EQ(b.rgba[x * 4 + 3], 255);
  }
  // All eight colours show.
  std::set<std::array<std::uint8_t, 3>> seen;
  for (int x = 0; x < 320; ++x) seen.insert(barColourAt(320, 7, x));
  EXPECT_EQ(seen.size(), 8u);
}

TEST(Synthetic, ADamagedStripOrABadPictureReadsAsNothing) {
  SyntheticSource source(320, 180);
  Picture p;
  source.draw(1234, p);
  // Flip the first counter cell's centre column.
  const int y = 180 - counterStripHeight(180) / 2;
  for (int x = 0; x < 10; ++x) {
    auto* px = &p.rgba[(static_cast<std::size_t>(y) * 320 + x) * 4];
    // Red, green and blue all take 255 minus the old red, so 0 becomes 255 and 255 becomes 0;
    // alpha stays.
    px[0] = px[1] = px[2] = static_cast<std::uint8_t>(255 - px[0]);
  }
  EXPECT_FALSE(readFrameCounter(p));
  // This picture states a size but has no pixels, so the reader has to check before it indexes.
  EXPECT_FALSE(readFrameCounter(Picture{320, 180, {}}));
  EXPECT_FALSE(readFrameCounter(Picture{}));
  // One pixel narrower than the smallest size drawn above.
  EXPECT_THROW(SyntheticSource(63, 32), std::invalid_argument);
}

}  // namespace
}  // namespace marlune::video
