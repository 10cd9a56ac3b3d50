// The media path: one frame's latency from capture to decoded picture through
// the voice-server double, and the receiving side's CPU and memory with 25
// incoming 360p streams.
#include "marlune/transport/connection.h"
#include "marlune/video_media.h"
#include "marlune/video_synthetic.h"
#include "sfu_double.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace marlune;
using namespace marlune::video;
using namespace std::chrono_literals;

const std::vector<std::uint8_t> kTokenKey(16, 7);
const std::vector<std::uint8_t> kMediaKey(32, 9);
// One frame at 30 fps in microseconds, 1,000,000 / 30, rounded up.
constexpr std::uint64_t kFrameMicros = 33'334;

// Points the probe at a name in the temporary directory that is not expected to exist, so that the
// devices of the machine do not decide which coder is measured.
ProbeOptions noRenderNode() {
  return {(std::filesystem::temp_directory_path() / "marlune-no-such-dri").string()};
}

// User plus system time of the whole process, all threads included, so work done on decoder
// threads counts too. Callers use the difference of two readings.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double rssMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The six characters of "VmRSS:" are cut off; stod then skips the blanks and stops at the
    // unit. A line with 20480 kB gives 20. Where the file or the line is absent the result is 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_FrameLatencyThroughDouble(benchmark::State& state) {
  sfu_double::Options o;
  o.tokenKey = kTokenKey;
  sfu_double::SfuDouble sfu(o);
  std::string error;
  if (!sfu.start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto request = [&](const std::string& user) {
    transport::JoinRequest r;
    r.endpoint = sfu.endpoint();
    r.channelId = "room";
    r.userId = user;
    // The token is minted with the same key the double received in its options, and for the same
    // channel and user as the request.
    r.voiceToken = sfu_double::mintVoiceToken(kTokenKey, sfu.serverId(), "room", user);
    r.certFingerprint = sfu.fingerprint();
    return r;
  };
  CodingControl ca, cb;
  ca.init(noRenderNode());
  cb.init(noRenderNode());
  ca.setQuality(static_cast<std::uint8_t>(state.range(0)));
  VideoMediaPath a(ca), b(cb);
  a.setChannelKey(kMediaKey);
  b.setChannelKey(kMediaKey);
  if (!a.connect(request("alice")) || !b.connect(request("bob")) ||
      !b.setSubscriptions({"alice"})) {
    state.SkipWithError("cannot join the double");
    return;
  }
  std::uint64_t now = 1'000'000;
  std::uint32_t counter = 0;
  // Sends one picture and polls the receiver until that very picture comes out or the bound
  // passes. The size is asked for on each call, because the negotiated format may change, and
  // drawing the picture is part of the timed call.
  auto sendAndWait = [&](std::chrono::milliseconds bound) {
    const Negotiated n = ca.negotiated();
    SyntheticSource source(n.width, n.height);
    Picture p;
    source.draw(counter++, p);
    if (!a.sendPicture(p, now)) return false;
    now += kFrameMicros;
    // Frame numbers start at 0 while framesSent counts from 1: after the first send it is 1 and
    // the wanted number is 0. Pictures with another number are taken and dropped, so a late
    // earlier frame does not end the wait.
    const std::uint32_t wanted = static_cast<std::uint32_t>(a.stats().framesSent - 1);
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      b.drainDecoder();
      if (auto got = b.takePicture("alice"); got && got->frameNumber == wanted) return true;
      std::this_thread::yield();
    }
    return false;
  };
  // Until the subscription has reached the double.
  bool flowing = false;
  // Warm-up outside the timing: at 50 ms per try, 200 tries give the subscription about ten
  // seconds to take effect.
  for (int i = 0; i < 200 && !flowing; ++i) flowing = sendAndWait(50ms);
  if (!flowing) {
    state.SkipWithError("no frames through the double");
    return;
  }
  std::uint64_t lost = 0;
  for (auto _ : state) {
    // A lost frame stays in the timing, so each timeout adds about two seconds to the total; read
    // the latency together with the "lost" counter.
    if (!sendAndWait(2s)) ++lost;
  }
  const Negotiated n = ca.negotiated();
  state.counters["width"] = n.width;
  state.counters["height"] = n.height;
  state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_FrameLatencyThroughDouble)
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// Records what a sender puts on the wire.
class Recorder final : public MediaLink {
 public:
  // Appends to the newest frame's list, so the caller must add an entry to datagrams before each
  // sendPicture. The bytes are copied because the span does not own them.
  bool sendDatagram(std::span<const std::uint8_t> d) override {
    datagrams.back().emplace_back(d.begin(), d.end());
    return true;
  }
  bool sendControl(const transport::ControlMessage&) override { return true; }
  std::size_t maxDatagramPayload() const override { return 1200; }
  std::optional<NetworkWindow> window() const override {
    return NetworkWindow{7'000, 100'000};  // 640 x 360 at 30 fps, 500 kbit/s
  }
  // Per frame, its datagrams.
  std::vector<std::vector<std::vector<std::uint8_t>>> datagrams;
};

