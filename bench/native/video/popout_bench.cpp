// The pop-out hand-off: one frame from the main engine's slot to a pop-out's
// decode through shared memory (publish, then take), at camera and screen sizes.
#include "popout_slots.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

using namespace marlune::video;
using namespace marlune::video::engine;

void PopoutHandOff(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Picture picture{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 77)};
  std::uint64_t generation = 0;
  SlotPublisher publisher(
      [&](const std::string&,
          std::uint64_t after) -> std::optional<std::pair<std::uint64_t, Picture>> {
        if (generation <= after) return std::nullopt;
        return std::make_pair(generation, picture);
      });
  SlotReader reader(getpid());
  reader.take("alice");  // claims the slot
  for (auto _ : state) {
    ++generation;
    publisher.publishOnce();
    auto got = reader.take("alice");
    if (!got) state.SkipWithError("no frame handed over");
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h * 4);
}
BENCHMARK(PopoutHandOff)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

}  // namespace
