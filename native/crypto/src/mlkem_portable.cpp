// Portable kernels: the NTT and base multiplication of the reference layout, and
// one sponge at a time.
#include <cstring>

#include <sodium.h>

#include "keccak.hpp"
#include "mlkem_kernels.hpp"

namespace marlune::crypto::mlkem {

namespace {

// Turns hash output into polynomials, multiplies them in the NTT domain and packs the results to
// bytes, in plain C++ and with no state kept between calls. cbd2 and rej_uniform produce
// coefficients, ntt moves a polynomial to the domain where basemul_acc works, and invntt brings
// products back. The Montgomery factors have to cancel on the way: basemul_acc leaves R^-1, which
// either invntt or tomont_add_reduce takes out again. Coefficients stay signed between steps and
// are mapped to [0, q) only when packed. kPortableKernels at the end is how the functions are
// reached.
int rej_uniform(int16_t* c, int n, const uint8_t* buf, size_t len) {
  // Every candidate is written and the count advanced only for accepted ones, so the
  // loop has no unpredictable branch; a value past the 256th lands in the spare slot.
  for (size_t p = 0; p + 3 <= len && n < kN; p += 3) {
    // Three bytes hold two 12-bit candidates, low bits first: 0x34 0x12 0xab gives d1 = 0x234 =
    // 564 and d2 = 0xab1 = 2737, both below q.
    const uint16_t d1 = uint16_t(buf[p] | ((buf[p + 1] & 0x0f) << 8));
    const uint16_t d2 = uint16_t((buf[p + 1] >> 4) | (buf[p + 2] << 4));
    c[n] = int16_t(d1);
    n += d1 < kQ;
    c[n] = int16_t(d2);
    n += d2 < kQ;
  }
  // With n = 255 on entry to a round, two accepted values take n to 257, so the count is clamped
  // back to the polynomial's size.
  return n < kN ? n : kN;
}

void cbd2(Poly& p, const uint8_t buf[kNoiseBytes]) {
  for (int i = 0; i < kN / 8; ++i) {
    // Four bytes yield eight coefficients, so the 32 rounds use exactly kNoiseBytes. The copy
    // avoids a misaligned 32-bit read.
    uint32_t t;
    std::memcpy(&t, buf + 4 * i, 4);
    // Adds neighbouring bits in parallel, leaving two 2-bit sums per nibble. Nibble 0b0111 gives a
    // = 2 and b = 1, hence coefficient 1; the range is [-2, 2].
    const uint32_t d = (t & 0x55555555u) + ((t >> 1) & 0x55555555u);
    for (int j = 0; j < 8; ++j) {
      const int16_t a = int16_t((d >> (4 * j)) & 3), b = int16_t((d >> (4 * j + 2)) & 3);
      p.c[8 * i + j] = int16_t(a - b);
    }
  }
}

void ntt(Poly& p) {
  int16_t* r = p.c;
  int k = 1;
  // Seven layers use twiddles 1 to 127 in order and stop at pairs, which is why basemul_acc
  // multiplies degree-one polynomials.
  for (int len = 128; len >= 2; len >>= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const int16_t zeta = kZetas.v[k++];
      for (int j = start; j < start + len; ++j) {
        const int16_t t = fqmul(zeta, r[j + len]);
        r[j + len] = int16_t(r[j] - t);
        r[j] = int16_t(r[j] + t);
      }
    }
  }
  // Each layer adds less than q to a bound that starts at q, so after seven layers |c| < 8q =
  // 26632 still fits int16 and one reduction at the end is enough.
  for (auto& c : p.c) c = barrett_reduce(c);
}

void invntt(Poly& p) {
  int16_t* r = p.c;
  int k = 127;
  for (int len = 2; len <= 128; len <<= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      // Walking the table backwards gives the negated inverse of the twiddle that ntt used for the
      // same block, since their exponents add up to 128 and 17^128 = -1 mod q. That sign is why
      // the difference below is upper minus lower.
      const int16_t zeta = kZetas.v[k--];
      for (int j = start; j < start + len; ++j) {
        const int16_t t = r[j];
        r[j] = barrett_reduce(int16_t(t + r[j + len]));
        r[j + len] = fqmul(zeta, int16_t(r[j + len] - t));
      }
    }
  }
  // The seven layers leave a factor of 128. Multiplying by 2^32 / 128 with a Montgomery reduction
  // removes it and leaves one factor R.
  for (auto& c : p.c) c = fqmul(c, kInvNttF);
}

