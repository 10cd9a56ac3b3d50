// The sending half of a session: 10 ms periods in, coded packets out, with a short
// history to answer retransmission requests.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codec.hpp"
#include "packet.hpp"

namespace marlune::audio {

struct SenderFigures {
  int64_t packets_sent = 0;
  int64_t bytes_sent = 0;
  int64_t retransmitted = 0;
  int64_t frames_held = 0;  // frames not sent: muted, gated or DTX
  int bitrate_target = 0;
  uint8_t preset = 1;
  bool fec = true;
};

class Sender {
 public:
  explicit Sender(std::string self_id);

  void configure(const EncoderSettings& settings, bool redundant);
  // One 10 ms period; with transmit false the period (and the frame it belongs to) is not sent.
  void push_period(const int16_t* pcm, bool transmit, std::vector<AudioPacket>& out);
  void answer_nack(const NackRequest& nack, std::vector<AudioPacket>& out);
  void reset();
  SenderFigures figures() const;

 private:
  mutable std::mutex mu_;
  std::string self_;
  Encoder encoder_;
  bool redundant_ = false;
  std::vector<int16_t> frame_;
  bool frame_transmit_ = true;
  uint16_t next_seq_ = 0;
  uint32_t timestamp_ = 0;
  std::vector<uint8_t> previous_payload_;
  std::optional<uint16_t> previous_seq_;
  struct Kept {
    AudioPacket packet;
    int resent = 0;
  };
  std::array<std::optional<Kept>, 128> history_;
  SenderFigures figures_;
};

}  // namespace marlune::audio
