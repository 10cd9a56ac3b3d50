// Password key derivation, key-encryption-key wraps and recovery phrases.
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "common.hpp"
#include "marlune/marlune_crypto.h"

using namespace marlune::crypto;

namespace {

// The BIP-39 English list, generated at build time from bip39_english.txt.
constexpr const char* kWords[] = {
#include "bip39_english.inc"
};
// An 11-bit index reaches 0 to 2047, and word_index starts its search with 2047 as the upper
// bound, so both rely on this exact size.
static_assert(sizeof kWords / sizeof kWords[0] == 2048, "the BIP-39 list has 2048 words");

// 12 words of 11 bits make 132 bits: 128 of entropy followed by 4 of checksum.
constexpr int kPhraseWords = 12;
constexpr size_t kPhraseEntropy = 16;

// Phrase key costs: the phrase carries 128 bits of entropy, so a moderate cost suffices.
constexpr uint32_t kPhraseMemKiB = 19456, kPhraseIterations = 2, kPhraseLanes = 1;

// KEK wrap: version 0x01 | nonce 24 | ciphertext | tag 16, associated data = label || version.
constexpr uint8_t kWrapVersion = 0x01;
constexpr char kWrapLabel[] = "marlune-kek-wrap-v1";

// The array size counts the terminating NUL, so the 19-character label gives 20 bytes and the last
// one is free for the version. Wrap and unwrap must build identical bytes or opening fails.
Bytes wrap_ad() {
  Bytes ad(kWrapLabel, kWrapLabel + sizeof kWrapLabel);
  ad.back() = kWrapVersion;  // replaces the terminating NUL
  return ad;
}

// Binary search, which works only while the list stays sorted in byte order. Expects a lower-case
// word and returns -1 when there is no match.
int word_index(std::string_view w) {
  int lo = 0, hi = 2047;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = w.compare(kWords[mid]);
    if (c == 0) return mid;
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

// Reads entropy plus checksum as one bit string, highest bit first, and takes 11 bits per word.
// The second word starts at bit 11, which is byte 1 shifted right by 4. The last word covers bits
// 121 to 131: 7 bits of entropy and the 4 checksum bits.
std::string phrase_from_entropy(const uint8_t entropy[kPhraseEntropy]) {
  uint8_t h[32];
  sha256(entropy, kPhraseEntropy, h);
  std::array<uint8_t, 17> bits{};
  std::memcpy(bits.data(), entropy, kPhraseEntropy);
  bits[16] = h[0];  // only its top 4 bits are used
  std::string out;
  out.reserve(kPhraseWords * 9);  // longest words have 8 letters; no reallocation copies
  for (int w = 0; w < kPhraseWords; ++w) {
    unsigned idx = 0;
    for (int b = 0; b < 11; ++b) {
      const int bit = w * 11 + b;
      idx = (idx << 1) | ((bits[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    if (w) out.push_back(' ');
    out += kWords[idx];
  }
  sodium_memzero(bits.data(), bits.size());
  sodium_memzero(h, sizeof h);
  return out;
}

bool is_space(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Canonical form: 12 list words in lower case joined by single spaces, checksum valid.
bool canonicalize(const uint8_t* p, uint32_t len, std::string& out) {
  if (!input_ok(p, len)) return fail("phrase pointer is null");
  std::array<int, kPhraseWords> idx{};
  int count = 0;
  std::string word;
  word.reserve(64);
  bool unknown = false;
  // Runs one step past the input so that a last word with no trailing space is still processed.
  // The i == len test comes first and keeps p[len] from being read.
  for (uint32_t i = 0; i <= len; ++i) {
    if (i == len || is_space(p[i])) {
      // An empty word means leading, trailing or repeated whitespace, which is skipped.
      if (!word.empty()) {
        // Words after the twelfth are counted but not stored, which keeps idx in bounds and lets
        // the error report the real number.
        if (count < kPhraseWords) {
          const int k = word_index(word);
          if (k < 0)
            unknown = true;
          else
            idx[count] = k;
        }
        ++count;
        // Must come before clear(), which sets the size to zero and would leave nothing for the
        // wipe to cover.
        sodium_memzero(word.data(), word.size());
        word.clear();
      }
      continue;
    }
    uint8_t c = p[i];
    // Folds ASCII letters only. Other bytes pass through unchanged and make the lookup fail.
    if (c >= 'A' && c <= 'Z') c = uint8_t(c - 'A' + 'a');
    word.push_back(char(c));
  }
  if (count != kPhraseWords)
    return fail("recovery phrase must have 12 words, got " + std::to_string(count));
  if (unknown) return fail("recovery phrase contains a word that is not in the word list");
  std::array<uint8_t, 17> bits{};
  for (int w = 0; w < kPhraseWords; ++w)
    for (int b = 0; b < 11; ++b) {
      const int bit = w * 11 + b;
      // Reverses the packing in phrase_from_entropy. For the second word's top bit, bit is 11, so
      // mask 0x10 is set in byte 1.
      if ((idx[w] >> (10 - b)) & 1) bits[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    }
  uint8_t h[32];
  sha256(bits.data(), kPhraseEntropy, h);
  // Compares only the top 4 bits, since the 132 phrase bits fill just the upper half of bits[16].
  // With h[0] = 0xA7 and bits[16] = 0xA0 the XOR is 0x07, which the mask reduces to 0, a match.
  const bool ok = ((h[0] ^ bits[16]) & 0xf0) == 0;
  sodium_memzero(h, sizeof h);
  sodium_memzero(bits.data(), bits.size());
  if (!ok) return fail("recovery phrase checksum does not match");
  out.clear();
  out.reserve(kPhraseWords * 9);
  // Rebuilding from the list gives the same bytes whatever case or spacing was typed, which key
  // derivation depends on.
  for (int w = 0; w < kPhraseWords; ++w) {
    if (w) out.push_back(' ');
    out += kWords[idx[w]];
  }
  return true;
}

// Zero-fills a string's characters before it goes away.
struct WipedString {
  std::string s;
  // Clears only the current buffer, so code that fills s reserves the full length first. A
  // reallocation would leave an uncleared copy behind.
  ~WipedString() { sodium_memzero(s.data(), s.size()); }
};

}  // namespace

extern "C" {

bool crypto_derive_kek(const uint8_t* password, uint32_t passwordLen, const uint8_t* salt,
                       uint32_t saltLen, uint32_t cost1, uint32_t cost2, uint32_t cost3,
                       uint8_t* kekOut) {
  begin_call();
  if (!kekOut) return fail("kekOut must not be null");
  if (!input_ok(password, passwordLen) || !input_ok(salt, saltLen))
    return fail("input pointer is null");
  // The costs are not stored here, so the caller must supply the same salt and costs again to get
  // the same key.
  return argon2id_derive(password, passwordLen, salt, saltLen, cost1, cost2, cost3, {}, kekOut,
                         MARLUNE_KEK_BYTES);
}

bool crypto_wrap_with_kek(const uint8_t* kek, const uint8_t* data, uint32_t dataLen, uint8_t** out,
                          uint32_t* outLen) {
  begin_call();
  if (!kek) return fail("kek must not be null");
  if (!input_ok(data, dataLen)) return fail("data pointer is null");
  const Bytes ad = wrap_ad();
  Bytes sealed = aead_seal(kek, data, dataLen, ad.data(), ad.size());
  // The version stays readable in front so that unwrap can check it before decrypting. The result
  // is 41 bytes longer than the data, so 32 bytes become 73.
  Bytes all{kWrapVersion};
  append(all, sealed);
  return hand_out(all.data(), all.size(), out, outLen);
}

bool crypto_unwrap_with_kek(const uint8_t* kek, const uint8_t* wrapped, uint32_t wrappedLen,
                            uint8_t** out, uint32_t* outLen) {
  begin_call();
  if (!kek) return fail("kek must not be null");
  if (!input_ok(wrapped, wrappedLen)) return fail("wrapped pointer is null");
  // Exactly 41 bytes is allowed and corresponds to an empty plaintext. The check also makes
  // reading wrapped[0] valid.
  if (wrappedLen < 1 + 24 + 16) return fail("wrapped data too short");
  if (wrapped[0] != kWrapVersion) return fail("unknown wrap version");
  const Bytes ad = wrap_ad();
  SecretBytes pt;
  if (!aead_open(kek, wrapped + 1, wrappedLen - 1, ad.data(), ad.size(), pt))
    return fail("wrapped data does not open with this key (wrong password or damaged data)");
  return hand_out(pt.data(), pt.size(), out, outLen);
}

bool crypto_recovery_phrase_generate(uint8_t** phraseOut, uint32_t* phraseLen) {
  begin_call();
  uint8_t entropy[kPhraseEntropy];
  randombytes_buf(entropy, sizeof entropy);
  WipedString phrase{phrase_from_entropy(entropy)};
  // The entropy is equivalent to the phrase, so it is wiped as soon as the words exist. The phrase
  // itself is wiped on return, after hand_out has run.
  sodium_memzero(entropy, sizeof entropy);
  return hand_out(reinterpret_cast<const uint8_t*>(phrase.s.data()), phrase.s.size(), phraseOut,
                  phraseLen);
}

bool crypto_recovery_phrase_canonicalize(const uint8_t* phrase, uint32_t phraseLen, uint8_t** out,
                                         uint32_t* outLen) {
  begin_call();
  WipedString canon;
  // canonicalize has already reported the reason through fail, so only false is passed on.
  if (!canonicalize(phrase, phraseLen, canon.s)) return false;
  return hand_out(reinterpret_cast<const uint8_t*>(canon.s.data()), canon.s.size(), out, outLen);
}

bool crypto_recovery_phrase_derive_kek(const uint8_t* phrase, uint32_t phraseLen,
                                       const uint8_t* salt, uint32_t saltLen, uint8_t* kekOut) {
  begin_call();
  if (!kekOut) return fail("kekOut must not be null");
  if (!input_ok(salt, saltLen)) return fail("salt pointer is null");
  WipedString canon;
  // Hashing the canonical form lets a phrase typed with other case or spacing give the same key.
  // The costs below are fixed constants, and changing them or the label would change the key for
  // every existing phrase and salt.
  if (!canonicalize(phrase, phraseLen, canon.s)) return false;
  return argon2id_derive(reinterpret_cast<const uint8_t*>(canon.s.data()), canon.s.size(), salt,
                         saltLen, kPhraseMemKiB, kPhraseIterations, kPhraseLanes,
                         "marlune-recovery-phrase-v1", kekOut, MARLUNE_KEK_BYTES);
}

}  // extern "C"
