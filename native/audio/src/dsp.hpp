// Sample-rate constants and small signal helpers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace marlune::audio {

constexpr int kSampleRate = 48000;
constexpr int kPeriodSamples = kSampleRate / 100;   // one 10 ms period, mono
constexpr int kMaxFrameSamples = kSampleRate / 50;  // 20 ms

// Linear RMS of int16 samples, 0 to 1.
inline float rms(const int16_t* samples, size_t count) {
  if (count == 0) return 0.0f;
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const double v = samples[i] / 32768.0;
    sum += v * v;
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(count)));
}

inline int16_t saturate(float v) {
  return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

}  // namespace marlune::audio
