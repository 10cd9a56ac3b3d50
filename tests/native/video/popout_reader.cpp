// A pop-out window's side: calls only decode and free on the engine it loads
// (never init or connect) and reports the frames of one sender; once its
// parent has gone it asks a hundred times more and reports what it still got.
//   video_popout_reader <library> <sender>
#include "marlune/video_synthetic.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "wait_until.h"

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
  // The parent's end wakes the waits between reads at once.
  const int parentFd = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
  if (parentFd < 0) return 1;
  std::chrono::milliseconds pause{1};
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
    // The slots tell nothing of a new frame: read again after a short pause.
    if (marlune::testing_support::waitReadable(parentFd, pause)) {
      pause = std::chrono::milliseconds(0);  // the parent has ended: until getppid() shows it
    } else {
      pause = std::min(pause * 2, std::chrono::milliseconds(8));
    }
  }
  close(parentFd);
  std::printf("parent-gone\n");
  std::fflush(stdout);
  int after = 0;
  for (int i = 0; i < 100; ++i) {
    std::int32_t w = 0, hgt = 0, n = 0;
    if (std::uint8_t* f = decode(argv[2], &w, &hgt, &n)) {
      release(f, n);
      ++after;
    }
  }
  std::printf("after-exit %d\n", after);
  std::fflush(stdout);
  return 0;
}
