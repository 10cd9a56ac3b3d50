// ML-KEM-768 polynomial arithmetic shared by the portable and the AVX2 kernels.
// Coefficients are int16 in the order FIPS 203 uses; products go through Montgomery
// reduction (R = 2^16) and sums are reduced lazily with Barrett reduction. All of it
// is branch-free and indexes tables only by public loop counters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "keccak.hpp"

namespace marlune::crypto::mlkem {

constexpr int kN = 256;
constexpr int kK = 3;
constexpr int16_t kQ = 3329;
constexpr int16_t kQInv = -3327;     // q^-1 mod 2^16
constexpr int16_t kMont = -1044;     // 2^16 mod q, centred
constexpr int16_t kMont2 = 1353;     // 2^32 mod q
constexpr int16_t kInvNttF = 1441;   // 2^32 / 128 mod q
constexpr size_t kNoiseBytes = 128;  // PRF output for eta = 2

struct alignas(32) Poly {
  int16_t c[kN];
};
using Matrix = std::array<std::array<Poly, kK>, kK>;

inline int16_t montgomery_reduce(int32_t a) {
  const int16_t t = static_cast<int16_t>(static_cast<int16_t>(a) * kQInv);
  return static_cast<int16_t>((a - int32_t(t) * kQ) >> 16);
}
// A representative of a mod q in [-(q-1)/2, (q-1)/2].
inline int16_t barrett_reduce(int16_t a) {
  constexpr int32_t v = ((1 << 26) + kQ / 2) / kQ;
  const int16_t t = static_cast<int16_t>((v * a + (1 << 25)) >> 26);
  return static_cast<int16_t>(a - t * kQ);
}
inline int16_t fqmul(int16_t a, int16_t b) {
  return montgomery_reduce(int32_t(a) * b);
}

// x mod q in [0, q) for |x| < q.
inline uint16_t canonical(int16_t x) {
  return uint16_t(x + ((x >> 15) & kQ));
}

// Compress_d: round(2^d * x / q) mod 2^d for |x| < q, as a multiply and shift (the
// quotient is exact below 2^26).
template <int D>
inline uint32_t compress(int16_t x) {
  const uint32_t n = (uint32_t(canonical(x)) << D) + uint32_t(kQ / 2);
  return uint32_t((uint64_t(n) * 82570715u) >> 38) & ((1u << D) - 1);
}
template <int D>
inline int16_t decompress(uint32_t y) {
  return int16_t((y * uint32_t(kQ) + (1u << (D - 1))) >> D);
}

// Little-endian bit packing of 256 values of 12, 10 and 4 bits.
inline void pack12(const uint16_t v[kN], uint8_t out[384]) {
  for (int i = 0; i < kN / 2; ++i) {
    out[3 * i] = uint8_t(v[2 * i]);
    out[3 * i + 1] = uint8_t((v[2 * i] >> 8) | (v[2 * i + 1] << 4));
    out[3 * i + 2] = uint8_t(v[2 * i + 1] >> 4);
  }
}
inline void pack10(const uint16_t v[kN], uint8_t out[320]) {
  for (int i = 0; i < kN / 4; ++i) {
    const uint64_t w = uint64_t(v[4 * i]) | uint64_t(v[4 * i + 1]) << 10 |
                       uint64_t(v[4 * i + 2]) << 20 | uint64_t(v[4 * i + 3]) << 30;
    for (int k = 0; k < 5; ++k) out[5 * i + k] = uint8_t(w >> (8 * k));
  }
}
inline void pack4(const uint16_t v[kN], uint8_t out[128]) {
  for (int i = 0; i < kN / 2; ++i) out[i] = uint8_t(v[2 * i] | (v[2 * i + 1] << 4));
}

// 17^bitrev7(i) * 2^16 mod q, centred: the twiddle factors of the NTT in Montgomery form.
struct Zetas {
  int16_t v[128];
  constexpr Zetas() : v() {
    for (unsigned i = 0; i < 128; ++i) {
      unsigned r = 0;
      for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1u) << (6 - b);
      int32_t z = 2285;  // 2^16 mod q
      for (unsigned e = 0; e < r; ++e) z = z * 17 % kQ;
      v[i] = static_cast<int16_t>(z > kQ / 2 ? z - kQ : z);
    }
  }
};
inline constexpr Zetas kZetas{};

