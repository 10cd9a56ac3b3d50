// H.264 with libopenh264: the software encoder and the decoder.
#include "coders.h"

#include <wels/codec_api.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstring>
#include <string>

namespace marlune::video {
namespace {

// Shared by the constructor and setRate. Even sides are needed because 4:2:0 chroma planes are
// half the width and half the height of the luma plane.
void checkSettings(const EncoderSettings& s) {
  if (s.width < 16 || s.height < 16 || s.width % 2 || s.height % 2) {
    throw CodingError("encoder size must be even and at least 16 x 16, got " +
                      std::to_string(s.width) + " x " + std::to_string(s.height));
  }
  if (s.fps < 1 || s.fps > 240) throw CodingError("frame rate out of range");
  if (s.bitrate < 10000) throw CodingError("bit rate under 10 kbit/s");
}

// Owns one libopenh264 encoder and feeds it pictures scaled to the configured size. The encoder
// keeps reference pictures between calls, so frames must be decoded in the order encode returned
// them.
class OpenH264Encoder final : public Encoder {
 public:
  explicit OpenH264Encoder(const EncoderSettings& settings) : settings_(settings) {
    // Runs before the encoder exists, so bad settings throw with nothing to release.
    checkSettings(settings_);
    if (WelsCreateSVCEncoder(&enc_) != 0 || !enc_) throw CodingError("openh264: no encoder");
    int trace = WELS_LOG_ERROR;
    enc_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
    SEncParamExt p;
    // Fills the whole structure with library defaults; the assignments below must follow it or
    // they would be overwritten.
    enc_->GetDefaultParams(&p);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = settings_.width;
    p.iPicHeight = settings_.height;
    p.fMaxFrameRate = static_cast<float>(settings_.fps);
    p.iTargetBitrate = static_cast<int>(settings_.bitrate);
    p.iMaxBitrate = static_cast<int>(settings_.bitrate);
    p.iRCMode = RC_BITRATE_MODE;
    p.bEnableFrameSkip = false;  // every picture comes out as a frame
    p.uiIntraPeriod = 0;         // keyframes only when asked
    p.iSpatialLayerNum = 1;
    p.iTemporalLayerNum = 1;
    p.iMultipleThreadIdc = 1;
    p.iEntropyCodingModeFlag = 0;
    p.bEnableDenoise = false;
    p.bEnableBackgroundDetection = false;
    p.bEnableAdaptiveQuant = false;
    p.bEnableSceneChangeDetect = false;
    p.bEnableLongTermReference = false;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    // With one spatial layer, the layer repeats the size, rate and bit rates of the whole stream.
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = settings_.width;
    layer.iVideoHeight = settings_.height;
    layer.fFrameRate = static_cast<float>(settings_.fps);
    layer.iSpatialBitrate = p.iTargetBitrate;
    layer.iMaxSpatialBitrate = p.iMaxBitrate;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    if (enc_->InitializeExt(&p) != cmResultSuccess) {
      // The destructor does not run when a constructor throws, so the encoder has to be destroyed
      // here.
      WelsDestroySVCEncoder(enc_);
      throw CodingError("openh264: encoder did not initialise");
    }
    int format = videoFormatI420;
    enc_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  }

  ~OpenH264Encoder() override {
    enc_->Uninitialize();
    WelsDestroySVCEncoder(enc_);
  }

  // Converts the picture to I420 at the configured size, encodes it and copies the resulting bytes
  // out. A result with empty data means the encoder produced no frame for this picture; a library
  // failure throws instead.
  EncodedFrame encode(const Picture& picture, bool keyframe) override {
    toYuv_.convert(picture, settings_.width, settings_.height, yuv_);
    SSourcePicture src;
    std::memset(&src, 0, sizeof src);
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = settings_.width;
    src.iPicHeight = settings_.height;
    src.iStride[0] = settings_.width;
    // I420 chroma rows are half as wide: for a 256-pixel width the strides are 256, 128 and 128.
    src.iStride[1] = src.iStride[2] = settings_.width / 2;
    // These point into yuv_, which must stay unchanged until EncodeFrame returns.
    src.pData[0] = yuv_.y.data();
    src.pData[1] = yuv_.u.data();
    src.pData[2] = yuv_.v.data();
    src.uiTimeStamp = static_cast<long long>(frames_++ * 1000 / settings_.fps);
    // The intra period is 0, so this request is how a caller gets a keyframe later in the stream.
    if (keyframe) enc_->ForceIntraFrame(true);
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof info);
    if (enc_->EncodeFrame(&src, &info) != cmResultSuccess) {
      throw CodingError("openh264: encoding failed");
    }
    EncodedFrame out;
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
      return out;
    }
    // Only an IDR picture counts as a keyframe, since a decoder can start there without earlier
    // frames.
    out.keyframe = info.eFrameType == videoFrameTypeIDR;
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      std::size_t size = 0;
      // A layer's NAL units lie back to back from pBsBuf, so the sum of their lengths is the
      // layer's size: lengths 12, 5 and 900 give 917 bytes. Layers are appended in order, which
      // keeps parameter sets ahead of the slices that use them.
      for (int n = 0; n < layer.iNalCount; ++n)
        size += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
      out.data.insert(out.data.end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    return out;
  }

