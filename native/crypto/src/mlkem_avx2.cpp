// AVX2 kernels: four Keccak states side by side for the matrix and the noise, and
// the NTT and base multiplication on sixteen int16 coefficients at a time, in the
// same coefficient order as the portable kernels (the last three NTT layers
// regroup pairs of vectors in registers).
#include <immintrin.h>

#include <cstring>

#include <sodium.h>

#include "keccak.hpp"
#include "mlkem_kernels.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#define MARLUNE_MLKEM_AVX2 1
#endif

#ifdef MARLUNE_MLKEM_AVX2
// Everything below is compiled for AVX2; the headers above keep their own targets.
// No library template is instantiated below, so no AVX2 copy of one can be merged
// with the portable code's.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2")
#endif
#include "keccak_round.hpp"

namespace marlune::crypto::mlkem {
namespace {

using u64x4 = uint64_t __attribute__((vector_size(32)));
using u64x8 = uint64_t __attribute__((vector_size(64)));

// The scalar permutation again, with the BMI instructions (andn, rorx) every AVX2
// processor has.
void permute1(uint64_t s[25]) {
  keccak::keccak_f<uint64_t>(s);
}

using lane_word = uint64_t __attribute__((may_alias));

// Bytes [off, off + n) of a job's message a || b.
void gather(const XofJob& j, size_t off, size_t n, uint8_t* dst) {
  if (off < j.aLen) {
    const size_t k = j.aLen - off < n ? j.aLen - off : n;
    std::memcpy(dst, j.a + off, k);
    dst += k;
    off += k;
    n -= k;
  }
  if (n > 0) std::memcpy(dst, j.b + (off - j.aLen), n);
}

// L sponges side by side (a vector V of L lanes). Each lane takes the next job as soon
// as its current one has squeezed all its blocks, so short and long jobs share the
// permutations.
template <class V, int L>
inline __attribute__((always_inline)) void run_xofs_body(XofJob* jobs, int count) {
  V s[25];
  auto* words = reinterpret_cast<lane_word*>(s);
  int job[L], next = 0;
  size_t absorbed[L] = {}, squeezed[L] = {}, total[L] = {};
  alignas(8) uint8_t block[keccak::kShake128Rate];
  auto assign = [&](int l) {
    for (int i = 0; i < 25; ++i) words[L * i + l] = 0;
    absorbed[l] = squeezed[l] = 0;
    if (next < count) {
      job[l] = next++;
      total[l] = (jobs[job[l]].aLen + jobs[job[l]].bLen) / jobs[job[l]].rate + 1;
    } else {
      job[l] = -1;
    }
  };
  auto busy = [&] {
    for (int l = 0; l < L; ++l)
      if (job[l] >= 0) return true;
    return false;
  };
  // The padded block number k of job j, in block.
  auto load_block = [&](const XofJob& j, size_t k, bool last) {
    const size_t off = k * j.rate, len = j.aLen + j.bLen;
    if (last) {
      std::memset(block, 0, j.rate);
      gather(j, off, len - off, block);
      block[len - off] ^= j.suffix;
      block[j.rate - 1] ^= 0x80;
    } else {
      gather(j, off, j.rate, block);
    }
  };
  // With one job left on one lane, a single-state permutation finishes it cheaper.
  auto finish_alone = [&]() {
    int l = -1, busyLanes = 0;
    for (int k = 0; k < L; ++k)
      if (job[k] >= 0) l = k, ++busyLanes;
    if (next < count || busyLanes != 1) return false;
    XofJob& j = jobs[job[l]];
    uint64_t st[25];
    for (int i = 0; i < 25; ++i) st[i] = words[L * i + l];
    for (;;) {
      if (absorbed[l] < total[l]) {
        load_block(j, absorbed[l], absorbed[l] + 1 == total[l]);
        ++absorbed[l];
        for (size_t i = 0; i < j.rate / 8; ++i) {
          uint64_t w;
          std::memcpy(&w, block + 8 * i, 8);
          st[i] ^= w;
        }
      }
      permute1(st);
      if (absorbed[l] < total[l]) continue;
      std::memcpy(j.out + squeezed[l] * j.rate, st, j.rate);
      if (++squeezed[l] == j.blocks) break;
    }
    std::memcpy(j.state, st, sizeof st);
    sodium_memzero(st, sizeof st);
    job[l] = -1;
    return true;
  };
  for (int l = 0; l < L; ++l) assign(l);
  while (busy() && !finish_alone()) {
    for (int l = 0; l < L; ++l) {
      if (job[l] < 0 || absorbed[l] == total[l]) continue;
      const XofJob& j = jobs[job[l]];
      load_block(j, absorbed[l], absorbed[l] + 1 == total[l]);
      ++absorbed[l];
      for (size_t i = 0; i < j.rate / 8; ++i) {
        uint64_t w;
        std::memcpy(&w, block + 8 * i, 8);
        words[L * i + l] ^= w;
      }
    }
    keccak::keccak_f<V>(s);
    for (int l = 0; l < L; ++l) {
      if (job[l] < 0 || absorbed[l] < total[l]) continue;
      XofJob& j = jobs[job[l]];
      uint8_t* out = j.out + squeezed[l] * j.rate;
      for (size_t i = 0; i < j.rate / 8; ++i) {
        const uint64_t w = words[L * i + l];
        std::memcpy(out + 8 * i, &w, 8);
      }
      if (++squeezed[l] == j.blocks) {
        for (int i = 0; i < 25; ++i) j.state[i] = words[L * i + l];
        assign(l);
      }
    }
  }
  sodium_memzero(s, sizeof s);
  sodium_memzero(block, sizeof block);
}

void run_xofs(XofJob* jobs, int count) {
  run_xofs_body<u64x4, 4>(jobs, count);
}

// Permutations the lane scheduler of run_xofs_body needs for these jobs on L lanes.
int schedule_steps(const XofJob* jobs, int count, int lanes) {
  int free_at[8] = {};
  int end = 0;
  for (int i = 0; i < count; ++i) {
    int lane = 0;
    for (int l = 1; l < lanes; ++l)
      if (free_at[l] < free_at[lane]) lane = l;
    free_at[lane] += int((jobs[i].aLen + jobs[i].bLen) / jobs[i].rate + jobs[i].blocks);
    if (free_at[lane] > end) end = free_at[lane];
  }
  return end;
}

// With AVX-512VL: four sponges on 256-bit or eight on 512-bit registers, whichever
// finishes the jobs sooner (a 512-bit permutation costs about 1.3 times a 256-bit
// one); both with the rotate and three-input logic instructions (vprolq, vpternlogq)
// that shorten every Keccak round.
__attribute__((target("avx2,bmi,bmi2,avx512f,avx512vl"))) void run_xofs_vl(XofJob* jobs,
                                                                           int count) {
  if (13 * schedule_steps(jobs, count, 8) < 10 * schedule_steps(jobs, count, 4))
    run_xofs_body<u64x8, 8>(jobs, count);
  else
    run_xofs_body<u64x4, 4>(jobs, count);
}

// Shuffles that move the accepted 16-bit lanes of a candidate vector to the front,
// by acceptance mask.
struct RejTable {
  alignas(16) uint8_t idx[256][16] = {};
  constexpr RejTable() {
    for (int m = 0; m < 256; ++m) {
      int k = 0;
      for (int lane = 0; lane < 8; ++lane)
        if (m >> lane & 1) {
          idx[m][k++] = uint8_t(2 * lane);
          idx[m][k++] = uint8_t(2 * lane + 1);
        }
      while (k < 16) idx[m][k++] = 0x80;
    }
  }
};
constexpr RejTable kRej{};  // constant data: nothing runs at load time

// Eight candidates per 12 bytes; reads up to 4 bytes past len (kSampleSlack) and
// writes up to 8 entries past the count (kSampleSlots).
int rej_uniform_x(int16_t* c, int n, const uint8_t* buf, size_t len) {
  const __m128i spread = _mm_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11);
  const __m128i low12 = _mm_set1_epi16(0x0fff), q = _mm_set1_epi16(kQ);
  size_t p = 0;
  for (; p + 12 <= len && n < kN; p += 12) {
    __m128i x =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + p)), spread);
    x = _mm_and_si128(_mm_blend_epi16(x, _mm_srli_epi16(x, 4), 0xaa), low12);
    const __m128i ok = _mm_cmpgt_epi16(q, x);
    const unsigned mask = unsigned(_mm_movemask_epi8(_mm_packs_epi16(ok, _mm_setzero_si128())));
    x = _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(kRej.idx[mask])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c + n), x);
    n += __builtin_popcount(mask);
  }
  if (n < kN && p < len) n = kPortableKernels.rej_uniform(c, n, buf + p, len - p);
  return n < kN ? n : kN;
}

