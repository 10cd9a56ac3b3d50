// Start-up as a user meets it: the real marlune_app started as a process with
// an empty profile under the offscreen platform, timed from the start of the
// process to its first frame swapped, beside a minimal Qt Quick window program
// (bench_minimal_quick_window) started the same way in the same run: the floor
// Qt itself sets. Prints both and their ratio (goal: within 1.5x of the floor).
//
// The first frame is read off Qt's own render-loop timing line (logging
// category qt.scenegraph.time.renderloop), which Qt writes once a frame has
// been rendered and swapped; neither program is changed for the measurement.
// The client reaches the secret store at start: run inside scripts/test-session.
#include "process_start.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A fresh, empty profile: HOME and the XDG folders below one temporary folder.
class EmptyProfile {
 public:
  EmptyProfile() {
    std::string pattern = (fs::temp_directory_path() / "marlune-startup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
    for (const char* sub : {"config", "data", "cache", "state"}) {
      fs::create_directories(root_ / sub);
    }
  }
  ~EmptyProfile() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  EmptyProfile(const EmptyProfile&) = delete;
  EmptyProfile& operator=(const EmptyProfile&) = delete;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// The environment of the start: this one's, with the profile, the offscreen
// platform and Qt's render-loop timing switched on.
std::vector<std::string> environmentFor(const EmptyProfile& profile) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) {
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  env["HOME"] = profile.root().string();
  env["XDG_CONFIG_HOME"] = (profile.root() / "config").string();
  env["XDG_DATA_HOME"] = (profile.root() / "data").string();
  env["XDG_CACHE_HOME"] = (profile.root() / "cache").string();
  env["XDG_STATE_HOME"] = (profile.root() / "state").string();
  env["QT_QPA_PLATFORM"] = "offscreen";
  env["QT_LOGGING_RULES"] = "qt.scenegraph.time.renderloop.debug=true";
  std::vector<std::string> out;
  for (const auto& [key, value] : env) {
    out.push_back(key + "=" + value);
  }
  return out;
}

// Starts `program`, waits for its first frame (at most 30 s) and ends it.
// Answers the time from just before the start to the frame line's arrival.
std::optional<std::chrono::nanoseconds> timeToFirstFrame(const std::string& program,
                                                         std::string& failure) {
  EmptyProfile profile;
  marlune::bench::StartedProcess process(program, environmentFor(profile), profile.root().string(),
                                         failure);
  if (!process.started()) return std::nullopt;
  std::optional<std::chrono::nanoseconds> took;
  std::string seen;
  process.readLinesUntil(
      [&](const std::string& line, Clock::time_point at) {
        if (seen.size() < 4000) seen += line + "\n";
        if (!marlune::bench::isFrameLine(line)) return false;
        took = at - process.startedAt();
        return true;
      },
      process.startedAt() + std::chrono::seconds(30));
  if (!took) {
    failure = "no first frame from " + program + " within 30 s; it wrote:\n" + seen;
  }
  return took;
}

void runStart(benchmark::State& state, const std::string& program) {
  for (auto _ : state) {
    std::string failure;
    const auto took = timeToFirstFrame(program, failure);
    if (!took) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*took).count());
  }
}

void BM_QtQuickFloor(benchmark::State& state) {
  runStart(state, MARLUNE_QUICK_FLOOR);
}
void BM_MarluneApp(benchmark::State& state) {
  runStart(state, MARLUNE_APP);
}
BENCHMARK(BM_QtQuickFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_MarluneApp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// The console report, and the two mean times for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto floor = reporter.times.find("BM_QtQuickFloor");
  const auto app = reporter.times.find("BM_MarluneApp");
  if (floor != reporter.times.end() && app != reporter.times.end() && floor->second > 0) {
    std::printf(
        "process start to first frame: marlune_app %.1f ms, Qt Quick floor %.1f ms, "
        "ratio %.2fx (goal: within 1.50x)\n",
        app->second, floor->second, app->second / floor->second);
  }
  benchmark::Shutdown();
  return 0;
}
