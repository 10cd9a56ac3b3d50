// The receiving half of a session: one adaptive jitter buffer and decoder per sender,
// concealment, FEC and redundant-audio recovery, retransmission requests, and the
// mixer with per-user gain.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codec.hpp"
#include "packet.hpp"

namespace marlune::audio {

struct ReceiverSettings {
  bool fec = true;
  bool nack = true;
};

struct StreamFigures {
  std::string user_id;
  int64_t packets_received = 0;
  int64_t bytes_received = 0;
  int64_t decode_normal = 0;
  int64_t decode_plc = 0;
  int64_t decode_fec = 0;
  int64_t decode_underrun = 0;  // concealed while waiting for a frame not yet arrived
  int64_t skipped = 0;          // dropped to bring the delay down
  int64_t restarts = 0;         // the sender started its sequence again
  int64_t recovered_redundant = 0;
  int64_t recovered_retransmit = 0;
  int64_t late = 0;
  int64_t nacks_sent = 0;
  int64_t jitter_buffer_ms = 0;
  int64_t jitter_buffer_target_ms = 0;
  double packet_loss_percent = 0;
  double audio_level = 0;
  double observed_jitter_ms = 0;
  std::optional<double> mos;
};

class Receiver {
 public:
  Receiver();
  ~Receiver();

  void configure(const ReceiverSettings& settings);
  void set_rtt_ms(double rtt_ms);
  // A packet arrived at now_ms; requests for packets found missing go to nacks.
  void on_packet(AudioPacket&& packet, int64_t now_ms, std::vector<NackRequest>& nacks);
  // Mixes the next 10 ms of every sender into out; deafened writes silence but keeps the
  // buffers moving. Repeated requests go to nacks.
  void pull_period(int64_t now_ms, int16_t* out, bool deafened, std::vector<NackRequest>& nacks);

  bool set_gain(const std::string& user_id, float gain);
  float gain(const std::string& user_id) const;
  bool is_speaking(const std::string& user_id) const;
  bool reset_participant(const std::string& user_id);
  void clear();
  std::vector<StreamFigures> figures() const;

 private:
  struct Stream;
  Stream& stream(const std::string& user_id);

  mutable std::mutex mu_;
  ReceiverSettings settings_;
  double rtt_ms_ = 0;
  std::map<std::string, std::unique_ptr<Stream>> streams_;
  std::map<std::string, float> gains_;
};

// Mean opinion score by the ITU-T G.107 E-model from one-way delay and effective loss.
double e_model_mos(double one_way_delay_ms, double loss_percent);

}  // namespace marlune::audio
