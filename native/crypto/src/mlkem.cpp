// ML-KEM-768 as specified in FIPS 203 (k = 3, eta1 = eta2 = 2, du = 10, dv = 4).
// Arithmetic is plain modular arithmetic on coefficients in [0, q); branches and
// table look-ups depend only on public data.
#include "mlkem.hpp"

#include <array>
#include <cstring>

#include "common.hpp"

namespace marlune::crypto::mlkem {

namespace {

constexpr int kN = 256;
constexpr int kK = 3;
constexpr uint32_t kQ = 3329;
constexpr int kEta = 2;
constexpr int kDu = 10;
constexpr int kDv = 4;
constexpr size_t kPolyBytes = 384;
constexpr size_t kPkeSecretBytes = kPolyBytes * kK;  // 1152

using Poly = std::array<uint16_t, kN>;
using Vec = std::array<Poly, kK>;

struct Tables {
  uint16_t zetas[128];
  uint16_t gammas[128];
  Tables() {
    auto bitrev7 = [](unsigned i) {
      unsigned r = 0;
      for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1u) << (6 - b);
      return r;
    };
    auto powmod = [](uint32_t base, unsigned e) {
      uint32_t r = 1;
      for (unsigned i = 0; i < e; ++i) r = (r * base) % kQ;
      return r;
    };
    for (unsigned i = 0; i < 128; ++i) {
      zetas[i] = static_cast<uint16_t>(powmod(17, bitrev7(i)));
      gammas[i] = static_cast<uint16_t>(powmod(17, 2 * bitrev7(i) + 1));
    }
  }
};
const Tables& tables() {
  static const Tables t;
  return t;
}

// Division by q as a multiply and shift (exact for x < 2^26), so the time taken never
// depends on secret coefficients whatever the compiler does with a division.
inline uint32_t divq(uint32_t x) {
  return uint32_t((uint64_t(x) * 82570715u) >> 38);
}
inline uint16_t modq(uint32_t x) {
  return static_cast<uint16_t>(x - kQ * divq(x));
}
inline uint16_t addq(uint16_t a, uint16_t b) {
  return modq(uint32_t(a) + b);
}
inline uint16_t subq(uint16_t a, uint16_t b) {
  return modq(uint32_t(a) + kQ - b);
}
inline uint16_t mulq(uint16_t a, uint16_t b) {
  return modq(uint32_t(a) * b);
}

void ntt(Poly& f) {
  const auto& t = tables();
  int i = 1;
  for (int len = 128; len >= 2; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const uint16_t zeta = t.zetas[i++];
      for (int j = start; j < start + len; ++j) {
        const uint16_t u = mulq(zeta, f[j + len]);
        f[j + len] = subq(f[j], u);
        f[j] = addq(f[j], u);
      }
    }
  }
}

void ntt_inv(Poly& f) {
  const auto& t = tables();
  int i = 127;
  for (int len = 2; len <= 128; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const uint16_t zeta = t.zetas[i--];
      for (int j = start; j < start + len; ++j) {
        const uint16_t u = f[j];
        f[j] = addq(u, f[j + len]);
        f[j + len] = mulq(zeta, subq(f[j + len], u));
      }
    }
  }
  for (auto& c : f) c = mulq(c, 3303);
}

// f * g in the NTT domain, added to acc.
void mul_acc(Poly& acc, const Poly& f, const Poly& g) {
  const auto& t = tables();
  for (int i = 0; i < 128; ++i) {
    const uint32_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
    const uint32_t c0 = modq(a0 * b0 + mulq(modq(a1 * b1), t.gammas[i]));
    const uint32_t c1 = modq(a0 * b1 + a1 * b0);
    acc[2 * i] = addq(acc[2 * i], uint16_t(c0));
    acc[2 * i + 1] = addq(acc[2 * i + 1], uint16_t(c1));
  }
}

