#pragma once

// Frame times of an on-screen benchmark, reported as its counters: frames,
// mean, median, p95, p99 and max in ms, and how many took over 16 ms; a
// prefix names the counters of a second set (an anchor's) in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace marlune::bench {

struct FrameStats {
  std::vector<double> ms;
  void add(double v) { ms.push_back(v); }
  // The q-quantile of frames [from, to) (all by default).
  double quantile(double q, std::size_t from = 0, std::size_t to = SIZE_MAX) const {
    to = std::min(to, ms.size());
    if (from >= to) return 0;
    std::vector<double> sorted(ms.begin() + static_cast<std::ptrdiff_t>(from),
                               ms.begin() + static_cast<std::ptrdiff_t>(to));
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * (sorted.size() - 1)))];
  }
  double median() const { return quantile(0.5); }
  void report(benchmark::State& state, const std::string& prefix = {}) const {
    if (ms.empty()) return;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    auto at = [&](double q) {
      return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * (sorted.size() - 1)))];
    };
    double sum = 0;
    for (double v : sorted) sum += v;
    state.counters[prefix + "frames"] = static_cast<double>(sorted.size());
    state.counters[prefix + "mean_ms"] = sum / static_cast<double>(sorted.size());
    state.counters[prefix + "median_ms"] = at(0.5);
    state.counters[prefix + "p95_ms"] = at(0.95);
    state.counters[prefix + "p99_ms"] = at(0.99);
    state.counters[prefix + "max_ms"] = sorted.back();
    state.counters[prefix + "over_16ms"] = static_cast<double>(
        std::count_if(sorted.begin(), sorted.end(), [](double v) { return v > 16.0; }));
  }
};

}  // namespace marlune::bench
