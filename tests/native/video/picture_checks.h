// Comparisons of decoded pictures with the synthetic ones they came from.
#pragma once

#include "marlune/video_synthetic.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace marlune::video::testing {

// Mean absolute difference per channel (alpha left out).
inline double meanDifference(const Picture& a, const Picture& b) {
  if (a.rgba.size() != b.rgba.size()) return 1e9;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i) {
    if (i % 4 == 3) continue;
    sum += static_cast<std::uint64_t>(std::abs(int(a.rgba[i]) - int(b.rgba[i])));
  }
  return static_cast<double>(sum) / (static_cast<double>(a.rgba.size()) * 3 / 4);
}

// The decoded picture matches the synthetic one with this counter: size, the
// counter read back, every bar's centre colour within `tolerance`, and the
// picture as a whole within `meanTolerance`.
inline ::testing::AssertionResult matchesSynthetic(const Picture& decoded, std::uint32_t counter,
                                                   int tolerance = 24, double meanTolerance = 6.0) {
  if (!decoded.wellFormed()) return ::testing::AssertionFailure() << "not well-formed";
  SyntheticSource source(decoded.width, decoded.height);
  Picture expected;
  source.draw(counter, expected);
  const auto read = readFrameCounter(decoded);
  if (read != counter) {
    return ::testing::AssertionFailure()
           << "counter " << (read ? std::to_string(*read) : "unreadable") << ", wanted " << counter;
  }
  const int y = (decoded.height - counterStripHeight(decoded.height)) / 2;
  for (int x = 0; x < decoded.width; x += 4) {
    // Only columns well inside a bar: the same colour 6 pixels either side.
    if (x < 6 || x + 6 >= decoded.width) continue;
    const auto c = barColourAt(decoded.width, counter, x);
    if (barColourAt(decoded.width, counter, x - 6) != c ||
        barColourAt(decoded.width, counter, x + 6) != c) {
      continue;
    }
    const std::uint8_t* px = &decoded.rgba[(static_cast<std::size_t>(y) * decoded.width + x) * 4];
    for (int ch = 0; ch < 3; ++ch) {
      if (std::abs(int(px[ch]) - int(c[ch])) > tolerance) {
        return ::testing::AssertionFailure() << "colour at x " << x << " channel " << ch << " is "
                                             << int(px[ch]) << ", wanted " << int(c[ch]);
      }
    }
  }
  const double mean = meanDifference(decoded, expected);
  if (mean > meanTolerance) return ::testing::AssertionFailure() << "mean difference " << mean;
  return ::testing::AssertionSuccess();
}

}  // namespace marlune::video::testing
