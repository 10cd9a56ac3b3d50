// The Deflate64 decoder over arbitrary streams, fed in uneven chunks.
#include <algorithm>
#include <cstring>

#include "fuzz_support.h"
#include "inflate64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the read size, so buffer edges move through the stream.
  const std::size_t step = 1 + data[0] % 97;
  std::size_t pos = 1;
  std::size_t produced = 0;
  const auto read = [&](std::uint8_t* buf, std::size_t cap) -> long {
    const std::size_t n = std::min({cap, step, size - pos});
    std::memcpy(buf, data + pos, n);
    pos += n;
    return static_cast<long>(n);
  };
  const auto write = [&](const std::uint8_t*, std::size_t len) {
    produced += len;
    return produced < (4u << 20);  // a bomb stops as a write failure
  };
  (void)marlune::launcher::inflate64(read, write);
  return 0;
}
