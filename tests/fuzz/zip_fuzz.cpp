// The launcher's zip reader over arbitrary archives: central directory, zip64
// fields, names, sizes, every decoder and the CRC checks.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "extract.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path& workDir() {
  static const fs::path dir = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path d = base / ("marlune-fuzz-zip-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path archive = workDir() / "in.zip";
  const fs::path dest = workDir() / "out";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::error_code ec;
  fs::remove_all(dest, ec);
  fs::create_directories(dest);
  (void)marlune::launcher::extract_zip(archive, dest);
  // Nothing may land outside the destination.
  for (const auto& entry : fs::directory_iterator(workDir())) {
    const auto name = entry.path().filename();
    marlune::fuzz::require(name == "in.zip" || name == "out", "an entry escaped the destination");
  }
  fs::remove_all(dest, ec);
  return 0;
}
