// Launcher throughput beside the standard tools, in the same run:
//   extraction of a 200 MB Deflate payload against `unzip`;
//   download plus SHA-256 over loopback HTTPS against `curl | sha256sum`,
//   with the growth of the resident set during the download.
// Counters: ours_s, tool_s and ratio = ours_s / tool_s (below 1 is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "download.h"
#include "extract.h"
#include "support.h"

using namespace marlune::launcher;
using namespace marlune::launcher::test;

namespace {

// Passed to the generator script and used for the byte count of the extraction benchmark; the
// download benchmark takes the real file size instead.
constexpr int PAYLOAD_MB = 200;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Without MARLUNE_SOURCE_DIR the path is relative to the working directory, which then has to be
// the root of the source tree.
fs::path bench_source(const std::string& rel) {
  const char* src = std::getenv("MARLUNE_SOURCE_DIR");
  return fs::path(src ? src : ".") / "bench" / "launcher" / rel;
}

// One payload per process, made on first use.
const fs::path& payload(const TempDir& dir) {
  // The static is initialised by the first call, so a different directory passed later has no
  // effect. Both benchmarks pass scratch().
  static const fs::path zip = [&] {
    const auto p = dir / "payload.zip";
    run_checked("python3 '" + bench_source("make_payload.py").string() + "' '" + p.string() + "' " +
                std::to_string(PAYLOAD_MB));
    return p;
  }();
  return zip;
}

// Lives until the process exits, so the payload made for one benchmark is still there for the
// other.
TempDir& scratch() {
  static TempDir dir;
  return dir;
}

// Kilobytes of a field of /proc/self/status.
long status_kb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // The appended colon keeps a field from matching a longer name. In a line such as "VmRSS:
    // 5120 kB", stol skips the blanks and stops at the unit, giving 5120. A field that is not
    // found gives -1.
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

void BM_ExtractDeflatePayload(benchmark::State& state) {
  const auto& zip = payload(scratch());
  double ours = 0, tool = 0;
  for (auto _ : state) {
    const auto a = scratch() / "ours";
    const auto b = scratch() / "unzip";
    // Both outputs are cleared outside the timed spans, so each extraction starts without files
    // from the pass before.
    fs::remove_all(a);
    fs::remove_all(b);
    auto start = std::chrono::steady_clock::now();
    const auto st = extract_zip(zip, a);
    const double t_ours = seconds_since(start);
    if (!st) state.SkipWithError(st.error().full().c_str());
    start = std::chrono::steady_clock::now();
    run_checked("unzip -q -o '" + zip.string() + "' -d '" + b.string() + "'");
    const double t_tool = seconds_since(start);
    // Only our own time is reported as the iteration's time. The unzip run sits in the same loop,
    // and UseManualTime below keeps it out of the result.
    state.SetIterationTime(t_ours);
    ours += t_ours;
    tool += t_tool;
  }
  fs::remove_all(scratch() / "ours");
  fs::remove_all(scratch() / "unzip");
  state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
  state.counters["tool_s"] = tool / static_cast<double>(state.iterations());
  // The iteration counts cancel out, so the totals can be divided directly: 3 s against 6 s gives
  // 0.5.
  state.counters["ratio"] = ours / tool;
  // The cast comes first so that the whole product is 64-bit: 3 iterations of 200 MB make
  // 629,145,600 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PAYLOAD_MB * (1 << 20));
}
BENCHMARK(BM_ExtractDeflatePayload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DownloadAndHash(benchmark::State& state) {
  const auto& zip = payload(scratch());
  ReleaseServer server;
  // copy_file does not create parent directories, so this has to come first.
  fs::create_directories(server.root() / "files");
  fs::copy_file(zip, server.root() / "files/payload.zip");
  ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  const std::string url = server.url("/files/payload.zip");
  const std::string expected = [&] {
    // cut keeps the 64 hex digits of the 256-bit digest and drops the file name; substr then drops
    // the newline that cut adds.
    const auto out = scratch() / "sum";
    run_checked("sha256sum '" + zip.string() + "' | cut -c1-64 > '" + out.string() + "'");
    return read_file(out).substr(0, 64);
  }();
  double ours = 0, tool = 0;
  long rss_growth_kb = 0;
  for (auto _ : state) {
    const auto dest = scratch() / "download.zip";
    // Reset the peak resident set, so the peak below belongs to this download.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long rss_before = status_kb("VmRSS");
    auto start = std::chrono::steady_clock::now();
    const auto st = download_and_verify(url, dest, expected);
    const double t_ours = seconds_since(start);
    // The peak is read before curl runs and compared with the resident size at the start: 52,000
    // kB before and a peak of 60,000 kB count as 8,000 kB. The largest growth of all iterations is
    // kept.
    rss_growth_kb = std::max(rss_growth_kb, status_kb("VmHWM") - rss_before);
    if (!st) state.SkipWithError(st.error().full().c_str());
    fs::remove(dest);
    start = std::chrono::steady_clock::now();
    run_checked("curl -sS --fail --cacert '" + server.ca_file().string() + "' '" + url +
                "' | sha256sum > /dev/null");
    const double t_tool = seconds_since(start);
    state.SetIterationTime(t_ours);
    ours += t_ours;
    tool += t_tool;
  }
  state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
  state.counters["tool_s"] = tool / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours / tool;
  state.counters["rss_growth_MB"] = static_cast<double>(rss_growth_kb) / 1024.0;
  // Counts the zip's size on disk, which is what travels over the connection, not the unpacked
  // size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(fs::file_size(zip)));
}
BENCHMARK(BM_DownloadAndHash)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
