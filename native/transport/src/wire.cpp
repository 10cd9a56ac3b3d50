/*
 * Turns control messages into framed bytes and back. The encoders build a body with the put
 * helpers, clip strings and lists to the limits in the header, and wrap the body in its type and
 * length. In the other direction FrameReader cuts appended bytes into whole frames, whose bodies
 * the decoders parse. They read through a Reader whose error flag stays set, and accept a body
 * only when it was consumed exactly.
 */
#include "wire.h"

#include <algorithm>

namespace marlune::transport::wire {
namespace {

void putU16(std::string& out, std::size_t v) {
  out.push_back(static_cast<char>((v >> 8) & 0xff));
  out.push_back(static_cast<char>(v & 0xff));
}

void putU32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void putString(std::string& out, std::string_view s) {
  // The same limit as in Reader::str, so a clipped string still decodes: 5000 bytes become 4096
  // with the length written as 0x10 0x00.
  const std::size_t n = std::min(s.size(), kMaxStringBytes);
  putU16(out, n);
  out.append(s.substr(0, n));
}

std::string frame(FrameType type, const std::string& body) {
  std::string out;
  out.push_back(static_cast<char>(type));
  putU16(out, body.size());
  out += body;
  return out;
}

// Reads a body front to back; any overrun marks it bad.
struct Reader {
  std::string_view rest;
  bool bad = false;

  std::uint8_t u8() {
    // An overrun yields 0 and sets bad, so the wider reads need no checks of their own. Values
    // count only once bad or done() has been looked at.
    if (rest.empty()) return bad = true, 0;
    const auto v = static_cast<std::uint8_t>(rest[0]);
    rest.remove_prefix(1);
    return v;
  }
  std::size_t u16() {
    // Read in its own statement because the operands of | have no fixed order; bytes 0x01, 0x2c
    // give 256 + 44 = 300.
    const std::size_t hi = u8();
    return (hi << 8) | u8();
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | u8();
    return v;
  }
  std::string str() {
    const std::size_t n = u16();
    if (bad || n > rest.size() || n > kMaxStringBytes) return bad = true, std::string();
    std::string s(rest.substr(0, n));
    rest.remove_prefix(n);
    return s;
  }
  bool done() const { return !bad && rest.empty(); }
};

}  // namespace

std::string encodeJoin(const Join& join) {
  std::string body;
  body.push_back(static_cast<char>(kJoinVersion));
  body.push_back(static_cast<char>(join.kind));
  putString(body, join.channelId);
  putString(body, join.userId);
  putString(body, join.voiceToken);
  return frame(FrameType::Join, body);
}

std::string encodeAnswer(std::string_view text) {
  return frame(FrameType::Answer, std::string(text.substr(0, kMaxStringBytes)));
}

std::string encodeSubscribe(const std::vector<std::string>& userIds) {
  std::string body;
  const std::size_t n = std::min(userIds.size(), kMaxSubscriptions);
  putU16(body, n);
  for (std::size_t i = 0; i < n; ++i) putString(body, userIds[i]);
  return frame(FrameType::Subscribe, body);
}

std::string encodeControl(const ControlMessage& message) {
  std::string body;
  putString(body, message.userId);
  if (message.kind == ControlMessage::Kind::Nack) {
    const std::size_t n = std::min(message.sequences.size(), kMaxNackSequences);
    putU16(body, n);
    for (std::size_t i = 0; i < n; ++i) putU32(body, message.sequences[i]);
    return frame(FrameType::Nack, body);
  }
  return frame(FrameType::KeyframeRequest, body);
}

std::optional<Join> decodeJoin(std::string_view body) {
  Reader r{body};
  if (r.u8() != kJoinVersion) return std::nullopt;
  const std::uint8_t kind = r.u8();
  // The raw byte is checked before the cast, so no value above Video gets into a Join.
  if (kind > static_cast<std::uint8_t>(MediaKind::Video)) return std::nullopt;
  Join j;
  j.kind = static_cast<MediaKind>(kind);
  j.channelId = r.str();
  j.userId = r.str();
  j.voiceToken = r.str();
  if (!r.done()) return std::nullopt;
  return j;
}

std::optional<std::vector<std::string>> decodeSubscribe(std::string_view body) {
  Reader r{body};
  const std::size_t n = r.u16();
  if (n > kMaxSubscriptions) return std::nullopt;
  std::vector<std::string> ids;
  // A truncated body stops the loop at the first failed read instead of filling the list with
  // empty ids up to n.
  for (std::size_t i = 0; i < n && !r.bad; ++i) ids.push_back(r.str());
  if (!r.done()) return std::nullopt;
  return ids;
}

std::optional<ControlMessage> decodeControl(const Frame& f) {
  if (f.type != FrameType::KeyframeRequest && f.type != FrameType::Nack) return std::nullopt;
  Reader r{f.body};
  ControlMessage m;
  m.userId = r.str();
  if (f.type == FrameType::Nack) {
    m.kind = ControlMessage::Kind::Nack;
    const std::size_t n = r.u16();
    if (n > kMaxNackSequences) return std::nullopt;
    for (std::size_t i = 0; i < n && !r.bad; ++i) m.sequences.push_back(r.u32());
  }
  // Left-over bytes fail as well as missing ones, and a message without a user is refused even
  // when it parses.
  if (!r.done() || m.userId.empty()) return std::nullopt;
  return m;
}

void FrameReader::append(const std::uint8_t* data, std::size_t len) {
  buffer_.append(reinterpret_cast<const char*>(data), len);
}

std::optional<Frame> FrameReader::next() {
  if (failed_ || buffer_.size() < 3) return std::nullopt;
  const auto type = static_cast<std::uint8_t>(buffer_[0]);
  // Mirrors the values of FrameType; a new type needs this range widened. The failure is
  // permanent, because append() never clears failed_.
  if (type < 0x01 || type > 0x05) {
    failed_ = true;
    return std::nullopt;
  }
  const std::size_t len = (std::size_t{static_cast<std::uint8_t>(buffer_[1])} << 8) |
                          static_cast<std::uint8_t>(buffer_[2]);
  // Nothing is consumed until the body is complete, so the header is read again on the next call.
  // A 5-byte body waits for 8 bytes in all.
  if (buffer_.size() < 3 + len) return std::nullopt;
  Frame f{static_cast<FrameType>(type), buffer_.substr(3, len)};
  buffer_.erase(0, 3 + len);
  return f;
}

}  // namespace marlune::transport::wire
