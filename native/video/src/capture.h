// Capture sources: a camera or a screen target delivering RGBA pictures from a
// thread of its own until stopped.
#pragma once

#include "marlune/video_coding.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace marlune::video::engine {

// A capture that cannot start or stopped working; the text is the one the
// engine hands out as its last capture error.
class CaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CaptureSinks {
  // A captured picture and its capture time (microseconds, steady clock).
  std::function<void(Picture&&, std::uint64_t)> picture;
  // The capture stopped working (unplugged, window gone).
  std::function<void(const std::string&)> failed;
};

// Orientation codes of video_set_capture_orientation.
inline constexpr std::int32_t kOrientationPortraitOrSquare = 1;
inline constexpr std::int32_t kOrientationLandscape = 3;

// What a capture should deliver: the preset's size (landscape) and rate.
struct CaptureRequest {
  int width = 1280;
  int height = 720;
  int fps = 30;
  std::int32_t orientation = kOrientationLandscape;
};

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Stops the thread; no sink is called once it returns.
  virtual void stop() = 0;
};

std::uint64_t steadyMicros();

// Cuts the centre of a landscape picture to a portrait (9:16) one, in place;
// pictures already portrait or square stay as they are.
void cropToPortrait(Picture& picture);

}  // namespace marlune::video::engine
