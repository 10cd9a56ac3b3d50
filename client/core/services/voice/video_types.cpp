/*
 * Turns the engine's JSON texts into typed lists and capability sets, and maps engine codes for
 * codecs, qualities and camera permission to enums, bits and display texts. The list parsers share
 * one loader and give it a converter per element, which reads fields through small helpers that
 * throw VideoTextError on a bad value. The two probe texts go through one section parser and are
 * merged into HwCapabilities, whose masks, preferred encoder and failure lists are worked out from
 * the stored entries on each call.
 */
#include "core/services/voice/video_types.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace marlune::voice {

namespace {

using Json = nlohmann::json;

[[noreturn]] void fail(const std::string& what) {
  throw VideoTextError(what);
}

// Rethrows the library's parse error as VideoTextError, so callers have one exception type to
// catch for unreadable text.
Json decode(const QString& text) {
  try {
    return Json::parse(text.toStdString());
  } catch (const Json::parse_error& e) {
    fail(std::string("not valid JSON: ") + e.what());
  }
}

// An integer is a JSON number without a fraction that fits 64 signed bits.
std::int64_t integerOf(const Json& value, const char* key) {
  // Must come before the general integer test: the library stores non-negative integers as
  // unsigned and is_number_integer accepts those too. Reading 9223372036854775808 straight as
  // int64 would wrap to a negative number; here it is refused.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail(std::string("\"") + key + "\" is out of range");
    }
    return static_cast<std::int64_t>(u);
  }
  // A number written as 30.0 is held as floating point and is refused too, although its fraction
  // is zero.
  if (!value.is_number_integer()) {
    fail(std::string("\"") + key + "\" is not an integer");
  }
  return value.get<std::int64_t>();
}

// The reference points into `object`, so it is valid only while the parsed document lives. A key
// holding null counts as found; the type check of the calling helper then rejects it.
const Json& requiredKey(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) {
    fail(std::string("missing \"") + key + "\"");
  }
  return *it;
}

std::int64_t requiredInteger(const Json& object, const char* key) {
  return integerOf(requiredKey(object, key), key);
}

QString requiredString(const Json& object, const char* key) {
  const Json& value = requiredKey(object, key);
  if (!value.is_string()) {
    fail(std::string("\"") + key + "\" is not a string");
  }
  return QString::fromStdString(value.get<std::string>());
}

bool requiredBool(const Json& object, const char* key) {
  const Json& value = requiredKey(object, key);
  if (!value.is_boolean()) {
    fail(std::string("\"") + key + "\" is not a boolean");
  }
  return value.get<bool>();
}

// Absent or null gives none.
const Json* present(const Json& object, const char* key) {
  auto it = object.find(key);
  // The pointer borrows from `object` and must not outlive it.
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Only absence and null are forgiven; a value of another type still throws.
std::optional<std::int64_t> optionalInteger(const Json& object, const char* key) {
  const Json* value = present(object, key);
  return value == nullptr ? std::nullopt : std::optional(integerOf(*value, key));
}

QString optionalString(const Json& object, const char* key) {
  const Json* value = present(object, key);
  if (value == nullptr) {
    return {};
  }
  if (!value->is_string()) {
    fail(std::string("\"") + key + "\" is not a string");
  }
  return QString::fromStdString(value->get<std::string>());
}

// An exception from `convert` leaves the function and discards the entries gathered so far, so a
// caller gets the whole list or none of it. The order of the text is kept.
template <typename T, typename F>
std::vector<T> listOf(const std::optional<QString>& text, F convert) {
  std::vector<T> out;
  if (!text) {
    return out;
  }
  const Json json = decode(*text);
  if (!json.is_array()) {
    return out;
  }
  for (const auto& item : json) {
    if (item.is_object()) {
      out.push_back(convert(item));
    }
  }
  return out;
}

// Keeps the entries whose key ends in an underscore plus the codec key. For "h264" the suffix is
// "_h264", so "x_h264" matches while "x_h265" and "xh264" do not.
OrderedEntries<QString> failuresFor(const OrderedEntries<QString>& errors, const QString& key) {
  OrderedEntries<QString> out;
  const QString suffix = QLatin1Char('_') + key;
  for (const auto& entry : errors) {
    if (entry.first.endsWith(suffix)) {
      out.push_back(entry);
    }
  }
  return out;
}

// A codec with an empty list was reported but has no working backend, so it adds no bit. With h264
// and av1 filled and h265 empty the result is 1 | 4 = 5. Keys without a probe bit add 0.
std::uint32_t maskOf(const OrderedEntries<std::vector<QString>>& backends) {
  std::uint32_t mask = 0;
  for (const auto& [key, list] : backends) {
    if (!list.empty()) {
      mask |= probeMaskBit(key);
    }
  }
  return mask;
}

}  // namespace

