// ML-KEM-768 as specified in FIPS 203 (k = 3, eta1 = eta2 = 2, du = 10, dv = 4).
// The arithmetic kernels (mlkem_portable.cpp, mlkem_avx2.cpp) are chosen once at
// run time; everything here is shared. Branches and table look-ups depend only on
// public data.
#include "mlkem.hpp"

#include <atomic>
#include <cstring>

#include <sodium.h>

#include "keccak.hpp"
#include "mlkem_kernels.hpp"

namespace marlune::crypto::mlkem {

namespace {

constexpr int kDu = 10;
constexpr int kDv = 4;
constexpr size_t kPolyBytes = 384;
constexpr size_t kPkeSecretBytes = kPolyBytes * kK;  // 1152
constexpr size_t kUBytes = 32 * kDu * kK;            // 960

const Kernels* default_kernels() {
  const Kernels* avx2 = avx2_kernels();
  return avx2 ? avx2 : &kPortableKernels;
}

std::atomic<const Kernels*> g_kernels{nullptr};

const Kernels& kernels() {
  const Kernels* k = g_kernels.load(std::memory_order_acquire);
  if (!k) {
    k = default_kernels();
    g_kernels.store(k, std::memory_order_release);
  }
  return *k;
}

// Wipes a block of secret polynomials when it goes out of scope.
template <size_t N>
struct SecretPolys {
  Poly p[N];
  ~SecretPolys() { sodium_memzero(p, sizeof p); }
};

// x mod q in [0, q) for |x| < q.
inline uint16_t canonical(int16_t x) {
  return uint16_t(x + ((x >> 15) & kQ));
}

void reduce(Poly& p) {
  for (auto& c : p.c) c = barrett_reduce(c);
}

void add_to(Poly& r, const Poly& a) {
  for (int i = 0; i < kN; ++i) r.c[i] = int16_t(r.c[i] + a.c[i]);
}

void to_bytes(const Poly& p, uint8_t out[kPolyBytes]) {
  for (int i = 0; i < kN / 2; ++i) {
    const uint16_t t0 = canonical(p.c[2 * i]), t1 = canonical(p.c[2 * i + 1]);
    out[3 * i] = uint8_t(t0);
    out[3 * i + 1] = uint8_t((t0 >> 8) | (t1 << 4));
    out[3 * i + 2] = uint8_t(t1 >> 4);
  }
}

// ByteDecode_12 without the reduction; callers reduce or have checked the range.
void from_bytes(const uint8_t in[kPolyBytes], Poly& p) {
  for (int i = 0; i < kN / 2; ++i) {
    p.c[2 * i] = int16_t((in[3 * i] | (uint16_t(in[3 * i + 1]) << 8)) & 0xfff);
    p.c[2 * i + 1] = int16_t(((in[3 * i + 1] >> 4) | (uint16_t(in[3 * i + 2]) << 4)) & 0xfff);
  }
}

// round(2^d * x / q) mod 2^d, as a multiply and shift (exact for the sizes used).
template <int D>
inline uint32_t compress(int16_t x) {
  const uint32_t n = (uint32_t(canonical(x)) << D) + uint32_t(kQ / 2);
  return uint32_t((uint64_t(n) * 82570715u) >> 38) & ((1u << D) - 1);
}
template <int D>
inline int16_t decompress(uint32_t y) {
  return int16_t((y * uint32_t(kQ) + (1u << (D - 1))) >> D);
}

void compress_u(const Poly& p, uint8_t out[320]) {
  for (int i = 0; i < kN / 4; ++i) {
    uint32_t t[4];
    for (int k = 0; k < 4; ++k) t[k] = compress<kDu>(p.c[4 * i + k]);
    out[5 * i] = uint8_t(t[0]);
    out[5 * i + 1] = uint8_t((t[0] >> 8) | (t[1] << 2));
    out[5 * i + 2] = uint8_t((t[1] >> 6) | (t[2] << 4));
    out[5 * i + 3] = uint8_t((t[2] >> 4) | (t[3] << 6));
    out[5 * i + 4] = uint8_t(t[3] >> 2);
  }
}

void decompress_u(const uint8_t in[320], Poly& p) {
  for (int i = 0; i < kN / 4; ++i) {
    const uint8_t* b = in + 5 * i;
    p.c[4 * i] = decompress<kDu>((b[0] | (uint32_t(b[1]) << 8)) & 0x3ff);
    p.c[4 * i + 1] = decompress<kDu>(((b[1] >> 2) | (uint32_t(b[2]) << 6)) & 0x3ff);
    p.c[4 * i + 2] = decompress<kDu>(((b[2] >> 4) | (uint32_t(b[3]) << 4)) & 0x3ff);
    p.c[4 * i + 3] = decompress<kDu>(((b[3] >> 6) | (uint32_t(b[4]) << 2)) & 0x3ff);
  }
}

void compress_v(const Poly& p, uint8_t out[128]) {
  for (int i = 0; i < kN / 2; ++i)
    out[i] = uint8_t(compress<kDv>(p.c[2 * i]) | (compress<kDv>(p.c[2 * i + 1]) << 4));
}

void decompress_v(const uint8_t in[128], Poly& p) {
  for (int i = 0; i < kN / 2; ++i) {
    p.c[2 * i] = decompress<kDv>(in[i] & 15u);
    p.c[2 * i + 1] = decompress<kDv>(in[i] >> 4);
  }
}

// Decompress_1(ByteDecode_1(m)) with masks instead of branches.
void from_message(const uint8_t m[32], Poly& p) {
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 8; ++j) {
      const int16_t mask = int16_t(-int16_t((m[i] >> j) & 1));
      p.c[8 * i + j] = int16_t(mask & ((kQ + 1) / 2));
    }
}

void to_message(const Poly& p, uint8_t m[32]) {
  for (int i = 0; i < 32; ++i) {
    uint8_t byte = 0;
    for (int j = 0; j < 8; ++j) byte |= uint8_t(compress<1>(p.c[8 * i + j]) << j);
    m[i] = byte;
  }
}

void pke_keygen(const uint8_t d[32], uint8_t ek[kPublicBytes], uint8_t dkPke[kPkeSecretBytes]) {
  const Kernels& kr = kernels();
  uint8_t gin[33];
  std::memcpy(gin, d, 32);
  gin[32] = kK;
  uint8_t g[64];
  keccak::sha3_512(gin, sizeof gin, g, kernels().permute);
  const uint8_t *rho = g, *sigma = g + 32;
  Matrix a;
  kr.gen_matrix(a, rho, false);
  SecretPolys<2 * kK> se;  // s, then e
  kr.noise(se.p, 2 * kK, sigma, 0);
  for (auto& p : se.p) kr.ntt(p);
  for (int i = 0; i < kK; ++i) {
    Poly t;
    kr.basemul_acc(t, a[i].data(), se.p);
    for (auto& c : t.c) c = fqmul(c, kMont2);  // undo the R^-1 of basemul_acc
    add_to(t, se.p[kK + i]);
    reduce(t);
    to_bytes(t, ek + kPolyBytes * i);
  }
  std::memcpy(ek + kPkeSecretBytes, rho, 32);
  for (int i = 0; i < kK; ++i) to_bytes(se.p[i], dkPke + kPolyBytes * i);
  sodium_memzero(g, sizeof g);
  sodium_memzero(gin, sizeof gin);
}

void pke_encrypt(const uint8_t ek[kPublicBytes], const uint8_t m[32], const uint8_t r[32],
                 uint8_t ct[kCiphertextBytes]) {
  const Kernels& kr = kernels();
  Poly t[kK];
  for (int i = 0; i < kK; ++i) from_bytes(ek + kPolyBytes * i, t[i]);
  Matrix at;
  kr.gen_matrix(at, ek + kPkeSecretBytes, true);
  SecretPolys<2 * kK + 2> n;  // y, e1, e2, then the message
  Poly *y = n.p, *e1 = n.p + kK, &e2 = n.p[2 * kK], &mu = n.p[2 * kK + 1];
  kr.noise(n.p, 2 * kK + 1, r, 0);
  for (int i = 0; i < kK; ++i) kr.ntt(y[i]);
  SecretPolys<1> w;
  for (int i = 0; i < kK; ++i) {
    kr.basemul_acc(w.p[0], at[i].data(), y);
    kr.invntt(w.p[0]);
    add_to(w.p[0], e1[i]);
    reduce(w.p[0]);
    compress_u(w.p[0], ct + 32 * kDu * i);
  }
  kr.basemul_acc(w.p[0], t, y);
  kr.invntt(w.p[0]);
  from_message(m, mu);
  add_to(w.p[0], e2);
  add_to(w.p[0], mu);
  reduce(w.p[0]);
  compress_v(w.p[0], ct + kUBytes);
}

void pke_decrypt(const uint8_t dkPke[kPkeSecretBytes], const uint8_t ct[kCiphertextBytes],
                 uint8_t m[32]) {
  const Kernels& kr = kernels();
  Poly u[kK];
  for (int i = 0; i < kK; ++i) {
    decompress_u(ct + 32 * kDu * i, u[i]);
    kr.ntt(u[i]);
  }
  SecretPolys<kK + 1> sw;  // s, then w
  for (int i = 0; i < kK; ++i) {
    from_bytes(dkPke + kPolyBytes * i, sw.p[i]);
    reduce(sw.p[i]);
  }
  Poly& w = sw.p[kK];
  kr.basemul_acc(w, sw.p, u);
  kr.invntt(w);
  Poly v;
  decompress_v(ct + kUBytes, v);
  for (int i = 0; i < kN; ++i) w.c[i] = barrett_reduce(int16_t(v.c[i] - w.c[i]));
  to_message(w, m);
}

}  // namespace

