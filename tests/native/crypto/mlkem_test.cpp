// ML-KEM-768 against the committed FIPS 203 answers (made with an independent implementation).
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "mlkem.hpp"
#include "test_paths.h"
#include "util.hpp"

using namespace crypto_test;
namespace mlkem = marlune::crypto::mlkem;

namespace {

// Each "count" line opens a new record and the "name = hex" lines after it fill that record. A
// file that can't be opened yields an empty list, which the caller's size check turns into a
// failure.
std::vector<std::map<std::string, Bytes>> load_vectors() {
  std::ifstream in(::marlune::testing::sourceFile(MLKEM_VECTORS));
  std::vector<std::map<std::string, Bytes>> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    // The separator is three characters long: in "seed = 00" it is found at 4, so the value starts
    // at 7.
    const std::string name = line.substr(0, eq), value = line.substr(eq + 3);
    if (name == "count") {
      out.emplace_back();
      continue;
    }
    // Fields before the first "count" are dropped, because back() on an empty vector is undefined.
    if (!out.empty()) out.back()[name] = from_hex(value);
  }
  return out;
}

// Runs each test once per kernel set; those the machine lacks are skipped, the
// portable one always runs.
class MlKem768 : public ::testing::TestWithParam<mlkem::Path> {
 protected:
  void SetUp() override {
    if (!mlkem::select_path(GetParam())) GTEST_SKIP() << "this machine lacks these kernels";
    ASSERT_EQ(mlkem::current_path(), GetParam());
  }
  // Runs after skipped tests too. The || chain stops at the first set the machine accepts, trying
  // the widest first, so a test's choice doesn't carry over into later ones.
  void TearDown() override {
    mlkem::select_path(mlkem::Path::Avx512) || mlkem::select_path(mlkem::Path::Avx2) ||
        mlkem::select_path(mlkem::Path::Portable);
  }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Kernels, MlKem768,
                         ::testing::Values(mlkem::Path::Portable, mlkem::Path::Avx2,
                                           mlkem::Path::Avx512),
                         [](const auto& info) {
                           return info.param == mlkem::Path::Portable ? "Portable"
                                  : info.param == mlkem::Path::Avx2   ? "Avx2"
                                                                      : "Avx512";
                         });

TEST_P(MlKem768, MatchesCommittedVectors) {
  const auto vectors = load_vectors();
  // Stops here if records are missing, since a loop over an empty list would pass without testing
  // anything.
  ASSERT_EQ(vectors.size(), 4u) << "vector file missing or unreadable: " << MLKEM_VECTORS;
  for (size_t i = 0; i < vectors.size(); ++i) {
    const auto& v = vectors[i];
    ASSERT_EQ(v.at("seed").size(), 64u);
    Bytes ek(mlkem::kPublicBytes), dk(mlkem::kSecretBytes);
    mlkem::keygen_internal(v.at("seed").data(), ek.data(), dk.data());
    EXPECT_EQ(ek, v.at("ek")) << "vector " << i;
    EXPECT_EQ(dk, v.at("dk")) << "vector " << i;
    EXPECT_TRUE(mlkem::ek_valid(ek.data()));
    EXPECT_TRUE(mlkem::dk_valid(dk.data()));

    Bytes ct(mlkem::kCiphertextBytes), ss(32);
    // Takes the key from the file, not the one just computed, so a key generation error doesn't
    // also show up as an encapsulation error.
    mlkem::encaps_internal(v.at("ek").data(), v.at("m").data(), ct.data(), ss.data());
    EXPECT_EQ(ct, v.at("ct")) << "vector " << i;
    EXPECT_EQ(ss, v.at("ss")) << "vector " << i;

    Bytes back(32);
    ASSERT_TRUE(mlkem::decaps(v.at("dk").data(), v.at("ct").data(), back.data()));
    EXPECT_EQ(back, v.at("ss")) << "vector " << i;

    // A tampered ciphertext yields the implicit-rejection secret J(z || c).
    Bytes rejected(32);
    // Decapsulation returns true even for the altered ciphertext. A caller learns of the damage
    // only because the two sides' secrets differ.
    ASSERT_TRUE(mlkem::decaps(v.at("dk").data(), v.at("ct_bad").data(), rejected.data()));
    EXPECT_EQ(rejected, v.at("ss_bad")) << "vector " << i;
    EXPECT_NE(rejected, v.at("ss"));
  }
}

TEST_P(MlKem768, RandomRoundTrips) {
  for (int i = 0; i < 20; ++i) {
    Bytes ek(mlkem::kPublicBytes), dk(mlkem::kSecretBytes), ct(mlkem::kCiphertextBytes), a(32),
        b(32);
    mlkem::keygen(ek.data(), dk.data());
    ASSERT_TRUE(mlkem::encaps(ek.data(), ct.data(), a.data()));
    ASSERT_TRUE(mlkem::decaps(dk.data(), ct.data(), b.data()));
    EXPECT_EQ(a, b);
  }
}

TEST_P(MlKem768, KeyChecksRefuseMalformedKeys) {
  Bytes ek(mlkem::kPublicBytes), dk(mlkem::kSecretBytes), ct(mlkem::kCiphertextBytes), ss(32);
  mlkem::keygen(ek.data(), dk.data());
  Bytes badEk = ek;
  badEk[0] = 0xff;
  // The OR keeps the upper four bits, which belong to the second coefficient; the first is then
  // 0xff + 0x0f * 256 = 4095.
  badEk[1] |= 0x0f;  // first coefficient = 4095 >= q
  EXPECT_FALSE(mlkem::ek_valid(badEk.data()));
  EXPECT_FALSE(mlkem::encaps(badEk.data(), ct.data(), ss.data()));
  Bytes badDk = dk;
  // A 2400-byte key ends with the 32-byte hash and the 32-byte z, so the hash covers offsets 2336
  // to 2367 and 2360 lies inside it.
  badDk[2400 - 40] ^= 1;  // the stored H(ek)
  EXPECT_FALSE(mlkem::dk_valid(badDk.data()));
  EXPECT_FALSE(mlkem::decaps(badDk.data(), ct.data(), ss.data()));
}