// Both the lookup by code and the bitmask decoding walk this table, so a new enumerator must be
// added here as well or they will not find it. The reference stays valid until the program exits.
const std::vector<VideoCodecType>& allVideoCodecs() {
  static const std::vector<VideoCodecType> all = {VideoCodecType::h264, VideoCodecType::h265,
                                                  VideoCodecType::av1};
  return all;
}

// Searches the table instead of casting, so an unknown code cannot become an enum value without a
// name.
VideoCodecType videoCodecFromValue(int value) {
  for (auto codec : allVideoCodecs()) {
    if (static_cast<int>(codec) == value) {
      return codec;
    }
  }
  return VideoCodecType::h264;
}

// Needs codes that start at 1, since a code of 0 would shift by a negative amount. For av1 the
// code 3 gives 1 << 2 = 4, the same bit probeMaskBit gives for "av1".
std::uint32_t videoCodecBit(VideoCodecType codec) {
  return 1u << (static_cast<int>(codec) - 1);
}

// Bits without an enumerator are dropped: 13 is 8 + 4 + 1 and gives h264 and av1, because the vp9
// bit 8 has no codec here.
std::set<VideoCodecType> videoCodecsFromBitmask(std::uint32_t mask) {
  std::set<VideoCodecType> out;
  for (auto codec : allVideoCodecs()) {
    if ((mask & videoCodecBit(codec)) != 0) {
      out.insert(codec);
    }
  }
  return out;
}

QString videoCodecKey(VideoCodecType codec) {
  switch (codec) {
    case VideoCodecType::h264:
      return QStringLiteral("h264");
    case VideoCodecType::h265:
      return QStringLiteral("h265");
    case VideoCodecType::av1:
      return QStringLiteral("av1");
  }
  // Reached only by a value cast from outside the enum.
  return QStringLiteral("h264");
}

QString videoCodecLabel(VideoCodecType codec) {
  switch (codec) {
    case VideoCodecType::h264:
      return QStringLiteral("H.264");
    case VideoCodecType::h265:
      return QStringLiteral("H.265");
    case VideoCodecType::av1:
      return QStringLiteral("AV1");
  }
  return QStringLiteral("H.264");
}

QString videoCodecDescription(VideoCodecType codec) {
  switch (codec) {
    case VideoCodecType::h264:
      return QStringLiteral("Most compatible, software fallback");
    case VideoCodecType::h265:
      return QStringLiteral("Better compression, hardware only");
    case VideoCodecType::av1:
      return QStringLiteral("~30% better compression, newer hardware");
  }
  return {};
}

// The match is exact and case-sensitive, so "H264" gives 0.
std::uint32_t probeMaskBit(const QString& codecKey) {
  if (codecKey == QLatin1String("h264")) return 1;
  if (codecKey == QLatin1String("h265")) return 2;
  if (codecKey == QLatin1String("av1")) return 4;
  if (codecKey == QLatin1String("vp9")) return 8;
  return 0;
}

const std::vector<VideoQuality>& allVideoQualities() {
  static const std::vector<VideoQuality> all = {VideoQuality::low, VideoQuality::medium,
                                                VideoQuality::high, VideoQuality::ultra};
  return all;
}

VideoQuality videoQualityFromValue(int value) {
  for (auto quality : allVideoQualities()) {
    if (static_cast<int>(quality) == value) {
      return quality;
    }
  }
  return VideoQuality::medium;
}