  void setRate(std::uint32_t bitrate, int fps) override {
    // The check works on a copy, so rejected values throw and leave both settings_ and the running
    // encoder as they were.
    EncoderSettings next = settings_;
    next.bitrate = bitrate;
    next.fps = fps;
    checkSettings(next);
    settings_ = next;
    SBitrateInfo target{SPATIAL_LAYER_ALL, static_cast<int>(bitrate)};
    // On a rise, say from 500000 to 800000, setting the maximum first keeps the new target from
    // exceeding it.
    enc_->SetOption(ENCODER_OPTION_MAX_BITRATE, &target);
    enc_->SetOption(ENCODER_OPTION_BITRATE, &target);
    float rate = static_cast<float>(fps);
    enc_->SetOption(ENCODER_OPTION_FRAME_RATE, &rate);
  }

  Codec codec() const override { return Codec::H264; }
  std::string_view backend() const override { return kBackendOpenH264; }
  const EncoderSettings& settings() const override { return settings_; }

 private:
  EncoderSettings settings_;
  ISVCEncoder* enc_ = nullptr;
  RgbaToYuv toYuv_;
  // Kept between calls so its planes need no new allocation while the size stays the same.
  Yuv420 yuv_;
  std::uint64_t frames_ = 0;
};

// Owns one libopenh264 decoder, which holds the reference pictures, so one instance serves one
// stream, fed in coding order.
class OpenH264Decoder final : public Decoder {
 public:
  OpenH264Decoder() {
    if (WelsCreateDecoder(&dec_) != 0 || !dec_) throw CodingError("openh264: no decoder");
    int trace = WELS_LOG_ERROR;
    dec_->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace);
    SDecodingParam p;
    std::memset(&p, 0, sizeof p);
    p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    p.eEcActiveIdc = ERROR_CON_DISABLE;  // a broken frame is an error, not a guess
    if (dec_->Initialize(&p) != cmResultSuccess) {
      // As in the encoder, a throwing constructor skips the destructor, so the decoder is released
      // by hand.
      WelsDestroyDecoder(dec_);
      throw CodingError("openh264: decoder did not initialise");
    }
  }

  ~OpenH264Decoder() override {
    dec_->Uninitialize();
    WelsDestroyDecoder(dec_);
  }

  // Takes one whole coded frame and returns it as RGBA. Any state other than dsErrorFree throws,
  // while nullopt means the data decoded without error but no picture is ready.
  std::optional<Picture> decode(std::span<const std::uint8_t> frame) override {
    if (frame.empty()) throw CodingError("H.264: empty frame");
    std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    std::memset(&info, 0, sizeof info);
    const DECODING_STATE state =
        dec_->DecodeFrameNoDelay(frame.data(), static_cast<int>(frame.size()), planes, &info);
    if (state != dsErrorFree) {
      throw CodingError("H.264: frame does not decode (openh264 state " + std::to_string(state) +
                        ")");
    }
    if (info.iBufferStatus != 1) return std::nullopt;
    const auto& buf = info.UsrData.sSystemBuffer;
    const std::uint8_t* in[4] = {planes[0], planes[1], planes[2], nullptr};
    // openh264 reports one stride for both chroma planes, so iStride[1] serves U and V. The fourth
    // entries are there because libswscale reads four.
    const int strides[4] = {buf.iStride[0], buf.iStride[1], buf.iStride[1], 0};
    Picture out;
    // The planes belong to the decoder and may be reused by its next call, so the picture is
    // converted into out's own memory now.
    toRgba_.convert(AV_PIX_FMT_YUV420P, buf.iWidth, buf.iHeight, in, strides, out);
    return out;
  }

  Codec codec() const override { return Codec::H264; }
  std::string_view backend() const override { return kBackendOpenH264; }

 private:
  ISVCDecoder* dec_ = nullptr;
  YuvToRgba toRgba_;
};

}  // namespace

// Construction errors reach the caller as CodingError, so the returned pointer is not null.
std::unique_ptr<Encoder> makeOpenH264Encoder(const EncoderSettings& settings) {
  return std::make_unique<OpenH264Encoder>(settings);
}

std::unique_ptr<Decoder> makeOpenH264Decoder() {
  return std::make_unique<OpenH264Decoder>();
}

}  // namespace marlune::video
