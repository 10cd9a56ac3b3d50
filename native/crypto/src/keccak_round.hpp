// The Keccak-f[1600] rounds written once over a lane type: uint64_t for one state,
// a vector of four uint64_t for four states side by side. Internal linkage, so each
// translation unit (and its target options) gets its own copy.
#pragma once

#include <cstdint>

namespace marlune::crypto::keccak {
namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ull, 0x0000000000008082ull, 0x800000000000808aull, 0x8000000080008000ull,
    0x000000000000808bull, 0x0000000080000001ull, 0x8000000080008081ull, 0x8000000000008009ull,
    0x000000000000008aull, 0x0000000000000088ull, 0x0000000080008009ull, 0x000000008000000aull,
    0x000000008000808bull, 0x800000000000008bull, 0x8000000000008089ull, 0x8000000000008003ull,
    0x8000000000008002ull, 0x8000000000000080ull, 0x000000000000800aull, 0x800000008000000aull,
    0x8000000080008081ull, 0x8000000000008080ull, 0x0000000080000001ull, 0x8000000080008008ull};

// Rotation offsets of rho and target positions of pi, by lane index x + 5y.
constexpr int kRho[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                          25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};
constexpr int kPi[25] = {0,  10, 20, 5, 15, 16, 1,  11, 21, 6, 7,  17, 2,
                         12, 22, 23, 8, 18, 3,  13, 14, 24, 9, 19, 4};

// out = x rotated left by N; references rather than values, so that no vector type
// crosses a function boundary (these always inline).
template <int N, class T>
inline __attribute__((always_inline)) void rotl(T& out, const T& x) {
  if constexpr (N == 0)
    out = x;
  else
    out = (x << N) | (x >> (64 - N));
}

template <class T, int I>
inline __attribute__((always_inline)) void rho_pi(T* b, const T* s, const T* d) {
  if constexpr (I < 25) {
    const T t = s[I] ^ d[I % 5];
    rotl<kRho[I]>(b[kPi[I]], t);
    rho_pi<T, I + 1>(b, s, d);
  }
}

template <class T>
inline __attribute__((always_inline)) void keccak_f(T* s) {
#pragma GCC unroll 2  // two rounds per iteration keep the lanes in registers best
  for (int round = 0; round < 24; ++round) {
    T c[5], d[5], b[25];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) c[x] = s[x] ^ s[x + 5] ^ s[x + 10] ^ s[x + 15] ^ s[x + 20];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
      T r;
      rotl<1>(r, c[(x + 1) % 5]);
      d[x] = c[(x + 4) % 5] ^ r;
    }
    rho_pi<T, 0>(b, s, d);
#pragma GCC unroll 25
    for (int i = 0; i < 25; ++i) {
      const int y = i / 5 * 5, x = i % 5;
      s[i] = b[i] ^ (~b[y + (x + 1) % 5] & b[y + (x + 2) % 5]);
    }
    s[0] ^= T{} + kRoundConstants[round];
  }
}

}  // namespace
}  // namespace marlune::crypto::keccak
