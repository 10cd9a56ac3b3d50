// The library's own SHA-3/SHAKE sponges, the four-lane hash runner and the ML-KEM
// kernels against independent references (OpenSSL, the portable kernels), and HKDF
// against published answers.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "common.hpp"
#include "keccak.hpp"
#include "mlkem_kernels.hpp"
#include "util.hpp"

using namespace crypto_test;
namespace keccak = marlune::crypto::keccak;
namespace mlkem = marlune::crypto::mlkem;

namespace {

// The output depends on nothing but n and seed, so a failing length can be reproduced. As 31 * 256
// is a multiple of 256, the product alone would repeat after 256 bytes; i >> 5 adds 8 per 256
// bytes and keeps distant blocks different. With seed 7, byte 33 is 7 + 1023 + 1 = 1031, stored as
// 7.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + 31 * i + (i >> 5));
  return b;
}

// outLen sets the amount of output just for an XOF. A fixed digest writes its own size whatever
// outLen says, so the caller must pass at least that size. The checks are EXPECTs, so a failed
// step still reaches the free at the end.
Bytes openssl_digest(const EVP_MD* md, const Bytes& in, size_t outLen, bool xof) {
  Bytes out(outLen);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
  EXPECT_EQ(EVP_DigestUpdate(ctx, in.data(), in.size()), 1);
  unsigned n = 0;
  EXPECT_EQ(
      xof ? EVP_DigestFinalXOF(ctx, out.data(), outLen) : EVP_DigestFinal_ex(ctx, out.data(), &n),
      1);
  EVP_MD_CTX_free(ctx);
  return out;
}

// Message lengths around the rates (72, 136, 168) and the sizes ML-KEM hashes.
const size_t kLengths[] = {0,   1,   33,  34,  71,  72,   73,   135,
                           136, 137, 167, 168, 169, 1120, 1184, 2000};

}  // namespace

TEST(Keccak, MatchesOpenSsl) {
  for (size_t len : kLengths) {
    const Bytes in = pattern(len, uint8_t(len));
    Bytes out(64);
    keccak::sha3_256(in.data(), in.size(), out.data());
    // SHA3-256 fills just the first half of the 64-byte buffer, which SHA3-512 then overwrites in
    // full.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), openssl_digest(EVP_sha3_256(), in, 32, false))
        << len;
    keccak::sha3_512(in.data(), in.size(), out.data());
    EXPECT_EQ(out, openssl_digest(EVP_sha3_512(), in, 64, false)) << len;
    // 32 bytes stay inside the first block. 136 is exactly one SHAKE256 block but a partial
    // SHAKE128 one. 600 needs several permutations: four blocks at rate 168, five at rate 136.
    for (size_t outLen : {size_t(32), size_t(136), size_t(600)}) {
      Bytes x(outLen);
      keccak::shake128(in.data(), in.size(), x.data(), outLen);
      EXPECT_EQ(x, openssl_digest(EVP_shake128(), in, outLen, true)) << len << "/" << outLen;
      keccak::shake256(in.data(), in.size(), x.data(), outLen);
      EXPECT_EQ(x, openssl_digest(EVP_shake256(), in, outLen, true)) << len << "/" << outLen;
    }
  }
}

TEST(Keccak, SplitInputAndBlockwiseOutputEqualOneShot) {
  const Bytes msg = pattern(1120, 7);
  // The cuts leave the first part empty, fall inside the first block, hit the 136-byte rate
  // exactly, and leave the second part empty.
  for (size_t cut : {size_t(0), size_t(5), size_t(32), size_t(136), size_t(1120)}) {
    Bytes split(32), whole(32);
    keccak::shake256(msg.data(), cut, msg.data() + cut, msg.size() - cut, split.data(), 32);
    keccak::shake256(msg.data(), msg.size(), whole.data(), 32);
    EXPECT_EQ(split, whole) << cut;
  }
  // Three blocks, then one more from a copied state, equal a four-block prefix.
  const Bytes seed = pattern(34, 1);
  Bytes blocks(4 * keccak::kShake128Rate), prefix(4 * keccak::kShake128Rate);
  // Rate 168 with suffix 0x1f has to match the parameters of shake128, whose output is the
  // reference below.
  keccak::Sponge xof(keccak::kShake128Rate, 0x1f, seed.data(), seed.size());
  xof.squeeze_blocks(blocks.data(), 3);
  uint64_t state[25];
  // The copied state still holds the third block in its first 168 bytes, so one permutation turns
  // these into the fourth. Copying the 64-bit lanes out as bytes gives Keccak's byte order on a
  // little-endian machine.
  xof.copy_state(state);
  keccak::permute(state);
  std::memcpy(blocks.data() + 3 * keccak::kShake128Rate, state, keccak::kShake128Rate);
  keccak::shake128(seed.data(), seed.size(), prefix.data(), prefix.size());
  EXPECT_EQ(blocks, prefix);
}