// CBD_2 on 64 coefficients per 32 bytes: count the bit pairs, subtract, widen.
void cbd2_x(Poly& p, const uint8_t buf[kNoiseBytes]) {
  const __m256i m55 = _mm256_set1_epi8(0x55), m33 = _mm256_set1_epi8(0x33),
                m0f = _mm256_set1_epi8(0x0f), three = _mm256_set1_epi8(3);
  for (int i = 0; i < 4; ++i) {
    __m256i f0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf) + i);
    __m256i f1 = _mm256_and_si256(_mm256_srli_epi16(f0, 1), m55);
    f0 = _mm256_add_epi8(_mm256_and_si256(f0, m55), f1);  // bit-pair sums
    f1 = _mm256_and_si256(_mm256_srli_epi16(f0, 2), m33);
    f0 = _mm256_sub_epi8(_mm256_add_epi8(_mm256_and_si256(f0, m33), m33),
                         f1);  // a - b + 3 per nibble
    f1 = _mm256_sub_epi8(_mm256_and_si256(_mm256_srli_epi16(f0, 4), m0f), three);
    f0 = _mm256_sub_epi8(_mm256_and_si256(f0, m0f), three);
    // Byte k holds coefficients 2k (f0) and 2k + 1 (f1).
    const __m256i lo = _mm256_unpacklo_epi8(f0, f1), hi = _mm256_unpackhi_epi8(f0, f1);
    const __m256i c0 = _mm256_permute2x128_si256(lo, hi, 0x20),
                  c1 = _mm256_permute2x128_si256(lo, hi, 0x31);
    auto* out = reinterpret_cast<__m256i*>(p.c + 64 * i);
    _mm256_store_si256(out, _mm256_cvtepi8_epi16(_mm256_castsi256_si128(c0)));
    _mm256_store_si256(out + 1, _mm256_cvtepi8_epi16(_mm256_extracti128_si256(c0, 1)));
    _mm256_store_si256(out + 2, _mm256_cvtepi8_epi16(_mm256_castsi256_si128(c1)));
    _mm256_store_si256(out + 3, _mm256_cvtepi8_epi16(_mm256_extracti128_si256(c1, 1)));
  }
}

