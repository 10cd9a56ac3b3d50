// Coded video frames in datagrams: the fragment layout inside a protected
// frame's payload, and the per-sender reassembly.
//
// Fragment header (big-endian), kFragmentHeaderBytes, then the fragment's bytes:
//   0      version (kFragmentVersion)
//   1      flags: bit 0 the frame is a keyframe
//   2      codec (native code: 1 H.264, 2 H.265, 3 AV1)
//   3      0
//   4-7    frame number: one more per frame the sender sends
//   8-11   capture time, 90 kHz units
//   12-13  fragment index
//   14-15  fragment count (1 or more)
#pragma once

#include "marlune/video_coding.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace marlune::video::wire {

inline constexpr std::size_t kFragmentHeaderBytes = 16;
inline constexpr std::uint8_t kFragmentVersion = 1;
inline constexpr std::size_t kMaxFragments = 4096;

struct FragmentHeader {
  bool keyframe = false;
  Codec codec = Codec::H264;
  std::uint32_t frameNumber = 0;
  std::uint32_t timestamp = 0;
  std::uint16_t index = 0;
  std::uint16_t count = 1;
};

// The fragments of one frame, each at most maxFragmentBytes long (header
// included); empty when that is too small or the frame needs too many.
std::vector<std::vector<std::uint8_t>> fragmentFrame(std::span<const std::uint8_t> frame,
                                                     bool keyframe, Codec codec,
                                                     std::uint32_t frameNumber,
                                                     std::uint32_t timestamp,
                                                     std::size_t maxFragmentBytes);

// Reads a fragment; none for a wrong version, unknown codec, or an index
// outside the count.
std::optional<FragmentHeader> parseFragment(std::span<const std::uint8_t> fragment,
                                            std::span<const std::uint8_t>* body = nullptr);

// a is after b in frame-number order (wrapping).
inline bool newer(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) > 0;
}

struct AssembledFrame {
  FragmentHeader header;  // index 0's
  std::vector<std::uint8_t> data;
};

// Rebuilds one sender's frames from fragments that may come out of order. Only
// the newest frame is kept open: a fragment of a later frame drops an
// unfinished one (counted), and fragments of frames before the open one are
// dropped as late.
class FrameAssembler {
 public:
  // The frame that this fragment completes, if any.
  std::optional<AssembledFrame> add(std::span<const std::uint8_t> fragment);
  void reset();

  std::uint64_t incomplete() const { return incomplete_; }
  std::uint64_t late() const { return late_; }
  std::uint64_t malformed() const { return malformed_; }

 private:
  bool open_ = false;
  bool any_ = false;               // a frame was opened since the reset
  std::uint32_t frameNumber_ = 0;  // of the open (or last) frame
  FragmentHeader first_{};
  std::vector<std::vector<std::uint8_t>> parts_;
  std::vector<bool> have_;
  std::size_t missing_ = 0;
  std::uint64_t incomplete_ = 0;
  std::uint64_t late_ = 0;
  std::uint64_t malformed_ = 0;
};

}  // namespace marlune::video::wire