// The kernels' hash runner against one scalar sponge per job, with more jobs than
// lanes, mixed rates, lengths and block counts, and two-part messages.
TEST(MlKemKernels, HashRunnerMatchesScalarSponges) {
  // One hash job: the message is aLen bytes followed by bLen bytes, and the output is rate *
  // blocks bytes long.
  struct Shape {
    size_t rate;
    uint8_t suffix;
    size_t aLen, bLen, blocks;
  };
  // Several shapes sit on padding edges. 135 + 1 bytes fill a 136-byte block exactly, so the
  // padding needs a block of its own; 167 bytes at rate 168 leave a single byte for both ends of
  // the padding; 0 + 0 is the empty message.
  const Shape shapes[] = {{136, 0x06, 1184, 0, 1}, {168, 0x1f, 34, 0, 3},  {136, 0x1f, 32, 1088, 1},
                          {136, 0x1f, 33, 0, 1},   {168, 0x1f, 34, 0, 5},  {72, 0x06, 64, 0, 1},
                          {168, 0x1f, 0, 0, 2},    {136, 0x1f, 135, 1, 2}, {168, 0x1f, 167, 0, 1}};
  std::vector<const mlkem::Kernels*> kernels = {&mlkem::kPortableKernels};
  // A null pointer means this machine can't run that set, so the portable kernels may be the only
  // ones tested.
  for (const mlkem::Kernels* k : {mlkem::avx2_kernels(), mlkem::avx512_kernels()})
    if (k) kernels.push_back(k);
  for (const mlkem::Kernels* kr : kernels) {
    std::vector<Bytes> a, b, out;
    std::vector<mlkem::XofJob> jobs(std::size(shapes));
    // Jobs receive raw pointers into these buffers, so all of them are built first and then left
    // alone until the results have been compared.
    for (size_t i = 0; i < std::size(shapes); ++i) {
      const Shape& s = shapes[i];
      a.push_back(pattern(s.aLen, uint8_t(i)));
      b.push_back(pattern(s.bLen, uint8_t(100 + i)));
      out.emplace_back(s.rate * s.blocks);
    }
    for (size_t i = 0; i < std::size(shapes); ++i) {
      const Shape& s = shapes[i];
      jobs[i].set(s.rate, s.suffix, a[i].data(), s.aLen, b[i].data(), s.bLen, out[i].data(),
                  s.blocks);
    }
    kr->run_xofs(jobs.data(), int(jobs.size()));
    for (size_t i = 0; i < std::size(shapes); ++i) {
      const Shape& s = shapes[i];
      keccak::Sponge ref(s.rate, s.suffix, a[i].data(), s.aLen, b[i].data(), s.bLen);
      Bytes want(s.rate * s.blocks);
      ref.squeeze_blocks(want.data(), s.blocks);
      EXPECT_EQ(out[i], want) << kr->name << " job " << i;
      // The output shows just the rate part of the state. Comparing all 25 lanes covers the
      // capacity as well, on which every later block would depend.
      uint64_t state[25];
      ref.copy_state(state);
      EXPECT_EQ(0, std::memcmp(state, jobs[i].state, sizeof state)) << kr->name << " job " << i;
    }
  }
}

