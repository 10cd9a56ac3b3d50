// End-to-end latency through the voice-server double: a click played into A's
// microphone feed until it is heard on B's speakers (the monitor of B's sink), and the
// same click read straight from A's microphone, which is the sound server's own share.
// Run under scripts/test-session (it needs the private sound server's click_a microphone):
//   scripts/test-session build/bench/native/audio/audio_latency_bench [clicks]
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "party_process.hpp"
#include "sfu_double.h"

namespace {

using Clock = std::chrono::steady_clock;
// At this rate the 480 samples of a period last 10 ms, the step in which the code below writes and
// reads.
constexpr int kRate = 48000;
constexpr int kPeriod = 480;

// Prints the reason and returns null when the device cannot be opened, so callers test the result
// before using it. The caller frees the stream.
pa_simple* open(pa_stream_direction_t dir, const char* device) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
  // The sizes are in bytes and a sample takes two: the playback target of 1920 bytes is 20 ms, the
  // request and fragment sizes of 960 bytes are 10 ms. The -1 fields leave the choice to the sound
  // server.
  pa_buffer_attr attr{static_cast<uint32_t>(-1), 960 * 2, static_cast<uint32_t>(-1), 960, 960};
  int err = 0;
  pa_simple* s = pa_simple_new(nullptr, "marlune-latency", dir, device, "latency", &spec, nullptr,
                               &attr, &err);
  if (!s) std::fprintf(stderr, "%s: %s\n", device, pa_strerror(err));
  return s;
}

