#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace marlune::audio::test {

// Polls until the condition holds, within a generous bound; the bound is a
// safety net, never what the test measures.
inline bool eventually(const std::function<bool()>& done, int bound_ms = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // poll interval
  }
  return done();
}

}  // namespace marlune::audio::test
