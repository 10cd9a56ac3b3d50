// Presets, the negotiation with the congestion window, and the coding settings.
#include "marlune/video_coding.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace marlune::video {
namespace {

// presetFor indexes this by the Quality value, so the order matters: value 2 is 1920x1080 at 60
// frames and 6,000,000 bits. A new row also needs the bound in qualityFromValue raised.
constexpr std::array<Preset, 4> kPresets{{
    {1280, 720, 30, 2'000'000},
    {1920, 1080, 30, 4'000'000},
    {1920, 1080, 60, 6'000'000},
    {1920, 1080, 120, 10'000'000},
}};

// 16:9 sizes the negotiation steps down through.
constexpr std::array<std::pair<int, int>, 5> kSizes{
    {{1920, 1080}, {1280, 720}, {960, 540}, {640, 360}, {320, 180}}};

constexpr std::uint32_t kMinBitrate = 150'000;

// Bits a frame needs per pixel, in hundredths, for a picture worth sending.
constexpr std::uint64_t kBitsPerPixelCenti = 4;

// The cast comes first so that the whole product is 64-bit. 1920x1080 at 60 frames gives 4,976,640
// bits per second, at 30 frames 2,488,320.
std::uint64_t neededBitrate(int w, int h, int fps) {
  return static_cast<std::uint64_t>(w) * h * fps * kBitsPerPixelCenti / 100;
}

}  // namespace

std::optional<Quality> qualityFromValue(std::uint8_t value) {
  if (value <= 3) return static_cast<Quality>(value);
  return std::nullopt;
}

const Preset& presetFor(Quality q) {
  return kPresets[static_cast<std::size_t>(q)];
}

// Lowers the preset to what the window carries and never raises it; a missing window or a zero in
// it leaves the preset as it is. With 30,000 bytes and 50,000 microseconds the rate is 4,800,000,
// less a tenth 4,320,000. Against the 6,000,000 preset at 1080p60 that is short of the 4,976,640
// needed, so the result is 1080p30 at 4,320,000.
Negotiated negotiate(const Preset& preset, const std::optional<NetworkWindow>& window) {
  Negotiated n{preset.width, preset.height, preset.fps, preset.bitrate};
  if (!window || window->congestionWindowBytes == 0 || window->smoothedRttMicros == 0) return n;
  // What the window carries per second, less a tenth for audio and headers.
  const std::uint64_t rate =
      window->congestionWindowBytes * 8 * 1'000'000 / window->smoothedRttMicros * 9 / 10;
  if (rate >= preset.bitrate) return n;
  // Rounding down to steps of 10,000 keeps small window changes from reaching the encoder as a new
  // rate: 4,327,000 becomes 4,320,000.
  n.bitrate =
      std::max<std::uint32_t>(kMinBitrate, static_cast<std::uint32_t>(rate / 10'000 * 10'000));
  // Frame rate is given up first, 120 to 60 to 30, and only then size. At the floor of 150,000 the
  // loop ends at 320x180, which needs 69,120, since 640x360 would need 276,480.
  while (neededBitrate(n.width, n.height, n.fps) > n.bitrate) {
    if (n.fps > 30) {
      n.fps = std::max(30, n.fps / 2);
      continue;
    }
    // Takes the first narrower entry, so kSizes has to stay sorted from large to small or a step
    // would skip sizes.
    const auto smaller = std::find_if(kSizes.begin(), kSizes.end(),
                                      [&](const auto& s) { return s.first < n.width; });
    if (smaller == kSizes.end()) break;
    n.width = smaller->first;
    n.height = smaller->second;
  }
  return n;
}

// Only the first successful call probes; options passed later are ignored. The lock is held during
// the probe, so the other methods wait for it, and if the probe throws, a later call tries again.
void CodingControl::init(const ProbeOptions& options) {
  std::lock_guard lock(mutex_);
  if (initialized_) return;
  probe_ = probe(options);
  initialized_ = true;
}

bool CodingControl::initialized() const {
  std::lock_guard lock(mutex_);
  return initialized_;
}

ProbeResult CodingControl::probeResult() const {
  std::lock_guard lock(mutex_);
  return probe_;
}

std::uint32_t CodingControl::encodeMask() const {
  std::lock_guard lock(mutex_);
  return probe_.encode.mask();
}

std::uint32_t CodingControl::decodeMask() const {
  std::lock_guard lock(mutex_);
  return probe_.decode.mask();
}