void byte_encode(const Poly& f, int d, uint8_t* out) {
  std::memset(out, 0, 32 * d);
  size_t bit = 0;
  for (int i = 0; i < kN; ++i) {
    uint32_t a = f[i];
    for (int j = 0; j < d; ++j, ++bit) out[bit >> 3] |= uint8_t(((a >> j) & 1u) << (bit & 7));
  }
}

void byte_decode(const uint8_t* in, int d, Poly& f) {
  size_t bit = 0;
  for (int i = 0; i < kN; ++i) {
    uint32_t a = 0;
    for (int j = 0; j < d; ++j, ++bit) a |= uint32_t((in[bit >> 3] >> (bit & 7)) & 1u) << j;
    f[i] = d == 12 ? modq(a) : uint16_t(a);
  }
}

inline uint16_t compress(uint16_t x, int d) {
  return uint16_t(divq((uint32_t(x) << d) + kQ / 2) & ((1u << d) - 1));
}
inline uint16_t decompress(uint16_t y, int d) {
  return uint16_t((uint32_t(y) * kQ + (1u << (d - 1))) >> d);
}

// SampleNTT (Algorithm 7) from SHAKE128(rho || j || i).
void sample_ntt(const uint8_t rho[32], uint8_t j, uint8_t i, Poly& a) {
  uint8_t seed[34];
  std::memcpy(seed, rho, 32);
  seed[32] = j;
  seed[33] = i;
  for (size_t blocks = 6;; blocks *= 2) {
    Bytes buf(168 * blocks);
    shake128(seed, sizeof seed, buf.data(), buf.size());
    int n = 0;
    for (size_t p = 0; p + 3 <= buf.size() && n < kN; p += 3) {
      const uint16_t d1 = uint16_t(buf[p] | ((buf[p + 1] & 0x0f) << 8));
      const uint16_t d2 = uint16_t((buf[p + 1] >> 4) | (buf[p + 2] << 4));
      if (d1 < kQ) a[n++] = d1;
      if (d2 < kQ && n < kN) a[n++] = d2;
    }
    if (n == kN) return;
  }
}

// SamplePolyCBD_eta over PRF_eta(s, b) = SHAKE256(s || b, 64 * eta).
void sample_cbd(const uint8_t s[32], uint8_t b, Poly& f) {
  uint8_t in[33];
  std::memcpy(in, s, 32);
  in[32] = b;
  uint8_t buf[64 * kEta];
  shake256(in, sizeof in, buf, sizeof buf);
  for (int i = 0; i < kN; ++i) {
    uint32_t x = 0, y = 0;
    for (int j = 0; j < kEta; ++j) {
      const size_t bx = size_t(2 * i * kEta + j), by = size_t(2 * i * kEta + kEta + j);
      x += (buf[bx >> 3] >> (bx & 7)) & 1u;
      y += (buf[by >> 3] >> (by & 7)) & 1u;
    }
    f[i] = modq(x + kQ - y);
  }
  sodium_memzero(buf, sizeof buf);
  sodium_memzero(in, sizeof in);
}

void gen_matrix(const uint8_t rho[32], Poly A[kK][kK]) {
  for (int i = 0; i < kK; ++i)
    for (int j = 0; j < kK; ++j) sample_ntt(rho, uint8_t(j), uint8_t(i), A[i][j]);
}

void pke_keygen(const uint8_t d[32], uint8_t ek[kPublicBytes], uint8_t dkPke[kPkeSecretBytes]) {
  uint8_t gin[33];
  std::memcpy(gin, d, 32);
  gin[32] = kK;
  uint8_t g[64];
  sha3_512(gin, sizeof gin, g);
  const uint8_t *rho = g, *sigma = g + 32;
  Poly A[kK][kK];
  gen_matrix(rho, A);
  Vec s{}, e{};
  uint8_t n = 0;
  for (int i = 0; i < kK; ++i) sample_cbd(sigma, n++, s[i]);
  for (int i = 0; i < kK; ++i) sample_cbd(sigma, n++, e[i]);
  for (int i = 0; i < kK; ++i) {
    ntt(s[i]);
    ntt(e[i]);
  }
  for (int i = 0; i < kK; ++i) {
    Poly t = e[i];
    for (int j = 0; j < kK; ++j) mul_acc(t, A[i][j], s[j]);
    byte_encode(t, 12, ek + kPolyBytes * i);
  }
  std::memcpy(ek + kPkeSecretBytes, rho, 32);
  for (int i = 0; i < kK; ++i) byte_encode(s[i], 12, dkPke + kPolyBytes * i);
  sodium_memzero(s.data(), sizeof s);
  sodium_memzero(e.data(), sizeof e);
  sodium_memzero(g, sizeof g);
  sodium_memzero(gin, sizeof gin);
}

