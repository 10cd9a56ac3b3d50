// Opus encode and decode per frame for each preset, and the receiving side's cost per
// sender when mixing 10 and 25 senders (jitter buffers, decoding and the mix of one
// 10 ms period).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "codec.hpp"
#include "dsp.hpp"
#include "receiver.hpp"

namespace marlune::audio {
namespace {

// A tone at f whose loudness swings three times a second between 0.2 and 1.0, plus its third
// harmonic. The sum cannot exceed 8000 + 2000 = 10,000, so the cast to int16_t does not overflow.
std::vector<int16_t> voice_like(int samples, double f) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    out[static_cast<size_t>(i)] = static_cast<int16_t>(
        8000 * std::sin(2 * M_PI * f * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) +
        2000 * std::sin(2 * M_PI * 3 * f * t));
  }
  return out;
}

void BM_Encode(benchmark::State& state) {
  Encoder enc;
  EncoderSettings s;
  s.preset = static_cast<uint8_t>(state.range(0));
  enc.configure(s);
  const auto pcm = voice_like(kSampleRate, 220);
  size_t at = 0;
  for (auto _ : state) {
    // Starts over when less than a full frame is left, because encode is given only a pointer and
    // reads a whole frame from it. With 48,000 samples and frames of 960, the offset 47,040 is the
    // last one used.
    if (at + static_cast<size_t>(enc.frame_samples()) > pcm.size()) at = 0;
    benchmark::DoNotOptimize(enc.encode(pcm.data() + at));
    at += static_cast<size_t>(enc.frame_samples());
  }
  state.SetLabel(preset_name(s.preset));
}
// DenseRange includes both ends, so presets 0, 1, 2 and 3 each get a run.
BENCHMARK(BM_Encode)->DenseRange(0, 3);

void BM_Decode(benchmark::State& state) {
  Encoder enc;
  EncoderSettings s;
  s.preset = static_cast<uint8_t>(state.range(0));
  enc.configure(s);
  const auto pcm = voice_like(kSampleRate, 220);
  std::vector<std::vector<uint8_t>> frames;
  // All frames are encoded before the timed loop, so only decoding is measured. An incomplete
  // frame at the end is left out.
  for (size_t at = 0; at + static_cast<size_t>(enc.frame_samples()) <= pcm.size();
       at += static_cast<size_t>(enc.frame_samples()))
    frames.push_back(enc.encode(pcm.data() + at));
  Decoder dec;
  // The decoder is told the capacity of this buffer in samples, not the length of the frame it is
  // about to decode.
  int16_t out[kMaxFrameSamples * 6];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        dec.decode(frames[i++ % frames.size()], out, static_cast<int>(std::size(out))));
  }
  state.SetLabel(preset_name(s.preset));
}
BENCHMARK(BM_Decode)->DenseRange(0, 3);

// One 10 ms period of a receiver with N senders, each sending 20 ms frames; the
// packets' arrival is part of the work. Reported per sender.
void BM_MixSenders(benchmark::State& state) {
  const int senders = static_cast<int>(state.range(0));
  std::vector<std::vector<std::vector<uint8_t>>> frames(static_cast<size_t>(senders));
  for (int s = 0; s < senders; ++s) {
    // Opus encoders carry state from frame to frame, so each sender has its own. The pitches
    // differ too: 150 Hz for sender 0, 330 Hz for sender 9.
    Encoder enc;
    const auto pcm = voice_like(kSampleRate, 150 + 20 * s);
    for (size_t at = 0; at + 960 <= pcm.size(); at += 960)
      frames[static_cast<size_t>(s)].push_back(enc.encode(pcm.data() + at));
  }
  Receiver r;
  r.configure({true, true});
  std::vector<NackRequest> nacks;
  int16_t out[kPeriodSamples];
  int64_t tick = 0;
  for (auto _ : state) {
    // One tick is 10 ms and a frame lasts 20 ms, so packets arrive on even ticks only. Tick 6
    // delivers sequence number 3 with timestamp 2880 at 60 ms.
    if (tick % 2 == 0) {
      const auto seq = static_cast<uint16_t>(tick / 2);
      for (int s = 0; s < senders; ++s) {
        const auto& f = frames[static_cast<size_t>(s)];
        r.on_packet({"sender-" + std::to_string(s),
                     seq,
                     static_cast<uint32_t>(seq) * 960u,
                     960,
                     false,
                     true,
                     f[seq % f.size()],
                     {}},
                    tick * 10, nacks);
      }
    }
    // Runs on every tick and after the arrivals, so packets of this tick are already in the
    // receiver when the period is mixed.
    r.pull_period(tick * 10, out, false, nacks);
    benchmark::DoNotOptimize(out);
    ++tick;
  }
  // The two flags together give time / (iterations * senders). At 50 µs per period with 10 senders
  // this shows 5 µs.
  state.counters["per_sender_time_s"] = benchmark::Counter(
      static_cast<double>(senders),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // The same division with each sender weighted by the 0.01 s of audio that a period covers: 50 µs
  // for 10 senders gives 0.0005, or 0.05 % of a core per sender.
  state.counters["cpu_share_per_sender"] = benchmark::Counter(
      static_cast<double>(senders) * 0.01,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MixSenders)->Arg(10)->Arg(25);

}  // namespace
}  // namespace marlune::audio