bool select_path(Path path) {
  const Kernels* k = path == Path::Portable ? &kPortableKernels : avx2_kernels();
  if (!k) return false;
  g_kernels.store(k, std::memory_order_release);
  return true;
}

Path current_path() {
  return &kernels() == &kPortableKernels ? Path::Portable : Path::Avx2;
}

void keygen_internal(const uint8_t seed[kSeedBytes], uint8_t ek[kPublicBytes],
                     uint8_t dk[kSecretBytes]) {
  pke_keygen(seed, ek, dk);
  std::memcpy(dk + kPkeSecretBytes, ek, kPublicBytes);
  keccak::sha3_256(ek, kPublicBytes, dk + kPkeSecretBytes + kPublicBytes, kernels().permute);
  std::memcpy(dk + kPkeSecretBytes + kPublicBytes + 32, seed + 32, 32);
}

void keygen(uint8_t ek[kPublicBytes], uint8_t dk[kSecretBytes]) {
  uint8_t seed[kSeedBytes];
  randombytes_buf(seed, sizeof seed);
  keygen_internal(seed, ek, dk);
  sodium_memzero(seed, sizeof seed);
}

bool ek_valid(const uint8_t ek[kPublicBytes]) {
  // ByteEncode_12(ByteDecode_12(ek)) == ek exactly when every coefficient is below q.
  int32_t bad = 0;
  Poly t;
  for (int i = 0; i < kK; ++i) {
    from_bytes(ek + kPolyBytes * i, t);
    for (auto c : t.c) bad |= int32_t(kQ - 1) - c;
  }
  return bad >= 0;
}