QString videoQualityLabel(VideoQuality quality) {
  switch (quality) {
    case VideoQuality::low:
      return QStringLiteral("Low (720p30)");
    case VideoQuality::medium:
      return QStringLiteral("Medium (1080p30)");
    case VideoQuality::high:
      return QStringLiteral("High (1080p60)");
    case VideoQuality::ultra:
      return QStringLiteral("Ultra (1080p120)");
  }
  return {};
}

// The figures are plain text and nothing is computed from them; keep them in step with the labels
// above by hand.
QString videoQualityDescription(VideoQuality quality) {
  switch (quality) {
    case VideoQuality::low:
      return QStringLiteral("720p @ 30fps - up to 2 Mbit/s");
    case VideoQuality::medium:
      return QStringLiteral("1080p @ 30fps - up to 4 Mbit/s");
    case VideoQuality::high:
      return QStringLiteral("1080p @ 60fps - up to 6 Mbit/s");
    case VideoQuality::ultra:
      return QStringLiteral("1080p @ 120fps - up to 10 Mbit/s");
  }
  return {};
}

CameraPermissionLinux cameraPermissionFromCode(int code) {
  switch (code) {
    case 1:
      return CameraPermissionLinux::denied;
    case 2:
      return CameraPermissionLinux::notAsked;
    default:
      return CameraPermissionLinux::granted;
  }
}

