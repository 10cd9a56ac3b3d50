// RGBA to and from planar YUV with libswscale.
#include "marlune/video_coding.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace marlune::video {

namespace {

// Returns the context passed in while sizes and formats stay the same, and a new one when they
// change. A null ctx, as on the first call, creates one.
SwsContext* cachedContext(SwsContext* ctx, int inW, int inH, AVPixelFormat inFmt, int outW,
                          int outH, AVPixelFormat outFmt) {
  SwsContext* next = sws_getCachedContext(ctx, inW, inH, inFmt, outW, outH, outFmt, SWS_BILINEAR,
                                          nullptr, nullptr, nullptr);
  if (!next) throw CodingError("libswscale cannot convert this picture format");
  return next;
}

}  // namespace

struct RgbaToYuv::Impl {
  SwsContext* ctx = nullptr;
  // sws_freeContext accepts null, so an Impl that never converted needs no special case.
  ~Impl() { sws_freeContext(ctx); }
};

RgbaToYuv::RgbaToYuv() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
RgbaToYuv::~RgbaToYuv() = default;

// Scales and converts in one step, so in and out sizes may differ. The planes in out are resized
// and overwritten.
void RgbaToYuv::convert(const Picture& in, int outWidth, int outHeight, Yuv420& out) {
  if (!in.wellFormed()) throw CodingError("picture is not well-formed RGBA");
  if (outWidth < 2 || outHeight < 2 || outWidth % 2 || outHeight % 2) {
    throw CodingError("a 4:2:0 picture needs an even size");
  }
  impl_->ctx = cachedContext(impl_->ctx, in.width, in.height, AV_PIX_FMT_RGBA, outWidth, outHeight,
                             AV_PIX_FMT_YUV420P);
  out.width = outWidth;
  out.height = outHeight;
  // The cast comes first so the product is computed in size_t. At 256 x 144, luma is 36864 bytes
  // and each chroma plane a quarter of that, 9216.
  const std::size_t luma = static_cast<std::size_t>(outWidth) * outHeight;
  out.y.resize(luma);
  out.u.resize(luma / 4);
  out.v.resize(luma / 4);
  // libswscale reads four plane pointers whatever the format.
  const std::uint8_t* src[4] = {in.rgba.data(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {in.width * 4, 0, 0, 0};
  std::uint8_t* dst[4] = {out.y.data(), out.u.data(), out.v.data(), nullptr};
  const int dstStride[4] = {outWidth, outWidth / 2, outWidth / 2, 0};
  sws_scale(impl_->ctx, src, srcStride, 0, in.height, dst, dstStride);
}

struct YuvToRgba::Impl {
  SwsContext* ctx = nullptr;
  ~Impl() { sws_freeContext(ctx); }
};

YuvToRgba::YuvToRgba() : impl_(std::make_unique<Impl>()) {}
YuvToRgba::~YuvToRgba() = default;

// Converts at the same size, without scaling. pixelFormat holds an AVPixelFormat value, and planes
// and strides must each have four entries because libswscale reads that many.
void YuvToRgba::convert(int pixelFormat, int width, int height, const std::uint8_t* const planes[],
                        const int strides[], Picture& out) {
  if (width < 1 || height < 1) throw CodingError("decoded picture has no size");
  impl_->ctx = cachedContext(impl_->ctx, width, height, static_cast<AVPixelFormat>(pixelFormat),
                             width, height, AV_PIX_FMT_RGBA);
  out.width = width;
  out.height = height;
  // Four bytes per pixel with no row padding, so 256 x 144 takes 147456 bytes.
  out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  std::uint8_t* dst[4] = {out.rgba.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {width * 4, 0, 0, 0};
  sws_scale(impl_->ctx, planes, strides, 0, height, dst, dstStride);
}

// Expects tightly packed planes, as RgbaToYuv::convert writes them, since the strides are derived
// from the width alone.
void YuvToRgba::convert(const Yuv420& in, Picture& out) {
  const std::uint8_t* planes[4] = {in.y.data(), in.u.data(), in.v.data(), nullptr};
  const int strides[4] = {in.width, in.width / 2, in.width / 2, 0};
  convert(AV_PIX_FMT_YUV420P, in.width, in.height, planes, strides, out);
}

}  // namespace marlune::video