// Needs init first, because the choice is checked against the probe's encode mask. A refusal keeps
// the previous codec and leaves its reason in lastError; a success does not clear an older error.
bool CodingControl::setCodec(std::uint8_t value) {
  std::lock_guard lock(mutex_);
  const auto codec = codecFromValue(value);
  if (!codec) {
    lastError_ = "unknown codec " + std::to_string(value);
    return false;
  }
  if (!initialized_) {
    lastError_ = "video coding is not initialised";
    return false;
  }
  if (!(probe_.encode.mask() & codecBit(*codec))) {
    std::string why;
    // Gathers the probe's reasons for this codec only: for Av1 the keys ending in "_av1" match,
    // and several are joined with semicolons.
    for (const auto& [key, text] : probe_.encode.errors) {
      if (key.size() > std::string(codecKey(*codec)).size() &&
          key.ends_with(std::string("_") + codecKey(*codec))) {
        why += (why.empty() ? "" : "; ") + key + ": " + text;
      }
    }
    lastError_ = std::string(codecLabel(*codec)) + " cannot be encoded on this system" +
                 (why.empty() ? "" : " (" + why + ")");
    return false;
  }
  codec_ = *codec;
  return true;
}

Codec CodingControl::codec() const {
  std::lock_guard lock(mutex_);
  return codec_;
}

bool CodingControl::setQuality(std::uint8_t value) {
  std::lock_guard lock(mutex_);
  const auto q = qualityFromValue(value);
  if (!q) {
    lastError_ = "unknown quality preset " + std::to_string(value);
    return false;
  }
  quality_ = *q;
  return true;
}

Quality CodingControl::quality() const {
  std::lock_guard lock(mutex_);
  return quality_;
}

void CodingControl::setNetworkWindow(const std::optional<NetworkWindow>& window) {
  std::lock_guard lock(mutex_);
  window_ = window;
}

Negotiated CodingControl::negotiated() const {
  std::lock_guard lock(mutex_);
  return negotiate(presetFor(quality_), window_);
}

std::string CodingControl::configText() const {
  std::lock_guard lock(mutex_);
  const Preset& p = presetFor(quality_);
  const Negotiated n = negotiate(p, window_);
  // Once an encoder has been made, its real codec and backend are reported, which differ from the
  // chosen codec after a fallback to H.264.
  const Codec actual = active_ ? active_->first : codec_;
  std::string backend;
  if (active_) {
    backend = active_->second;
  } else if (auto preferred = probe_.preferredEncoder(codec_)) {
    backend = *preferred;
  } else {
    backend = kBackendOpenH264;
  }
  nlohmann::ordered_json j;
  j["preset"] = static_cast<int>(quality_);
  j["width"] = p.width;
  j["height"] = p.height;
  j["fps"] = p.fps;
  j["bitrate"] = n.bitrate;
  j["max_bitrate"] = p.bitrate;
  j["negotiated_width"] = n.width;
  j["negotiated_height"] = n.height;
  j["negotiated_fps"] = n.fps;
  j["codec_name"] = codecLabel(codec_);
  j["actual_codec_name"] = codecLabel(actual);
  j["backend"] = backend;
  j["hardware"] = backend != kBackendOpenH264;
  return j.dump();
}

std::string CodingControl::lastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

std::pair<int, int> fitPicture(int width, int height, const Negotiated& negotiated) {
  double scale = 1.0;
  if (width > negotiated.width) scale = static_cast<double>(negotiated.width) / width;
  if (height * scale > negotiated.height) scale = static_cast<double>(negotiated.height) / height;
  const int w = std::max(16, static_cast<int>(width * scale) & ~1);
  const int h = std::max(16, static_cast<int>(height * scale) & ~1);
  return {w, h};
}

std::unique_ptr<Encoder> CodingControl::makeEncoder() {
  return makeEncoder(0, 0);
}

std::unique_ptr<Encoder> CodingControl::makeEncoder(int width, int height) {
  std::unique_lock lock(mutex_);
  const Negotiated n = negotiate(presetFor(quality_), window_);
  EncoderSettings s;
  s.width = (width > 0 ? width : n.width) & ~1;
  s.height = (height > 0 ? height : n.height) & ~1;
  s.fps = n.fps;
  s.bitrate = n.bitrate;
  s.renderNode = probe_.renderNode;
  const Codec codec = codec_;
  const std::optional<std::string> preferred = probe_.preferredEncoder(codec);
  // Everything needed has been copied by now, so opening an encoder does not block the other
  // methods.
  lock.unlock();
  std::unique_ptr<Encoder> encoder;
  std::string failure;
  if (preferred) {
    try {
      encoder = createEncoder(*preferred, codec, s);
    } catch (const CodingError& e) {
      failure = e.what();
    }
  }
  if (!encoder) encoder = createEncoder(kBackendOpenH264, Codec::H264, s);
  lock.lock();
  active_.emplace(encoder->codec(), std::string(encoder->backend()));
  // The preferred encoder's failure is kept for lastError even though the caller gets a working
  // fallback.
  if (!failure.empty()) lastError_ = failure;
  return encoder;
}

}  // namespace marlune::video
