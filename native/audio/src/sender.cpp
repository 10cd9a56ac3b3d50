/*
 * Gathers 10 ms periods into encoder-sized frames, encodes each frame and numbers the resulting
 * packet, keeping a copy for resending. Sequence numbers count packets, while timestamps count
 * captured samples, sent or not. Every public method takes the same mutex, so capture, requests
 * and figures may come from different threads.
 */
#include "sender.hpp"

#include <algorithm>
#include <cmath>

#include "dsp.hpp"

namespace marlune::audio {
namespace {
constexpr int kMaxResends = 2;
}  // namespace

Sender::Sender(std::string self_id) : self_(std::move(self_id)) {
  frame_.reserve(kMaxFrameSamples);
  figures_.bitrate_target = preset_bitrate(encoder_.settings().preset);
  figures_.preset = encoder_.settings().preset;
  figures_.fec = encoder_.settings().fec;
}

void Sender::configure(const EncoderSettings& settings, bool redundant) {
  std::lock_guard lock(mu_);
  // A partial frame gathered under the old preset is dropped, so no frame mixes the two.
  if (settings.preset != encoder_.settings().preset) frame_.clear();
  encoder_.configure(settings);
  redundant_ = redundant;
  figures_.bitrate_target = preset_bitrate(encoder_.settings().preset);
  figures_.preset = encoder_.settings().preset;
  figures_.fec = encoder_.settings().fec;
}

void Sender::push_period(const int16_t* pcm, bool transmit, std::vector<AudioPacket>& out) {
  std::lock_guard lock(mu_);
  if (frame_.empty()) frame_transmit_ = true;
  // One period with transmit false holds back the whole frame; the flag is set again only when a
  // new frame begins.
  frame_transmit_ = frame_transmit_ && transmit;
  frame_.insert(frame_.end(), pcm, pcm + kPeriodSamples);
  const int frame_samples = encoder_.frame_samples();
  if (static_cast<int>(frame_.size()) < frame_samples) return;

  const uint32_t ts = timestamp_;
  // Time moves on for held frames too. With 960-sample frames, one held frame between two packets
  // gives consecutive sequence numbers but timestamps 1920 apart.
  timestamp_ += static_cast<uint32_t>(frame_samples);
  if (!frame_transmit_) {
    ++figures_.frames_held;
    previous_payload_.clear();
    frame_.clear();
    return;
  }
  const float level = rms(frame_.data(), static_cast<size_t>(frame_samples));
  std::vector<uint8_t> payload = encoder_.encode(frame_.data());
  frame_.clear();
  if (payload.empty()) {
    ++figures_.frames_held;
    previous_payload_.clear();
    return;
  }
  AudioPacket packet;
  packet.sender = self_;
  packet.seq = next_seq_++;
  packet.timestamp = ts;
  packet.frame_samples = static_cast<uint16_t>(frame_samples);
  packet.fec = encoder_.settings().fec;
  packet.payload = std::move(payload);
  // Stored as a positive number of decibels below full level: 0.5 gives 6.02, cut to 6. Zero is
  // handled apart because its logarithm is infinite.
  packet.level_dbov =
      level > 0 ? static_cast<uint8_t>(std::clamp(-20.0f * std::log10(level), 0.0f, 127.0f)) : 127;
  packet.voice = true;
  // The cast lets 65535 be followed by 0. A held frame uses no number, so this test still passes
  // after one; the cleared payload is what keeps stale audio out.
  if (redundant_ && previous_seq_ && static_cast<uint16_t>(*previous_seq_ + 1) == packet.seq) {
    packet.redundant = previous_payload_;
  }
  previous_payload_ = packet.payload;
  previous_seq_ = packet.seq;
  ++figures_.packets_sent;
  figures_.bytes_sent += static_cast<int64_t>(packet.payload.size() + packet.redundant.size());
  // Packet 128 overwrites packet 0. The copy must be taken before the packet is moved out.
  history_[packet.seq % history_.size()] = Kept{packet, 0};
  out.push_back(std::move(packet));
}

void Sender::answer_nack(const NackRequest& nack, std::vector<AudioPacket>& out) {
  std::lock_guard lock(mu_);
  if (nack.sender != self_) return;
  for (uint16_t seq : nack.seqs) {
    // A slot may hold another packet: 172 and 300 both map to 44, so the full number is compared.
    auto& kept = history_[seq % history_.size()];
    // Each packet is sent again at most twice, however often it is asked for.
    if (!kept || kept->packet.seq != seq || kept->resent >= kMaxResends) continue;
    ++kept->resent;
    AudioPacket again = kept->packet;
    again.retransmit = true;
    again.redundant.clear();
    ++figures_.retransmitted;
    out.push_back(std::move(again));
  }
}

// Numbering and timestamps carry on, but requests for packets sent before the reset go unanswered.
void Sender::reset() {
  std::lock_guard lock(mu_);
  frame_.clear();
  previous_payload_.clear();
  previous_seq_.reset();
  for (auto& h : history_) h.reset();
  figures_.packets_sent = figures_.bytes_sent = figures_.retransmitted = figures_.frames_held = 0;
}

SenderFigures Sender::figures() const {
  std::lock_guard lock(mu_);
  return figures_;
}

}  // namespace marlune::audio
