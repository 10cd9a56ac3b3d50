// The coders behind createEncoder and createDecoder.
#pragma once

#include "marlune/video_coding.h"

#include <string>

namespace marlune::video {

std::unique_ptr<Encoder> makeOpenH264Encoder(const EncoderSettings& settings);
std::unique_ptr<Decoder> makeOpenH264Decoder();
// VA-API through libavcodec (h264_vaapi, hevc_vaapi, av1_vaapi where present).
std::unique_ptr<Encoder> makeVaapiEncoder(Codec codec, const EncoderSettings& settings);
// The libavcodec encoder name a codec has on VA-API.
const char* vaapiEncoderName(Codec codec);
std::unique_ptr<Decoder> makeAvcodecDecoder(Codec codec);
std::unique_ptr<Decoder> makeDav1dDecoder();

// libavutil's text for an error code.
std::string avErrorText(int code);

}  // namespace marlune::video
