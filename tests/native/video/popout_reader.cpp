// A pop-out window's side: calls only decode and free on the engine it loads
// (never init or connect) and reports the frames of one sender; once its
// parent has gone it looks on for a while and reports what it still got.
//   video_popout_reader <library> <sender>
#include "marlune/video_synthetic.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!h) return 1;
  auto decode =
      reinterpret_cast<std::uint8_t* (*)(const char*, std::int32_t*, std::int32_t*, std::int32_t*)>(
          dlsym(h, "video_decode_video_frame"));
  auto release =
      reinterpret_cast<void (*)(std::uint8_t*, std::int32_t)>(dlsym(h, "video_free_decoded_frame"));
  const pid_t parent = getppid();
  int printed = 0;
  for (;;) {
    std::int32_t w = 0, hgt = 0, n = 0;
    if (std::uint8_t* f = decode(argv[2], &w, &hgt, &n)) {
      marlune::video::Picture p;
      p.width = w;
      p.height = hgt;
      p.rgba.assign(f, f + n);
      release(f, n);
      if (printed < 20) {
        const auto counter = marlune::video::readFrameCounter(p);
        std::printf("frame %d %d %d %s\n", w, hgt, n, counter ? "synthetic" : "unreadable");
        std::fflush(stdout);
        ++printed;
      }
    }
    if (getppid() != parent) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("parent-gone\n");
  std::fflush(stdout);
  int after = 0;
  for (int i = 0; i < 100; ++i) {
    std::int32_t w = 0, hgt = 0, n = 0;
    if (std::uint8_t* f = decode(argv[2], &w, &hgt, &n)) {
      release(f, n);
      ++after;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("after-exit %d\n", after);
  std::fflush(stdout);
  return 0;
}
