/*
 * Computes SHA-3 and SHAKE by xoring the message into a 25-lane state and permuting at each full
 * block. A constructor absorbs and pads but leaves the padded block unpermuted, so both squeeze
 * methods permute before copying out. The one-shot functions each use a temporary Sponge, whose
 * destructor wipes the state.
 */
#include "keccak.hpp"

#include <cstring>

#include <sodium.h>

#include "keccak_round.hpp"

namespace marlune::crypto::keccak {

namespace {

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian hosts only (x86-64, aarch64)
}

}  // namespace

void permute(uint64_t state[25]) {
  keccak_f<uint64_t>(state);
}

Sponge::Sponge(size_t rate, uint8_t suffix, const uint8_t* in, size_t len, Permutation f)
    : f_(f), rate_(rate), suffix_(suffix) {
  absorb(in, len);
  finish();
}

Sponge::Sponge(size_t rate, uint8_t suffix, const uint8_t* a, size_t aLen, const uint8_t* b,
               size_t bLen, Permutation f)
    : f_(f), rate_(rate), suffix_(suffix) {
  absorb(a, aLen);
  absorb(b, bLen);
  finish();
}

Sponge::~Sponge() {
  sodium_memzero(s_, sizeof s_);
}

// Xors the input into the state from byte position pos_, permuting at each full block.
void Sponge::absorb(const uint8_t* in, size_t len) {
  auto* bytes = reinterpret_cast<uint8_t*>(s_);
  // Realigns pos_ to a lane after an earlier part of uneven length: from pos_ 33, seven single
  // bytes reach 40.
  while (pos_ % 8 != 0 && len > 0) {
    bytes[pos_++] ^= *in++;
    --len;
    if (pos_ == rate_) {
      f_(s_);
      pos_ = 0;
    }
  }
  while (len >= 8) {
    s_[pos_ / 8] ^= load64(in);
    in += 8;
    len -= 8;
    pos_ += 8;
    if (pos_ == rate_) {
      f_(s_);
      pos_ = 0;
    }
  }
  // At most 7 bytes remain and pos_ is lane-aligned, so with a rate divisible by 8 they cannot
  // fill the block and no permutation check is needed.
  while (len > 0) {
    bytes[pos_++] ^= *in++;
    --len;
  }
}

void Sponge::finish() {
  auto* bytes = reinterpret_cast<uint8_t*>(s_);
  // absorb leaves pos_ below rate_, so the suffix always fits; at pos_ == rate_ - 1 both xors
  // share one byte, 0x06 giving 0x86.
  bytes[pos_] ^= suffix_;
  bytes[rate_ - 1] ^= 0x80;
  pos_ = 0;
}

void Sponge::squeeze_blocks(uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i, out += rate_) {
    f_(s_);
    std::memcpy(out, s_, rate_);
  }
}

void Sponge::squeeze_prefix(uint8_t* out, size_t len) {
  while (len > 0) {
    f_(s_);
    // A short last piece drops the rest of its block: 200 bytes at rate 168 are copied as 168,
    // then 32.
    const size_t n = len < rate_ ? len : rate_;
    std::memcpy(out, s_, n);
    out += n;
    len -= n;
  }
}

void Sponge::copy_state(uint64_t out[25]) const {
  std::memcpy(out, s_, sizeof s_);
}

void sha3_256(const uint8_t* in, size_t len, uint8_t out[32], Permutation f) {
  Sponge(kSha3_256Rate, 0x06, in, len, f).squeeze_prefix(out, 32);
}

void sha3_512(const uint8_t* in, size_t len, uint8_t out[64], Permutation f) {
  Sponge(kSha3_512Rate, 0x06, in, len, f).squeeze_prefix(out, 64);
}

void shake128(const uint8_t* in, size_t len, uint8_t* out, size_t outLen, Permutation f) {
  Sponge(kShake128Rate, 0x1f, in, len, f).squeeze_prefix(out, outLen);
}

void shake256(const uint8_t* in, size_t len, uint8_t* out, size_t outLen, Permutation f) {
  Sponge(kShake256Rate, 0x1f, in, len, f).squeeze_prefix(out, outLen);
}

void shake256(const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen, uint8_t* out,
              size_t outLen, Permutation f) {
  Sponge(kShake256Rate, 0x1f, a, aLen, b, bLen, f).squeeze_prefix(out, outLen);
}

}  // namespace marlune::crypto::keccak
