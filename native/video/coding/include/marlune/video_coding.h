// Video coding for the native video engine: RGBA pictures in, coded frames out,
// and back. Encoders, decoders, the backend probe, the quality presets and the
// configuration text the engine reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlune::video {

// A coding failure: a backend that cannot open, a refused setting, a frame that
// does not decode. The text says which and why.
class CodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Codecs by their native code; a codec's bit in the masks is 1 << (code - 1).
enum class Codec : std::uint8_t { H264 = 1, H265 = 2, Av1 = 3 };
inline constexpr Codec kAllCodecs[] = {Codec::H264, Codec::H265, Codec::Av1};
// The mask bit of VP9, which has no coder here.
inline constexpr std::uint32_t kVp9Bit = 8;

std::optional<Codec> codecFromValue(std::uint8_t value);
constexpr std::uint32_t codecBit(Codec c) {
  return 1u << (static_cast<unsigned>(c) - 1);
}
// "h264", "h265", "av1": the codec's key in the probe texts.
const char* codecKey(Codec c);
// "H.264", "H.265", "AV1".
const char* codecLabel(Codec c);

// Backend names as the probe texts give them.
inline constexpr std::string_view kBackendOpenH264 = "openh264";
inline constexpr std::string_view kBackendVaapi = "vaapi";
inline constexpr std::string_view kBackendLibavcodec = "libavcodec";
inline constexpr std::string_view kBackendDav1d = "dav1d";

// 8-bit RGBA, rows packed: rgba.size() == width * height * 4.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  bool wellFormed() const {
    return width > 0 && height > 0 &&
           rgba.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  }
};

// One coded picture (an access unit in the codec's own stream format:
// Annex B for H.264 and H.265, low-overhead OBUs for AV1).
struct EncodedFrame {
  std::vector<std::uint8_t> data;
  bool keyframe = false;
};

struct EncoderSettings {
  int width = 0;   // coded size; even, at least 16
  int height = 0;  // pictures of another size are scaled to it
  int fps = 30;
  std::uint32_t bitrate = 0;  // bits per second
  std::string renderNode;     // the VA-API device, for the "vaapi" backend
};

class Encoder {
 public:
  virtual ~Encoder() = default;
  // Codes one picture; a keyframe when asked or when the encoder decides. An
  // empty frame means the encoder held the picture back.
  virtual EncodedFrame encode(const Picture& picture, bool keyframe) = 0;
  // New rate and frame rate for the following pictures.
  virtual void setRate(std::uint32_t bitrate, int fps) = 0;
  virtual Codec codec() const = 0;
  virtual std::string_view backend() const = 0;
  virtual const EncoderSettings& settings() const = 0;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Decodes one coded frame; a picture when one came out. Throws CodingError
  // for data that does not decode (the next keyframe recovers).
  virtual std::optional<Picture> decode(std::span<const std::uint8_t> frame) = 0;
  virtual Codec codec() const = 0;
  virtual std::string_view backend() const = 0;
};

// Throw CodingError when the backend lacks the codec or cannot open.
std::unique_ptr<Encoder> createEncoder(std::string_view backend, Codec codec,
                                       const EncoderSettings& settings);
std::unique_ptr<Decoder> createDecoder(std::string_view backend, Codec codec);

// The backends tried for each codec, in order of preference.
std::vector<std::string_view> encodeBackendsFor(Codec codec);
std::vector<std::string_view> decodeBackendsFor(Codec codec);

// ---- the probe

struct ProbeOptions {
  std::string driDirectory = "/dev/dri";  // where VA-API render nodes are looked for
};

struct ProbeSection {
  // Per codec key (in the order of kAllCodecs), the backends that worked.
  std::vector<std::pair<std::string, std::vector<std::string>>> backends;
  // "<backend>_<codec key>" to why it failed, in the order of trying.
  std::vector<std::pair<std::string, std::string>> errors;

  const std::vector<std::string>* backendsFor(Codec c) const;
  std::optional<std::string> errorFor(std::string_view backend, Codec c) const;
  std::uint32_t mask() const;
};

struct ProbeResult {
  ProbeSection encode;
  ProbeSection decode;
  std::string renderNode;  // the VA-API device that worked, empty for none

