// libavcodec: the VA-API encoders and the H.265 decoder.
#include "coders.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include <string>

namespace marlune::video {

// av_strerror also fills the buffer for codes it does not know, with a generic text.
std::string avErrorText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

namespace {

// The libav free functions take the address of a pointer and null it, which here touches only the
// deleter's own copy. Holding every libav object this way lets the throws below release whatever
// was already allocated.
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct BufferUnref {
  void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using BufferPtr = std::unique_ptr<AVBufferRef, BufferUnref>;

void check(int rc, const std::string& what) {
  if (rc < 0) throw CodingError(what + ": " + avErrorText(rc));
}

// Encodes through a VA-API device. Each picture is scaled and converted to planar YUV, interleaved
// to NV12, uploaded to a surface from the context's pool and coded, and the packets ready by then
// are returned. The device is opened once, while the codec context and its pool are rebuilt by
// each open().
class VaapiEncoder final : public Encoder {
 public:
  VaapiEncoder(Codec codec, const EncoderSettings& settings) : codec_(codec), settings_(settings) {
    // Sizes must be even because 4:2:0 chroma has half the width and half the height.
    if (settings_.width < 16 || settings_.height < 16 || settings_.width % 2 ||
        settings_.height % 2 || settings_.fps < 1 || settings_.bitrate < 10000) {
      throw CodingError("vaapi: unusable encoder settings");
    }
    const char* name = vaapiEncoderName(codec);
    encoder_ = avcodec_find_encoder_by_name(name);
    if (!encoder_) throw CodingError(std::string("libavcodec has no ") + name + " encoder");
    if (settings_.renderNode.empty()) throw CodingError("vaapi: no render node given");
    AVBufferRef* device = nullptr;
    check(av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, settings_.renderNode.c_str(),
                                 nullptr, 0),
          "cannot open VA-API device " + settings_.renderNode);
    // Ownership passes to device_ before open(), which allocates its frame pool from it.
    device_.reset(device);
    open();
  }

  EncodedFrame encode(const Picture& picture, bool keyframe) override {
    toYuv_.convert(picture, settings_.width, settings_.height, yuv_);
    FramePtr sw(av_frame_alloc());
    if (!sw) throw CodingError("vaapi: out of memory");
    // VA-API surfaces take NV12: the chroma planes interleaved.
    uv_.resize(yuv_.u.size() * 2);
    // U samples 1, 2 and V samples 9, 8 become 1, 9, 2, 8.
    for (std::size_t i = 0; i < yuv_.u.size(); ++i) {
      uv_[2 * i] = yuv_.u[i];
      uv_[2 * i + 1] = yuv_.v[i];
    }
    sw->format = AV_PIX_FMT_NV12;
    sw->width = settings_.width;
    sw->height = settings_.height;
    // The frame only borrows these vectors, so they must stay unchanged until the transfer below
    // has copied them to the surface. Both planes have rows of width bytes: at width 640 a chroma
    // row is 320 pairs of 2 bytes.
    sw->data[0] = yuv_.y.data();
    sw->data[1] = uv_.data();
    sw->linesize[0] = settings_.width;
    sw->linesize[1] = settings_.width;
    FramePtr hw(av_frame_alloc());
    if (!hw) throw CodingError("vaapi: out of memory");
    check(av_hwframe_get_buffer(ctx_->hw_frames_ctx, hw.get(), 0), "vaapi: no surface");
    check(av_hwframe_transfer_data(hw.get(), sw.get(), 0), "vaapi: upload failed");
    hw->pts = pts_++;
    // A freshly opened context starts a new stream with no earlier picture to refer to, so its
    // first picture is made a keyframe even when the caller did not ask.
    if (keyframe || reopened_) hw->pict_type = AV_PICTURE_TYPE_I;
    reopened_ = false;
    check(avcodec_send_frame(ctx_.get(), hw.get()), "vaapi: encoding failed");
    EncodedFrame out;
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) throw CodingError("vaapi: out of memory");
    while (true) {
      const int rc = avcodec_receive_packet(ctx_.get(), pkt.get());
      // EAGAIN means the encoder wants another picture first. If that is the first answer, out
      // stays empty, which callers read as a picture held back. Several packets are joined into
      // one frame, a keyframe if one of them is.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      check(rc, "vaapi: encoding failed");
      out.data.insert(out.data.end(), pkt->data, pkt->data + pkt->size);
      out.keyframe = out.keyframe || (pkt->flags & AV_PKT_FLAG_KEY);
      av_packet_unref(pkt.get());
    }
    return out;
  }

