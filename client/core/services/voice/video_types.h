#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace marlune::voice {

// Video codecs with the engine's codes; a codec's bit is 1 << (code - 1).
enum class VideoCodecType { h264 = 1, h265 = 2, av1 = 3 };

const std::vector<VideoCodecType>& allVideoCodecs();
VideoCodecType videoCodecFromValue(int value);  // h264 for an unknown code
std::set<VideoCodecType> videoCodecsFromBitmask(std::uint32_t mask);
std::uint32_t videoCodecBit(VideoCodecType codec);
QString videoCodecKey(VideoCodecType codec);  // "h264", "h265", "av1"
QString videoCodecLabel(VideoCodecType codec);
QString videoCodecDescription(VideoCodecType codec);
// The probe mask bit of a codec key ("h264" 1, "h265" 2, "av1" 4, "vp9" 8), 0 for others.
std::uint32_t probeMaskBit(const QString& codecKey);

// Camera quality presets with the engine's codes.
enum class VideoQuality { low = 0, medium = 1, high = 2, ultra = 3 };

const std::vector<VideoQuality>& allVideoQualities();
VideoQuality videoQualityFromValue(int value);  // medium for an unknown code
QString videoQualityLabel(VideoQuality quality);
QString videoQualityDescription(VideoQuality quality);

enum class ScreenTargetKind : std::uint8_t { monitor = 0, window = 1 };

enum class CameraPermissionLinux { granted, denied, notAsked };
// 1 denied, 2 not asked, anything else granted.
CameraPermissionLinux cameraPermissionFromCode(int code);

// RGBA pixels, rows packed; well-formed when bytes.size() == width * height * 4.
struct DecodedVideoFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes;
  bool isWellFormed() const;
};

struct CameraFormatCap {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t fps = 0;
  std::optional<QString> pixelFormat;
  bool operator==(const CameraFormatCap&) const = default;
};

struct CameraDevice {
  QString id;
  QString name;
  std::vector<CameraFormatCap> capabilities;
  bool operator==(const CameraDevice&) const = default;
};

struct MonitorInfo {
  std::int64_t index = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool isPrimary = false;
  std::int64_t handle = 0;
  bool operator==(const MonitorInfo&) const = default;
};

struct WindowInfo {
  QString title;
  QString processName;
  std::int64_t handle = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const WindowInfo&) const = default;
};

struct ProcessInfo {
  std::int64_t pid = 0;
  QString executableName;
  QString executablePath;
  bool operator==(const ProcessInfo&) const = default;
};

// An ordered list of (key, value) pairs: the engine's order is kept.
template <typename V>
using OrderedEntries = std::vector<std::pair<QString, V>>;

// One parsed probe section.
struct ParsedCaps {
  OrderedEntries<std::vector<QString>> backends;
  OrderedEntries<QString> errors;
};

// The hardware probe: per codec key, the backends that probed successfully (in
// the engine's order of preference); per "<backend>_<codec key>", why one failed.
struct HwCapabilities {
  OrderedEntries<std::vector<QString>> encodeBackends;
  OrderedEntries<std::vector<QString>> decodeBackends;
  OrderedEntries<QString> encodeErrors;
  OrderedEntries<QString> decodeErrors;

  std::uint32_t encodeMask() const;
  std::uint32_t decodeMask() const;
  std::optional<QString> preferredEncoder(const QString& codecKey) const;
  bool isHardwareEncoder(const QString& codecKey) const;
  OrderedEntries<QString> encodeFailuresFor(const QString& codecKey) const;
  OrderedEntries<QString> decodeFailuresFor(const QString& codecKey) const;
};

// A text of the engine that cannot be read: bad JSON, a missing required key or
// a value of the wrong type.
struct VideoTextError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The list texts. No text gives an empty list; a value that is not an array an
// empty list; elements that are not objects are skipped; one bad object throws.
std::vector<CameraDevice> parseCameraList(const std::optional<QString>& text);
std::vector<MonitorInfo> parseMonitorList(const std::optional<QString>& text);
std::vector<WindowInfo> parseWindowList(const std::optional<QString>& text);
std::vector<ProcessInfo> parseProcessList(const std::optional<QString>& text);

// One probe text's section ("encode" or "decode"); none without text or section.
std::optional<ParsedCaps> parseProbeSection(const std::optional<QString>& text,
                                            const char* section);
// Both probe texts; none when neither yields its section.
std::optional<HwCapabilities> capabilitiesFromProbes(const std::optional<QString>& encoderText,
                                                     const std::optional<QString>& decoderText);

}  // namespace marlune::voice
