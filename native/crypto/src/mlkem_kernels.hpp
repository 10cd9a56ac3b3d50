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

// The operations that have a vectorised form.
struct Kernels {
  const char* name;
  // Keccak-f[1600] for the hashes of single messages.
  keccak::Permutation permute;
  // Forward NTT; input |c| < q, output reduced.
  void (*ntt)(Poly& p);
  // Inverse NTT times R (undoes the R^-1 of basemul_acc); output |c| < q.
  void (*invntt)(Poly& p);
  // r = sum of a[j] * b[j] over j < k in the NTT domain, times R^-1; output |c| < q.
  void (*basemul_acc)(Poly& r, const Poly* a, const Poly* b);
  // A (or its transpose) from SHAKE128(rho || j || i), rejection-sampled on whole blocks.
  void (*gen_matrix)(Matrix& a, const uint8_t rho[32], bool transposed);
  // count polynomials from CBD_2 over SHAKE256(seed || nonce + i).
  void (*noise)(Poly* out, int count, const uint8_t seed[32], uint8_t nonce);
};

extern const Kernels kPortableKernels;
// Null when the build has no AVX2 kernels.
const Kernels* avx2_kernels();

// Shared scalar pieces of the kernels.
// Appends the 12-bit values below q found in buf (whole 3-byte groups) to c[n..256)
// and returns the new count. c has one spare entry past 256.
constexpr int kSampleSlots = kN + 1;
int rej_uniform(int16_t* c, int n, const uint8_t* buf, size_t len);
void cbd2(Poly& p, const uint8_t buf[kNoiseBytes]);

}  // namespace marlune::crypto::mlkem
