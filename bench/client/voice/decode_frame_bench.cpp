// A 1080p frame pulled through VideoFFI::decodeVideoFrame, with and without the
// reuse buffer; the engine's decode and free are stand-ins handing out one
// prepared RGBA picture.
#include "core/services/voice/video_ffi.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr std::int32_t kWidth = 1920;
constexpr std::int32_t kHeight = 1080;
// Four bytes per RGBA pixel: 1920 * 1080 * 4 = 8,294,400, which fits in 32 bits.
constexpr std::int32_t kLength = kWidth * kHeight * 4;

std::uint8_t* decode(const char*, std::int32_t* w, std::int32_t* h, std::int32_t* n) {
  // Filled once, on the first call; each later call returns the same pointer, so decoding costs
  // next to nothing and the timing is left to the binding's own work.
  static std::uint8_t* picture = [] {
    auto* p = static_cast<std::uint8_t*>(std::malloc(kLength));
    std::memset(p, 0x7f, kLength);
    return p;
  }();
  *w = kWidth;
  *h = kHeight;
  *n = kLength;
  return picture;
}
// Must stay empty: freeing the picture would leave the static pointer in decode dangling for the
// next iteration.
void release(std::uint8_t*, std::int32_t) {}
// Every other required symbol: present, never called here.
void unused() {}

marlune::voice::VideoFFI& binding() {
  // Resolves symbols by name, once, when the static is first built; both benchmarks share the
  // result.
  static marlune::voice::VideoFFI ffi([](const char* name) -> void* {
    const std::string symbol(name);
    if (symbol == "video_decode_video_frame") return reinterpret_cast<void*>(&decode);
    if (symbol == "video_free_decoded_frame") return reinterpret_cast<void*>(&release);
    return reinterpret_cast<void*>(&unused);
  });
  return ffi;
}

void BM_DecodeNewBuffer(benchmark::State& state) {
  for (auto _ : state) {
    auto frame = binding().decodeVideoFrame(QStringLiteral("u1"));
    benchmark::DoNotOptimize(frame);
  }
  // The product needs 64 bits: 259 frames already pass the 32-bit limit.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLength);
}
BENCHMARK(BM_DecodeNewBuffer);

void BM_DecodeReuseBuffer(benchmark::State& state) {
  std::vector<std::uint8_t> reuse(kLength);
  for (auto _ : state) {
    auto frame = binding().decodeVideoFrame(QStringLiteral("u1"), &reuse);
    benchmark::DoNotOptimize(frame);
    // Hands the frame's storage back, so the next iteration offers a full-size buffer again.
    reuse = std::move(frame->bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLength);
}
BENCHMARK(BM_DecodeReuseBuffer);

}  // namespace

BENCHMARK_MAIN();
