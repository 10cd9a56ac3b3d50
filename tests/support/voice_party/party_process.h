// A headless voice party process (tests/support/voice_party) driven by lines,
// for tests whose target defines VOICE_PARTY_PATH.
#pragma once

#include "child_process.h"
#include "test_paths.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace marlune::testing {

// One party process and the lines it reported so far.
class PartyProcess {
 public:
  explicit PartyProcess(const std::vector<std::string>& args)
      : child_(::marlune::testing::builtFile(VOICE_PARTY_PATH), args, "quit") {}
  // The earliest line not taken yet that starts with `prefix` (reading more
  // as needed); "" after the bound. Lines of other kinds stay for later.
  std::string until(const std::string& prefix, int boundMs = 60'000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->rfind(prefix, 0) == 0) {
          std::string line = *it;
          pending_.erase(it);
          return line;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || ended_) {
        return {};
      }
      const std::string line = child_.line(static_cast<int>(left));
      if (line == "<ended>") {
        ended_ = true;
      } else if (line != "<no answer>") {
        pending_.push_back(line);
        seen_.push_back(line);
      }
    }
  }
  void send(const std::string& line) { child_.send(line); }
  std::string seen() const {
    std::string out;
    for (const auto& l : seen_) out += l + "\n";
    return out;
  }

 private:
  ChildProcess child_;
  std::deque<std::string> pending_;
  std::vector<std::string> seen_;
  bool ended_ = false;
};

// "epoch <n> <fp>": the number and the key fingerprint.
std::pair<std::uint64_t, std::string> epochOf(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  std::uint64_t n = 0;
  std::string fp;
  in >> word >> n >> fp;
  return {n, fp};
}

}  // namespace marlune::testing
