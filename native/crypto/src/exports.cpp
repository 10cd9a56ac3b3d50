// Exported buffer release and last-error readers.
#include <cstdlib>
#include <cstring>

#include "common.hpp"
#include "marlune/marlune_crypto.h"

using namespace marlune::crypto;

extern "C" {

void crypto_free(uint8_t* pointer, uint32_t length) {
  (void)length;
  if (!pointer) return;
  uint8_t* raw = pointer - kHeader;
  uint64_t magic = 0, size = 0;
  std::memcpy(&magic, raw, 8);
  std::memcpy(&size, raw + 8, 8);
  if (magic != kMagic) abort();  // not a buffer of this library, or freed twice
  sodium_memzero(raw, kHeader + size);
  std::free(raw);
}

const uint8_t* crypto_get_last_error(void) {
  return t_last_error.empty() ? nullptr : reinterpret_cast<const uint8_t*>(t_last_error.data());
}

uint32_t crypto_get_last_error_len(void) {
  return static_cast<uint32_t>(t_last_error.size());
}

}  // extern "C"
