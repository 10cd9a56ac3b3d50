// The main window's side of the pop-out test: loads the engine, initialises and
// connects it, starts the pop-out reader as its child, and exits when its stdin
// closes.
//   video_popout_host <library> <endpoint> <token> <fingerprint hex> <user> <reader> <sender>
#include <dlfcn.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 8) {
    std::printf("error: usage\n");
    return 2;
  }
  void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::printf("error: %s\n", dlerror());
    return 1;
  }
  auto init = reinterpret_cast<bool (*)()>(dlsym(h, "video_init"));
  auto key = reinterpret_cast<bool (*)(const std::uint8_t*)>(dlsym(h, "video_set_channel_key"));
  auto connect = reinterpret_cast<bool (*)(const char*, const char*, const char*, const char*,
                                           const std::uint8_t*)>(dlsym(h, "video_connect"));
  auto lastError = reinterpret_cast<char* (*)()>(dlsym(h, "video_get_last_error"));
  const std::string hex = argv[4];
  std::vector<std::uint8_t> fp;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    fp.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  const std::vector<std::uint8_t> mediaKey(32, 0x33);
  if (fp.size() != 48 || !init() || !key(mediaKey.data()) ||
      !connect(argv[2], "room", argv[5], argv[3], fp.data())) {
    char* e = lastError();
    std::printf("error: %s\n", e ? e : "?");
    return 1;
  }
  std::printf("connected\n");
  std::fflush(stdout);
  pid_t reader;
  char* readerArgv[] = {argv[6], argv[1], argv[7], nullptr};
  if (posix_spawn(&reader, argv[6], nullptr, nullptr, readerArgv, environ) != 0) {
    std::printf("error: cannot start the reader\n");
    return 1;
  }
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
  return 0;
}
