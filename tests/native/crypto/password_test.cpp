// Password key derivation, key-encryption-key wraps and recovery phrases.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "util.hpp"

using namespace crypto_test;

namespace {

// Small costs keep the tests fast; the login cost is measured by the benchmarks.
constexpr uint32_t kMem = 64, kIter = 1, kLanes = 1;

// The cost defaults let a test change one parameter and leave the rest alone. An empty salt is
// allowed and goes through ptr_or_null.
Bytes derive(const std::string& pw, const Bytes& salt, uint32_t mem = kMem, uint32_t iter = kIter,
             uint32_t lanes = kLanes) {
  Bytes kek(32);
  EXPECT_TRUE(crypto_derive_kek(u8(pw), uint32_t(pw.size()), ptr_or_null(salt),
                                uint32_t(salt.size()), mem, iter, lanes, kek.data()))
      << last_error();
  return kek;
}

Bytes kekWrap(const Bytes& kek, const Bytes& data) {
  Out out;
  EXPECT_TRUE(crypto_wrap_with_kek(kek.data(), ptr_or_null(data), uint32_t(data.size()), &out.ptr,
                                   &out.len));
  return out.bytes();
}

// Returns false on refusal so that tests can expect it; data is overwritten only on success.
bool kekUnwrap(const Bytes& kek, const Bytes& wrapped, Bytes& data) {
  Out out;
  if (!crypto_unwrap_with_kek(kek.data(), ptr_or_null(wrapped), uint32_t(wrapped.size()), &out.ptr,
                              &out.len))
    return false;
  data = out.bytes();
  return true;
}

std::string generate_phrase() {
  Out out;
  EXPECT_TRUE(crypto_recovery_phrase_generate(&out.ptr, &out.len));
  return out.str();
}

bool canonicalize(const std::string& in, std::string& out) {
  Out o;
  if (!crypto_recovery_phrase_canonicalize(u8(in), uint32_t(in.size()), &o.ptr, &o.len))
    return false;
  out = o.str();
  return true;
}

Bytes phrase_kek(const std::string& phrase, const Bytes& salt) {
  Bytes kek(32);
  EXPECT_TRUE(crypto_recovery_phrase_derive_kek(u8(phrase), uint32_t(phrase.size()), salt.data(),
                                                uint32_t(salt.size()), kek.data()))
      << last_error();
  return kek;
}

// Splits on any run of whitespace, so it can count words but can't tell whether the spacing is
// canonical.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

}  // namespace

TEST(DeriveKek, IsDeterministicAndSeparatesInputs) {
  const Bytes salt(46, 0x33);
  const Bytes a = derive("password", salt);
  EXPECT_EQ(a, derive("password", salt));
  // Each comparison from here on changes a single input against the baseline. This one alters the
  // last letter and keeps the length.
  EXPECT_NE(a, derive("passwore", salt));
  Bytes salt2 = salt;
  // Flips a bit in the last of the 46 salt bytes, so a derivation that used only the front of the
  // salt would fail.
  salt2[45] ^= 1;
  EXPECT_NE(a, derive("password", salt2));
  EXPECT_NE(a, derive("password", salt, kMem * 2));
  EXPECT_NE(a, derive("password", salt, kMem, kIter + 1));
  EXPECT_NE(a, derive("password", salt, kMem, kIter, 2));
}

TEST(DeriveKek, AcceptsSaltsOfAnyLength) {
  std::set<Bytes> keys;
  // The fill byte is the same throughout, so only the length separates the salts. The set drops
  // equal keys: if salts were cut at 32 bytes, the lengths 32, 48 and 200 would collapse into one
  // and leave 6 keys, not 8. Lengths 0, 1 and 7 lie below the 8-byte minimum of Argon2's reference
  // implementation.
  for (size_t n : {0, 1, 7, 8, 14, 32, 48, 200}) keys.insert(derive("pw", Bytes(n, 0x5c)));
  EXPECT_EQ(keys.size(), 8u);
  EXPECT_EQ(derive("pw", Bytes(3, 1)), derive("pw", Bytes(3, 1)));
}

TEST(DeriveKek, ReportsBadCosts) {
  Bytes kek(32);
  const Bytes salt(16, 1);
  // Zero iterations here and zero lanes below: either must come back as an error, not as a key.
  EXPECT_FALSE(
      crypto_derive_kek(u8(std::string("pw")), 2, salt.data(), 16, kMem, 0, 1, kek.data()));
  EXPECT_NE(last_error().find("Argon2id"), std::string::npos);
  EXPECT_FALSE(
      crypto_derive_kek(u8(std::string("pw")), 2, salt.data(), 16, kMem, 1, 0, kek.data()));
}

TEST(KekWrap, RoundTripsAndRefusesOtherKeysAndDamage) {
  const Bytes kek = derive("login", Bytes(46, 1));
  const Bytes other = derive("other", Bytes(46, 1));
  // An empty input, a key-sized one and one as long as the hybrid secret key.
  for (size_t n : {size_t(0), size_t(32), size_t(2432)}) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = uint8_t(i);
    const Bytes w = kekWrap(kek, data);
    Bytes back{7};
    ASSERT_TRUE(kekUnwrap(kek, w, back)) << last_error();
    EXPECT_EQ(back, data);
    EXPECT_NE(kekWrap(kek, data), w) << "wraps are randomised";
    EXPECT_FALSE(kekUnwrap(other, w, back));
    EXPECT_FALSE(last_error().empty());
    Bytes damaged = w;
    damaged[damaged.size() - 1] ^= 0x80;
    EXPECT_FALSE(kekUnwrap(kek, damaged, back));
    // Without its last byte the wrap can no longer authenticate, so it must be refused, not opened
    // to shorter data.
    Bytes shortened(w.begin(), w.end() - 1);
    EXPECT_FALSE(kekUnwrap(kek, shortened, back));
  }
}

