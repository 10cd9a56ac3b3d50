/*
 * Makes real coded streams from raw pictures through libavcodec, so that a decoder can be tested
 * against an encoder that is not its own. create() picks an encoder by codec, sets it for low
 * delay and opens it; encodeAll() then converts each picture to planar YUV, sends it and collects
 * the packets that come out. The codec context is shared by both steps and is used up by the flush
 * that ends encodeAll().
 */
#include "reference_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <stdexcept>

namespace marlune::video::testing {

struct ReferenceEncoder::Impl {
  const AVCodec* codec = nullptr;
  AVCodecContext* ctx = nullptr;
  int width = 0;
  int height = 0;
  // avcodec_free_context accepts a pointer to a null context, so an Impl dropped before the
  // context is allocated is fine.
  ~Impl() { avcodec_free_context(&ctx); }
};

ReferenceEncoder::ReferenceEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ReferenceEncoder::~ReferenceEncoder() = default;

std::unique_ptr<ReferenceEncoder> ReferenceEncoder::create(Codec codec, int width, int height) {
  const std::vector<const char*> names = codec == Codec::H265  ? std::vector{"libx265"}
                                         : codec == Codec::Av1 ? std::vector{"libaom-av1"}
                                                               : std::vector{"libx264"};
  auto impl = std::make_unique<Impl>();
  for (const char* n : names) {
    impl->codec = avcodec_find_encoder_by_name(n);
    if (impl->codec) break;
  }
  // A missing encoder gives null, so a caller can skip; an encoder that is present but will not
  // open throws instead.
  if (!impl->codec) return nullptr;
  impl->width = width;
  impl->height = height;
  impl->ctx = avcodec_alloc_context3(impl->codec);
  AVCodecContext* c = impl->ctx;
  c->width = width;
  c->height = height;
  c->time_base = AVRational{1, 30};
  c->framerate = AVRational{30, 1};
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->bit_rate = 2'000'000;
  c->gop_size = 1000;
  c->max_b_frames = 0;
  c->thread_count = 1;
  if (codec == Codec::H265) {
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    // With repeat-headers x265 writes the parameter sets into the stream at each keyframe, so the
    // packets can be decoded without the context's extradata.
    av_opt_set(c->priv_data, "x265-params", "log-level=none:repeat-headers=1", 0);
  } else if (codec == Codec::Av1) {
    av_opt_set_int(c->priv_data, "cpu-used", 8, 0);
    av_opt_set(c->priv_data, "usage", "realtime", 0);
    av_opt_set_int(c->priv_data, "lag-in-frames", 0, 0);
  }
  if (avcodec_open2(c, impl->codec, nullptr) < 0) throw std::runtime_error("reference encoder");
  return std::unique_ptr<ReferenceEncoder>(new ReferenceEncoder(std::move(impl)));
}

std::string ReferenceEncoder::name() const {
  return impl_->codec->name;
}

std::vector<EncodedFrame> ReferenceEncoder::encodeAll(const std::vector<Picture>& pictures) {
  std::vector<EncodedFrame> out;
  RgbaToYuv toYuv;
  Yuv420 yuv;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(impl_->ctx, pkt) == 0) {
      EncodedFrame f;
      f.data.assign(pkt->data, pkt->data + pkt->size);
      f.keyframe = pkt->flags & AV_PKT_FLAG_KEY;
      out.push_back(std::move(f));
      av_packet_unref(pkt);
    }
  };
  std::int64_t pts = 0;
  for (const Picture& p : pictures) {
    toYuv.convert(p, impl_->width, impl_->height, yuv);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = impl_->width;
    frame->height = impl_->height;
    frame->data[0] = yuv.y.data();
    frame->data[1] = yuv.u.data();
    frame->data[2] = yuv.v.data();
    frame->linesize[0] = impl_->width;
    frame->linesize[1] = frame->linesize[2] = impl_->width / 2;
    frame->pts = pts++;
    // The frame has no reference-counted buffers, so libavcodec copies the planes and yuv can be
    // refilled for the next picture.
    if (avcodec_send_frame(impl_->ctx, frame) < 0) throw std::runtime_error("reference encode");
    drain();
  }
  // A null frame starts draining. The encoder takes no more frames afterwards, so a later call
  // with pictures would throw at its first one.
  avcodec_send_frame(impl_->ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  return out;
}

}  // namespace marlune::video::testing
