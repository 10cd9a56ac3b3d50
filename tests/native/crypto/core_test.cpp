// Channel keys, payloads, the hybrid identity key and key wrap, files, voice nonces
// and the passphrase backup, through the C interface.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "util.hpp"

using namespace crypto_test;

namespace {

// Returns a value, so it uses EXPECT: gtest's ASSERT macros need a function that returns void.
// After a failed call the test is marked failed but still runs on.
Bytes channel_key() {
  Bytes k(32);
  EXPECT_TRUE(crypto_generate_channel_key(k.data()));
  return k;
}

// A ciphertext opens only with the nonce made for it, so the two travel together.
struct Sealed {
  Bytes ct;
  Bytes nonce;
};

Sealed encrypt(const Bytes& key, const Bytes& pt) {
  Out out;
  // The C call writes the nonce through a bare pointer, so its 24 bytes must exist beforehand. The
  // ciphertext is allocated by the call and copied out of Out afterwards.
  Sealed s{{}, Bytes(24)};
  EXPECT_TRUE(crypto_encrypt_payload(key.data(), ptr_or_null(pt), uint32_t(pt.size()), &out.ptr,
                                     &out.len, s.nonce.data()))
      << last_error();
  s.ct = out.bytes();
  return s;
}

// Reports a refusal through the return value instead of failing the test, so tamper tests can
// expect false. pt is assigned only on success and keeps its old content otherwise.
bool decrypt(const Bytes& key, const Bytes& ct, const Bytes& nonce, Bytes& pt) {
  Out out;
  if (!crypto_decrypt_payload(key.data(), ptr_or_null(ct), uint32_t(ct.size()), nonce.data(),
                              &out.ptr, &out.len))
    return false;
  pt = out.bytes();
  return true;
}

// Both keys are an X25519 part of 32 bytes followed by an ML-KEM-768 part: 32 + 1184 = 1216 public
// bytes and 32 + 2400 = 2432 secret bytes.
struct Keypair {
  Bytes pub = Bytes(1216);
  Bytes sec = Bytes(2432);
};

Keypair keypair() {
  Keypair kp;
  EXPECT_TRUE(crypto_generate_hybrid_keypair(kp.pub.data(), kp.sec.data()));
  return kp;
}

// What a recipient needs besides the secret key: the sealed channel key, the sender's 32-byte
// X25519 public value and the 1088-byte ML-KEM-768 ciphertext.
struct Wrapped {
  Bytes wrapped;
  Bytes sender = Bytes(32);
  Bytes pqct = Bytes(1088);
};

Wrapped wrap(const Bytes& key, const Bytes& recipient) {
  Wrapped w;
  Out out;
  EXPECT_TRUE(crypto_hybrid_wrap_key(key.data(), recipient.data(), uint32_t(recipient.size()),
                                     &out.ptr, &out.len, w.sender.data(), w.pqct.data()))
      << last_error();
  w.wrapped = out.bytes();
  return w;
}

// Passes the two halves of the secret key as separate pointers without their lengths, so secret
// must hold all 2432 bytes. The key buffer is cleared first so that a result from an earlier call
// can't be mistaken for a new one.
bool unwrap(const Wrapped& w, const Bytes& secret, Bytes& key) {
  key.assign(32, 0);
  return crypto_hybrid_unwrap_key(w.wrapped.data(), uint32_t(w.wrapped.size()), w.sender.data(),
                                  w.pqct.data(), secret.data(), secret.data() + 32, key.data());
}

}  // namespace

TEST(Payload, RoundTripsAcrossSizes) {
  const Bytes key = channel_key();
  // Covers empty input, both sides of a 16-byte boundary and, with 70000, a length that no longer
  // fits in 16 bits.
  for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(1000), size_t(70000)}) {
    Bytes pt(n);
    // A varying pattern exposes bytes that are moved or repeated: it starts 3, 10, 17 and wraps at
    // i = 37, where 262 becomes 6.
    for (size_t i = 0; i < n; ++i) pt[i] = uint8_t(i * 7 + 3);
    const Sealed s = encrypt(key, pt);
    EXPECT_EQ(s.ct.size(), n + 16) << n;
    // Starts non-empty so that the n = 0 round passes only if decrypt really replaces the content.
    Bytes back{1, 2, 3};
    ASSERT_TRUE(decrypt(key, s.ct, s.nonce, back)) << n << ": " << last_error();
    EXPECT_EQ(back, pt) << n;
  }
}

