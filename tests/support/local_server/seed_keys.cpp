// Key material for seeded accounts and the server-driven peer, through the
// crypto library's C interface with the client's constants.
#include "seed_keys.h"

#include "marlune/marlune_crypto.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace marlune::local {
namespace {

// The client's login wrap: "marlune-kdf-v1" ‖ saltEnc, Argon2id 64 MiB, 3 passes, 4 lanes.
constexpr std::string_view kSaltContextPw = "marlune-kdf-v1";
// Argon2 counts memory in KiB: 65536 / 1024 = 64 MiB. A change to any of these costs gives a
// different key, so wraps made before it no longer open.
constexpr std::uint32_t kPwMemory = 65536;
constexpr std::uint32_t kPwPasses = 3;
constexpr std::uint32_t kPwLanes = 4;
constexpr std::size_t kSaltSize = 32;

// A view of the string's own bytes, not a copy: it holds only while `s` lives and is not resized.
const std::uint8_t* u8(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}
// The library takes 32-bit lengths, so a buffer must stay below 4 GiB or its length is cut to the
// low 32 bits.
std::uint32_t len(const std::string& s) {
  return static_cast<std::uint32_t>(s.size());
}

// The text comes as a pointer and a separate length, so no terminator is relied on. Call this
// before any further library call that could replace the stored error.
std::string lastError(const char* what) {
  const std::uint8_t* text = crypto_get_last_error();
  return std::string(what) + " failed: " +
         std::string(reinterpret_cast<const char*>(text), crypto_get_last_error_len());
}

// Takes a library-owned buffer and gives it back.
std::string take(std::uint8_t* data, std::uint32_t size) {
  std::string out(reinterpret_cast<const char*>(data), size);
  // The copy comes first, and the size must be the one the library reported, because crypto_free
  // takes both.
  crypto_free(data, size);
  return out;
}

// Wrapping and opening both derive their key here, so the same password and saltEnc give the same
// key on each side. The caller wipes the result.
std::optional<std::string> loginKek(const std::string& password, const std::string& saltEnc) {
  // The 14-byte context goes in front of the salt: with a 32-byte saltEnc, Argon2id gets 46 bytes.
  // The order is part of the derivation.
  std::string salt(kSaltContextPw);
  salt += saltEnc;
  std::string kek(MARLUNE_KEK_BYTES, '\0');
  if (!crypto_derive_kek(u8(password), len(password), u8(salt), len(salt), kPwMemory, kPwPasses,
                         kPwLanes, reinterpret_cast<std::uint8_t*>(kek.data()))) {
    return std::nullopt;
  }
  return kek;
}

}  // namespace