inline __m256i v16(int16_t x) {
  return _mm256_set1_epi16(x);
}

// Montgomery product with a factor given with its premultiplied q^-1 (zq = z * q^-1 mod 2^16).
inline __m256i fqmul(__m256i a, __m256i z, __m256i zq) {
  const __m256i hi = _mm256_mulhi_epi16(a, z);
  const __m256i lo = _mm256_mullo_epi16(a, zq);
  return _mm256_sub_epi16(hi, _mm256_mulhi_epi16(lo, v16(kQ)));
}
inline __m256i fqmul(__m256i a, int16_t z) {
  return fqmul(a, v16(z), v16(int16_t(z * kQInv)));
}

// The same representative as the scalar barrett_reduce.
inline __m256i barrett(__m256i a) {
  constexpr int16_t v = int16_t(((1 << 26) + kQ / 2) / kQ);
  __m256i t = _mm256_mulhi_epi16(a, v16(v));
  t = _mm256_srai_epi16(_mm256_add_epi16(t, v16(1 << 9)), 10);
  return _mm256_sub_epi16(a, _mm256_mullo_epi16(t, v16(kQ)));
}

// Regroups two vectors of sixteen coefficients so that the butterflies of distance
// len (8, 4 or 2) line up: lo holds the lower partners, hi the upper ones. Each
// regrouping is its own inverse when applied to (lo, hi).
template <int Len>
inline void regroup(__m256i a, __m256i b, __m256i& lo, __m256i& hi) {
  if constexpr (Len == 8) {
    lo = _mm256_permute2x128_si256(a, b, 0x20);
    hi = _mm256_permute2x128_si256(a, b, 0x31);
  } else if constexpr (Len == 4) {
    lo = _mm256_unpacklo_epi64(a, b);
    hi = _mm256_unpackhi_epi64(a, b);
  } else {
    lo = _mm256_blend_epi32(a, _mm256_slli_epi64(b, 32), 0xaa);
    hi = _mm256_blend_epi32(_mm256_srli_epi64(a, 32), b, 0xaa);
  }
}

