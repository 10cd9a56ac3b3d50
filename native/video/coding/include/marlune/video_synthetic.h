// The synthetic picture source: eight colour bars that move a little with every
// frame over a strip that carries the frame counter in binary. Used by tests,
// benchmarks and the engine's synthetic camera.
#pragma once

#include "marlune/video_coding.h"

#include <array>
#include <cstdint>
#include <optional>

namespace marlune::video {

// The bars from left to right before any movement: white, yellow, cyan, green,
// magenta, red, blue, black.
inline constexpr std::array<std::array<std::uint8_t, 3>, 8> kBarColours{{{235, 235, 235},
                                                                         {235, 235, 16},
                                                                         {16, 235, 235},
                                                                         {16, 235, 16},
                                                                         {235, 16, 235},
                                                                         {235, 16, 16},
                                                                         {16, 16, 235},
                                                                         {16, 16, 16}}};

class SyntheticSource {
 public:
  // width and height at least 64 x 32.
  SyntheticSource(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  std::uint32_t nextCounter() const { return counter_; }
  // The next picture; the counter then goes up by one.
  Picture next();
  // Draws the picture with a given counter into out (reusing its buffer).
  void draw(std::uint32_t counter, Picture& out) const;

 private:
  int width_;
  int height_;
  std::uint32_t counter_ = 0;
};

// The counter of a synthetic picture (also after lossy coding), or none when
// the strip does not read back consistently.
std::optional<std::uint32_t> readFrameCounter(const Picture& picture);

// The bar colour drawn at column x of a picture with the given counter.
std::array<std::uint8_t, 3> barColourAt(int width, std::uint32_t counter, int x);

// Height of the counter strip at the bottom of a synthetic picture.
int counterStripHeight(int height);

}  // namespace marlune::video
