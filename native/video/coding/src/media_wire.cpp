/*
 * Splits a coded frame into datagram-sized fragments, each with its own header, and puts a
 * sender's fragments back together. The sending side is one stateless call. The receiving side
 * parses each datagram before touching the frame being rebuilt, so a rejected one changes nothing
 * but a counter. Reassembly holds one frame at a time and hands it out from the call that supplies
 * the last missing piece. Nothing here locks, so calls on one assembler must not overlap.
 */
#include "media_wire.h"

namespace marlune::video::wire {
namespace {

void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
std::uint32_t get32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

std::vector<std::vector<std::uint8_t>> fragmentFrame(std::span<const std::uint8_t> frame,
                                                     bool keyframe, Codec codec,
                                                     std::uint32_t frameNumber,
                                                     std::uint32_t timestamp,
                                                     std::size_t maxFragmentBytes) {
  std::vector<std::vector<std::uint8_t>> out;
  if (frame.empty() || maxFragmentBytes <= kFragmentHeaderBytes + 16) return out;
  const std::size_t room = maxFragmentBytes - kFragmentHeaderBytes;
  // Rounds up. A 2500-byte frame with 1200-byte fragments has room 1184, count 3 and piece 834,
  // giving bodies of 834, 834 and 832 bytes. Since piece cannot exceed room, the last begin stays
  // inside the frame and no body is empty, which parseFragment would refuse.
  const std::size_t count = (frame.size() + room - 1) / room;
  if (count > kMaxFragments) return out;
  // Even pieces, so the last datagram is not a sliver.
  const std::size_t piece = (frame.size() + count - 1) / count;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t begin = i * piece;
    const std::size_t size = std::min(piece, frame.size() - begin);
    std::vector<std::uint8_t> f(kFragmentHeaderBytes + size);
    f[0] = kFragmentVersion;
    f[1] = keyframe ? 1 : 0;
    f[2] = static_cast<std::uint8_t>(codec);
    f[3] = 0;
    put32(&f[4], frameNumber);
    put32(&f[8], timestamp);
    put16(&f[12], static_cast<std::uint16_t>(i));
    put16(&f[14], static_cast<std::uint16_t>(count));
    std::copy(frame.begin() + static_cast<std::ptrdiff_t>(begin),
              frame.begin() + static_cast<std::ptrdiff_t>(begin + size),
              f.begin() + kFragmentHeaderBytes);
    out.push_back(std::move(f));
  }
  return out;
}

std::optional<FragmentHeader> parseFragment(std::span<const std::uint8_t> fragment,
                                            std::span<const std::uint8_t>* body) {
  if (fragment.size() <= kFragmentHeaderBytes || fragment[0] != kFragmentVersion) {
    return std::nullopt;
  }
  if ((fragment[1] & ~1u) != 0 || fragment[3] != 0) return std::nullopt;
  const auto codec = codecFromValue(fragment[2]);
  if (!codec) return std::nullopt;
  FragmentHeader h;
  h.keyframe = fragment[1] & 1;
  h.codec = *codec;
  h.frameNumber = get32(&fragment[4]);
  h.timestamp = get32(&fragment[8]);
  h.index = get16(&fragment[12]);
  h.count = get16(&fragment[14]);
  // The limit on count also bounds what add allocates from a header, and index < count keeps its
  // vector accesses in range.
  if (h.count == 0 || h.count > kMaxFragments || h.index >= h.count) return std::nullopt;
  // A view into the caller's buffer, valid only as long as that buffer is; add copies the bytes
  // out.
  if (body) *body = fragment.subspan(kFragmentHeaderBytes);
  return h;
}

std::optional<AssembledFrame> FrameAssembler::add(std::span<const std::uint8_t> fragment) {
  std::span<const std::uint8_t> body;
  const auto h = parseFragment(fragment, &body);
  if (!h) {
    ++malformed_;
    return std::nullopt;
  }
  // The order wraps: after frame 0xFFFFFFFF, frame 2 gives a difference of 3 and is newer, not
  // late.
  if (any_ && h->frameNumber != frameNumber_ && !newer(h->frameNumber, frameNumber_)) {
    ++late_;
    return std::nullopt;
  }
  if (any_ && h->frameNumber == frameNumber_ && !open_) {
    ++late_;  // a repeat of a frame already finished or given up
    return std::nullopt;
  }
  if (!open_ || h->frameNumber != frameNumber_) {
    if (open_) ++incomplete_;
    open_ = true;
    any_ = true;
    frameNumber_ = h->frameNumber;
    first_ = *h;
    parts_.assign(h->count, {});
    have_.assign(h->count, false);
    missing_ = h->count;
  }
  if (h->count != first_.count || h->codec != first_.codec || h->keyframe != first_.keyframe) {
    ++malformed_;
    return std::nullopt;
  }
  // A duplicate is dropped without counting, and must not lower missing_ a second time.
  if (have_[h->index]) return std::nullopt;
  have_[h->index] = true;
  parts_[h->index].assign(body.begin(), body.end());
  // The timestamp is not compared above, so whichever fragment opened the frame, index 0's header
  // is the one reported.
  if (h->index == 0) first_ = *h;
  if (--missing_ > 0) return std::nullopt;
  AssembledFrame frame;
  frame.header = first_;
  frame.header.index = 0;
  std::size_t total = 0;
  for (const auto& p : parts_) total += p.size();
  frame.data.reserve(total);
  for (const auto& p : parts_) frame.data.insert(frame.data.end(), p.begin(), p.end());
  // any_ and frameNumber_ stay set, so further copies of this frame's fragments count as late
  // instead of reopening it.
  open_ = false;
  parts_.clear();
  have_.clear();
  return frame;
}

// Clearing any_ lets the next fragment open a frame with any number, even a lower one. The
// counters keep their totals.
void FrameAssembler::reset() {
  open_ = false;
  any_ = false;
  parts_.clear();
  have_.clear();
  missing_ = 0;
}

}  // namespace marlune::video::wire
