/*
 * Turns audio packets and retransmission requests into bytes and back, with multi-byte numbers in
 * big-endian order. The first byte is a tag that tells the two kinds apart, so each decoder
 * refuses the other's bytes. Encoders cut or leave out what does not fit its length field, while
 * decoders read through a bounds-checked cursor and return nullopt on malformed input.
 */
#include "packet.hpp"

#include <algorithm>

namespace marlune::audio {
namespace {

constexpr uint8_t kAudioTag = 0xA1;
constexpr uint8_t kNackTag = 0xA2;
constexpr size_t kMaxSender = 255;

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v >> 16));
  put16(out, static_cast<uint16_t>(v));
}

// The first short read clears ok and sets left to 0, so later numbers read as 0 and a decoder can
// check ok once after a run of reads.
struct Reader {
  const uint8_t* p;
  size_t left;
  bool ok = true;
  uint8_t u8() {
    if (left < 1) return fail();
    --left;
    return *p++;
  }
  uint16_t u16() {
    // A statement of its own fixes the order of the two reads, which the operands of | would leave
    // open.
    uint16_t hi = u8();
    return static_cast<uint16_t>((hi << 8) | u8());
  }
  uint32_t u32() {
    uint32_t hi = u16();
    return (hi << 16) | u16();
  }
  std::string text(size_t n) {
    if (left < n) {
      fail();
      return {};
    }
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    return s;
  }
  uint8_t fail() {
    ok = false;
    left = 0;
    return 0;
  }
};

}  // namespace

std::vector<uint8_t> encode_packet(const AudioPacket& packet) {
  std::vector<uint8_t> out;
  const size_t sender_len = std::min(packet.sender.size(), kMaxSender);
  out.reserve(12 + sender_len + packet.payload.size());
  out.push_back(kAudioTag);
  out.push_back(static_cast<uint8_t>(sender_len));
  out.insert(out.end(), packet.sender.begin(),
             packet.sender.begin() + static_cast<long>(sender_len));
  put16(out, packet.seq);
  put32(out, packet.timestamp);
  put16(out, packet.frame_samples);
  // The length field has 16 bits, so a longer redundant block is left out and flag 2 stays clear.
  const bool red = !packet.redundant.empty() && packet.redundant.size() <= 0xFFFF;
  out.push_back(
      static_cast<uint8_t>((packet.retransmit ? 1 : 0) | (red ? 2 : 0) | (packet.fec ? 4 : 0)));
  if (red) {
    put16(out, static_cast<uint16_t>(packet.redundant.size()));
    out.insert(out.end(), packet.redundant.begin(), packet.redundant.end());
  }
  // The payload carries no length and runs to the end of the packet, so nothing may follow it.
  out.insert(out.end(), packet.payload.begin(), packet.payload.end());
  return out;
}

std::optional<AudioPacket> decode_packet(const uint8_t* data, size_t size) {
  Reader r{data, size};
  if (r.u8() != kAudioTag) return std::nullopt;
  AudioPacket packet;
  packet.sender = r.text(r.u8());
  packet.seq = r.u16();
  packet.timestamp = r.u32();
  packet.frame_samples = r.u16();
  const uint8_t flags = r.u8();
  // Flags above 7 have bits that encode_packet never sets.
  if (!r.ok || flags > 7 || packet.frame_samples == 0) return std::nullopt;
  packet.retransmit = (flags & 1) != 0;
  packet.fec = (flags & 4) != 0;
  if (flags & 2) {
    const uint16_t red_len = r.u16();
    // A block as long as the rest of the packet is accepted and leaves an empty payload.
    if (!r.ok || red_len == 0 || red_len > r.left) return std::nullopt;
    packet.redundant.assign(r.p, r.p + red_len);
    r.p += red_len;
    r.left -= red_len;
  }
  packet.payload.assign(r.p, r.p + r.left);
  return packet;
}

std::vector<uint8_t> encode_nack(const NackRequest& nack) {
  std::vector<uint8_t> out;
  const size_t sender_len = std::min(nack.sender.size(), kMaxSender);
  const size_t count = std::min<size_t>(nack.seqs.size(), 255);
  out.push_back(kNackTag);
  out.push_back(static_cast<uint8_t>(sender_len));
  out.insert(out.end(), nack.sender.begin(), nack.sender.begin() + static_cast<long>(sender_len));
  out.push_back(static_cast<uint8_t>(count));
  for (size_t i = 0; i < count; ++i) put16(out, nack.seqs[i]);
  return out;
}

std::optional<NackRequest> decode_nack(const uint8_t* data, size_t size) {
  Reader r{data, size};
  if (r.u8() != kNackTag) return std::nullopt;
  NackRequest nack;
  nack.sender = r.text(r.u8());
  const uint8_t count = r.u8();
  for (uint8_t i = 0; i < count && r.ok; ++i) nack.seqs.push_back(r.u16());
  // Unlike an audio packet, a request has a known end, so trailing bytes make it invalid.
  if (!r.ok || r.left != 0) return std::nullopt;
  return nack;
}

}  // namespace marlune::audio