// The AVX2 arithmetic against the portable one on random inputs in the ranges the
// scheme produces; results are compared modulo q.
TEST(MlKemKernels, Avx2ArithmeticMatchesPortable) {
  const mlkem::Kernels* avx2 = mlkem::avx2_kernels();
  if (!avx2) GTEST_SKIP() << "no AVX2 on this machine";
  const mlkem::Kernels& port = mlkem::kPortableKernels;
  // The fixed seed repeats the same inputs on each run, so a mismatch can be reproduced.
  std::mt19937 rng(22);
  // Both ends are included: a bound of q - 1 draws from -(q - 1) to q - 1.
  auto random_poly = [&](int bound) {
    mlkem::Poly p;
    std::uniform_int_distribution<int> d(-bound, bound);
    for (auto& c : p.c) c = int16_t(d(rng));
    return p;
  };
  // The remainder in C++ takes the sign of the dividend, hence the added q and the second
  // remainder: -1 becomes 3328. Two kernels may thus return different representatives of one
  // residue and still agree.
  auto mod_q = [](const mlkem::Poly& p) {
    std::vector<int> v;
    for (int16_t c : p.c) v.push_back(((c % mlkem::kQ) + mlkem::kQ) % mlkem::kQ);
    return v;
  };
  for (int round = 0; round < 50; ++round) {
    mlkem::Poly x = random_poly(mlkem::kQ - 1), y = x;
    port.ntt(x);
    avx2->ntt(y);
    EXPECT_EQ(mod_q(x), mod_q(y)) << "ntt";
    x = random_poly(mlkem::kQ - 1);
    y = x;
    port.invntt(x);
    avx2->invntt(y);
    EXPECT_EQ(mod_q(x), mod_q(y)) << "invntt";
    mlkem::Poly a[mlkem::kK], b[mlkem::kK], r1, r2;
    for (int j = 0; j < mlkem::kK; ++j) {
      a[j] = random_poly(4095);  // a decoded secret key may hold values up to 2^12 - 1
      b[j] = random_poly(mlkem::kQ / 2 + 1);
    }
    port.basemul_acc(r1, a, b);
    avx2->basemul_acc(r2, a, b);
    EXPECT_EQ(mod_q(r1), mod_q(r2)) << "basemul";
  }
  // Encodings of every value in (-q, q), 256 at a time, then sums and products.
  for (int first = -(mlkem::kQ - 1); first < mlkem::kQ; first += mlkem::kN) {
    mlkem::Poly p;
    // The range holds 6657 values, one more than 26 full polynomials. The last pass starts at q -
    // 1 = 3328, and the clamp fills its other 255 slots with that same value instead of leaving
    // the range.
    for (int i = 0; i < mlkem::kN; ++i) p.c[i] = int16_t(std::min(first + i, mlkem::kQ - 1));
    // 256 coefficients of 12 bits take 384 bytes. The compressed forms below use 10 and 4 bits
    // each, so 320 and 128 bytes. Encodings are compared byte for byte, as there is no residue
    // left to normalise.
    Bytes want(384), got(384);
    port.to_bytes(p, want.data());
    avx2->to_bytes(p, got.data());
    EXPECT_EQ(want, got) << "to_bytes from " << first;
    Bytes uw(320), ug(320), vw(128), vg(128);
    port.compress_u(p, uw.data());
    avx2->compress_u(p, ug.data());
    EXPECT_EQ(uw, ug) << "compress_u from " << first;
    port.compress_v(p, vw.data());
    avx2->compress_v(p, vg.data());
    EXPECT_EQ(vw, vg) << "compress_v from " << first;
  }
  // Decoding, with the below-q check, of keys that are valid, bad at the first or the
  // last coefficient (the vector tail), or random.
  for (int round = 0; round < 8; ++round) {
    Bytes in(384);
    mlkem::Poly p;
    for (int i = 0; i < mlkem::kN; ++i) p.c[i] = int16_t(rng() % mlkem::kQ);
    port.to_bytes(p, in.data());
    // Three bytes hold two coefficients: the first takes byte 0 and the low half of byte 1, the
    // second the high half of byte 1 and byte 2. Setting only the low half of in[1] leaves
    // coefficient 1 as it was.
    if (round == 1) in[0] = 0xff, in[1] |= 0x0f;                        // coefficient 0 = 4095
    if (round == 2) in[382] |= 0xf0, in[383] = 0xff;                    // coefficient 255 = 4095
    // 0x01 and the low half 0x0d give 0xd01 = 3329, the smallest value that must be refused. The
    // mask keeps the high half, which belongs to coefficient 255.
    if (round == 3) in[381] = 0x01, in[382] = (in[382] & 0xf0) | 0x0d;  // coefficient 254 = q
    if (round >= 4)
      for (auto& v : in) v = uint8_t(rng());
    mlkem::Poly x, y;
    const bool okPort = port.from_bytes(in.data(), x), okAvx2 = avx2->from_bytes(in.data(), y);
    EXPECT_EQ(okPort, okAvx2) << "from_bytes round " << round;
    // Only the first four rounds have a verdict known in advance; for random bytes the two kernels
    // just have to agree.
    if (round < 4) {
      EXPECT_EQ(okPort, round == 0) << "from_bytes round " << round;
    }
    // The decoded coefficients must match even when the key is refused, so neither kernel may stop
    // writing at the first bad value.
    EXPECT_EQ(0, std::memcmp(x.c, y.c, sizeof x.c)) << "from_bytes round " << round;
    if (round == 0) {
      EXPECT_EQ(0, std::memcmp(x.c, p.c, sizeof p.c));
    }
  }
  for (int round = 0; round < 20; ++round) {
    // The second bound is 1664 + 1665 = 3329, so a plain sum stays within 6657 in magnitude and
    // fits an int16_t.
    const mlkem::Poly a = random_poly(mlkem::kQ - 1), e = random_poly(mlkem::kQ / 2 + 1665);
    mlkem::Poly x = a, y = a;
    port.add_reduce(x, e);
    avx2->add_reduce(y, e);
    // Unlike the transforms above, the reduced results are compared bit for bit: both kernels must
    // choose the same representative, not just the same residue.
    EXPECT_EQ(0, std::memcmp(x.c, y.c, sizeof x.c)) << "add_reduce";
    x = a;
    y = a;
    port.tomont_add_reduce(x, e);
    avx2->tomont_add_reduce(y, e);
    EXPECT_EQ(0, std::memcmp(x.c, y.c, sizeof x.c)) << "tomont_add_reduce";
  }
  for (int round = 0; round < 50; ++round) {
    // Sampling is told of 3 * 168 = 504 bytes; the kSampleSlack bytes behind them belong to the
    // buffer but not to the length passed.
    Bytes buf(3 * 168 + mlkem::kSampleSlack);
    for (auto& v : buf) v = uint8_t(rng());
    if (round % 5 == 0)
      for (size_t i = 0; i < 150; ++i) buf[i] = 0xff;  // long runs of rejected candidates
    // Zeroed because a run that starts at slot 250 leaves the earlier slots unwritten, and the
    // comparison below begins at slot 0.
    int16_t c1[mlkem::kSampleSlots] = {}, c2[mlkem::kSampleSlots] = {};
    // Start part-way, as a resumed sampling does.
    const int n1 = port.rej_uniform(c1, round % 3 ? 0 : 250, buf.data(), 3 * 168);
    const int n2 = avx2->rej_uniform(c2, round % 3 ? 0 : 250, buf.data(), 3 * 168);
    // This has to stop the test on a mismatch, since n1 sizes the comparison that follows.
    ASSERT_EQ(n1, n2);
    EXPECT_EQ(0, std::memcmp(c1, c2, sizeof(int16_t) * size_t(n1)));
    mlkem::Poly p1, p2;
    port.cbd2(p1, buf.data());
    avx2->cbd2(p2, buf.data());
    EXPECT_EQ(0, std::memcmp(p1.c, p2.c, sizeof p1.c)) << "cbd2";
  }
}

