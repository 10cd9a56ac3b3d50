// The statistics text of a running session.
#pragma once

#include <string>
#include <vector>

#include "packet.hpp"
#include "receiver.hpp"
#include "sender.hpp"

namespace marlune::audio {

struct StatsInput {
  LinkFigures link;
  SenderFigures sender;
  std::vector<StreamFigures> streams;
  int64_t connected_at = 0;  // seconds since the epoch
  double audio_level = 0;
  std::string noise_engine;
  bool agc = true;
};

std::string stats_json(const StatsInput& in);

}  // namespace marlune::audio