// Twiddle factors of the last three layers, in the lane order regroup gives.
struct Tables {
  // [layer: len 8, 4, 2][vector pair] for the forward and the inverse transform.
  __m256i fwd[3][8], fwdq[3][8], inv[3][8], invq[3][8];
  // Per coefficient pair, the base multiplication's gamma at the odd position.
  __m256i gamma[16], gammaq[16];

  Tables() {
    const int lens[3] = {8, 4, 2};
    for (int L = 0; L < 3; ++L) {
      const int len = lens[L], base = 128 / len;
      alignas(32) int16_t zf[kN], zi[kN];
      for (int j = 0; j < kN; ++j) {
        const int g = j / (2 * len);
        zf[j] = kZetas.v[base + g];
        zi[j] = kZetas.v[2 * base - 1 - g];
      }
      for (int p = 0; p < 8; ++p) {
        __m256i hi;
        auto load = [&](const int16_t* z, int v) {
          return _mm256_load_si256(reinterpret_cast<const __m256i*>(z + 16 * v));
        };
        regroup_any(len, load(zf, 2 * p), load(zf, 2 * p + 1), fwd[L][p], hi);
        regroup_any(len, load(zi, 2 * p), load(zi, 2 * p + 1), inv[L][p], hi);
        fwdq[L][p] = _mm256_mullo_epi16(fwd[L][p], v16(kQInv));
        invq[L][p] = _mm256_mullo_epi16(inv[L][p], v16(kQInv));
      }
    }
    for (int v = 0; v < 16; ++v) {
      alignas(32) int16_t g[16];
      for (int l = 0; l < 8; ++l) {
        const int i = 8 * v + l;
        const int16_t zeta = kZetas.v[64 + i / 2];
        g[2 * l] = 0;
        g[2 * l + 1] = (i & 1) ? int16_t(-zeta) : zeta;
      }
      gamma[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(g));
      gammaq[v] = _mm256_mullo_epi16(gamma[v], v16(kQInv));
    }
  }
  static void regroup_any(int len, __m256i a, __m256i b, __m256i& lo, __m256i& hi) {
    if (len == 8)
      regroup<8>(a, b, lo, hi);
    else if (len == 4)
      regroup<4>(a, b, lo, hi);
    else
      regroup<2>(a, b, lo, hi);
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

inline void load(const Poly& p, __m256i v[16]) {
  for (int i = 0; i < 16; ++i) v[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.c) + i);
}
inline void store(Poly& p, const __m256i v[16]) {
  for (int i = 0; i < 16; ++i) _mm256_store_si256(reinterpret_cast<__m256i*>(p.c) + i, v[i]);
}

// Layers of distance 16..128: whole vectors pair up and share one twiddle factor.
template <int Len>
inline void ntt_wide(__m256i v[16]) {
  constexpr int step = Len / 16, base = 128 / Len;
  for (int g = 0; g < base; ++g) {
    const int16_t zeta = kZetas.v[base + g];
    const __m256i z = v16(zeta), zq = v16(int16_t(zeta * kQInv));
    for (int j = 0; j < step; ++j) {
      __m256i &lo = v[2 * step * g + j], &hi = v[2 * step * g + j + step];
      const __m256i t = fqmul(hi, z, zq);
      hi = _mm256_sub_epi16(lo, t);
      lo = _mm256_add_epi16(lo, t);
    }
  }
}

template <int Len, int L>
inline void ntt_narrow(__m256i v[16], const Tables& t) {
  for (int p = 0; p < 8; ++p) {
    __m256i lo, hi;
    regroup<Len>(v[2 * p], v[2 * p + 1], lo, hi);
    const __m256i u = fqmul(hi, t.fwd[L][p], t.fwdq[L][p]);
    hi = _mm256_sub_epi16(lo, u);
    lo = _mm256_add_epi16(lo, u);
    regroup<Len>(lo, hi, v[2 * p], v[2 * p + 1]);
  }
}

template <int Len>
inline void invntt_wide(__m256i v[16]) {
  constexpr int step = Len / 16, base = 128 / Len;
  for (int g = 0; g < base; ++g) {
    const int16_t zeta = kZetas.v[2 * base - 1 - g];
    const __m256i z = v16(zeta), zq = v16(int16_t(zeta * kQInv));
    for (int j = 0; j < step; ++j) {
      __m256i &lo = v[2 * step * g + j], &hi = v[2 * step * g + j + step];
      const __m256i t = lo;
      lo = barrett(_mm256_add_epi16(t, hi));
      hi = fqmul(_mm256_sub_epi16(hi, t), z, zq);
    }
  }
}

template <int Len, int L>
inline void invntt_narrow(__m256i v[16], const Tables& t) {
  for (int p = 0; p < 8; ++p) {
    __m256i lo, hi;
    regroup<Len>(v[2 * p], v[2 * p + 1], lo, hi);
    const __m256i s = lo;
    lo = barrett(_mm256_add_epi16(s, hi));
    hi = fqmul(_mm256_sub_epi16(hi, s), t.inv[L][p], t.invq[L][p]);
    regroup<Len>(lo, hi, v[2 * p], v[2 * p + 1]);
  }
}

void ntt(Poly& p) {
  const Tables& t = tables();
  __m256i v[16];
  load(p, v);
  ntt_wide<128>(v);
  ntt_wide<64>(v);
  ntt_wide<32>(v);
  ntt_wide<16>(v);
  ntt_narrow<8, 0>(v, t);
  ntt_narrow<4, 1>(v, t);
  ntt_narrow<2, 2>(v, t);
  for (auto& x : v) x = barrett(x);
  store(p, v);
}

void invntt(Poly& p) {
  const Tables& t = tables();
  __m256i v[16];
  load(p, v);
  invntt_narrow<2, 2>(v, t);
  invntt_narrow<4, 1>(v, t);
  invntt_narrow<8, 0>(v, t);
  invntt_wide<16>(v);
  invntt_wide<32>(v);
  invntt_wide<64>(v);
  invntt_wide<128>(v);
  for (auto& x : v) x = fqmul(x, kInvNttF);
  store(p, v);
}

// Montgomery reduction of eight int32 sums; the result sits in the odd int16 lanes.
inline __m256i reduce32(__m256i r) {
  const __m256i t = _mm256_mullo_epi16(r, v16(kQInv));
  const __m256i m = _mm256_mulhi_epi16(t, v16(kQ));
  return _mm256_sub_epi16(r, _mm256_slli_epi32(m, 16));
}

void basemul_acc(Poly& r, const Poly* a, const Poly* b) {
  const Tables& t = tables();
  for (int v = 0; v < 16; ++v) {
    __m256i r0 = _mm256_setzero_si256(), r1 = _mm256_setzero_si256();
    for (int j = 0; j < kK; ++j) {
      const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(a[j].c) + v);
      const __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(b[j].c) + v);
      // (b0, b1 * gamma) and (b1, b0) for each pair (b0, b1).
      const __m256i yg = _mm256_blend_epi16(y, fqmul(y, t.gamma[v], t.gammaq[v]), 0xaa);
      const __m256i ys = _mm256_or_si256(_mm256_slli_epi32(y, 16), _mm256_srli_epi32(y, 16));
      r0 = _mm256_add_epi32(r0, _mm256_madd_epi16(x, yg));
      r1 = _mm256_add_epi32(r1, _mm256_madd_epi16(x, ys));
    }
    const __m256i out = _mm256_blend_epi16(_mm256_srli_epi32(reduce32(r0), 16), reduce32(r1), 0xaa);
    _mm256_store_si256(reinterpret_cast<__m256i*>(r.c) + v, out);
  }
}