TEST(Payload, EmptyPlaintextGivesTagOnlyCiphertextAndEmptyResult) {
  const Bytes key = channel_key();
  const Sealed s = encrypt(key, {});
  ASSERT_EQ(s.ct.size(), 16u);
  Out out;
  ASSERT_TRUE(
      crypto_decrypt_payload(key.data(), s.ct.data(), 16, s.nonce.data(), &out.ptr, &out.len));
  EXPECT_EQ(out.len, 0u);
  crypto_free(out.ptr, out.len);  // (NULL, 0) is accepted, and Out hands it back again
  out.ptr = nullptr;
}

TEST(Payload, NoncesAndKeysAreFresh) {
  const Bytes key = channel_key();
  EXPECT_NE(key, channel_key());
  // Key and plaintext are the same in both calls, so only a nonce chosen anew per call can make
  // them differ.
  EXPECT_NE(encrypt(key, {1, 2, 3}).nonce, encrypt(key, {1, 2, 3}).nonce);
}

TEST(Payload, RefusesTamperedInput) {
  const Bytes key = channel_key();
  const Bytes pt{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  const Sealed s = encrypt(key, pt);
  struct Case {
    const char* name;
    Bytes key, ct, nonce;
  };
  std::vector<Case> cases;
  // The 11-byte text gives 27 ciphertext bytes, so the flips hit bit 0 of byte 0, bit 5 of byte 1
  // (13 = 8 + 5) and bit 7 of byte 26 (215 = 26 * 8 + 7).
  for (size_t bit : {size_t(0), size_t(13), s.ct.size() * 8 - 1}) {
    Bytes ct = s.ct;
    ct[bit / 8] ^= uint8_t(1u << (bit % 8));
    cases.push_back({"flipped ciphertext bit", key, ct, s.nonce});
  }
  cases.push_back({"one byte short", key, Bytes(s.ct.begin(), s.ct.end() - 1), s.nonce});
  // With 15 bytes, an unsigned "size minus 16" would wrap to a huge plaintext length, so the size
  // has to be checked before any subtraction.
  cases.push_back({"shorter than a tag", key, Bytes(s.ct.begin(), s.ct.begin() + 15), s.nonce});
  Bytes nonce = s.nonce;
  nonce[5] ^= 0x40;
  cases.push_back({"other nonce", key, s.ct, nonce});
  cases.push_back({"other key", channel_key(), s.ct, s.nonce});
  for (const auto& c : cases) {
    Bytes out;
    EXPECT_FALSE(decrypt(c.key, c.ct, c.nonce, out)) << c.name;
    EXPECT_FALSE(last_error().empty()) << c.name;
  }
}

TEST(Payload, GeneralPairAndPayloadPairDoNotOpenEachOther) {
  const Bytes key = channel_key();
  const Bytes pt{9, 8, 7};
  Out ct;
  Bytes nonce(24);
  ASSERT_TRUE(crypto_encrypt(key.data(), pt.data(), 3, &ct.ptr, &ct.len, nonce.data()));
  Out back;
  // Opening it with the matching call first shows that key, nonce and ciphertext are good. The
  // refusal below can then only come from the difference between the two pairs.
  ASSERT_TRUE(crypto_decrypt(key.data(), ct.ptr, ct.len, nonce.data(), &back.ptr, &back.len));
  EXPECT_EQ(back.bytes(), pt);
  Out cross;
  EXPECT_FALSE(
      crypto_decrypt_payload(key.data(), ct.ptr, ct.len, nonce.data(), &cross.ptr, &cross.len));
}

TEST(Files, RoundTripUnderAFreshKey) {
  const Bytes data(5000, 0x5a);
  Out ct;
  Bytes key(32), nonce(24);
  // Unlike the payload call, this one takes no key: it fills both key and nonce, and the caller
  // must keep them to open the file.
  ASSERT_TRUE(crypto_encrypt_file(data.data(), uint32_t(data.size()), &ct.ptr, &ct.len, key.data(),
                                  nonce.data()));
  Out back;
  ASSERT_TRUE(crypto_decrypt_file(ct.ptr, ct.len, key.data(), nonce.data(), &back.ptr, &back.len));
  EXPECT_EQ(back.bytes(), data);
  ct.ptr[100] ^= 1;
  Out bad;
  EXPECT_FALSE(crypto_decrypt_file(ct.ptr, ct.len, key.data(), nonce.data(), &bad.ptr, &bad.len));
}

TEST(VoiceNonce, DependsOnSecretAndCounter) {
  const Bytes base(32, 0x11), other(32, 0x12);
  // The counter is passed as eight raw bytes. The two values differ in the last byte alone, so a
  // derivation that ignored that byte would give equal nonces.
  const uint8_t c1[8] = {0, 0, 0, 0, 0, 0, 0, 1}, c2[8] = {0, 0, 0, 0, 0, 0, 0, 2};
  Bytes a(24), b(24), c(24), d(24);
  ASSERT_TRUE(crypto_derive_voice_nonce(base.data(), 32, c1, a.data()));
  ASSERT_TRUE(crypto_derive_voice_nonce(base.data(), 32, c1, b.data()));
  ASSERT_TRUE(crypto_derive_voice_nonce(base.data(), 32, c2, c.data()));
  ASSERT_TRUE(crypto_derive_voice_nonce(other.data(), 32, c1, d.data()));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a, d);
  EXPECT_FALSE(crypto_derive_voice_nonce(nullptr, 0, c1, a.data()));
}

