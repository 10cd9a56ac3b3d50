// SHA-3 and SHAKE (FIPS 202) on a stack state: no allocation, and an XOF that is
// absorbed once and then squeezed block by block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marlune::crypto::keccak {

constexpr size_t kShake128Rate = 168;
constexpr size_t kShake256Rate = 136;
constexpr size_t kSha3_256Rate = 136;
constexpr size_t kSha3_512Rate = 72;

using Permutation = void (*)(uint64_t state[25]);
// Keccak-f[1600] in plain C++.
void permute(uint64_t state[25]);

// A sponge for one message that is absorbed in one go.
class Sponge {
 public:
  // rate in bytes; suffix is the domain byte (0x06 for SHA-3, 0x1f for SHAKE).
  Sponge(size_t rate, uint8_t suffix, const uint8_t* in, size_t len, Permutation f = permute);
  // Concatenation of two parts, as if absorbed as one message.
  Sponge(size_t rate, uint8_t suffix, const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen,
         Permutation f = permute);
  ~Sponge();
  Sponge(const Sponge&) = delete;
  Sponge& operator=(const Sponge&) = delete;

  // Writes n whole blocks of rate bytes.
  void squeeze_blocks(uint8_t* out, size_t n);
  // Writes the next len bytes, starting at a block boundary.
  void squeeze_prefix(uint8_t* out, size_t len);
  // The state after the last squeeze, to go on squeezing elsewhere.
  void copy_state(uint64_t out[25]) const;

 private:
  void absorb(const uint8_t* in, size_t len);
  void finish();
  uint64_t s_[25] = {};
  Permutation f_;
  size_t rate_;
  size_t pos_ = 0;
  uint8_t suffix_;
};

void sha3_256(const uint8_t* in, size_t len, uint8_t out[32], Permutation f = permute);
void sha3_512(const uint8_t* in, size_t len, uint8_t out[64], Permutation f = permute);
void shake128(const uint8_t* in, size_t len, uint8_t* out, size_t outLen, Permutation f = permute);
void shake256(const uint8_t* in, size_t len, uint8_t* out, size_t outLen, Permutation f = permute);
// SHAKE256(a || b) without joining the inputs.
void shake256(const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen, uint8_t* out,
              size_t outLen, Permutation f = permute);

}  // namespace marlune::crypto::keccak
