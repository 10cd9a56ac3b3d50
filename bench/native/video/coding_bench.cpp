// Video coding per frame: encode and decode at 720p and 1080p, and the RGBA
// conversions, on synthetic pictures.
#include "marlune/video_coding.h"
#include "marlune/video_synthetic.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace marlune::video;

constexpr int kPictures = 30;

// Draws every picture before timing starts, so the encoder loop pays only for encoding. At four
// bytes per pixel, 30 pictures of 1920 x 1080 hold about 249 MB.
std::vector<Picture> pictures(int w, int h) {
  SyntheticSource source(w, h);
  std::vector<Picture> out;
  for (int i = 0; i < kPictures; ++i) out.push_back(source.next());
  return out;
}

std::uint32_t bitrateFor(int h) {
  return h >= 1080 ? 4'000'000 : 2'000'000;
}

void BM_EncodeOpenH264(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const auto input = pictures(w, h);
  auto encoder = createEncoder(kBackendOpenH264, Codec::H264, {w, h, 30, bitrateFor(h), {}});
  std::size_t i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The input repeats after 30 pictures but a keyframe is requested every 60. At i = 30 the
    // sequence jumps from picture 29 back to picture 0 without a requested keyframe; at i = 60 the
    // jump and the request fall together.
    auto frame = encoder->encode(input[i % input.size()], i % 60 == 0);
    bytes += frame.data.size();
    benchmark::DoNotOptimize(frame);
    ++i;
  }
  // i has counted the encoded frames, so this is the mean size over keyframes and the frames
  // between them.
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(i);
}
BENCHMARK(BM_EncodeOpenH264)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_DecodeOpenH264(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const auto input = pictures(w, h);
  auto encoder = createEncoder(kBackendOpenH264, Codec::H264, {w, h, 30, bitrateFor(h), {}});
  std::vector<EncodedFrame> frames;
  // Only frame 0 is requested as a keyframe. The later frames build on those before them, so the
  // decode loop has to take them in order and wrap back to index 0.
  for (int i = 0; i < kPictures; ++i) frames.push_back(encoder->encode(input[i], i == 0));
  auto decoder = createDecoder(kBackendOpenH264, Codec::H264);
  std::size_t i = 0;
  for (auto _ : state) {
    // Each pass through the stream starts again at its keyframe.
    auto picture = decoder->decode(frames[i % frames.size()].data);
    benchmark::DoNotOptimize(picture);
    ++i;
  }
}
BENCHMARK(BM_DecodeOpenH264)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_RgbaToYuv(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  SyntheticSource source(w, h);
  const Picture in = source.next();
  RgbaToYuv conv;
  Yuv420 out;
  for (auto _ : state) {
    conv.convert(in, w, h, out);
    benchmark::DoNotOptimize(out.y.data());
  }
  // Counts the RGBA side, 1280 x 720 x 4 = 3,686,400 bytes per 720p picture. BM_YuvToRgba counts
  // the same side, which makes the two rates comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h * 4);
}
BENCHMARK(BM_RgbaToYuv)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

void BM_YuvToRgba(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  SyntheticSource source(w, h);
  RgbaToYuv toYuv;
  Yuv420 yuv;
  // The YUV input is prepared once outside the loop, so only the way back to RGBA is timed.
  toYuv.convert(source.next(), w, h, yuv);
  YuvToRgba conv;
  Picture out;
  for (auto _ : state) {
    conv.convert(yuv, out);
    benchmark::DoNotOptimize(out.rgba.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h * 4);
}
BENCHMARK(BM_YuvToRgba)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

void BM_SyntheticPicture(benchmark::State& state) {
  SyntheticSource source(1280, 720);
  Picture p;
  std::uint32_t n = 0;
  for (auto _ : state) {
    // A new picture number each time keeps the drawing from being repeated for one fixed picture,
    // while p is passed in again as the target.
    source.draw(n++, p);
    benchmark::DoNotOptimize(p.rgba.data());
  }
}
BENCHMARK(BM_SyntheticPicture)->Unit(benchmark::kMicrosecond);

}  // namespace