bool dk_valid(const uint8_t dk[kSecretBytes]) {
  uint8_t h[32];
  keccak::sha3_256(dk + kPkeSecretBytes, kPublicBytes, h, kernels().permute);
  return sodium_memcmp(h, dk + kPkeSecretBytes + kPublicBytes, 32) == 0;
}

void encaps_internal(const uint8_t ek[kPublicBytes], const uint8_t m[32],
                     uint8_t ct[kCiphertextBytes], uint8_t ss[kSharedBytes]) {
  uint8_t gin[64];
  std::memcpy(gin, m, 32);
  keccak::sha3_256(ek, kPublicBytes, gin + 32, kernels().permute);
  uint8_t g[64];
  keccak::sha3_512(gin, sizeof gin, g, kernels().permute);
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
  keccak::sha3_512(gin, sizeof gin, g, kernels().permute);
  uint8_t kbar[32];
  keccak::shake256(z, 32, ct, kCiphertextBytes, kbar, sizeof kbar, kernels().permute);
  uint8_t again[kCiphertextBytes];
  pke_encrypt(ekPke, gin, g + 32, again);
  // Constant-time select: keep K' when the re-encryption matches, else K-bar.
  uint32_t diff = 0;
  for (size_t i = 0; i < kCiphertextBytes; ++i) diff |= uint32_t(again[i] ^ ct[i]);
  uint8_t mask = uint8_t(-uint8_t(((diff - 1) >> 8) & 1));  // 0xff when equal
  __asm__("" : "+r"(mask));  // keep the compiler from turning the select into a branch
  for (int i = 0; i < 32; ++i) ss[i] = uint8_t((g[i] & mask) | (kbar[i] & ~mask));
  sodium_memzero(g, sizeof g);
  sodium_memzero(gin, sizeof gin);
  sodium_memzero(kbar, sizeof kbar);
  return true;
}

}  // namespace marlune::crypto::mlkem
