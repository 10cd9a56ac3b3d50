// Internal helpers shared by the library's translation units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

namespace marlune::crypto {

// Per-thread last error; every exported entry point except the error readers and
// crypto_free starts with begin_call() so the text describes that thread's last call.
extern thread_local std::string t_last_error;
// Every handed-out buffer carries its allocated size in front so crypto_free wipes
// all of it whatever length the caller passes.
constexpr size_t kHeader = 16;
constexpr uint64_t kMagic = 0x4d41524c554e4531ull;  // "MARLUNE1"

void begin_call();
bool fail(std::string_view message);

// Library-owned output buffer; released only through crypto_free.
uint8_t* alloc_out(size_t len);
// Hands out a copy of data through (out, outLen); false (with an error) on bad cells.
bool hand_out(const uint8_t* data, size_t len, uint8_t** out, uint32_t* outLen);

// A byte vector that zero-fills itself when it goes away.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t n) : v_(n, 0) {}
  SecretBytes(const uint8_t* p, size_t n) : v_(p, p + n) {}
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes& o) {
    if (this != &o) {
      wipe();
      v_ = o.v_;
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }
  void wipe() {
    if (!v_.empty()) sodium_memzero(v_.data(), v_.size());
  }
  void resize(size_t n) {
    wipe();
    v_.assign(n, 0);
  }
  uint8_t* data() { return v_.data(); }
  const uint8_t* data() const { return v_.data(); }
  size_t size() const { return v_.size(); }
  void append(const uint8_t* p, size_t n) { v_.insert(v_.end(), p, p + n); }
  uint8_t& operator[](size_t i) { return v_[i]; }
  const uint8_t& operator[](size_t i) const { return v_[i]; }

 private:
  std::vector<uint8_t> v_;
};

using Bytes = std::vector<uint8_t>;

inline void append(Bytes& b, const uint8_t* p, size_t n) {
  b.insert(b.end(), p, p + n);
}
inline void append(Bytes& b, std::string_view s) {
  b.insert(b.end(), s.begin(), s.end());
}
inline void append(Bytes& b, const Bytes& o) {
  b.insert(b.end(), o.begin(), o.end());
}

// Pointer/length pair check: a null pointer is allowed only with length 0.
inline bool input_ok(const void* p, uint32_t len) {
  return p != nullptr || len == 0;
}

// SHA-256 through OpenSSL (SHA-3 and SHAKE are in keccak.hpp).
void sha256(const uint8_t* in, size_t len, uint8_t out[32]);
// HKDF-SHA256 (RFC 5869) through libsodium's HMAC; false only when more than 255
// blocks are asked for.
bool hkdf_sha256(const uint8_t* ikm, size_t ikmLen, const uint8_t* salt, size_t saltLen,
                 const uint8_t* info, size_t infoLen, uint8_t* out, size_t outLen);
struct ByteSpan {
  const uint8_t* data;
  size_t size;
};
// The same with the info given in parts, hashed in order without joining them.
bool hkdf_sha256(const uint8_t* ikm, size_t ikmLen, const uint8_t* salt, size_t saltLen,
                 std::initializer_list<ByteSpan> info, uint8_t* out, size_t outLen);

// Argon2id with an optional associated-data label; salts shorter than Argon2's
// minimum are first hashed to 32 bytes.
bool argon2id_derive(const uint8_t* pwd, size_t pwdLen, const uint8_t* salt, size_t saltLen,
                     uint32_t memKiB, uint32_t iterations, uint32_t lanes, std::string_view label,
                     uint8_t* out, size_t outLen);

// XChaCha20-Poly1305 (IETF) sealing with a random nonce written in front: nonce || ct || tag.
Bytes aead_seal(const uint8_t key[32], const uint8_t* pt, size_t ptLen, const uint8_t* ad,
                size_t adLen);
bool aead_open(const uint8_t key[32], const uint8_t* in, size_t inLen, const uint8_t* ad,
               size_t adLen, SecretBytes& pt);

bool library_ready();

}  // namespace marlune::crypto
