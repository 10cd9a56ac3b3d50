/*
 * Wraps the Opus encoder and decoder and maps quality presets to bit rate, frame length and coder
 * settings. Both constructors throw when Opus gives no handle, so a constructed object holds one
 * until its destructor frees it. Configuring the encoder can change its frame length, so callers
 * must size the next input by the current preset. Encoding errors throw, while decoding errors
 * come back as zero samples.
 */
#include "codec.hpp"

#include <opus/opus.h>

#include <stdexcept>
#include <string>

#include "dsp.hpp"

namespace marlune::audio {

int preset_bitrate(uint8_t preset) {
  switch (preset) {
    case 0:
      return 48000;
    case 2:
      return 128000;
    case 3:
      return 256000;
    default:
      return 96000;
  }
}

// Preset 0 gives 480 samples (10 ms), the others 960 (20 ms).
int preset_frame_samples(uint8_t preset) {
  return preset == 0 ? kSampleRate / 100 : kSampleRate / 50;
}

const char* preset_name(uint8_t preset) {
  switch (preset) {
    case 0:
      return "low_latency";
    case 2:
      return "high_quality";
    case 3:
      return "maximum";
    default:
      return "normal";
  }
}

Encoder::Encoder() {
  int err = 0;
  enc_ = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &err);
  if (err != OPUS_OK || !enc_)
    throw std::runtime_error(std::string("opus encoder: ") + opus_strerror(err));
  configure(settings_);
}

Encoder::~Encoder() {
  opus_encoder_destroy(enc_);
}

void Encoder::configure(const EncoderSettings& settings) {
  settings_ = settings;
  // The stored preset is corrected too, so an input of 7 reads back as 1 and matches the bit rate
  // used.
  if (settings_.preset > 3) settings_.preset = 1;
  opus_encoder_ctl(enc_, OPUS_SET_BITRATE(preset_bitrate(settings_.preset)));
  opus_encoder_ctl(enc_,
                   OPUS_SET_SIGNAL(settings_.preset == 3 ? OPUS_SIGNAL_MUSIC : OPUS_SIGNAL_VOICE));
  // Opus adds redundancy only when it also expects loss, so the loss hint below goes to zero
  // together with this switch.
  opus_encoder_ctl(enc_, OPUS_SET_INBAND_FEC(settings_.fec ? 1 : 0));
  opus_encoder_ctl(enc_,
                   OPUS_SET_PACKET_LOSS_PERC(settings_.fec ? settings_.expected_loss_percent : 0));
  opus_encoder_ctl(enc_, OPUS_SET_DTX(settings_.dtx ? 1 : 0));
  opus_encoder_ctl(enc_, OPUS_SET_COMPLEXITY(settings_.preset == 0 ? 5 : 9));
}

std::vector<uint8_t> Encoder::encode(const int16_t* pcm) {
  // Ample for one frame: 256 kbit/s over 20 ms averages 640 bytes. Opus is given the size and does
  // not write past it.
  unsigned char buf[1500];
  const int n = opus_encode(enc_, pcm, frame_samples(), buf, sizeof buf);
  if (n < 0) throw std::runtime_error(std::string("opus encode: ") + opus_strerror(n));
  // With DTX, frames of one or two bytes carry only comfort noise and need not be sent.
  if (settings_.dtx && n <= 2) return {};
  return std::vector<uint8_t>(buf, buf + n);
}

Decoder::Decoder() {
  int err = 0;
  dec_ = opus_decoder_create(kSampleRate, 1, &err);
  if (err != OPUS_OK || !dec_)
    throw std::runtime_error(std::string("opus decoder: ") + opus_strerror(err));
}

Decoder::~Decoder() {
  opus_decoder_destroy(dec_);
}

int Decoder::decode(const std::vector<uint8_t>& payload, int16_t* out, int max_samples) {
  const int n = opus_decode(dec_, payload.data(), static_cast<opus_int32>(payload.size()), out,
                            max_samples, 0);
  return n < 0 ? 0 : n;
}

int Decoder::decode_fec(const std::vector<uint8_t>& next_payload, int frame_samples, int16_t* out) {
  // The final 1 asks for the redundant copy of the previous frame held in this packet, so
  // frame_samples must be the length of the lost frame.
  const int n = opus_decode(dec_, next_payload.data(), static_cast<opus_int32>(next_payload.size()),
                            out, frame_samples, 1);
  return n < 0 ? 0 : n;
}

void Decoder::reset() {
  opus_decoder_ctl(dec_, OPUS_RESET_STATE);
}

int Decoder::conceal(int frame_samples, int16_t* out) {
  // A null payload tells Opus the packet was lost, and it extends the sound from its current
  // state.
  const int n = opus_decode(dec_, nullptr, 0, out, frame_samples, 0);
  return n < 0 ? 0 : n;
}

// The top five bits of the first byte hold the configuration: 0x78 gives 15 and passes, 0x80 gives
// 16, a CELT-only mode, and does not.
bool Decoder::can_carry_fec(const std::vector<uint8_t>& payload) {
  // The TOC byte's configuration numbers 0-15 are SILK-only and hybrid modes.
  return !payload.empty() && (payload[0] >> 3) < 16;
}

}  // namespace marlune::audio