void add_reduce(Poly& r, const Poly& a) {
  auto* x = reinterpret_cast<__m256i*>(r.c);
  const auto* y = reinterpret_cast<const __m256i*>(a.c);
  for (int i = 0; i < 16; ++i) x[i] = barrett(_mm256_add_epi16(x[i], y[i]));
}

void tomont_add_reduce(Poly& r, const Poly& a) {
  auto* x = reinterpret_cast<__m256i*>(r.c);
  const auto* y = reinterpret_cast<const __m256i*>(a.c);
  for (int i = 0; i < 16; ++i) x[i] = barrett(_mm256_add_epi16(fqmul(x[i], kMont2), y[i]));
}

// x mod q in [0, q) for |x| < q.
inline __m256i canonical_x(__m256i x) {
  return _mm256_add_epi16(x, _mm256_and_si256(_mm256_srai_epi16(x, 15), v16(kQ)));
}

// Compress_d of eight canonical values in 32-bit lanes: ((x << d) + q / 2) * m >> 38,
// the products formed 64 bits wide for the even and the odd lanes.
template <int D>
inline __m256i compress32(__m256i x) {
  const __m256i n = _mm256_add_epi32(_mm256_slli_epi32(x, D), _mm256_set1_epi32(kQ / 2));
  const __m256i m = _mm256_set1_epi32(82570715);
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, m), 38);
  const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), m), 38);
  return _mm256_and_si256(_mm256_or_si256(even, _mm256_slli_epi64(odd, 32)),
                          _mm256_set1_epi32((1 << D) - 1));
}

