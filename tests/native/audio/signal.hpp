// Test signals and their measurement.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace marlune::audio::test {

// Makes a sine wave and measures recorded samples: their loudness as a fraction of full scale and
// their strongest frequency. Tone keeps its phase between calls, so consecutive buffers join
// without a jump. The frequency search rules out silence by loudness first, then compares the
// power at one candidate after another.
class Tone {
 public:
  Tone(double frequency, double amplitude, int rate = 48000)
      : step_(2 * M_PI * frequency / rate), amplitude_(amplitude * 32767) {}
  void fill(int16_t* out, int n) {
    for (int i = 0; i < n; ++i) {
      out[i] = static_cast<int16_t>(amplitude_ * std::sin(phase_));
      phase_ += step_;
    }
  }

 private:
  double step_, phase_ = 0, amplitude_;
};

inline double rms_of(const std::vector<int16_t>& s, size_t from = 0) {
  // Nothing after `from` counts as silence; this also avoids dividing by zero.
  if (s.size() <= from) return 0;
  double sum = 0;
  for (size_t i = from; i < s.size(); ++i) sum += (s[i] / 32768.0) * (s[i] / 32768.0);
  return std::sqrt(sum / static_cast<double>(s.size() - from));
}

// Power of one frequency in the samples (Goertzel).
inline double power_at(const std::vector<int16_t>& s, double frequency, int rate, size_t from) {
  const double w = 2 * M_PI * frequency / rate, coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < s.size(); ++i) {
    const double s0 = s[i] / 32768.0 + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// The strongest frequency between 50 Hz and 2 kHz, to the nearest hertz; 0 for silence.
inline double frequency_of(const std::vector<int16_t>& s, int rate = 48000, size_t from = 0) {
  if (rms_of(s, from) < 1e-3) return 0;
  double best = 0, best_power = 0;
  for (double f = 50; f <= 2000; f += 10) {
    const double p = power_at(s, f, rate, from);
    if (p > best_power) best_power = p, best = f;
  }
  // The first pass moves in steps of 10 Hz; this one tries each hertz around its best, such as 430
  // to 450 for 440.
  for (double f = best - 10; f <= best + 10; f += 1) {
    const double p = power_at(s, f, rate, from);
    if (p > best_power) best_power = p, best = f;
  }
  return best;
}

}  // namespace marlune::audio::test
