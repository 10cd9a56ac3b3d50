// Media packets as the engine's pipelines see them, and the seam they cross.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace marlune::audio {

// One coded audio frame of one sender.
struct AudioPacket {
  std::string sender;          // user id of the sending participant
  uint16_t seq = 0;            // per-sender sequence number
  uint32_t timestamp = 0;      // in 48 kHz samples
  uint16_t frame_samples = 0;  // samples per channel in this frame
  bool retransmit = false;     // answer to a retransmission request
  bool fec = false;            // coded with in-band FEC on
  std::vector<uint8_t> payload;
  std::vector<uint8_t> redundant;  // the previous frame's payload, when redundant audio is on
  // Carried by the link's frame header, not in the packet's bytes.
  uint8_t level_dbov = 127;  // the frame's level in dB below overload (0 loudest)
  bool voice = false;        // the voice gate was open
};

// A receiver's request for packets of one sender it did not get.
struct NackRequest {
  std::string sender;
  std::vector<uint16_t> seqs;
};

// Figures of the link the packets travel on.
struct LinkFigures {
  double rtt_ms = 0;
  int64_t congestion_window = 0;
  int64_t lost_packets = 0;
  std::string server_hostname;
  std::string local_address;
  int64_t send_dropped_no_key = 0;
  int64_t recv_dropped_no_key = 0;
  int64_t encrypt_successes = 0;
  int64_t encrypt_failures = 0;
  struct PerSender {
    std::string sender;
    int64_t decrypt_successes = 0;
    int64_t decrypt_failures = 0;
  };
  std::vector<PerSender> senders;
};

// Serialised forms used by links that carry bytes.
std::vector<uint8_t> encode_packet(const AudioPacket& packet);
std::optional<AudioPacket> decode_packet(const uint8_t* data, size_t size);
std::vector<uint8_t> encode_nack(const NackRequest& nack);
std::optional<NackRequest> decode_nack(const uint8_t* data, size_t size);

// The one seam packets leave and enter through. The engine sends coded frames and
// retransmission requests; the link calls the handlers with what arrives, on any thread.
class PacketLink {
 public:
  struct Handlers {
    std::function<void(AudioPacket&&)> on_packet;
    std::function<void(const NackRequest&)> on_nack;
  };
  virtual ~PacketLink() = default;
  virtual void set_handlers(Handlers handlers) = 0;
  virtual void send_packet(const AudioPacket& packet) = 0;
  virtual void send_nack(const NackRequest& nack) = 0;
  virtual LinkFigures figures() const = 0;
};

// Unwraps 16-bit sequence numbers into a monotonic 64-bit count.
class SeqUnwrapper {
 public:
  int64_t unwrap(uint16_t seq) {
    if (!last_) {
      last_ = seq;
      return seq;
    }
    int64_t diff = static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(*last_)));
    int64_t value = *last_ + diff;
    if (value > *last_) last_ = value;
    return value;
  }

 private:
  std::optional<int64_t> last_;
};

}  // namespace marlune::audio
