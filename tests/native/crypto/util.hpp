// Helpers for testing libmarlune_crypto through its C interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "marlune/marlune_crypto.h"

namespace crypto_test {

using Bytes = std::vector<uint8_t>;

// The text is copied, so the string stays usable after later library calls. Without an error the
// pointer is null and the result is empty.
inline std::string last_error() {
  const uint8_t* p = crypto_get_last_error();
  const uint32_t n = crypto_get_last_error_len();
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

// Receives a variable output and hands it back with crypto_free.
struct Out {
  uint8_t* ptr = nullptr;
  uint32_t len = 0;
  Out() = default;
  // A copy would hold the same pointer, and both destructors would free it.
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  ~Out() { crypto_free(ptr, len); }
  Bytes bytes() const { return ptr ? Bytes(ptr, ptr + len) : Bytes(); }
  std::string str() const {
    return ptr ? std::string(reinterpret_cast<const char*>(ptr), len) : std::string();
  }
};

// data() of an empty vector may or may not be null; this makes it null for certain.
inline const uint8_t* ptr_or_null(const Bytes& b) {
  return b.empty() ? nullptr : b.data();
}
inline const uint8_t* u8(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// Reads two digits per byte; an odd last digit is dropped, so "abc" gives the single byte 0xab.
inline Bytes from_hex(const std::string& h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace crypto_test