// Products of degree-one pairs modulo X^2 - gamma, summed in 32 bits and reduced once.
void basemul_acc(Poly& r, const Poly* a, const Poly* b) {
  for (int i = 0; i < kN / 2; ++i) {
    // Neighbouring pairs share a twiddle with opposite signs: i = 0 uses +v[64], i = 1 uses
    // -v[64], i = 2 uses +v[65].
    const int16_t zeta = kZetas.v[64 + i / 2];
    const int16_t gamma = (i & 1) ? int16_t(-zeta) : zeta;
    int32_t r0 = 0, r1 = 0;
    for (int j = 0; j < kK; ++j) {
      const int32_t a0 = a[j].c[2 * i], a1 = a[j].c[2 * i + 1];
      const int32_t b0 = b[j].c[2 * i], b1 = b[j].c[2 * i + 1];
      // b1 * gamma is reduced first to keep the sum in 32 bits. With inputs below q in size, the
      // six products stay under 6q^2, about 66.5 million, within the q * 2^15 that
      // montgomery_reduce can take for a result below q.
      r0 += a0 * b0 + a1 * fqmul(int16_t(b1), gamma);
      r1 += a0 * b1 + a1 * b0;
    }
    r.c[2 * i] = montgomery_reduce(r0);
    r.c[2 * i + 1] = montgomery_reduce(r1);
  }
}

void run_xofs(XofJob* jobs, int count) {
  for (int i = 0; i < count; ++i) {
    XofJob& j = jobs[i];
    keccak::Sponge sponge(j.rate, j.suffix, j.a, j.aLen, j.b, j.bLen);
    sponge.squeeze_blocks(j.out, j.blocks);
    sponge.copy_state(j.state);
  }
}

void add_reduce(Poly& r, const Poly& a) {
  for (int i = 0; i < kN; ++i) r.c[i] = barrett_reduce(int16_t(r.c[i] + a.c[i]));
}

void tomont_add_reduce(Poly& r, const Poly& a) {
  for (int i = 0; i < kN; ++i) r.c[i] = barrett_reduce(int16_t(fqmul(r.c[i], kMont2) + a.c[i]));
}

bool from_bytes(const uint8_t in[384], Poly& p) {
  int32_t bad = 0;
  for (int i = 0; i < kN / 2; ++i) {
    p.c[2 * i] = int16_t((in[3 * i] | (uint16_t(in[3 * i + 1]) << 8)) & 0xfff);
    p.c[2 * i + 1] = int16_t(((in[3 * i + 1] >> 4) | (uint16_t(in[3 * i + 2]) << 4)) & 0xfff);
    // The difference is negative exactly when the value is q or more: 3328 gives 0, 3329 gives -1.
    // OR-ing keeps the sign bit, so one bad value marks the whole input without an early exit.
    bad |= (int32_t(kQ - 1) - p.c[2 * i]) | (int32_t(kQ - 1) - p.c[2 * i + 1]);
  }
  return bad >= 0;
}

void to_bytes(const Poly& p, uint8_t out[384]) {
  uint16_t v[kN];
  for (int i = 0; i < kN; ++i) v[i] = canonical(p.c[i]);
  pack12(v, out);
  // The unpacked copy may hold secret coefficients; sodium_memzero is used because a plain
  // clearing of a dying local can be optimised away.
  sodium_memzero(v, sizeof v);
}

void compress_u(const Poly& p, uint8_t out[320]) {
  uint16_t v[kN];
  // Values just below q round up to 2^10 and wrap to 0: for x = -1, (3328 * 1024 + 1664) / 3329 is
  // 1024, which the mask turns into 0.
  for (int i = 0; i < kN; ++i) v[i] = uint16_t(compress<10>(p.c[i]));
  pack10(v, out);
  sodium_memzero(v, sizeof v);
}

void compress_v(const Poly& p, uint8_t out[128]) {
  uint16_t v[kN];
  for (int i = 0; i < kN; ++i) v[i] = uint16_t(compress<4>(p.c[i]));
  pack4(v, out);
  sodium_memzero(v, sizeof v);
}

}  // namespace

// Designated initialisers must follow the field order of Kernels. The extern declaration in the
// header is what gives this const object external linkage.
const Kernels kPortableKernels = {.name = "portable",
                                  .permute = keccak::permute,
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
                                  .cbd2 = cbd2,
                                  .rej_uniform = rej_uniform};

}  // namespace marlune::crypto::mlkem