// Writes silence into the click microphone's feed and a click when asked; records when
// each click's first sample left for the server.
class Clicker {
 public:
  Clicker() : out_(open(PA_STREAM_PLAYBACK, "mic_feed_click")) {
    thread_ = std::thread([this] { run(); });
  }
  // The order matters: the writer thread uses out_ until it has seen stop_, so the stream may be
  // freed only after the join.
  ~Clicker() {
    stop_ = true;
    thread_.join();
    if (out_) pa_simple_free(out_);
  }
  bool ok() const { return out_ != nullptr; }
  // Blocks until the writer has put the click into the stream. The writer sets sent_ before it
  // lowers want_, so the time returned belongs to this click. Meant for one caller at a time, as
  // there is a single flag.
  Clock::time_point click() {
    want_ = true;
    while (want_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  // Writes without a pause, silence included, so the stream stays fed between clicks. The blocking
  // write paces the loop, and a null stream ends it at once.
  void run() {
    std::vector<int16_t> period(kPeriod);
    while (!stop_ && out_) {
      // Read once per period: a request that arrives after the buffer is filled waits for the next
      // period instead of being marked as sent.
      const bool click = want_;
      std::fill(period.begin(), period.end(), 0);
      if (click) {
        // 96 samples are 2 ms of full swings between -20000 and 20000, well above the 3000 that
        // heard() looks for. They stand at the start of the period, so the click's first sample is
        // also the period's first.
        for (int i = 0; i < 96; ++i)
          period[static_cast<size_t>(i)] = static_cast<int16_t>(i % 2 ? 20000 : -20000);
      }
      int err = 0;
      // Asked before the write, so it covers the audio queued ahead of this period and not the
      // period itself.
      const pa_usec_t latency = pa_simple_get_latency(out_, &err);
      if (pa_simple_write(out_, period.data(), period.size() * 2, &err) < 0) return;
      if (click) {
        std::lock_guard lock(mu_);
        sent_ = Clock::now() + std::chrono::microseconds(latency);
        want_ = false;
      }
    }
  }
  pa_simple* out_;
  std::atomic<bool> want_{false}, stop_{false};
  std::mutex mu_;
  Clock::time_point sent_;
  std::thread thread_;
};

// Reads a source until a loud sample arrives; the time that sample was captured.
Clock::time_point heard(pa_simple* in, int bound_ms) {
  std::vector<int16_t> period(kPeriod);
  const auto end = Clock::now() + std::chrono::milliseconds(bound_ms);
  while (Clock::now() < end) {
    int err = 0;
    if (pa_simple_read(in, period.data(), period.size() * 2, &err) < 0) break;
    const auto now = Clock::now();
    const pa_usec_t latency = pa_simple_get_latency(in, &err);
    for (int i = 0; i < kPeriod; ++i) {
      // Sits between silence and the click's 20000, so a click that arrives weakened can still be
      // found.
      if (std::abs(period[static_cast<size_t>(i)]) > 3000) {
        // Counts back from the moment the read returned: first by the audio recorded but not yet
        // read, then by the distance from this sample to the end of the period. For sample 120
        // that distance is 360 samples, or 7500 µs.
        return now - std::chrono::microseconds(latency) -
               std::chrono::microseconds((kPeriod - i) * 1000000LL / kRate);
      }
    }
  }
  // The zero time point means that nothing loud came within the bound. Callers compare with it and
  // leave such clicks out of their samples.
  return Clock::time_point{};
}

// Reads and discards ms milliseconds of audio at 48 samples each, so 500 takes 24,000 samples.
// Between clicks this removes the rest of the last one, which heard() could otherwise take for the
// next.
void drain(pa_simple* in, int ms) {
  std::vector<int16_t> buf(static_cast<size_t>(48 * ms));
  int err = 0;
  pa_simple_read(in, buf.data(), buf.size() * 2, &err);
}

double median(std::vector<double> v) {
  // With no samples the report prints nan instead of a latency of zero.
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int clicks = argc > 1 ? std::atoi(argv[1]) : 10;
  Clicker clicker;
  if (!clicker.ok()) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  // The sound server's own share: feed to microphone.
  std::vector<double> direct;
  // If this microphone cannot be opened, the direct list stays empty and the run goes on to the
  // measurement through the double.
  if (pa_simple* mic = open(PA_STREAM_RECORD, "click_a")) {
    drain(mic, 500);
    for (int i = 0; i < clicks; ++i) {
      const auto sent = clicker.click();
      const auto got = heard(mic, 2000);
      if (got != Clock::time_point{})
        direct.push_back(std::chrono::duration<double, std::milli>(got - sent).count());
      drain(mic, 300);
    }
    pa_simple_free(mic);
  }

  marlune::sfu_double::Options o;
  o.tokenKey.assign(32, 0x5a);
  marlune::sfu_double::SfuDouble sfu(o);
  std::string error;
  if (!sfu.start(&error)) {
    std::fprintf(stderr, "double: %s\n", error.c_str());
    return 1;
  }
  std::string fp;
  for (auto b : sfu.fingerprint()) {
    // Two hex digits and the terminating zero; the zero padding turns 0x0a into "0a", so each byte
    // keeps its two places.
    char h[3];
    std::snprintf(h, sizeof h, "%02x", b);
    fp += h;
  }
  const std::string key(64, '1'), channel = "latency";
  // Both parties get the same channel, key and fingerprint and differ in user, token and devices.
  // The token is minted with the key the double was given.
  auto party = [&](const std::string& user, const char* in, const char* out) {
    const auto token =
        marlune::sfu_double::mintVoiceToken(o.tokenKey, sfu.serverId(), channel, user);
    return std::make_unique<marlune::audio::test::Party>(
        AUDIO_PARTY_PATH,
        std::vector<std::string>{"--endpoint", sfu.endpoint(), "--channel", channel, "--user", user,
                                 "--token", token, "--fingerprint", fp, "--input", in, "--output",
                                 out, "--key", key});
  };
  // B is the listener, and its output "party_b" is the sink whose monitor is recorded below. A
  // takes the click microphone as its input.
  auto b = party("0b6f5a4e-1c2d-4e3f-8a4b-00000000000b", "quiet", "party_b");
  auto a = party("0b6f5a4e-1c2d-4e3f-8a4b-00000000000a", "click_a", "party_a");
  if (b->line() != "connected" || a->line() != "connected") return 1;
  std::vector<double> through;
  // A monitor source delivers what is played into its sink, so this hears B's output without a
  // real speaker.
  if (pa_simple* speakers = open(PA_STREAM_RECORD, "party_b.monitor")) {
    drain(speakers, 2000);
    for (int i = 0; i < clicks; ++i) {
      const auto sent = clicker.click();
      const auto got = heard(speakers, 3000);
      if (got != Clock::time_point{})
        through.push_back(std::chrono::duration<double, std::milli>(got - sent).count());
      drain(speakers, 500);
    }
    pa_simple_free(speakers);
  }
  std::printf("clicks heard: %zu of %d through the double, %zu of %d direct\n", through.size(),
              clicks, direct.size(), clicks);
  std::printf("end-to-end latency (median): %.1f ms\n", median(through));
  std::printf("sound server's share (feed to microphone, median): %.1f ms\n", median(direct));
  // This is a difference of two medians, not a median of paired differences, since the two sets of
  // clicks were played at different times. It is nan when either set is empty.
  std::printf("engine and transport (difference): %.1f ms\n", median(through) - median(direct));
  // Only the clicks heard through the double decide the exit status; missing direct ones do not
  // fail the run.
  return through.empty() ? 1 : 0;
}