TEST(KekWrap, NestedExtraPasswordWrapPeelsToTheLoginWrap) {
  const Bytes secret(2432, 0xab);
  const Bytes login = derive("login", Bytes(46, 2)), extra = derive("extra", Bytes(48, 3));
  const Bytes inner = kekWrap(login, secret);
  // The login wrap is itself the data of the second wrap, so opening goes in reverse order: extra
  // first, then login.
  const Bytes outer = kekWrap(extra, inner);
  Bytes peeled, opened;
  ASSERT_TRUE(kekUnwrap(extra, outer, peeled));
  ASSERT_TRUE(kekUnwrap(login, peeled, opened));
  EXPECT_EQ(opened, secret);
  // The login key alone must not get past the outer layer, so the order of the two can't be
  // swapped.
  EXPECT_FALSE(kekUnwrap(login, outer, peeled));
}

TEST(RecoveryPhrase, GeneratedPhrasesAreCanonicalTwelveWords) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string p = generate_phrase();
    // Twelve words of 11 bits carry 132 bits: 128 of entropy and 4 of checksum.
    EXPECT_EQ(words(p).size(), 12u) << p;
    std::string canon;
    ASSERT_TRUE(canonicalize(p, canon)) << p << ": " << last_error();
    EXPECT_EQ(canon, p);
    seen.insert(p);
  }
  // With 128 random bits a repeat among 20 phrases is practically impossible, so a smaller set
  // means the generator isn't random.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(RecoveryPhrase, KnownBip39Vectors) {
  // Published BIP-39 answers for 128-bit entropy.
  const char* valid[] = {
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "about",
      "legal winner thank year wave sausage worth useful legal winner thank yellow",
      "letter advice cage absurd amount doctor acoustic avoid letter advice cage above",
      "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong",
  };
  for (const char* v : valid) {
    std::string canon;
    EXPECT_TRUE(canonicalize(v, canon)) << v << ": " << last_error();
    EXPECT_EQ(canon, v);
  }
}

TEST(RecoveryPhrase, CanonicalisesCaseAndSpacing) {
  const std::string p = generate_phrase();
  std::vector<std::string> w = words(p);
  std::string messy = "  \t";
  for (size_t i = 0; i < w.size(); ++i) {
    std::string x = w[i];
    // Raises every second letter, so "abandon" becomes "AbAnDoN".
    for (size_t c = 0; c < x.size(); c += 2) x[c] = char(std::toupper(x[c]));
    // The separators rotate through three spaces, a newline and a space-tab-space mix. The last
    // word has i = 11 and 11 % 3 = 2, so the phrase also ends in whitespace.
    messy += x + (i % 3 == 0 ? "   " : i % 3 == 1 ? "\n" : " \t ");
  }
  std::string canon;
  ASSERT_TRUE(canonicalize(messy, canon)) << messy << ": " << last_error();
  EXPECT_EQ(canon, p);
  const Bytes salt(32, 9);
  // Derivation has to canonicalise by itself, so a phrase typed untidily still gives the same key
  // without a separate call.
  EXPECT_EQ(phrase_kek(messy, salt), phrase_kek(p, salt));
  EXPECT_NE(phrase_kek(p, salt), phrase_kek(p, Bytes(32, 10)));
}

TEST(RecoveryPhrase, RefusesInvalidPhrases) {
  // Starting from a valid phrase keeps everything right except the one thing each case breaks.
  const std::vector<std::string> w = words(generate_phrase());
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
    return s;
  };
  std::vector<std::string> eleven(w.begin(), w.end() - 1);
  std::vector<std::string> thirteen = w;
  thirteen.push_back(w[0]);
  std::vector<std::string> unknown = w;
  // Still twelve words, so the count check passes and the word lookup has to object.
  unknown[4] = "marlune";
  struct Case {
    const char* name;
    std::string phrase;
    const char* error;
  };
  // The third field must occur in the error message, which ties each case to its own check. Twelve
  // times "abandon" has the right count and known words, but the valid phrase with that beginning
  // ends in "about", so only the checksum fails.
  const std::vector<Case> cases = {
      {"eleven words", join(eleven), "12 words"},
      {"thirteen words", join(thirteen), "12 words"},
      {"unknown word", join(unknown), "word list"},
      {"bad checksum",
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
       "abandon",
       "checksum"},
      {"empty", "", "12 words"},
  };
  for (const auto& c : cases) {
    std::string canon;
    EXPECT_FALSE(canonicalize(c.phrase, canon)) << c.name;
    EXPECT_NE(last_error().find(c.error), std::string::npos) << c.name << ": " << last_error();
    Bytes kek(32);
    // Derivation must apply the same checks, or a mistyped phrase would quietly produce a useless
    // key. The one buffer serves as both salt and output here, as no key is expected.
    EXPECT_FALSE(crypto_recovery_phrase_derive_kek(u8(c.phrase), uint32_t(c.phrase.size()),
                                                   kek.data(), 32, kek.data()))
        << c.name;
  }
}