// SampleNTT straight from the definition: one long SHAKE128 output, 3-byte groups,
// values below q in order. Enough seeds that some entries need more than the three
// blocks squeezed up front.
TEST(MlKemKernels, MatrixMatchesDirectSampling) {
  std::vector<const mlkem::Kernels*> kernels = {&mlkem::kPortableKernels};
  for (const mlkem::Kernels* k : {mlkem::avx2_kernels(), mlkem::avx512_kernels()})
    if (k) kernels.push_back(k);
  std::mt19937 rng(7);
  // Counts the entries that read past three blocks, to prove at the end that this path was really
  // taken.
  int longEntries = 0;
  for (int round = 0; round < 60; ++round) {
    uint8_t rho[32];
    for (auto& b : rho) b = uint8_t(rng());
    const bool transposed = round % 2 == 1;
    mlkem::Matrix want;
    for (int i = 0; i < mlkem::kK; ++i)
      for (int j = 0; j < mlkem::kK; ++j) {
        uint8_t seed[34];
        std::memcpy(seed, rho, 32);
        // The plain matrix puts the column index before the row index; the transposed one swaps
        // them, so its entry (i, j) equals the plain entry (j, i).
        seed[32] = uint8_t(transposed ? i : j);
        seed[33] = uint8_t(transposed ? j : i);
        // The loop below stops on the number of accepted values and not on the stream's end, so
        // the stream is far longer than needed: 1344 bytes give 896 candidates for 256 slots.
        Bytes stream(168 * 8);
        keccak::shake128(seed, sizeof seed, stream.data(), stream.size());
        int n = 0;
        size_t p = 0;
        for (; n < mlkem::kN; p += 3) {
          // The bytes 01 2d 10 give d1 = 0xd01 = 3329, which is refused, and d2 = 0x102 = 258,
          // which is kept.
          const int d1 = stream[p] | (stream[p + 1] & 0x0f) << 8,
                    d2 = stream[p + 1] >> 4 | stream[p + 2] << 4;
          if (d1 < mlkem::kQ) want[i][j].c[n++] = int16_t(d1);
          // d1 may just have taken the last slot, so the count is checked again before d2 is
          // stored.
          if (d2 < mlkem::kQ && n < mlkem::kN) want[i][j].c[n++] = int16_t(d2);
        }
        // p has already moved past the last group used, so it equals the bytes consumed; more than
        // 504 means a fourth block was needed.
        longEntries += p > 3 * 168;
      }
    for (const mlkem::Kernels* kr : kernels) {
      mlkem::Matrix got;
      mlkem::gen_matrix(*kr, got, rho, transposed);
      for (int i = 0; i < mlkem::kK; ++i)
        for (int j = 0; j < mlkem::kK; ++j)
          EXPECT_EQ(0, std::memcmp(got[i][j].c, want[i][j].c, sizeof got[i][j].c))
              << kr->name << " round " << round << " entry " << i << "," << j;
    }
  }
  EXPECT_GT(longEntries, 0) << "no entry needed a fourth block; pick more seeds";
}