  // libavcodec's VA-API encoders take their rate when opened: open again.
  void setRate(std::uint32_t bitrate, int fps) override {
    // Checked before settings_ is touched, so a refused rate leaves the encoder as it was.
    if (bitrate < 10000 || fps < 1) throw CodingError("vaapi: unusable rate");
    settings_.bitrate = bitrate;
    settings_.fps = fps;
    open();
  }

  Codec codec() const override { return codec_; }
  std::string_view backend() const override { return kBackendVaapi; }
  const EncoderSettings& settings() const override { return settings_; }

 private:
  // Builds the new context in a local and moves it into ctx_ only after it has opened, so a throw
  // part way frees the new one and keeps the old.
  void open() {
    CodecContextPtr ctx(avcodec_alloc_context3(encoder_));
    if (!ctx) throw CodingError("vaapi: out of memory");
    ctx->width = settings_.width;
    ctx->height = settings_.height;
    ctx->time_base = AVRational{1, settings_.fps};
    ctx->framerate = AVRational{settings_.fps, 1};
    ctx->pix_fmt = AV_PIX_FMT_VAAPI;
    ctx->bit_rate = settings_.bitrate;
    // A peak equal to the target leaves no room for bursts above the bitrate.
    ctx->rc_max_rate = settings_.bitrate;
    ctx->gop_size = 1 << 30;  // keyframes only when asked
    // Without B-frames no picture waits for a later one, so packets leave in input order.
    ctx->max_b_frames = 0;
    // Asks for one picture in flight, so that its packet can come out of the same encode() call.
    // The result is ignored, so an encoder without this option still opens.
    av_opt_set_int(ctx->priv_data, "async_depth", 1, 0);
    BufferPtr frames(av_hwframe_ctx_alloc(device_.get()));
    if (!frames) throw CodingError("vaapi: no frame pool");
    auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
    fc->format = AV_PIX_FMT_VAAPI;
    fc->sw_format = AV_PIX_FMT_NV12;
    fc->width = settings_.width;
    fc->height = settings_.height;
    fc->initial_pool_size = 4;
    check(av_hwframe_ctx_init(frames.get()), "vaapi: no frame pool");
    // The context holds its own reference, so the pool outlives the local one. It has to be set
    // before avcodec_open2, and encode() draws its surfaces from it.
    ctx->hw_frames_ctx = av_buffer_ref(frames.get());
    check(avcodec_open2(ctx.get(), encoder_, nullptr),
          std::string("vaapi: ") + encoder_->name + " does not open");
    ctx_ = std::move(ctx);
    reopened_ = true;
  }

  Codec codec_;
  EncoderSettings settings_;
  const AVCodec* encoder_ = nullptr;
  BufferPtr device_;
  CodecContextPtr ctx_;
  RgbaToYuv toYuv_;
  Yuv420 yuv_;
  std::vector<std::uint8_t> uv_;
  std::int64_t pts_ = 0;
  bool reopened_ = true;
};

// Decodes one coded frame per call in software-style order: send, then receive until nothing is
// left. The packet, frame and padded buffer are reused between calls, so an instance serves one
// stream and one caller at a time.
class AvcodecDecoder final : public Decoder {
 public:
  explicit AvcodecDecoder(Codec codec) : codec_(codec) {
    const AVCodecID id = codec == Codec::H264   ? AV_CODEC_ID_H264
                         : codec == Codec::H265 ? AV_CODEC_ID_HEVC
                                                : AV_CODEC_ID_AV1;
    const AVCodec* decoder = avcodec_find_decoder(id);
    if (!decoder)
      throw CodingError(std::string("libavcodec has no ") + codecLabel(codec) + " decoder");
    ctx_.reset(avcodec_alloc_context3(decoder));
    if (!ctx_) throw CodingError("libavcodec: out of memory");
    // Frame threading would hold pictures back by about one per extra thread; a single thread
    // avoids that delay.
    ctx_->thread_count = 1;
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    check(avcodec_open2(ctx_.get(), decoder, nullptr),
          std::string("libavcodec: ") + decoder->name + " does not open");
    pkt_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!pkt_ || !frame_) throw CodingError("libavcodec: out of memory");
  }