TEST(HybridKey, KeypairFromSecretRebuildsThePublicKey) {
  const Keypair kp = keypair();
  Bytes pub(1216), sec(2432);
  ASSERT_TRUE(crypto_hybrid_keypair_from_secret(kp.sec.data(), 2432, pub.data(), sec.data()))
      << last_error();
  EXPECT_EQ(pub, kp.pub);
  EXPECT_EQ(sec, kp.sec);
}

TEST(HybridKey, KeypairFromSecretRefusesBadSecrets) {
  const Keypair kp = keypair();
  Bytes pub(1216), sec(2432);
  // The buffer is full size and only the stated length is one short, so this exercises the length
  // check without reading out of bounds.
  EXPECT_FALSE(crypto_hybrid_keypair_from_secret(kp.sec.data(), 2431, pub.data(), sec.data()));
  EXPECT_NE(last_error().find("2432"), std::string::npos);
  Bytes damaged = kp.sec;
  // The embedded key starts at 32 + 1152 = 1184 and is 1184 bytes long, so offset 1194 is its byte
  // 10.
  damaged[32 + 1152 + 10] ^= 1;  // inside the embedded encapsulation key: hash check fails
  EXPECT_FALSE(crypto_hybrid_keypair_from_secret(damaged.data(), 2432, pub.data(), sec.data()));
}

TEST(HybridKey, WrapOpensOnlyWithTheMatchingSecretKey) {
  const Keypair alice = keypair(), bob = keypair();
  const Bytes key = channel_key();
  const Wrapped w = wrap(key, alice.pub);
  Bytes out;
  ASSERT_TRUE(unwrap(w, alice.sec, out)) << last_error();
  EXPECT_EQ(out, key);
  EXPECT_FALSE(unwrap(w, bob.sec, out));
  EXPECT_FALSE(last_error().empty());
  // Every wrap is fresh.
  const Wrapped again = wrap(key, alice.pub);
  EXPECT_NE(again.sender, w.sender);
  EXPECT_NE(again.pqct, w.pqct);
}

TEST(HybridKey, EitherHalfOfTheSecretKeyIsNeeded) {
  const Keypair alice = keypair(), bob = keypair();
  const Bytes key = channel_key();
  const Wrapped w = wrap(key, alice.pub);
  // mixed1 ends up as bob's X25519 half with alice's ML-KEM half, mixed2 as the reverse. If the
  // wrapping key came from only one of the two exchanges, one of these would open the wrap. A
  // wrong ML-KEM key gives a different secret instead of an error, so the refusal has to come from
  // authenticating the wrapped key.
  Bytes mixed1 = alice.sec, mixed2 = bob.sec;
  std::memcpy(mixed1.data(), bob.sec.data(), 32);    // wrong X25519 half
  std::memcpy(mixed2.data(), alice.sec.data(), 32);  // wrong ML-KEM half
  Bytes out;
  EXPECT_FALSE(unwrap(w, mixed1, out));
  EXPECT_FALSE(unwrap(w, mixed2, out));
}

TEST(HybridKey, TamperedWrapPartsAreRefused) {
  const Keypair alice = keypair();
  const Bytes key = channel_key();
  const Wrapped w = wrap(key, alice.pub);
  // Works on a copy, so each round damages exactly one part: 0 is the wrapped key, 1 the sender
  // value (byte 16 of 32), 2 the ML-KEM ciphertext (byte 544 of 1088).
  auto flipped = [&](int part) {
    Wrapped t = w;
    Bytes& b = part == 0 ? t.wrapped : part == 1 ? t.sender : t.pqct;
    b[b.size() / 2] ^= 0x01;
    return t;
  };
  for (int part = 0; part < 3; ++part) {
    Bytes out;
    EXPECT_FALSE(unwrap(flipped(part), alice.sec, out)) << part;
  }
}