TEST(Hkdf, Rfc5869AnswersAndSplitInfo) {
  const Bytes ikm(22, 0x0b);
  const Bytes salt = from_hex("000102030405060708090a0b0c");
  const Bytes info = from_hex("f0f1f2f3f4f5f6f7f8f9");
  // 42 bytes take one full 32-byte HMAC output and 10 bytes of a second, so the chaining between
  // blocks is covered too.
  Bytes okm(42);
  ASSERT_TRUE(marlune::crypto::hkdf_sha256(ikm.data(), ikm.size(), salt.data(), salt.size(),
                                           info.data(), info.size(), okm.data(), okm.size()));
  EXPECT_EQ(
      okm,
      from_hex(
          "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
  ASSERT_TRUE(marlune::crypto::hkdf_sha256(ikm.data(), ikm.size(), nullptr, 0, nullptr, 0,
                                           okm.data(), okm.size()));
  EXPECT_EQ(
      okm,
      from_hex(
          "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"));
  Bytes split(42);
  // The parts are joined in order: 3 bytes, an empty part with a null pointer, then 7 bytes must
  // act like the 10 bytes passed whole.
  ASSERT_TRUE(marlune::crypto::hkdf_sha256(ikm.data(), ikm.size(), salt.data(), salt.size(),
                                           {{info.data(), 3}, {nullptr, 0}, {info.data() + 3, 7}},
                                           split.data(), split.size()));
  ASSERT_TRUE(marlune::crypto::hkdf_sha256(ikm.data(), ikm.size(), salt.data(), salt.size(),
                                           info.data(), info.size(), okm.data(), okm.size()));
  EXPECT_EQ(split, okm);
  // HKDF numbers its output blocks with a single byte from 1, so SHA-256 can give at most 255 * 32
  // = 8160 bytes. One more must be refused.
  Bytes tooLong(255 * 32 + 1);
  EXPECT_FALSE(marlune::crypto::hkdf_sha256(ikm.data(), ikm.size(), nullptr, 0, nullptr, 0,
                                            tooLong.data(), tooLong.size()));
}
