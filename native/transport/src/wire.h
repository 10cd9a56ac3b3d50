// The control stream's frames: type (1 byte), body length (2 bytes, big-endian),
// body. Strings in a body are a 2-byte length and UTF-8 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marlune/transport/connection.h"

namespace marlune::transport::wire {

inline constexpr char kAlpn[] = "marlune-media/1";
inline constexpr std::uint8_t kJoinVersion = 1;
inline constexpr std::size_t kMaxStringBytes = 4096;
inline constexpr std::size_t kMaxNackSequences = 512;
inline constexpr std::size_t kMaxSubscriptions = 256;
// Largest media frame one datagram carries (fits a 1200-byte QUIC packet).
inline constexpr std::size_t kMaxDatagramPayload = 1100;

enum class FrameType : std::uint8_t {
  Join = 0x01,             // client: version, kind, channel, user, token
  Answer = 0x02,           // server: "OK" or an "ERR:" text
  Subscribe = 0x03,        // client: count, sender user ids
  KeyframeRequest = 0x04,  // client: target user; server: requesting user
  Nack = 0x05,             // client: target user, count, sequences; server: requesting user, ...
};

struct Join {
  MediaKind kind = MediaKind::Audio;
  std::string channelId;
  std::string userId;
  std::string voiceToken;
};

struct Frame {
  FrameType type;
  std::string body;
};

std::string encodeJoin(const Join& join);
std::string encodeAnswer(std::string_view text);
std::string encodeSubscribe(const std::vector<std::string>& userIds);
std::string encodeControl(const ControlMessage& message);

std::optional<Join> decodeJoin(std::string_view body);
std::optional<std::vector<std::string>> decodeSubscribe(std::string_view body);
std::optional<ControlMessage> decodeControl(const Frame& frame);

// Collects stream bytes and yields whole frames; a malformed stream is an error.
class FrameReader {
 public:
  void append(const std::uint8_t* data, std::size_t len);
  // The next whole frame, none when more bytes are needed. Sets failed() on a
  // frame of unknown type.
  std::optional<Frame> next();
  bool failed() const { return failed_; }

 private:
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace marlune::transport::wire