void pke_encrypt(const uint8_t ek[kPublicBytes], const uint8_t m[32], const uint8_t r[32],
                 uint8_t ct[kCiphertextBytes]) {
  Vec t{};
  for (int i = 0; i < kK; ++i) byte_decode(ek + kPolyBytes * i, 12, t[i]);
  const uint8_t* rho = ek + kPkeSecretBytes;
  Poly A[kK][kK];
  gen_matrix(rho, A);
  Vec y{}, e1{};
  Poly e2{};
  uint8_t n = 0;
  for (int i = 0; i < kK; ++i) sample_cbd(r, n++, y[i]);
  for (int i = 0; i < kK; ++i) sample_cbd(r, n++, e1[i]);
  sample_cbd(r, n, e2);
  for (int i = 0; i < kK; ++i) ntt(y[i]);
  for (int i = 0; i < kK; ++i) {
    Poly u{};
    for (int j = 0; j < kK; ++j) mul_acc(u, A[j][i], y[j]);
    ntt_inv(u);
    for (int c = 0; c < kN; ++c) u[c] = compress(addq(u[c], e1[i][c]), kDu);
    byte_encode(u, kDu, ct + 32 * kDu * i);
  }
  Poly v{};
  for (int j = 0; j < kK; ++j) mul_acc(v, t[j], y[j]);
  ntt_inv(v);
  Poly mu{};
  byte_decode(m, 1, mu);
  for (int c = 0; c < kN; ++c) v[c] = compress(addq(addq(v[c], e2[c]), decompress(mu[c], 1)), kDv);
  byte_encode(v, kDv, ct + 32 * kDu * kK);
  sodium_memzero(y.data(), sizeof y);
  sodium_memzero(e1.data(), sizeof e1);
  sodium_memzero(e2.data(), sizeof e2);
  sodium_memzero(mu.data(), sizeof mu);
}

void pke_decrypt(const uint8_t dkPke[kPkeSecretBytes], const uint8_t ct[kCiphertextBytes],
                 uint8_t m[32]) {
  Vec u{}, s{};
  for (int i = 0; i < kK; ++i) {
    byte_decode(ct + 32 * kDu * i, kDu, u[i]);
    for (auto& c : u[i]) c = decompress(c, kDu);
    ntt(u[i]);
    byte_decode(dkPke + kPolyBytes * i, 12, s[i]);
  }
  Poly v{};
  byte_decode(ct + 32 * kDu * kK, kDv, v);
  for (auto& c : v) c = decompress(c, kDv);
  Poly w{};
  for (int i = 0; i < kK; ++i) mul_acc(w, s[i], u[i]);
  ntt_inv(w);
  for (int c = 0; c < kN; ++c) w[c] = compress(subq(v[c], w[c]), 1);
  byte_encode(w, 1, m);
  sodium_memzero(s.data(), sizeof s);
  sodium_memzero(w.data(), sizeof w);
}

}  // namespace

void keygen_internal(const uint8_t seed[kSeedBytes], uint8_t ek[kPublicBytes],
                     uint8_t dk[kSecretBytes]) {
  pke_keygen(seed, ek, dk);
  std::memcpy(dk + kPkeSecretBytes, ek, kPublicBytes);
  sha3_256(ek, kPublicBytes, dk + kPkeSecretBytes + kPublicBytes);
  std::memcpy(dk + kPkeSecretBytes + kPublicBytes + 32, seed + 32, 32);
}

