#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace marlune::voice {

// Guesses the user's voice region from the local time zone.
class VoiceRegionResolver {
 public:
  // The region of the local offset from UTC on 15 January of this year.
  static std::optional<QString> currentRegion();
  // "us-west" … "oceania" for offsets from -10 h to +12 h; none outside.
  static std::optional<QString> regionForStandardOffset(std::chrono::seconds offset);
};

}  // namespace marlune::voice