void BM_Incoming360pStreams(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  constexpr int kTicks = 90;  // three seconds at 30 fps
  // Every stream's frames, sealed, made once.
  std::vector<std::shared_ptr<Recorder>> recorded;
  for (int s = 0; s < streams; ++s) {
    CodingControl control;
    control.init(noRenderNode());
    control.setQuality(0);
    VideoMediaPath sender(control);
    auto rec = std::make_shared<Recorder>();
    sender.attach(rec, "sender-" + std::to_string(s));
    sender.setChannelKey(kMediaKey);
    SyntheticSource source(640, 360);
    for (int t = 0; t < kTicks; ++t) {
      // One entry per tick, even if the sender emits nothing for it, which keeps index t in step
      // across all streams.
      rec->datagrams.emplace_back();
      Picture p;
      // Gives each stream its own range of picture numbers: stream 2 at tick 5 draws picture 2005.
      // With 90 ticks the ranges cannot overlap.
      source.draw(static_cast<std::uint32_t>(s * 1000 + t), p);
      sender.sendPicture(p, static_cast<std::uint64_t>(t) * kFrameMicros);
    }
    recorded.push_back(rec);
  }
  // Read after the recordings are made, so their memory is part of the baseline and not of
  // rss_mb_added.
  const double rssBefore = rssMegabytes();
  double rssDuring = 0;
  double cpu = 0;
  std::uint64_t decoded = 0;
  for (auto _ : state) {
    // Each iteration replays the same sealed frames and so starts with a new receiver. Its set-up
    // lies before cpuStart and stays out of the CPU counters.
    CodingControl control;
    control.init(noRenderNode());
    VideoMediaPath receiver(control);
    receiver.attach(std::make_shared<Recorder>(), "viewer");
    receiver.setChannelKey(kMediaKey);
    const double cpuStart = cpuSeconds();
    for (int t = 0; t < kTicks; ++t) {
      for (int s = 0; s < streams; ++s) {
        // All streams deliver their datagrams for tick t before the decoder is drained once, as if
        // 25 senders shared one frame clock.
        for (const auto& d : recorded[s]->datagrams[t]) receiver.onDatagram(d);
      }
      receiver.drainDecoder();
      for (int s = 0; s < streams; ++s) {
        auto p = receiver.takePicture("sender-" + std::to_string(s));
        benchmark::DoNotOptimize(p);
      }
    }
    cpu += cpuSeconds() - cpuStart;
    // Sampled while the receiver still exists, and the highest reading of the iterations is kept.
    rssDuring = std::max(rssDuring, rssMegabytes());
    decoded += receiver.stats().picturesDecoded;
  }
  // Two iterations of 90 ticks make 180. With 25 streams, decoded_per_tick reaches 25 when every
  // frame is decoded.
  const double ticks = static_cast<double>(state.iterations()) * kTicks;
  state.counters["cpu_ms_per_tick"] = cpu * 1000 / ticks;
  // Share of one core the receiving side needs to keep up at 30 fps.
  state.counters["core_share"] = (cpu / ticks) / (kFrameMicros / 1e6);
  state.counters["rss_mb_added"] = rssDuring - rssBefore;
  state.counters["decoded_per_tick"] = static_cast<double>(decoded) / ticks;
}
BENCHMARK(BM_Incoming360pStreams)->Arg(25)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
