// Capture processing by webrtc-audio-processing: echo cancellation against what is played,
// automatic gain control and noise suppression, on 10 ms mono periods at 48 kHz.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace webrtc {
class AudioProcessing;
}

namespace marlune::audio {

struct ProcessingSettings {
  bool aec = true;
  bool agc = true;
  uint8_t noise_engine = 1;  // 0 off, 1 light, 2 and 3 strongest
};

// Name of what runs for a noise engine number, as the statistics report it.
const char* noise_engine_name(uint8_t engine);

class Processing {
 public:
  Processing();
  ~Processing();
  void configure(const ProcessingSettings& settings);
  ProcessingSettings settings() const;
  // What was played, for the echo canceller.
  void analyze_playback(const int16_t* period);
  // Processes one captured period in place.
  void process_capture(int16_t* period, int delay_ms);

 private:
  mutable std::mutex mu_;
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  ProcessingSettings settings_;
};

}  // namespace marlune::audio