// The sign checks run first because a negative size would turn into a huge unsigned one. Each
// factor is widened before multiplying, as 32768 x 16384 x 4 already exceeds a 32-bit int. A 2 x 2
// frame needs 16 bytes.
bool DecodedVideoFrame::isWellFormed() const {
  return width > 0 && height > 0 &&
         bytes.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

std::uint32_t HwCapabilities::encodeMask() const {
  return maskOf(encodeBackends);
}

std::uint32_t HwCapabilities::decodeMask() const {
  return maskOf(decodeBackends);
}

// The first entry with this key decides; if its list is empty the answer is none and later entries
// are not looked at.
std::optional<QString> HwCapabilities::preferredEncoder(const QString& codecKey) const {
  for (const auto& [key, list] : encodeBackends) {
    if (key == codecKey) {
      return list.empty() ? std::nullopt : std::optional(list.front());
    }
  }
  return std::nullopt;
}

// Only the first backend counts, and every name other than the software encoder openh264 is taken
// as hardware. A list holding just "openh264" gives false, and so does a codec without any
// backend.
bool HwCapabilities::isHardwareEncoder(const QString& codecKey) const {
  const auto preferred = preferredEncoder(codecKey);
  return preferred.has_value() && *preferred != QLatin1String("openh264");
}

OrderedEntries<QString> HwCapabilities::encodeFailuresFor(const QString& codecKey) const {
  return failuresFor(encodeErrors, codecKey);
}

OrderedEntries<QString> HwCapabilities::decodeFailuresFor(const QString& codecKey) const {
  return failuresFor(decodeErrors, codecKey);
}

std::vector<CameraDevice> parseCameraList(const std::optional<QString>& text) {
  return listOf<CameraDevice>(text, [](const Json& o) {
    CameraDevice camera{requiredString(o, "id"), requiredString(o, "name"), {}};
    // A missing key leaves the camera with no formats, but null is a value that is not an array
    // and throws.
    if (auto it = o.find("capabilities"); it != o.end()) {
      if (!it->is_array()) {
        fail("\"capabilities\" is not a list");
      }
      for (const auto& cap : *it) {
        // Stricter than the outer list, which skips elements that are not objects: one such
        // element here fails the whole camera list.
        if (!cap.is_object()) {
          fail("a capability is not an object");
        }
        CameraFormatCap format{requiredInteger(cap, "width"), requiredInteger(cap, "height"),
                               requiredInteger(cap, "fps"), std::nullopt};
        // Null counts as absent here, so the format stays without a pixel format.
        if (const Json* pixel = present(cap, "pixel_format")) {
          if (!pixel->is_string()) {
            fail("\"pixel_format\" is not a string");
          }
          format.pixelFormat = QString::fromStdString(pixel->get<std::string>());
        }
        camera.capabilities.push_back(std::move(format));
      }
    }
    return camera;
  });
}

// The name is checked and then dropped, so a monitor without a string name makes the list throw
// even though MonitorInfo does not store it.
std::vector<MonitorInfo> parseMonitorList(const std::optional<QString>& text) {
  return listOf<MonitorInfo>(text, [](const Json& o) {
    MonitorInfo m;
    m.index = requiredInteger(o, "index");
    (void)requiredString(o, "name");
    m.width = requiredInteger(o, "width");
    m.height = requiredInteger(o, "height");
    m.isPrimary = requiredBool(o, "is_primary");
    // A missing handle and a reported 0 look the same afterwards.
    m.handle = optionalInteger(o, "handle").value_or(0);
    return m;
  });
}

std::vector<WindowInfo> parseWindowList(const std::optional<QString>& text) {
  return listOf<WindowInfo>(text, [](const Json& o) {
    WindowInfo w;
    (void)requiredInteger(o, "index");
    w.title = requiredString(o, "title");
    w.processName = requiredString(o, "process_name");
    // "hwnd" is read only when "handle" is absent or null. A "handle" of 0 is a value and is kept,
    // and one of the wrong type throws without trying "hwnd".
    auto handle = optionalInteger(o, "handle");
    if (!handle) {
      handle = optionalInteger(o, "hwnd");
    }
    w.handle = handle.value_or(0);
    w.width = requiredInteger(o, "width");
    w.height = requiredInteger(o, "height");
    return w;
  });
}

// Only the pid is required; a missing name or path becomes an empty string.
std::vector<ProcessInfo> parseProcessList(const std::optional<QString>& text) {
  return listOf<ProcessInfo>(text, [](const Json& o) {
    return ProcessInfo{requiredInteger(o, "pid"), optionalString(o, "executable_name"),
                       optionalString(o, "executable_path")};
  });
}

std::optional<ParsedCaps> parseProbeSection(const std::optional<QString>& text,
                                            const char* section) {
  if (!text) {
    return std::nullopt;
  }
  // The ordered variant keeps keys as the text lists them, where the plain one would sort them.
  // Parsing without exceptions yields a discarded value on bad input, tested next.
  const auto json = nlohmann::ordered_json::parse(text->toStdString(), nullptr, false);
  if (json.is_discarded()) {
    fail("probe text is not valid JSON");
  }
  if (!json.is_object()) {
    fail("probe text is not an object");
  }
  auto it = json.find(section);
  // A missing section means no result, while a section of another type, null included, throws.
  if (it == json.end()) {
    return std::nullopt;
  }
  if (!it->is_object()) {
    fail(std::string("\"") + section + "\" is not an object");
  }
  ParsedCaps caps;
  for (const auto& [key, value] : it->items()) {
    const QString name = QString::fromStdString(key);
    if (key == "errors" && value.is_object()) {
      for (const auto& [errorKey, errorText] : value.items()) {
        if (errorText.is_string()) {
          caps.errors.emplace_back(QString::fromStdString(errorKey),
                                   QString::fromStdString(errorText.get<std::string>()));
        }
      }
    } else if (value.is_array()) {
      // Elements that are not strings are skipped. An empty array still makes an entry, which the
      // masks count as no backend. For example, {"h264":["openh264"],"errors":{"x_h265":"failed"}}
      // gives one backend entry and one error.
      std::vector<QString> names;
      for (const auto& item : value) {
        if (item.is_string()) {
          names.push_back(QString::fromStdString(item.get<std::string>()));
        }
      }
      caps.backends.emplace_back(name, std::move(names));
    }
  }
  return caps;
}

// A bad text on either side throws, even when the other one is readable.
std::optional<HwCapabilities> capabilitiesFromProbes(const std::optional<QString>& encoderText,
                                                     const std::optional<QString>& decoderText) {
  const auto encode = parseProbeSection(encoderText, "encode");
  const auto decode = parseProbeSection(decoderText, "decode");
  // A section that is present but empty counts as found, so the caller gets capabilities with a
  // zero mask rather than none. When just one side is found, the lists of the other stay empty.
  if (!encode && !decode) {
    return std::nullopt;
  }
  HwCapabilities caps;
  if (encode) {
    caps.encodeBackends = encode->backends;
    caps.encodeErrors = encode->errors;
  }
  if (decode) {
    caps.decodeBackends = decode->backends;
    caps.decodeErrors = decode->errors;
  }
  return caps;
}

}  // namespace marlune::voice