void wipe(std::string& secret) {
  // A plain memset before clear() could be optimised away; OPENSSL_cleanse is not. It must run
  // first, since clear() sets the size to 0 and leaves the bytes in place.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

std::string randomBytes(std::size_t count) {
  std::string out(count, '\0');
  // Only 1 means success. Any other result throws, so the zero-filled buffer is never handed out
  // as random. `count` must fit in an int.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return out;
}

std::string newChannelKey() {
  std::string key(MARLUNE_CHANNEL_KEY_BYTES, '\0');
  if (!crypto_generate_channel_key(reinterpret_cast<std::uint8_t*>(key.data()))) {
    throw std::runtime_error(lastError("crypto_generate_channel_key"));
  }
  return key;
}

// The secret key exists in the clear from the key pair until it is wrapped under the password;
// only the wrapped form is returned.
AccountKeys makeAccountKeys(const std::string& email, const std::string& password) {
  AccountKeys out;
  out.publicKey.assign(MARLUNE_HYBRID_PUBLIC_BYTES, '\0');
  std::string secret(MARLUNE_HYBRID_SECRET_BYTES, '\0');
  if (!crypto_generate_hybrid_keypair(reinterpret_cast<std::uint8_t*>(out.publicKey.data()),
                                      reinterpret_cast<std::uint8_t*>(secret.data()))) {
    throw std::runtime_error(lastError("crypto_generate_hybrid_keypair"));
  }
  // Two separate salts: saltAuth goes into the SRP verifier, saltEnc into the key that wraps the
  // secret key.
  out.saltAuth = randomBytes(kSaltSize);
  out.saltEnc = randomBytes(kSaltSize);
  std::uint8_t* verifier = nullptr;
  std::uint32_t verifierLen = 0;
  if (!crypto_srp_compute_verifier(u8(email), len(email), u8(password), len(password),
                                   u8(out.saltAuth), len(out.saltAuth), &verifier, &verifierLen)) {
    wipe(secret);
    throw std::runtime_error(lastError("crypto_srp_compute_verifier"));
  }
  out.srpVerifier = take(verifier, verifierLen);
  auto kek = loginKek(password, out.saltEnc);
  if (!kek) {
    wipe(secret);
    throw std::runtime_error(lastError("crypto_derive_kek"));
  }
  std::uint8_t* wrapped = nullptr;
  std::uint32_t wrappedLen = 0;
  const bool ok = crypto_wrap_with_kek(u8(*kek), u8(secret), len(secret), &wrapped, &wrappedLen);
  // Both secrets are wiped before `ok` is looked at, so the throw below leaves neither behind.
  wipe(*kek);
  wipe(secret);
  if (!ok) throw std::runtime_error(lastError("crypto_wrap_with_kek"));
  out.wrappedSkPw = take(wrapped, wrappedLen);
  return out;
}

std::optional<std::string> openLoginWrap(const std::string& password, const std::string& saltEnc,
                                         const std::string& wrappedSkPw) {
  auto kek = loginKek(password, saltEnc);
  if (!kek) return std::nullopt;
  std::uint8_t* out = nullptr;
  std::uint32_t outLen = 0;
  // A wrong password still derives a key; it is this unwrap that fails.
  const bool ok =
      crypto_unwrap_with_kek(u8(*kek), u8(wrappedSkPw), len(wrappedSkPw), &out, &outLen);
  wipe(*kek);
  if (!ok) return std::nullopt;
  std::string secret = take(out, outLen);
  // unwrapChannelKey splits the secret key at a fixed offset, so a wrap that opens to another
  // length is refused here.
  if (secret.size() != MARLUNE_HYBRID_SECRET_BYTES) {
    wipe(secret);
    return std::nullopt;
  }
  return secret;
}

std::optional<::marlune::WrappedKey> wrapChannelKey(const std::string& key,
                                                    const std::string& userId,
                                                    const std::string& publicKey) {
  // The wrap call gets no length for `key`, so a short one has to be stopped here.
  if (key.size() != MARLUNE_CHANNEL_KEY_BYTES || publicKey.size() != MARLUNE_HYBRID_PUBLIC_BYTES) {
    return std::nullopt;
  }
  std::uint8_t* wrapped = nullptr;
  std::uint32_t wrappedLen = 0;
  // These two outputs have fixed sizes and are written into our buffers, while `wrapped` is
  // allocated by the library and goes through take().
  std::string senderPublic(MARLUNE_X25519_BYTES, '\0');
  std::string pqCiphertext(MARLUNE_MLKEM768_CIPHERTEXT_BYTES, '\0');
  if (!crypto_hybrid_wrap_key(u8(key), u8(publicKey), len(publicKey), &wrapped, &wrappedLen,
                              reinterpret_cast<std::uint8_t*>(senderPublic.data()),
                              reinterpret_cast<std::uint8_t*>(pqCiphertext.data()))) {
    return std::nullopt;
  }
  ::marlune::WrappedKey copy;
  copy.set_user_id(userId);
  copy.set_encrypted_key(take(wrapped, wrappedLen));
  copy.set_sender_public_key(senderPublic);
  copy.set_pq_ciphertext(pqCiphertext);
  return copy;
}

std::optional<std::string> unwrapChannelKey(const ::marlune::WrappedKey& copy,
                                            const std::string& secretKey) {
  // These three buffers are passed without lengths, so their sizes are checked first; a short one
  // would be read past its end.
  if (secretKey.size() != MARLUNE_HYBRID_SECRET_BYTES ||
      copy.sender_public_key().size() != MARLUNE_X25519_BYTES ||
      copy.pq_ciphertext().size() != MARLUNE_MLKEM768_CIPHERTEXT_BYTES) {
    return std::nullopt;
  }
  std::string key(MARLUNE_CHANNEL_KEY_BYTES, '\0');
  // The secret key is two parts end to end: the X25519 part in the first 32 bytes, then the
  // ML-KEM-768 part, 2432 - 32 = 2400 bytes.
  if (!crypto_hybrid_unwrap_key(u8(copy.encrypted_key()), len(copy.encrypted_key()),
                                u8(copy.sender_public_key()), u8(copy.pq_ciphertext()),
                                u8(secretKey), u8(secretKey) + MARLUNE_X25519_BYTES,
                                reinterpret_cast<std::uint8_t*>(key.data()))) {
    wipe(key);
    return std::nullopt;
  }
  return key;
}

std::optional<Sealed> sealPayload(const std::string& key, const std::string& plain) {
  if (key.size() != MARLUNE_CHANNEL_KEY_BYTES) return std::nullopt;
  std::uint8_t* ciphertext = nullptr;
  std::uint32_t ciphertextLen = 0;
  Sealed out;
  // The nonce is an output: the library fills it during encryption, and openPayload needs it
  // together with the ciphertext.
  out.nonce.assign(MARLUNE_PAYLOAD_NONCE_BYTES, '\0');
  if (!crypto_encrypt_payload(u8(key), u8(plain), len(plain), &ciphertext, &ciphertextLen,
                              reinterpret_cast<std::uint8_t*>(out.nonce.data()))) {
    return std::nullopt;
  }
  out.ciphertext = take(ciphertext, ciphertextLen);
  return out;
}

std::optional<std::string> openPayload(const std::string& key, const std::string& ciphertext,
                                       const std::string& nonce) {
  // The key and nonce go in without lengths, so both sizes must be exact before the call.
  if (key.size() != MARLUNE_CHANNEL_KEY_BYTES || nonce.size() != MARLUNE_PAYLOAD_NONCE_BYTES) {
    return std::nullopt;
  }
  std::uint8_t* plain = nullptr;
  std::uint32_t plainLen = 0;
  if (!crypto_decrypt_payload(u8(key), u8(ciphertext), len(ciphertext), u8(nonce), &plain,
                              &plainLen)) {
    return std::nullopt;
  }
  return take(plain, plainLen);
}

}  // namespace marlune::local
