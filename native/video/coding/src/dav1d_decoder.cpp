// AV1 with libdav1d.
#include "coders.h"

#include <dav1d/dav1d.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstring>
#include <string>

namespace marlune::video {
namespace {

// A layout without a match throws; drain calls this inside its try block, so the picture is still
// released.
int pixelFormatOf(const Dav1dPicture& p) {
  const bool high = p.p.bpc > 8;
  switch (p.p.layout) {
    case DAV1D_PIXEL_LAYOUT_I400:
      return high ? AV_PIX_FMT_GRAY10LE : AV_PIX_FMT_GRAY8;
    case DAV1D_PIXEL_LAYOUT_I420:
      return high ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    case DAV1D_PIXEL_LAYOUT_I422:
      return high ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV422P;
    case DAV1D_PIXEL_LAYOUT_I444:
      return high ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV444P;
  }
  throw CodingError("AV1: unknown pixel layout");
}

class Dav1dDecoder final : public Decoder {
 public:
  Dav1dDecoder() {
    Dav1dSettings s;
    dav1d_default_settings(&s);
    s.n_threads = 1;
    s.max_frame_delay = 1;  // a picture for every frame, at once
    const int rc = dav1d_open(&ctx_, &s);
    if (rc < 0) throw CodingError("dav1d: decoder does not open (" + std::to_string(rc) + ")");
  }

  ~Dav1dDecoder() override { dav1d_close(&ctx_); }

  // Feeds one frame and returns the last picture it produced, or nullopt when there was none.
  // Errors are thrown as CodingError, on which the media path's worker discards this decoder.
  std::optional<Picture> decode(std::span<const std::uint8_t> frame) override {
    if (frame.empty()) throw CodingError("AV1: empty frame");
    Dav1dData data;
    std::memset(&data, 0, sizeof data);
    std::uint8_t* buf = dav1d_data_create(&data, frame.size());
    if (!buf) throw CodingError("dav1d: out of memory");
    std::memcpy(buf, frame.data(), frame.size());
    std::optional<Picture> out;
    // dav1d answers EAGAIN when it takes no more input until pictures are fetched, so that is no
    // failure: drain makes room and the same data is offered again. Once accepted, dav1d resets
    // data, its size becomes 0 and the loop ends.
    while (data.sz > 0) {
      const int sent = dav1d_send_data(ctx_, &data);
      if (sent < 0 && sent != DAV1D_ERR(EAGAIN)) {
        // After a failed send our reference to the buffer is still held, so it is dropped before
        // throwing.
        dav1d_data_unref(&data);
        throw CodingError("AV1: frame does not decode (" + std::to_string(sent) + ")");
      }
      drain(out);
    }
    drain(out);
    return out;
  }

  Codec codec() const override { return Codec::Av1; }
  std::string_view backend() const override { return kBackendDav1d; }

 private:
  // Fetches pictures until dav1d reports EAGAIN, meaning it needs more input. Each picture
  // overwrites the one before, so out keeps the newest and stays untouched if none came.
  void drain(std::optional<Picture>& out) {
    while (true) {
      Dav1dPicture pic;
      std::memset(&pic, 0, sizeof pic);
      const int rc = dav1d_get_picture(ctx_, &pic);
      if (rc == DAV1D_ERR(EAGAIN)) return;
      if (rc < 0) throw CodingError("AV1: frame does not decode (" + std::to_string(rc) + ")");
      Picture p;
      try {
        const std::uint8_t* planes[4] = {static_cast<const std::uint8_t*>(pic.data[0]),
                                         static_cast<const std::uint8_t*>(pic.data[1]),
                                         static_cast<const std::uint8_t*>(pic.data[2]), nullptr};
        // dav1d has one stride for luma and one shared by both chroma planes, hence stride[1]
        // twice.
        const int strides[4] = {static_cast<int>(pic.stride[0]), static_cast<int>(pic.stride[1]),
                                static_cast<int>(pic.stride[1]), 0};
        toRgba_.convert(pixelFormatOf(pic), pic.p.w, pic.p.h, planes, strides, p);
      } catch (...) {
        dav1d_picture_unref(&pic);
        throw;
      }
      dav1d_picture_unref(&pic);
      out = std::move(p);
    }
  }

  Dav1dContext* ctx_ = nullptr;
  YuvToRgba toRgba_;
};

}  // namespace

std::unique_ptr<Decoder> makeDav1dDecoder() {
  return std::make_unique<Dav1dDecoder>();
}

}  // namespace marlune::video
