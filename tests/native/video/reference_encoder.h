// Encoders of libavcodec's own (libx265, libaom), used only to make H.265 and
// AV1 streams for the decoders under test.
#pragma once

#include "marlune/video_coding.h"

#include <memory>
#include <string>
#include <vector>

namespace marlune::video::testing {

class ReferenceEncoder {
 public:
  // Empty when this libavcodec lacks an encoder for the codec.
  static std::unique_ptr<ReferenceEncoder> create(Codec codec, int width, int height);
  ~ReferenceEncoder();
  // Codes all pictures and flushes: one frame per picture, in order.
  std::vector<EncodedFrame> encodeAll(const std::vector<Picture>& pictures);
  std::string name() const;

 private:
  struct Impl;
  explicit ReferenceEncoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace marlune::video::testing
