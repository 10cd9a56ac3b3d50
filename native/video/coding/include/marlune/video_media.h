// The video media path: pictures are encoded, split into datagrams, protected
// and sent over the media transport; frames from other senders are
// reassembled, opened and decoded, one decoder per sender, keeping only each
// sender's newest picture.
//
// Keyframes: the first picture after a connect, after a new encoder (codec or
// size change), when a keyframe request arrives (the voice server relays them
// from receivers) and when asked with requestKeyframe. A receiver asks a sender
// for a keyframe when its stream reaches it without one (a receiver added
// mid-stream), after a lost or undecodable frame, and again every
// kKeyframeRetryFrames frames while it waits.
//
// Thread safety: every member function may be called from any thread; the
// transport's network thread delivers datagrams, and one worker decodes.
#pragma once

#include "marlune/transport/connection.h"
#include "marlune/transport/types.h"
#include "marlune/video_coding.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace marlune::video {

// What the media path sends through: the transport's connection, or an
// in-process stand-in.
class MediaLink {
 public:
  virtual ~MediaLink() = default;
  virtual bool sendDatagram(std::span<const std::uint8_t> datagram) = 0;
  virtual bool sendControl(const transport::ControlMessage& message) = 0;
  // The largest datagram the link takes now.
  virtual std::size_t maxDatagramPayload() const = 0;
  // The congestion window and round-trip time, when known.
  virtual std::optional<NetworkWindow> window() const = 0;
};

struct ReceivedPicture {
  Picture picture;
  std::uint32_t frameNumber = 0;
  std::uint32_t timestamp = 0;  // capture time, 90 kHz units
  bool keyframe = false;
};

struct MediaStats {
  // sending
  std::uint64_t picturesOffered = 0;
  std::uint64_t picturesSkipped = 0;  // over the negotiated frame rate
  std::uint64_t framesSent = 0;
  std::uint64_t keyframesSent = 0;
  std::uint64_t datagramsSent = 0;
  std::uint64_t framesDroppedSending = 0;  // no key, too large, refused by the link
  std::uint64_t keyframeRequestsReceived = 0;
  // receiving
  std::uint64_t datagramsReceived = 0;
  std::uint64_t datagramsMalformed = 0;  // opened, but not a fragment
  std::uint64_t framesReceived = 0;      // reassembled whole
  std::uint64_t framesIncomplete = 0;    // given up for a later frame
  std::uint64_t framesLate = 0;
  std::uint64_t framesAwaitingKeyframe = 0;  // dropped until a keyframe
  std::uint64_t framesDroppedBusy = 0;       // the decoder fell behind
  std::uint64_t decodeErrors = 0;
  std::uint64_t picturesDecoded = 0;
  std::uint64_t picturesReplaced = 0;  // decoded but never taken before a newer one
  std::uint64_t keyframeRequestsSent = 0;
  // the frame protection
  std::uint64_t droppedNoKey = 0;
  std::uint64_t droppedClear = 0;
  std::uint64_t decryptFailures = 0;
  std::uint64_t droppedProtectionMalformed = 0;
};

inline constexpr std::uint32_t kKeyframeRetryFrames = 15;

class VideoMediaPath {
 public:
  explicit VideoMediaPath(CodingControl& control);
  ~VideoMediaPath();
  VideoMediaPath(const VideoMediaPath&) = delete;
  VideoMediaPath& operator=(const VideoMediaPath&) = delete;

  // Connects a transport connection of its own (media kind video) and joins;
  // a connect while connected leaves first. False with lastError on failure.
  // The options' datagram and control handlers run after the path's own.
  bool connect(const transport::JoinRequest& request, transport::ConnectionOptions options = {});
  // Runs over a given link instead (tests, benchmarks); deliver what arrives
  // with onDatagram and onControl.
  void attach(std::shared_ptr<MediaLink> link, const std::string& localUserId);
  void disconnect();
  std::string lastError() const;

  // The liveness group, from the connection (false with an attached link).
  bool isConnected() const;
  bool isConnectionLost() const;
  bool rebind();
  // The senders whose video this receiver wants, told to the voice server.
  bool setSubscriptions(const std::vector<std::string>& senderUserIds);

  // The 32-byte media key, or none to drop it; kept across connects.
  bool setChannelKey(std::optional<std::span<const std::uint8_t>> key);
  void setStageMode(bool on);

  // Sends one captured picture (captureMicros on a steady clock). Pictures
  // faster than the negotiated frame rate are skipped. False when nothing was
  // sent: not connected, skipped, or dropped (counted).
  bool sendPicture(const Picture& picture, std::uint64_t captureMicros);
  void requestKeyframe();
  // On: pictures are coded at their own size, scaled down (keeping the aspect)
  // only where they exceed the negotiated size (screen shares). Off (the
  // default): at the negotiated size.
  void setKeepPictureSize(bool on);

  void onDatagram(std::span<const std::uint8_t> datagram);
  void onControl(const transport::ControlMessage& message);

  // The newest picture of that sender not yet taken.
  std::optional<ReceivedPicture> takePicture(const std::string& userId);
  void clearDecoder(const std::string& userId);
  void clearAllDecoders();
  // Waits until the decoder worker has handled everything queued so far.
  void drainDecoder();

  MediaStats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marlune::video
