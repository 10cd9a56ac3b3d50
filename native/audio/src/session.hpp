// One party's media pipelines over a packet link: what it captures goes out coded,
// what arrives is buffered, decoded and mixed, and retransmission requests flow both ways.
#pragma once

#include <functional>
#include <string>

#include "packet.hpp"
#include "receiver.hpp"
#include "sender.hpp"

namespace marlune::audio {

class MediaSession {
 public:
  using Clock = std::function<int64_t()>;
  MediaSession(std::string self_id, PacketLink& link, Clock now_ms);
  ~MediaSession();
  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;

  void configure(const EncoderSettings& encoder, bool redundant, const ReceiverSettings& receiver);
  // One processed 10 ms capture period; transmit false sends nothing for it.
  void capture_period(const int16_t* pcm, bool transmit);
  // The next 10 ms to play.
  void playback_period(int16_t* out, bool deafened);

  Sender& sender() { return sender_; }
  Receiver& receiver() { return receiver_; }
  PacketLink& link() { return link_; }
  const std::string& self_id() const { return self_; }

 private:
  std::string self_;
  PacketLink& link_;
  Clock now_;
  Sender sender_;
  Receiver receiver_;
};

}  // namespace marlune::audio