// Compressed (D > 0) or canonical (D == 0) values of p, as 256 uint16.
template <int D>
void values(const Poly& p, uint16_t v[kN]) {
  const auto* x = reinterpret_cast<const __m256i*>(p.c);
  for (int i = 0; i < 16; ++i) {
    __m256i c = canonical_x(x[i]);
    if constexpr (D > 0) {
      const __m256i lo = compress32<D>(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(c)));
      const __m256i hi = compress32<D>(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(c, 1)));
      c = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xd8);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v) + i, c);
  }
}

// Sixteen coefficients per 24 bytes, spread as in rej_uniform_x.
bool from_bytes(const uint8_t in[384], Poly& p) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11, 0, 1,
                                          1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11);
  __m256i bad = _mm256_setzero_si256();
  for (int i = 0; i < 16; ++i) {
    const uint8_t* b = in + 24 * i;
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    __m128i hi;
    if (i < 15) {
      hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 12));
    } else {  // 16 bytes from b + 12 would run past the input
      uint8_t tail[16] = {};
      std::memcpy(tail, b + 12, 12);
      hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail));
    }
    __m256i x =
        _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
    x = _mm256_and_si256(_mm256_blend_epi16(x, _mm256_srli_epi16(x, 4), 0xaa), v16(0x0fff));
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi16(x, v16(kQ - 1)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(p.c) + i, x);
  }
  return _mm256_testz_si256(bad, bad);
}

void to_bytes(const Poly& p, uint8_t out[384]) {
  alignas(32) uint16_t v[kN];
  values<0>(p, v);
  pack12(v, out);
  sodium_memzero(v, sizeof v);
}

void compress_u(const Poly& p, uint8_t out[320]) {
  alignas(32) uint16_t v[kN];
  values<10>(p, v);
  pack10(v, out);
  sodium_memzero(v, sizeof v);
}

void compress_v(const Poly& p, uint8_t out[128]) {
  alignas(32) uint16_t v[kN];
  values<4>(p, v);
  pack4(v, out);
  sodium_memzero(v, sizeof v);
}

const Kernels kAvx2Kernels = {.name = "avx2",
                              .permute = permute1,
                              .run_xofs = run_xofs,
                              .ntt = ntt,
                              .invntt = invntt,
                              .basemul_acc = basemul_acc,
                              .add_reduce = add_reduce,
                              .tomont_add_reduce = tomont_add_reduce,
                              .from_bytes = from_bytes,
                              .to_bytes = to_bytes,
                              .compress_u = compress_u,
                              .compress_v = compress_v,
                              .cbd2 = cbd2_x,
                              .rej_uniform = rej_uniform_x};
const Kernels kAvx512Kernels = {.name = "avx512",
                                .permute = permute1,
                                .run_xofs = run_xofs_vl,
                                .ntt = ntt,
                                .invntt = invntt,
                                .basemul_acc = basemul_acc,
                                .add_reduce = add_reduce,
                                .tomont_add_reduce = tomont_add_reduce,
                                .from_bytes = from_bytes,
                                .to_bytes = to_bytes,
                                .compress_u = compress_u,
                                .compress_v = compress_v,
                                .cbd2 = cbd2_x,
                                .rej_uniform = rej_uniform_x};

}  // namespace
}  // namespace marlune::crypto::mlkem
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace marlune::crypto::mlkem {

const Kernels* avx2_kernels() {
#ifdef MARLUNE_MLKEM_AVX2
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                          __builtin_cpu_supports("bmi2");
  return has ? &kAvx2Kernels : nullptr;
#else
  return nullptr;
#endif
}

const Kernels* avx512_kernels() {
#ifdef MARLUNE_MLKEM_AVX2
  static const bool has =
      avx2_kernels() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  return has ? &kAvx512Kernels : nullptr;
#else
  return nullptr;
#endif
}

}  // namespace marlune::crypto::mlkem