  std::optional<Picture> decode(std::span<const std::uint8_t> frame) override {
    // libavcodec takes an empty packet as the end of the stream and would refuse later frames.
    if (frame.empty()) throw CodingError(std::string(codecLabel(codec_)) + ": empty frame");
    // The parser-free path wants padding after the data.
    padded_.assign(frame.begin(), frame.end());
    // The packet's size leaves the padding out: 1000 bytes of data are sent as 1000, with the
    // zeros after them.
    padded_.resize(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt_->data = padded_.data();
    pkt_->size = static_cast<int>(frame.size());
    const int sent = avcodec_send_packet(ctx_.get(), pkt_.get());
    // Cleared before the check can throw, so the reused packet never keeps a pointer into padded_,
    // which the next call may reallocate.
    pkt_->data = nullptr;
    pkt_->size = 0;
    check(sent, std::string(codecLabel(codec_)) + ": frame does not decode");
    std::optional<Picture> out;
    while (true) {
      const int rc = avcodec_receive_frame(ctx_.get(), frame_.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      check(rc, std::string(codecLabel(codec_)) + ": frame does not decode");
      // libavcodec can hand out a damaged picture with the gaps concealed. It is treated as a
      // failure, so the caller knows to wait for a keyframe.
      if (frame_->decode_error_flags || (frame_->flags & AV_FRAME_FLAG_CORRUPT)) {
        av_frame_unref(frame_.get());
        throw CodingError(std::string(codecLabel(codec_)) + ": frame decoded with errors");
      }
      Picture p;
      const std::uint8_t* planes[4] = {frame_->data[0], frame_->data[1], frame_->data[2],
                                       frame_->data[3]};
      const int strides[4] = {frame_->linesize[0], frame_->linesize[1], frame_->linesize[2],
                              frame_->linesize[3]};
      // The planes point into frame_, so the conversion has to finish before the unref. If several
      // pictures come out, the last one is returned.
      toRgba_.convert(frame_->format, frame_->width, frame_->height, planes, strides, p);
      av_frame_unref(frame_.get());
      out = std::move(p);
    }
    return out;
  }

  Codec codec() const override { return codec_; }
  std::string_view backend() const override { return kBackendLibavcodec; }

 private:
  Codec codec_;
  CodecContextPtr ctx_;
  PacketPtr pkt_;
  FramePtr frame_;
  std::vector<std::uint8_t> padded_;
  YuvToRgba toRgba_;
};

}  // namespace

const char* vaapiEncoderName(Codec codec) {
  switch (codec) {
    case Codec::H264:
      return "h264_vaapi";
    case Codec::H265:
      return "hevc_vaapi";
    case Codec::Av1:
      return "av1_vaapi";
  }
  return "";
}

// Never returns null: the constructor throws CodingError when the encoder, device or settings do
// not serve.
std::unique_ptr<Encoder> makeVaapiEncoder(Codec codec, const EncoderSettings& settings) {
  return std::make_unique<VaapiEncoder>(codec, settings);
}

std::unique_ptr<Decoder> makeAvcodecDecoder(Codec codec) {
  return std::make_unique<AvcodecDecoder>(codec);
}

}  // namespace marlune::video