  std::optional<std::string> preferredEncoder(Codec c) const;
  // {"encode": {...}} and {"decode": {...}}: the engine's two probe texts.
  std::string encoderText() const;
  std::string decoderText() const;
};

// A small test encode per backend and codec, and a decoder opened per codec.
ProbeResult probe(const ProbeOptions& options = {});

// ---- presets and the configuration

enum class Quality : std::uint8_t { Low = 0, Medium = 1, High = 2, Ultra = 3 };

struct Preset {
  int width;
  int height;
  int fps;
  std::uint32_t bitrate;
};

std::optional<Quality> qualityFromValue(std::uint8_t value);
const Preset& presetFor(Quality q);

// What the transport's congestion control allows now.
struct NetworkWindow {
  std::uint64_t congestionWindowBytes = 0;
  std::uint64_t smoothedRttMicros = 0;
};

struct Negotiated {
  int width;
  int height;
  int fps;
  std::uint32_t bitrate;
  bool operator==(const Negotiated&) const = default;
};

// The values to encode with: the preset's own while the window carries its rate,
// else a lower rate (not under 150 kbit/s), then a lower frame rate (not under
// 30), then smaller 16:9 sizes down to 320 x 180.
Negotiated negotiate(const Preset& preset, const std::optional<NetworkWindow>& window);

// The coded size for a picture kept at its own size: scaled down, keeping the
// aspect, to fit the negotiated size; even, at least 16 x 16.
std::pair<int, int> fitPicture(int width, int height, const Negotiated& negotiated);

// The engine's coding settings: the probe, the codec, the preset and the
// negotiated values. Thread-safe; what the engine's C functions answer from.
class CodingControl {
 public:
  // Runs the probe the first time; later calls keep the first result.
  void init(const ProbeOptions& options = {});
  bool initialized() const;
  ProbeResult probeResult() const;
  std::uint32_t encodeMask() const;
  std::uint32_t decodeMask() const;

  // Refuses an unknown code and a codec nothing here can encode (lastError says why).
  bool setCodec(std::uint8_t value);
  Codec codec() const;
  bool setQuality(std::uint8_t value);
  Quality quality() const;

  void setNetworkWindow(const std::optional<NetworkWindow>& window);
  Negotiated negotiated() const;
  // The JSON text of the current configuration: the preset's "width",
  // "height", "fps", the "negotiated_*" values, "bitrate" (the negotiated one),
  // "max_bitrate" (the preset's), "codec_name" (chosen), "actual_codec_name"
  // and "backend" (what encodes now).
  std::string configText() const;
  std::string lastError() const;

  // An encoder for the chosen codec at the negotiated values, on its preferred
  // backend; H.264 on openh264 when that one does not open. It becomes what
  // the configuration reports as encoding now.
  std::unique_ptr<Encoder> makeEncoder();
  // The same at a given coded size (fitPicture's) and the negotiated rates.
  std::unique_ptr<Encoder> makeEncoder(int width, int height);

 private:
  mutable std::mutex mutex_;
  bool initialized_ = false;
  ProbeResult probe_;
  Codec codec_ = Codec::H264;
  Quality quality_ = Quality::Medium;
  std::optional<NetworkWindow> window_;
  std::optional<std::pair<Codec, std::string>> active_;
  std::string lastError_;
};

// ---- RGBA conversions (libswscale)

// A YUV 4:2:0 picture in three planes.
struct Yuv420 {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> y, u, v;
};

// Converts (and scales) RGBA to planar 4:2:0; keeps its scaler between calls.
class RgbaToYuv {
 public:
  RgbaToYuv();
  ~RgbaToYuv();
  RgbaToYuv(const RgbaToYuv&) = delete;
  RgbaToYuv& operator=(const RgbaToYuv&) = delete;
  void convert(const Picture& in, int outWidth, int outHeight, Yuv420& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Converts planar 4:2:0 (or any libavutil pixel format) to RGBA.
class YuvToRgba {
 public:
  YuvToRgba();
  ~YuvToRgba();
  YuvToRgba(const YuvToRgba&) = delete;
  YuvToRgba& operator=(const YuvToRgba&) = delete;
  // Four planes and strides as libavutil lays them out for pixelFormat (an AVPixelFormat).
  void convert(int pixelFormat, int width, int height, const std::uint8_t* const planes[],
               const int strides[], Picture& out);
  void convert(const Yuv420& in, Picture& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marlune::video
