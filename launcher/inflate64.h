// Deflate64 ("enhanced deflate") decoder: Deflate with a 64 KiB window, length
// code 285 carrying 16 extra bits, and distance codes 30 and 31.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace marlune::launcher {

// Pulls compressed bytes: fills `buf` with up to `cap` bytes, returns the count
// (0 at the end of the input) or -1 on a read failure.
using ByteReader = std::function<long(std::uint8_t* buf, std::size_t cap)>;
// Takes decompressed bytes; returns false to stop with a write failure.
using ByteWriter = std::function<bool(const std::uint8_t* data, std::size_t len)>;

// Decodes one Deflate64 stream. Returns the empty text on success, else the reason.
std::string inflate64(const ByteReader& read, const ByteWriter& write);

}  // namespace marlune::launcher