// One SHA-3 or SHAKE computation: a message in up to two parts, squeezed for a fixed
// number of whole blocks. The final state is kept so that more blocks can follow.
struct XofJob {
  size_t rate;
  uint8_t suffix;  // 0x06 for SHA-3, 0x1f for SHAKE
  const uint8_t* a;
  size_t aLen;
  const uint8_t* b;
  size_t bLen;
  uint8_t* out;  // blocks * rate bytes
  size_t blocks;
  uint64_t state[25];  // written by the kernels

  void set(size_t r, uint8_t sfx, const uint8_t* a0, size_t a0Len, const uint8_t* b0, size_t b0Len,
           uint8_t* o, size_t n) {
    rate = r;
    suffix = sfx;
    a = a0;
    aLen = a0Len;
    b = b0;
    bLen = b0Len;
    out = o;
    blocks = n;
  }
};

// Values below q sampled from buf are appended to c; c has room for this many
// entries so that a vector store past the 256th is harmless.
constexpr int kSampleSlots = kN + 8;
// Bytes readable past the end of a buffer handed to rej_uniform.
constexpr size_t kSampleSlack = 16;

// The operations that have a vectorised form.
struct Kernels {
  const char* name;
  // Keccak-f[1600] for single messages.
  keccak::Permutation permute;
  // Runs independent hash computations (the AVX2 kernels four at a time).
  void (*run_xofs)(XofJob* jobs, int count);
  // Forward NTT; input |c| < q, output reduced.
  void (*ntt)(Poly& p);
  // Inverse NTT times R (undoes the R^-1 of basemul_acc); output |c| < q.
  void (*invntt)(Poly& p);
  // r = sum of a[j] * b[j] over j < k in the NTT domain, times R^-1; output |c| < q.
  void (*basemul_acc)(Poly& r, const Poly* a, const Poly* b);
  // r = r + a, Barrett-reduced; |r + a| < 2^15.
  void (*add_reduce)(Poly& r, const Poly& a);
  // r = r * R^2 (Montgomery) + a, Barrett-reduced: the public key's t.
  void (*tomont_add_reduce)(Poly& r, const Poly& a);
  // ByteDecode_12 without the reduction; true when every value is below q.
  bool (*from_bytes)(const uint8_t in[384], Poly& p);
  // ByteEncode_12 of a polynomial with |c| < q.
  void (*to_bytes)(const Poly& p, uint8_t out[384]);
  // ByteEncode_du(Compress_du) and ByteEncode_dv(Compress_dv), |c| < q.
  void (*compress_u)(const Poly& p, uint8_t out[320]);
  void (*compress_v)(const Poly& p, uint8_t out[128]);
  // SamplePolyCBD_2 of 128 bytes.
  void (*cbd2)(Poly& p, const uint8_t buf[kNoiseBytes]);
  // Appends the 12-bit values below q of buf (whole 3-byte groups) to c[n..256) and
  // returns the new count. Only the public matrix is sampled this way.
  int (*rej_uniform)(int16_t* c, int n, const uint8_t* buf, size_t len);
};

extern const Kernels kPortableKernels;

// The matrix A (or its transpose) alone, as the operations sample it alongside their
// other hashes; for tests.
void gen_matrix(const Kernels& kr, Matrix& a, const uint8_t rho[32], bool transposed);
// Null when this build or processor has no AVX2 kernels.
const Kernels* avx2_kernels();
// The AVX2 kernels with the hashing on AVX-512VL instructions; null without them.
const Kernels* avx512_kernels();

}  // namespace marlune::crypto::mlkem
