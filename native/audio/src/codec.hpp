// Opus at 48 kHz mono: an encoder that follows the engine's presets and a decoder with
// concealment and in-band FEC recovery.
#pragma once

#include <cstdint>
#include <vector>

struct OpusEncoder;
struct OpusDecoder;

namespace marlune::audio {

struct EncoderSettings {
  uint8_t preset = 1;  // 0 low latency .. 3 maximum
  bool fec = true;
  bool dtx = false;
  int expected_loss_percent = 10;  // hint for FEC
};

int preset_bitrate(uint8_t preset);
int preset_frame_samples(uint8_t preset);
const char* preset_name(uint8_t preset);

class Encoder {
 public:
  Encoder();
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  void configure(const EncoderSettings& settings);
  const EncoderSettings& settings() const { return settings_; }
  int frame_samples() const { return preset_frame_samples(settings_.preset); }
  // Encodes one frame of frame_samples(); an empty result is a DTX frame that needs no sending.
  std::vector<uint8_t> encode(const int16_t* pcm);

 private:
  OpusEncoder* enc_ = nullptr;
  EncoderSettings settings_;
};

class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Each returns the samples written to out (room for kMaxFrameSamples*6), or 0 on failure.
  int decode(const std::vector<uint8_t>& payload, int16_t* out, int max_samples);
  int decode_fec(const std::vector<uint8_t>& next_payload, int frame_samples, int16_t* out);
  int conceal(int frame_samples, int16_t* out);
  // Back to a fresh decoder's state.
  void reset();
  // Whether a payload coded with FEC on can carry the frame before it (SILK or hybrid mode).
  static bool can_carry_fec(const std::vector<uint8_t>& payload);

 private:
  OpusDecoder* dec_ = nullptr;
};

}  // namespace marlune::audio
