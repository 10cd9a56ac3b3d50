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

#ifdef MARLUNE_CT_CHECK
// The constant-time check runs these sources under valgrind with the secrets marked
// undefined; values that are public although computed from secrets are marked here.
#include <valgrind/memcheck.h>
#define MARLUNE_PUBLIC(p, n) VALGRIND_MAKE_MEM_DEFINED(p, n)
#else
#define MARLUNE_PUBLIC(p, n) ((void)0)
#endif

namespace marlune::crypto::mlkem {

namespace {

constexpr int kDu = 10;
constexpr int kDv = 4;
constexpr size_t kPolyBytes = 384;
constexpr size_t kPkeSecretBytes = kPolyBytes * kK;  // 1152
constexpr size_t kUBytes = 32 * kDu * kK;            // 960

const Kernels* default_kernels() {
  if (const Kernels* k = avx512_kernels()) return k;
  if (const Kernels* k = avx2_kernels()) return k;
  return &kPortableKernels;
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

void reduce(Poly& p) {
  for (auto& c : p.c) c = barrett_reduce(c);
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

// The nine SHAKE128 streams of the matrix (or its transpose), squeezed in whole blocks.
struct MatrixJobs {
  static constexpr size_t kBlocks = 3;  // enough for 256 coefficients nearly always
  static constexpr size_t kRate = keccak::kShake128Rate;
  uint8_t seed[kK * kK][34];
  alignas(16) uint8_t buf[kK * kK][kBlocks * kRate + kSampleSlack];

  void add(XofJob* jobs, const uint8_t rho[32], bool transposed) {
    for (int e = 0; e < kK * kK; ++e) {
      const int i = e / kK, j = e % kK;
      std::memcpy(seed[e], rho, 32);
      seed[e][32] = uint8_t(transposed ? i : j);
      seed[e][33] = uint8_t(transposed ? j : i);
      jobs[e].set(kRate, 0x1f, seed[e], sizeof seed[e], nullptr, 0, buf[e], kBlocks);
    }
  }
  // Rejection sampling over the squeezed blocks, one more block at a time if needed.
  void sample(const Kernels& kr, XofJob* jobs, Matrix& a) {
    for (int e = 0; e < kK * kK; ++e) {
      int16_t c[kSampleSlots];
      int n = kr.rej_uniform(c, 0, buf[e], kBlocks * kRate);
      while (n < kN) {
        kr.permute(jobs[e].state);
        std::memcpy(buf[e], jobs[e].state, kRate);
        n = kr.rej_uniform(c, n, buf[e], kRate);
      }
      std::memcpy(a[e / kK][e % kK].c, c, sizeof a[0][0].c);
    }
  }
};

// PRF_2(seed, nonce) = SHAKE256(seed || nonce) for up to eight nonces.
struct NoiseJobs {
  uint8_t in[8][33];
  uint8_t buf[8][keccak::kShake256Rate];
  int count = 0;

  void add(XofJob* jobs, const uint8_t seed[32], uint8_t nonce, int n) {
    count = n;
    for (int i = 0; i < n; ++i) {
      std::memcpy(in[i], seed, 32);
      in[i][32] = uint8_t(nonce + i);
      jobs[i].set(keccak::kShake256Rate, 0x1f, in[i], sizeof in[i], nullptr, 0, buf[i], 1);
    }
  }
  void sample(const Kernels& kr, Poly* out) const {
    for (int i = 0; i < count; ++i) kr.cbd2(out[i], buf[i]);
  }
  ~NoiseJobs() {
    sodium_memzero(in, sizeof in);
    sodium_memzero(buf, sizeof buf);
  }
};

// A job list whose kept states (secret for the noise) are wiped at the end.
template <int N>
struct Jobs {
  XofJob j[N];
  ~Jobs() { sodium_memzero(j, sizeof j); }
};

void pke_keygen(const Kernels& kr, const uint8_t d[32], uint8_t ek[kPublicBytes],
                uint8_t dkPke[kPkeSecretBytes]) {
  uint8_t gin[33];
  std::memcpy(gin, d, 32);
  gin[32] = kK;
  uint8_t g[64];
  keccak::sha3_512(gin, sizeof gin, g, kr.permute);
  const uint8_t *rho = g, *sigma = g + 32;
  MARLUNE_PUBLIC(rho, 32);  // part of the public key
  MatrixJobs mj;
  NoiseJobs nj;
  Jobs<kK * kK + 2 * kK> jobs;
  mj.add(jobs.j, rho, false);
  nj.add(jobs.j + kK * kK, sigma, 0, 2 * kK);
  kr.run_xofs(jobs.j, kK * kK + 2 * kK);
  Matrix a;
  mj.sample(kr, jobs.j, a);
  SecretPolys<2 * kK> se;  // s, then e
  nj.sample(kr, se.p);
  for (auto& p : se.p) kr.ntt(p);
  for (int i = 0; i < kK; ++i) {
    Poly t;
    kr.basemul_acc(t, a[i].data(), se.p);
    kr.tomont_add_reduce(t, se.p[kK + i]);  // undoes the R^-1 of basemul_acc
    kr.to_bytes(t, ek + kPolyBytes * i);
  }
  std::memcpy(ek + kPkeSecretBytes, rho, 32);
  for (int i = 0; i < kK; ++i) kr.to_bytes(se.p[i], dkPke + kPolyBytes * i);
  sodium_memzero(g, sizeof g);
  sodium_memzero(gin, sizeof gin);
}

// t-hat of an encapsulation key; true when every coefficient is below q, the key
// check of FIPS 203 (ByteEncode_12(ByteDecode_12(ek)) == ek).
bool decode_t(const Kernels& kr, const uint8_t ek[kPublicBytes], Poly t[kK]) {
  bool ok = true;
  for (int i = 0; i < kK; ++i) ok &= kr.from_bytes(ek + kPolyBytes * i, t[i]);
  return ok;
}

// K-PKE.Encrypt with t-hat decoded and the transposed matrix sampled from ek's rho.
void pke_encrypt(const Kernels& kr, const Poly t[kK], const Matrix& at, const uint8_t m[32],
                 const uint8_t r[32], uint8_t ct[kCiphertextBytes]) {
  NoiseJobs nj;
  Jobs<2 * kK + 1> jobs;
  nj.add(jobs.j, r, 0, 2 * kK + 1);
  kr.run_xofs(jobs.j, 2 * kK + 1);
  SecretPolys<2 * kK + 2> n;  // y, e1, e2, then the message
  Poly *y = n.p, *e1 = n.p + kK, &e2 = n.p[2 * kK], &mu = n.p[2 * kK + 1];
  nj.sample(kr, n.p);
  for (int i = 0; i < kK; ++i) kr.ntt(y[i]);
  SecretPolys<1> w;
  for (int i = 0; i < kK; ++i) {
    kr.basemul_acc(w.p[0], at[i].data(), y);
    kr.invntt(w.p[0]);
    kr.add_reduce(w.p[0], e1[i]);
    kr.compress_u(w.p[0], ct + 32 * kDu * i);
  }
  kr.basemul_acc(w.p[0], t, y);
  kr.invntt(w.p[0]);
  from_message(m, mu);
  kr.add_reduce(w.p[0], e2);
  kr.add_reduce(w.p[0], mu);
  kr.compress_v(w.p[0], ct + kUBytes);
}

void pke_decrypt(const Kernels& kr, const uint8_t dkPke[kPkeSecretBytes],
                 const uint8_t ct[kCiphertextBytes], uint8_t m[32]) {
  Poly u[kK];
  for (int i = 0; i < kK; ++i) {
    decompress_u(ct + 32 * kDu * i, u[i]);
    kr.ntt(u[i]);
  }
  SecretPolys<kK + 1> sw;  // s, then w
  for (int i = 0; i < kK; ++i) {
    kr.from_bytes(dkPke + kPolyBytes * i, sw.p[i]);  // any 12-bit value, reduced next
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

void gen_matrix(const Kernels& kr, Matrix& a, const uint8_t rho[32], bool transposed) {
  MatrixJobs mj;
  Jobs<kK * kK> jobs;
  mj.add(jobs.j, rho, transposed);
  kr.run_xofs(jobs.j, kK * kK);
  mj.sample(kr, jobs.j, a);
}

bool select_path(Path path) {
  const Kernels* k = path == Path::Portable ? &kPortableKernels
                     : path == Path::Avx2   ? avx2_kernels()
                                            : avx512_kernels();
  if (!k) return false;
  g_kernels.store(k, std::memory_order_release);
  return true;
}

Path current_path() {
  const Kernels* k = &kernels();
  return k == &kPortableKernels ? Path::Portable : k == avx2_kernels() ? Path::Avx2 : Path::Avx512;
}

void keygen_internal(const uint8_t seed[kSeedBytes], uint8_t ek[kPublicBytes],
                     uint8_t dk[kSecretBytes]) {
  const Kernels& kr = kernels();
  pke_keygen(kr, seed, ek, dk);
  std::memcpy(dk + kPkeSecretBytes, ek, kPublicBytes);
  keccak::sha3_256(ek, kPublicBytes, dk + kPkeSecretBytes + kPublicBytes, kr.permute);
  std::memcpy(dk + kPkeSecretBytes + kPublicBytes + 32, seed + 32, 32);
}

void keygen(uint8_t ek[kPublicBytes], uint8_t dk[kSecretBytes]) {
  uint8_t seed[kSeedBytes];
  randombytes_buf(seed, sizeof seed);
  keygen_internal(seed, ek, dk);
  sodium_memzero(seed, sizeof seed);
}

bool ek_valid(const uint8_t ek[kPublicBytes]) {
  Poly t[kK];
  return decode_t(kernels(), ek, t);
}

bool dk_valid(const uint8_t dk[kSecretBytes]) {
  uint8_t h[32];
  keccak::sha3_256(dk + kPkeSecretBytes, kPublicBytes, h, kernels().permute);
  return sodium_memcmp(h, dk + kPkeSecretBytes + kPublicBytes, 32) == 0;
}

namespace {

void encaps_core(const Kernels& kr, const uint8_t ek[kPublicBytes], const Poly t[kK],
                 const uint8_t m[32], uint8_t ct[kCiphertextBytes], uint8_t ss[kSharedBytes]) {
  // H(ek) and the matrix streams share the permutations.
  MatrixJobs mj;
  uint8_t hbuf[keccak::kSha3_256Rate];
  Jobs<1 + kK * kK> jobs;
  jobs.j[0].set(keccak::kSha3_256Rate, 0x06, ek, kPublicBytes, nullptr, 0, hbuf, 1);
  mj.add(jobs.j + 1, ek + kPkeSecretBytes, true);
  kr.run_xofs(jobs.j, 1 + kK * kK);
  Matrix at;
  mj.sample(kr, jobs.j + 1, at);
  uint8_t gin[64];
  std::memcpy(gin, m, 32);
  std::memcpy(gin + 32, hbuf, 32);
  uint8_t g[64];
  keccak::sha3_512(gin, sizeof gin, g, kr.permute);
  pke_encrypt(kr, t, at, m, g + 32, ct);
  std::memcpy(ss, g, 32);
  sodium_memzero(g, sizeof g);
  sodium_memzero(gin, sizeof gin);
}

}  // namespace

void encaps_internal(const uint8_t ek[kPublicBytes], const uint8_t m[32],
                     uint8_t ct[kCiphertextBytes], uint8_t ss[kSharedBytes]) {
  const Kernels& kr = kernels();
  Poly t[kK];
  decode_t(kr, ek, t);
  encaps_core(kr, ek, t, m, ct, ss);
}

bool encaps(const uint8_t ek[kPublicBytes], uint8_t ct[kCiphertextBytes],
            uint8_t ss[kSharedBytes]) {
  const Kernels& kr = kernels();
  Poly t[kK];
  if (!decode_t(kr, ek, t)) return false;
  uint8_t m[32];
  randombytes_buf(m, sizeof m);
  encaps_core(kr, ek, t, m, ct, ss);
  sodium_memzero(m, sizeof m);
  return true;
}

bool decaps(const uint8_t dk[kSecretBytes], const uint8_t ct[kCiphertextBytes],
            uint8_t ss[kSharedBytes]) {
  const Kernels& kr = kernels();
  const uint8_t* dkPke = dk;
  const uint8_t* ekPke = dk + kPkeSecretBytes;
  const uint8_t* h = ekPke + kPublicBytes;
  const uint8_t* z = h + 32;
  // The key check H(ek), K-bar = J(z || c) and the matrix streams share the permutations.
  MatrixJobs mj;
  uint8_t hbuf[keccak::kSha3_256Rate], jbuf[keccak::kShake256Rate];
  Jobs<2 + kK * kK> jobs;
  jobs.j[0].set(keccak::kSha3_256Rate, 0x06, ekPke, kPublicBytes, nullptr, 0, hbuf, 1);
  jobs.j[1].set(keccak::kShake256Rate, 0x1f, z, 32, ct, kCiphertextBytes, jbuf, 1);
  mj.add(jobs.j + 2, ekPke + kPkeSecretBytes, true);
  kr.run_xofs(jobs.j, 2 + kK * kK);
  const bool keyOk = sodium_memcmp(hbuf, h, 32) == 0;
  bool done = false;
  if (keyOk) {
    Matrix at;
    mj.sample(kr, jobs.j + 2, at);
    uint8_t gin[64];
    pke_decrypt(kr, dkPke, ct, gin);
    std::memcpy(gin + 32, h, 32);
    uint8_t g[64];
    keccak::sha3_512(gin, sizeof gin, g, kr.permute);
    uint8_t again[kCiphertextBytes];
    Poly t[kK];
    decode_t(kr, ekPke, t);  // dk's copy of ek is covered by the hash check only
    pke_encrypt(kr, t, at, gin, g + 32, again);
    // Constant-time select: keep K' when the re-encryption matches, else K-bar.
    uint64_t diff = 0;
    for (size_t i = 0; i < kCiphertextBytes; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, again + i, 8);
      std::memcpy(&y, ct + i, 8);
      diff |= x ^ y;
    }
    diff = (diff >> 32) | (diff & 0xffffffffu);                // < 2^32, 0 only when equal
    uint8_t mask = uint8_t(-uint8_t(((diff - 1) >> 32) & 1));  // 0xff when equal
    __asm__("" : "+r"(mask));  // keep the compiler from turning the select into a branch
    for (int i = 0; i < 32; ++i) ss[i] = uint8_t((g[i] & mask) | (jbuf[i] & ~mask));
    sodium_memzero(g, sizeof g);
    sodium_memzero(gin, sizeof gin);
    done = true;
  }
  sodium_memzero(jbuf, sizeof jbuf);
  return done;
}

}  // namespace marlune::crypto::mlkem
