#pragma once

// Frame times of an on-screen benchmark, reported as its counters: frames,
// mean, median, p95, p99 and max in ms, and how many took over 16 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace marlune::bench {

struct FrameStats {
  std::vector<double> ms;
  void add(double v) { ms.push_back(v); }
  void report(benchmark::State& state) const {
    if (ms.empty()) return;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    auto at = [&](double q) {
      return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * (sorted.size() - 1)))];
    };
    double sum = 0;
    for (double v : sorted) sum += v;
    state.counters["frames"] = static_cast<double>(sorted.size());
    state.counters["mean_ms"] = sum / static_cast<double>(sorted.size());
    state.counters["median_ms"] = at(0.5);
    state.counters["p95_ms"] = at(0.95);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = sorted.back();
    state.counters["over_16ms"] = static_cast<double>(
        std::count_if(sorted.begin(), sorted.end(), [](double v) { return v > 16.0; }));
  }
};

}  // namespace marlune::bench
