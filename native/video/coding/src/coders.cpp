// Codec names, the backend lists and the encoder and decoder factories.
#include "coders.h"

namespace marlune::video {

// Values outside 1 to 3, such as 0 and 4, give nullopt. The range check comes first because the
// cast itself checks nothing.
std::optional<Codec> codecFromValue(std::uint8_t value) {
  if (value >= 1 && value <= 3) return static_cast<Codec>(value);
  return std::nullopt;
}

// setCodec looks for this text, after an underscore, at the end of the probe's error keys, so
// changing it loses those reasons.
const char* codecKey(Codec c) {
  switch (c) {
    case Codec::H264:
      return "h264";
    case Codec::H265:
      return "h265";
    case Codec::Av1:
      return "av1";
  }
  return "";
}

const char* codecLabel(Codec c) {
  switch (c) {
    case Codec::H264:
      return "H.264";
    case Codec::H265:
      return "H.265";
    case Codec::Av1:
      return "AV1";
  }
  return "";
}

std::vector<std::string_view> encodeBackendsFor(Codec codec) {
  if (codec == Codec::H264) return {kBackendVaapi, kBackendOpenH264};
  return {kBackendVaapi};
}

// decoderFor calls front() on this list when the probe names no backend, so a codec must not be
// left with an empty one.
std::vector<std::string_view> decodeBackendsFor(Codec codec) {
  switch (codec) {
    case Codec::H264:
      return {kBackendOpenH264};
    case Codec::H265:
      return {kBackendLibavcodec};
    case Codec::Av1:
      return {kBackendDav1d};
  }
  return {};
}

std::unique_ptr<Encoder> createEncoder(std::string_view backend, Codec codec,
                                       const EncoderSettings& settings) {
  if (backend == kBackendOpenH264 && codec == Codec::H264) return makeOpenH264Encoder(settings);
  if (backend == kBackendVaapi) return makeVaapiEncoder(codec, settings);
  throw CodingError(std::string(backend) + " has no " + codecLabel(codec) + " encoder");
}

std::unique_ptr<Decoder> createDecoder(std::string_view backend, Codec codec) {
  if (backend == kBackendOpenH264 && codec == Codec::H264) return makeOpenH264Decoder();
  if (backend == kBackendLibavcodec) return makeAvcodecDecoder(codec);
  if (backend == kBackendDav1d && codec == Codec::Av1) return makeDav1dDecoder();
  throw CodingError(std::string(backend) + " has no " + codecLabel(codec) + " decoder");
}

}  // namespace marlune::video
