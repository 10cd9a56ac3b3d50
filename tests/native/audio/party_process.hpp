// A voice party process (audio_party) driven through its stdin and stdout lines.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../../support/child_process.h"

namespace marlune::audio::test {

// A party ends on "quit".
class Party : public marlune::testing::ChildProcess {
 public:
  Party(const char* program, const std::vector<std::string>& args)
      : ChildProcess(program, args, "quit") {}
  nlohmann::json stats() { return nlohmann::json::parse(ask("stats")); }
};

}  // namespace marlune::audio::test
