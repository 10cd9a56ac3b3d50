/*
 * Draws test pictures that carry their own frame number, and reads the number back from a picture.
 * SyntheticSource draws moving colour bars above a strip of 32 dark or bright cells, which hold
 * the low 24 bits of the counter and 8 check bits. readFrameCounter derives the strip height and
 * cell width in the same way as the drawing, so both sides must change together.
 */
#include "marlune/video_synthetic.h"

#include <algorithm>
#include <stdexcept>

namespace marlune::video {
namespace {

constexpr int kCells = 32;  // 24 counter bits, then 8 check bits
constexpr std::uint32_t kCounterMask = 0xFFFFFF;

// Mixes the three counter bytes into one check byte. Counter 0 gives 0x5A rather than 0, so a
// plain black strip is not read as counter 0.
std::uint32_t checkBits(std::uint32_t counter) {
  return ((counter ^ (counter >> 8) ^ (counter >> 16)) & 0xFF) ^ 0x5A;
}

std::uint32_t stripWord(std::uint32_t counter) {
  const std::uint32_t c = counter & kCounterMask;
  return (c << 8) | checkBits(c);
}

// The shift wraps at the picture width: at 1280 pixels the step is 20, so counter 64 is back at
// shift 0. The product is taken in 64 bits, which a large counter cannot overflow.
int barShift(int width, std::uint32_t counter) {
  const int step = std::max(2, width / 64);
  return static_cast<int>((static_cast<std::uint64_t>(counter) * step) % width);
}

}  // namespace

int counterStripHeight(int height) {
  return std::max(8, height / 8) & ~1;
}

std::array<std::uint8_t, 3> barColourAt(int width, std::uint32_t counter, int x) {
  const int pos = (x + barShift(width, counter)) % width;
  return kBarColours[static_cast<std::size_t>(pos) * 8 / width];
}

SyntheticSource::SyntheticSource(int width, int height) : width_(width), height_(height) {
  if (width < 64 || height < 32) {
    throw std::invalid_argument("synthetic pictures need at least 64 x 32 pixels");
  }
}

Picture SyntheticSource::next() {
  Picture p;
  draw(counter_, p);
  ++counter_;
  return p;
}

void SyntheticSource::draw(std::uint32_t counter, Picture& out) const {
  out.width = width_;
  out.height = height_;
  out.rgba.resize(static_cast<std::size_t>(width_) * height_ * 4);
  const int strip = counterStripHeight(height_);
  const int barRows = height_ - strip;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width_) * 4);
  for (int x = 0; x < width_; ++x) {
    const auto c = barColourAt(width_, counter, x);
    std::copy(c.begin(), c.end(), row.begin() + x * 4);
    row[x * 4 + 3] = 255;
  }
  for (int y = 0; y < barRows; ++y) {
    std::copy(row.begin(), row.end(),
              out.rgba.begin() + static_cast<std::ptrdiff_t>(y) * width_ * 4);
  }
  const std::uint32_t word = stripWord(counter);
  const int cell = width_ / kCells;
  for (int x = 0; x < width_; ++x) {
    // Columns left over by the division join the last cell: at width 100 a cell is 3 pixels wide,
    // and columns 96 to 99 belong to cell 31.
    const int bit = std::min(x / cell, kCells - 1);
    const bool on = (word >> (kCells - 1 - bit)) & 1u;
    const std::uint8_t v = on ? 235 : 16;
    row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = v;
    row[x * 4 + 3] = 255;
  }
  for (int y = barRows; y < height_; ++y) {
    std::copy(row.begin(), row.end(),
              out.rgba.begin() + static_cast<std::ptrdiff_t>(y) * width_ * 4);
  }
}

std::optional<std::uint32_t> readFrameCounter(const Picture& picture) {
  if (!picture.wellFormed() || picture.width < 64 || picture.height < 32) return std::nullopt;
  const int strip = counterStripHeight(picture.height);
  const int y = picture.height - strip / 2;
  const int cell = picture.width / kCells;
  std::uint32_t word = 0;
  for (int bit = 0; bit < kCells; ++bit) {
    // Sampling the middle of a cell keeps away from edges that lossy coding blurs; the threshold
    // of 128 lies between the drawn levels 16 and 235.
    const int x = bit * cell + cell / 2;
    const std::uint8_t* px = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4];
    const int luma = (px[0] + 2 * px[1] + px[2]) / 4;
    word = (word << 1) | (luma >= 128 ? 1u : 0u);
  }
  const std::uint32_t counter = word >> 8;
  if ((word & 0xFF) != checkBits(counter)) return std::nullopt;
  return counter;
}

}  // namespace marlune::video
