// A voice-server double on loopback: the media transport's server side with a
// certificate made at start, voice tokens checked with a key shared with the
// fake API server, audio forwarded to the channel's other members, video only to
// receivers that subscribed to the sender, keyframe requests and NACKs relayed,
// per-participant counters and speaker levels read from the frame headers (it
// holds no media key), and the probe echoed on a health port. Tests steer it
// through the C++ calls below; the executable reads the same commands as lines
// on stdin (see command()).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marlune/transport/types.h"

namespace marlune::sfu_double {

// A voice token for (server, channel, user): "v1." + hex(server "\n" channel "\n"
// user) + "." + hex(HMAC-SHA-256 of that text under the key).
std::string mintVoiceToken(std::span<const std::uint8_t> key, std::string_view serverId,
                           std::string_view channelId, std::string_view userId);

struct Options {
  std::string serverId = "sfu-local";
  std::vector<std::uint8_t> tokenKey;  // must not be empty
  std::vector<std::string> listen = {"127.0.0.1:0", "[::1]:0"};
  std::string healthListen = "127.0.0.1:0";
  std::chrono::milliseconds idleTimeout{15000};
};

struct JoinRecord {
  std::string channelId;
  std::string userId;
  transport::MediaKind kind = transport::MediaKind::Audio;
  std::string answer;  // "OK" or the "ERR:" text sent
};

// What the server counts of one participant's upstream (the fields of ConnectionQuality).
struct ParticipantCounters {
  std::string userId;
  std::uint64_t packetsReceived = 0;
  std::uint64_t bytesReceived = 0;
  std::uint64_t seqGaps = 0;
  float upstreamLossPercent = 0;
  std::uint32_t peakAudioLevelDbov = 127;  // loudest level seen, dB below overload
};

struct SpeakerLevel {
  std::string userId;
  std::uint32_t audioLevel = 127;  // of the participant's last audio frame
  bool isSpeaking = false;
};

class SfuDouble {
 public:
  explicit SfuDouble(Options options);
  ~SfuDouble();
  SfuDouble(const SfuDouble&) = delete;
  SfuDouble& operator=(const SfuDouble&) = delete;

  bool start(std::string* error = nullptr);
  void stop();

  const std::string& serverId() const;
  std::string endpoint() const;    // "127.0.0.1:port"
  std::string endpointV6() const;  // "[::1]:port", empty without IPv6
  std::string healthAddress() const;
  transport::Fingerprint fingerprint() const;

  // Controls.
  void setLoss(double percent);  // of forwarded media, spread evenly
  void setDelay(std::chrono::milliseconds delay);
  bool dropClient(const std::string& userId);   // stops answering the user's connections
  bool closeClient(const std::string& userId);  // closes them
  // Refuses the next joins with this answer; count < 0 until acceptJoins().
  void refuseJoins(std::string answer, int count = -1);
  void acceptJoins();

  // Signaling's side of the media plane, as the API server drives it.
  // The senders whose video `userId`'s connections in the channel receive
  // (what the connections themselves ask for later replaces it).
  void setSubscriptions(const std::string& channelId, const std::string& userId,
                        const std::vector<std::string>& senders);
  // Asks `targetUserId`'s video connections in the channel for a keyframe on
  // behalf of `fromUserId`; false when the target sends no video there.
  bool requestKeyframe(const std::string& channelId, const std::string& fromUserId,
                       const std::string& targetUserId);
  // Called, on the transport's thread and with no lock held, with a channel's
  // levels whenever one of its participants starts or stops speaking (or
  // leaves while speaking).
  using SpeakersListener =
      std::function<void(const std::string& channelId, const std::vector<SpeakerLevel>&)>;
  void setSpeakersListener(SpeakersListener listener);

  // Observations.
  std::vector<JoinRecord> joins() const;
  std::size_t memberCount(const std::string& channelId) const;
  std::vector<ParticipantCounters> connectionQuality(const std::string& channelId) const;
  std::vector<SpeakerLevel> activeSpeakers(const std::string& channelId) const;
  std::uint64_t droppedDatagrams() const;  // malformed, or a sender id not the member's
  // The senders whose video the user's connections asked for.
  std::vector<std::string> subscriptions(const std::string& userId) const;
  // Current remote addresses of a user's connections.
  std::vector<std::string> remoteAddresses(const std::string& userId) const;

  // Waits until `done` holds, checking it again whenever the double records a
  // join, a frame (forwarded or dropped), a subscription or a departure. False
  // when the bound passes first.
  bool waitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

  // One command line: "loss <percent>", "delay <ms>", "drop <user>", "close <user>",
  // "refuse <answer> [count]", "accept", "quality <channel>", "speakers <channel>".
  // Returns the reply lines ("ok", "error: ...", or the requested readings).
  std::string command(std::string_view line);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marlune::sfu_double