TEST(HybridKey, WrapRefusesMalformedRecipientKeys) {
  const Keypair alice = keypair();
  const Bytes key = channel_key();
  Out out;
  Bytes sender(32), pqct(1088);
  EXPECT_FALSE(crypto_hybrid_wrap_key(key.data(), alice.pub.data(), 1215, &out.ptr, &out.len,
                                      sender.data(), pqct.data()));
  Bytes bad = alice.pub;
  // Offset 32 is where the ML-KEM part begins. Coefficients are packed in 12 bits, so these two
  // bytes make the first one 4095, while the largest valid value is q - 1 = 3328.
  bad[32] = 0xff;
  bad[33] = 0xff;  // a coefficient >= q in the ML-KEM key
  EXPECT_FALSE(crypto_hybrid_wrap_key(key.data(), bad.data(), 1216, &out.ptr, &out.len,
                                      sender.data(), pqct.data()));
  // A low-order X25519 point gives the same exchange result for every private key, so accepting it
  // would leave the wrap resting on ML-KEM alone.
  Bytes lowOrder = alice.pub;
  std::memset(lowOrder.data(), 0, 32);
  EXPECT_FALSE(crypto_hybrid_wrap_key(key.data(), lowOrder.data(), 1216, &out.ptr, &out.len,
                                      sender.data(), pqct.data()));
}

TEST(KeyBackup, RoundTripAndWrongPassphrase) {
  const Keypair kp = keypair();
  const std::string pass = "correct horse battery staple";
  Out backup;
  ASSERT_TRUE(crypto_encrypt_key_backup(kp.sec.data(), 2432, u8(pass), uint32_t(pass.size()),
                                        &backup.ptr, &backup.len))
      << last_error();
  Out back;
  ASSERT_TRUE(crypto_decrypt_key_backup(backup.ptr, backup.len, u8(pass), uint32_t(pass.size()),
                                        &back.ptr, &back.len))
      << last_error();
  EXPECT_EQ(back.bytes(), kp.sec);

  // The right passphrase plus one letter, so a derivation that cut the input to a fixed shorter
  // length would be noticed.
  const std::string wrong = "correct horse battery stapler";
  Out none;
  EXPECT_FALSE(crypto_decrypt_key_backup(backup.ptr, backup.len, u8(wrong), uint32_t(wrong.size()),
                                         &none.ptr, &none.len));
  EXPECT_NE(last_error().find("wrong passphrase"), std::string::npos) << last_error();
}

TEST(KeyBackup, RefusesDamagedOrForeignInput) {
  const std::string pass = "pw";
  const Bytes data(10, 1);
  Out backup;
  ASSERT_TRUE(crypto_encrypt_key_backup(data.data(), 10, u8(pass), 2, &backup.ptr, &backup.len));
  Bytes damaged = backup.bytes();
  damaged.back() ^= 1;
  // The cost is read from the backup itself, so it must be bounded before key derivation starts,
  // or a damaged file could ask for an enormous amount of memory.
  Bytes hugeCost = backup.bytes();
  hugeCost[7] = 0x7f;  // memory cost far above the accepted bound
  const Bytes truncated(backup.ptr, backup.ptr + 20);
  const Bytes foreign(100, 0x42);
  for (const Bytes* b :
       std::initializer_list<const Bytes*>{&damaged, &hugeCost, &truncated, &foreign}) {
    Out out;
    EXPECT_FALSE(
        crypto_decrypt_key_backup(b->data(), uint32_t(b->size()), u8(pass), 2, &out.ptr, &out.len));
    EXPECT_FALSE(last_error().empty());
  }
}

TEST(LastError, IsPerThreadAndClearedBySuccess) {
  const Bytes key = channel_key();
  Out out;
  Bytes nonce(24);
  // Three bytes are less than the 16-byte tag, so this fails whatever they contain; the key buffer
  // merely serves as some input.
  EXPECT_FALSE(crypto_decrypt_payload(key.data(), key.data(), 3, nonce.data(), &out.ptr, &out.len));
  const std::string mine = last_error();
  ASSERT_FALSE(mine.empty());
  EXPECT_EQ(crypto_get_last_error_len(), mine.size());
  std::string other = "unset";
  // join() makes the other thread's write to the captured string complete before it is compared.
  // "unset" must turn into an empty string, since that thread has had no failure.
  std::thread([&] { other = last_error(); }).join();
  EXPECT_EQ(other, "");
  EXPECT_EQ(last_error(), mine);
  Bytes k2(32);
  ASSERT_TRUE(crypto_generate_channel_key(k2.data()));
  // After a success the message pointer is null, not an empty string, so C callers must check it
  // before reading.
  EXPECT_EQ(crypto_get_last_error(), nullptr);
  EXPECT_EQ(crypto_get_last_error_len(), 0u);
}