void keygen(uint8_t ek[kPublicBytes], uint8_t dk[kSecretBytes]) {
  uint8_t seed[kSeedBytes];
  randombytes_buf(seed, sizeof seed);
  keygen_internal(seed, ek, dk);
  sodium_memzero(seed, sizeof seed);
}

bool ek_valid(const uint8_t ek[kPublicBytes]) {
  uint8_t again[kPolyBytes];
  for (int i = 0; i < kK; ++i) {
    Poly t{};
    byte_decode(ek + kPolyBytes * i, 12, t);
    byte_encode(t, 12, again);
    if (std::memcmp(again, ek + kPolyBytes * i, kPolyBytes) != 0) return false;
  }
  return true;
}

bool dk_valid(const uint8_t dk[kSecretBytes]) {
  uint8_t h[32];
  sha3_256(dk + kPkeSecretBytes, kPublicBytes, h);
  return sodium_memcmp(h, dk + kPkeSecretBytes + kPublicBytes, 32) == 0;
}

void encaps_internal(const uint8_t ek[kPublicBytes], const uint8_t m[32],
                     uint8_t ct[kCiphertextBytes], uint8_t ss[kSharedBytes]) {
  uint8_t gin[64];
  std::memcpy(gin, m, 32);
  sha3_256(ek, kPublicBytes, gin + 32);
  uint8_t g[64];
  sha3_512(gin, sizeof gin, g);
  pke_encrypt(ek, m, g + 32, ct);
  std::memcpy(ss, g, 32);
  sodium_memzero(g, sizeof g);
  sodium_memzero(gin, sizeof gin);
}

bool encaps(const uint8_t ek[kPublicBytes], uint8_t ct[kCiphertextBytes],
            uint8_t ss[kSharedBytes]) {
  if (!ek_valid(ek)) return false;
  uint8_t m[32];
  randombytes_buf(m, sizeof m);
  encaps_internal(ek, m, ct, ss);
  sodium_memzero(m, sizeof m);
  return true;
}

bool decaps(const uint8_t dk[kSecretBytes], const uint8_t ct[kCiphertextBytes],
            uint8_t ss[kSharedBytes]) {
  if (!dk_valid(dk)) return false;
  const uint8_t* dkPke = dk;
  const uint8_t* ekPke = dk + kPkeSecretBytes;
  const uint8_t* h = ekPke + kPublicBytes;
  const uint8_t* z = h + 32;
  uint8_t gin[64];
  pke_decrypt(dkPke, ct, gin);
  std::memcpy(gin + 32, h, 32);
  uint8_t g[64];
  sha3_512(gin, sizeof gin, g);
  Bytes jin(32 + kCiphertextBytes);
  std::memcpy(jin.data(), z, 32);
  std::memcpy(jin.data() + 32, ct, kCiphertextBytes);
  uint8_t kbar[32];
  shake256(jin.data(), jin.size(), kbar, 32);
  sodium_memzero(jin.data(), 32);
  uint8_t again[kCiphertextBytes];
  pke_encrypt(ekPke, gin, g + 32, again);
  // Constant-time select: keep K' when the re-encryption matches, else K-bar.
  uint8_t diff = 0;
  for (size_t i = 0; i < kCiphertextBytes; ++i) diff |= uint8_t(again[i] ^ ct[i]);
  const uint8_t mask = uint8_t(-(uint8_t)((uint32_t(diff) - 1) >> 8 & 1));  // 0xff when equal
  for (int i = 0; i < 32; ++i) ss[i] = uint8_t((g[i] & mask) | (kbar[i] & ~mask));
  sodium_memzero(g, sizeof g);
  sodium_memzero(gin, sizeof gin);
  sodium_memzero(kbar, sizeof kbar);
  return true;
}

}  // namespace marlune::crypto::mlkem
