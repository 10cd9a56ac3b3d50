// Required entry points: channel keys, payloads, files, voice nonces, the hybrid
// identity key and key wrap, and the passphrase key backup.
#include <cstring>
#include <string>

#include "common.hpp"
#include "marlune/marlune_crypto.h"
#include "mlkem.hpp"

using namespace marlune::crypto;

namespace {

constexpr size_t kKey = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// The literal 32s below and the sizes in the public header rely on these values, so a libsodium
// that differs must stop the build and not overrun a caller's buffer.
static_assert(kKey == 32 && kNonce == 24 && kTag == 16);

// Serves as HKDF salt, as the first part of the HKDF info and as associated data of the sealed
// key. The uses take sizeof minus 1 to leave out the closing NUL. Changing the text makes keys
// wrapped earlier impossible to open.
constexpr char kHybridLabel[] = "marlune-hybrid-wrap-v1";
// 24 + 32 + 16 = 72, the length aead_seal gives for a 32-byte key.
constexpr size_t kHybridWrappedBytes = kNonce + 32 + kTag;

// Backup: "MKB1" | m_cost u32 LE | t_cost u32 LE | lanes u32 LE | salt 16 | nonce 24 | ct+tag.
constexpr uint8_t kBackupMagic[4] = {'M', 'K', 'B', '1'};
constexpr size_t kBackupSalt = 16;
// 4 + 12 + 16 = 32, so the salt starts at offset 16 and the sealed part at offset 32.
constexpr size_t kBackupHeader = 4 + 12 + kBackupSalt;
// 65536 KiB is 64 MiB. The costs are stored in each backup, so new values here still let older
// backups open, provided the old costs stay within the bounds below.
constexpr uint32_t kBackupMemKiB = 65536, kBackupIterations = 3, kBackupLanes = 4;
// Upper bounds a backup may ask for, so a crafted header cannot exhaust memory or time.
constexpr uint32_t kBackupMaxMemKiB = 1u << 20, kBackupMaxIterations = 16, kBackupMaxLanes = 16;

// Shared body of the three encrypt entry points, which differ in the associated data they pass.
// The nonce goes to its own buffer, unlike aead_seal, which puts it in front of the ciphertext.
// The output cells are set last, once nothing can fail any more.
bool aead_encrypt(const uint8_t* key, const uint8_t* pt, uint32_t ptLen, uint8_t** out,
                  uint32_t* outLen, uint8_t* nonceOut, const uint8_t* ad, size_t adLen) {
  if (!key || !nonceOut) return fail("key and nonce buffers must not be null");
  if (!input_ok(pt, ptLen)) return fail("plaintext pointer is null");
  if (!out || !outLen) return fail("output pointer cells must not be null");
  // The sum has to fit the 32-bit length cell, so the largest plaintext is 4294967295 - 16 =
  // 4294967279 bytes.
  if (size_t(ptLen) + kTag > UINT32_MAX) return fail("plaintext too large");
  uint8_t* buf = alloc_out(size_t(ptLen) + kTag);
  if (!buf) return fail("out of memory");
  // The cipher must not see the same nonce twice under one key. At 24 bytes a random value makes a
  // repeat negligible, so no counter has to be kept.
  randombytes_buf(nonceOut, kNonce);
  unsigned long long clen = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(buf, &clen, pt, ptLen, ad, adLen, nullptr, nonceOut,
                                             key);
  *out = buf;
  *outLen = static_cast<uint32_t>(clen);
  return true;
}

// Counterpart of aead_encrypt; ad must be byte for byte what was used there, or authentication
// fails.
bool aead_decrypt(const uint8_t* key, const uint8_t* ct, uint32_t ctLen, const uint8_t* nonce,
                  uint8_t** out, uint32_t* outLen, const uint8_t* ad, size_t adLen) {
  if (!key || !nonce) return fail("key and nonce must not be null");
  if (!input_ok(ct, ctLen)) return fail("ciphertext pointer is null");
  if (!out || !outLen) return fail("output pointer cells must not be null");
  // A ciphertext of exactly 16 bytes is valid and stands for an empty plaintext; this check also
  // keeps the subtraction below from wrapping.
  if (ctLen < kTag) return fail("ciphertext too short");
  const size_t ptLen = ctLen - kTag;
  uint8_t* buf = ptLen ? alloc_out(ptLen) : nullptr;
  if (ptLen && !buf) return fail("out of memory");
  unsigned long long mlen = 0;
  // With an empty plaintext no buffer is allocated, and this byte gives libsodium a valid address
  // that it writes nothing to. The caller then gets NULL and 0.
  uint8_t scratch = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(buf ? buf : &scratch, &mlen, nullptr, ct, ctLen,
                                                 ad, adLen, nonce, key) != 0) {
    // The buffer has not been handed out yet, so it is released here; for an empty plaintext this
    // is the accepted (NULL, 0) case.
    crypto_free(buf, static_cast<uint32_t>(ptLen));
    return fail("ciphertext does not authenticate");
  }
  *out = buf;
  *outLen = static_cast<uint32_t>(mlen);
  return true;
}

// The two labels keep payloads and files apart: data sealed as one does not open as the other,
// even under the same key and nonce.
constexpr char kPayloadAd[] = "marlune-payload-v1";
constexpr char kFileAd[] = "marlune-file-v1";

// Wrap key: HKDF over both shared secrets, bound to both public values and the
// recipient's whole public key.
bool hybrid_kek(const uint8_t ssX[32], const uint8_t ssPq[32], const uint8_t senderPublic[32],
                const uint8_t pqCt[mlkem::kCiphertextBytes],
                const uint8_t recipientPublic[MARLUNE_HYBRID_PUBLIC_BYTES], uint8_t kek[32]) {
  // Both secrets go in at fixed positions, so the wrap key depends on X25519 and ML-KEM together
  // and knowing just one of them is not enough to derive it.
  uint8_t ikm[64];
  std::memcpy(ikm, ssX, 32);
  std::memcpy(ikm + 32, ssPq, 32);
  const auto* label = reinterpret_cast<const uint8_t*>(kHybridLabel);
  // The info parts have fixed lengths, 22 + 32 + 1088 + 1216 bytes, so they can be joined without
  // length fields and still not be confused. Wrap and unwrap must list them in the same order.
  const bool ok = hkdf_sha256(ikm, sizeof ikm, label, sizeof kHybridLabel - 1,
                              {{label, sizeof kHybridLabel - 1},
                               {senderPublic, 32},
                               {pqCt, mlkem::kCiphertextBytes},
                               {recipientPublic, MARLUNE_HYBRID_PUBLIC_BYTES}},
                              kek, 32);
  sodium_memzero(ikm, sizeof ikm);
  return ok;
}

}  // namespace

extern "C" {

bool crypto_generate_channel_key(uint8_t* keyOut) {
  begin_call();
  if (!keyOut) return fail("keyOut must not be null");
  crypto_aead_xchacha20poly1305_ietf_keygen(keyOut);
  return true;
}

// Passes no associated data, so its output does not open through the payload or file functions.
bool crypto_encrypt(const uint8_t* key, const uint8_t* plaintext, uint32_t plaintextLen,
                    uint8_t** ciphertextOut, uint32_t* ciphertextLen, uint8_t* nonceOut) {
  begin_call();
  return aead_encrypt(key, plaintext, plaintextLen, ciphertextOut, ciphertextLen, nonceOut, nullptr,
                      0);
}

bool crypto_decrypt(const uint8_t* key, const uint8_t* ciphertext, uint32_t ciphertextLen,
                    const uint8_t* nonce, uint8_t** plaintextOut, uint32_t* plaintextLen) {
  begin_call();
  return aead_decrypt(key, ciphertext, ciphertextLen, nonce, plaintextOut, plaintextLen, nullptr,
                      0);
}

bool crypto_encrypt_payload(const uint8_t* key, const uint8_t* plaintext, uint32_t plaintextLen,
                            uint8_t** ciphertextOut, uint32_t* ciphertextLen, uint8_t* nonceOut) {
  begin_call();
  return aead_encrypt(key, plaintext, plaintextLen, ciphertextOut, ciphertextLen, nonceOut,
                      reinterpret_cast<const uint8_t*>(kPayloadAd), sizeof kPayloadAd - 1);
}

bool crypto_decrypt_payload(const uint8_t* key, const uint8_t* ciphertext, uint32_t ciphertextLen,
                            const uint8_t* nonce, uint8_t** plaintextOut, uint32_t* plaintextLen) {
  begin_call();
  return aead_decrypt(key, ciphertext, ciphertextLen, nonce, plaintextOut, plaintextLen,
                      reinterpret_cast<const uint8_t*>(kPayloadAd), sizeof kPayloadAd - 1);
}

// The key is generated straight into keyOut and used from there, so the caller's buffer holds it
// before the encryption has succeeded.
bool crypto_encrypt_file(const uint8_t* data, uint32_t dataLen, uint8_t** ciphertextOut,
                         uint32_t* ciphertextLen, uint8_t* keyOut, uint8_t* nonceOut) {
  begin_call();
  if (!keyOut) return fail("keyOut must not be null");
  crypto_aead_xchacha20poly1305_ietf_keygen(keyOut);
  if (!aead_encrypt(keyOut, data, dataLen, ciphertextOut, ciphertextLen, nonceOut,
                    reinterpret_cast<const uint8_t*>(kFileAd), sizeof kFileAd - 1)) {
    // Clears the fresh key when nothing was encrypted with it, so a caller that misses the failure
    // does not store a key that opens nothing.
    sodium_memzero(keyOut, kKey);
    return false;
  }
  return true;
}

bool crypto_decrypt_file(const uint8_t* ciphertext, uint32_t ciphertextLen, const uint8_t* key,
                         const uint8_t* nonce, uint8_t** plaintextOut, uint32_t* plaintextLen) {
  begin_call();
  return aead_decrypt(key, ciphertext, ciphertextLen, nonce, plaintextOut, plaintextLen,
                      reinterpret_cast<const uint8_t*>(kFileAd), sizeof kFileAd - 1);
}

// Deterministic: the same secret and counter give the same nonce, which lets both ends compute it
// without sending it. A counter value must therefore not be used for two frames under one key.
bool crypto_derive_voice_nonce(const uint8_t* baseSecret, uint32_t baseSecretLen,
                               const uint8_t* frameCounter, uint8_t* nonceOut) {
  begin_call();
  if (!baseSecret || baseSecretLen == 0) return fail("base secret must not be empty");
  if (!frameCounter || !nonceOut) return fail("frame counter and nonce buffers must not be null");
  static const char kLabel[] = "marlune-voice-nonce-v1";
  uint8_t info[sizeof kLabel - 1 + 8];
  std::memcpy(info, kLabel, sizeof kLabel - 1);
  // The counter bytes are copied as they come, so their order is the caller's job: frame 1 must
  // arrive as seven zero bytes and then 1. With the 22-byte label the info is 30 bytes.
  std::memcpy(info + sizeof kLabel - 1, frameCounter, 8);
  if (!hkdf_sha256(baseSecret, baseSecretLen, nullptr, 0, info, sizeof info, nonceOut, kNonce))
    return fail("HKDF failed");
  return true;
}

bool crypto_generate_hybrid_keypair(uint8_t* publicOut, uint8_t* secretOut) {
  begin_call();
  if (!publicOut || !secretOut) return fail("key buffers must not be null");
  crypto_box_keypair(publicOut, secretOut);  // X25519
  // ML-KEM parts follow the 32 X25519 bytes in both buffers, the layout the functions below take
  // apart again.
  mlkem::keygen(publicOut + 32, secretOut + 32);
  return true;
}

// Checks and computes everything before writing to an output, so a rejected secret changes neither
// buffer.
bool crypto_hybrid_keypair_from_secret(const uint8_t* secret, uint32_t secretLen,
                                       uint8_t* publicOut, uint8_t* secretOut) {
  begin_call();
  if (!secret || !publicOut || !secretOut) return fail("key buffers must not be null");
  if (secretLen != MARLUNE_HYBRID_SECRET_BYTES)
    return fail("secret key must be 2432 bytes, got " + std::to_string(secretLen));
  const uint8_t* dk = secret + 32;
  // The ML-KEM secret key carries a hash of its embedded public key, which exposes a damaged copy
  // before it is put to use.
  if (!mlkem::dk_valid(dk)) return fail("ML-KEM secret key fails its hash check");
  // Built in a local array because publicOut must not be written while the secret is still being
  // read.
  uint8_t pk[MARLUNE_HYBRID_PUBLIC_BYTES];
  if (crypto_scalarmult_base(pk, secret) != 0) return fail("invalid X25519 secret key");
  // An ML-KEM-768 secret key holds its public key after the first 1152 bytes, so it is copied out
  // and not recomputed.
  std::memcpy(pk + 32, dk + 1152, mlkem::kPublicBytes);
  // memmove, since secret and secretOut may overlap.
  std::memmove(secretOut, secret, MARLUNE_HYBRID_SECRET_BYTES);
  std::memcpy(publicOut, pk, sizeof pk);
  return true;
}

// Two secrets are agreed with the recipient, one by ML-KEM encapsulation and one by X25519 with a
// throwaway key pair. hybrid_kek merges them into the key that seals the caller's 32 bytes.
bool crypto_hybrid_wrap_key(const uint8_t* key, const uint8_t* recipientPublic,
                            uint32_t recipientPublicLen, uint8_t** wrappedOut, uint32_t* wrappedLen,
                            uint8_t* senderPublicOut, uint8_t* pqCiphertextOut) {
  begin_call();
  if (!key || !senderPublicOut || !pqCiphertextOut) return fail("key buffers must not be null");
  if (!recipientPublic || recipientPublicLen != MARLUNE_HYBRID_PUBLIC_BYTES)
    return fail("recipient public key must be 1216 bytes, got " +
                std::to_string(recipientPublicLen));
  if (!wrappedOut || !wrappedLen) return fail("output pointer cells must not be null");
  uint8_t ct[mlkem::kCiphertextBytes];
  // These four zero-fill themselves on each return path, so the early returns below need no
  // cleanup code.
  SecretBytes ephSk(32), ssX(32), ssPq(32), kek(32);
  if (!mlkem::encaps(recipientPublic + 32, ct, ssPq.data()))  // checks the key first
    return fail("recipient ML-KEM public key is malformed");
  uint8_t ephPk[32];
  crypto_box_keypair(ephPk, ephSk.data());
  // libsodium reports an all-zero shared secret as an error. Such a result would not depend on the
  // throwaway key at all.
  if (crypto_scalarmult(ssX.data(), ephSk.data(), recipientPublic) != 0)
    return fail("recipient X25519 public key is a low-order point");
  if (!hybrid_kek(ssX.data(), ssPq.data(), ephPk, ct, recipientPublic, kek.data()))
    return fail("HKDF failed");
  Bytes sealed = aead_seal(kek.data(), key, 32, reinterpret_cast<const uint8_t*>(kHybridLabel),
                           sizeof kHybridLabel - 1);
  // The fixed-size outputs follow after this step, so a failed allocation leaves all of the
  // caller's buffers untouched.
  if (!hand_out(sealed.data(), sealed.size(), wrappedOut, wrappedLen)) return false;
  std::memcpy(senderPublicOut, ephPk, 32);
  std::memcpy(pqCiphertextOut, ct, sizeof ct);
  return true;
}

// Repeats the steps of crypto_hybrid_wrap_key from the other side: recover both shared secrets,
// rebuild the recipient's public key, derive the same wrap key and open the blob.
bool crypto_hybrid_unwrap_key(const uint8_t* wrapped, uint32_t wrappedLen,
                              const uint8_t* senderPublic, const uint8_t* pqCiphertext,
                              const uint8_t* x25519Secret, const uint8_t* mlkemSecret,
                              uint8_t* keyOut) {
  begin_call();
  if (!senderPublic || !pqCiphertext || !x25519Secret || !mlkemSecret || !keyOut)
    return fail("key buffers must not be null");
  if (!wrapped || wrappedLen != kHybridWrappedBytes)
    return fail("wrapped key must be " + std::to_string(kHybridWrappedBytes) + " bytes, got " +
                std::to_string(wrappedLen));
  SecretBytes ssX(32), ssPq(32), kek(32), key;
  // Decapsulation checks the secret key's hash first and fails only on that.
  if (!mlkem::decaps(mlkemSecret, pqCiphertext, ssPq.data()))
    return fail("ML-KEM secret key fails its hash check");
  // The wrap key is bound to the recipient's public key, which is not a parameter here, so it is
  // rebuilt from the two secret parts. The bytes must equal what the sender used or the derived
  // key differs.
  uint8_t recipientPublic[MARLUNE_HYBRID_PUBLIC_BYTES];
  if (crypto_scalarmult_base(recipientPublic, x25519Secret) != 0)
    return fail("invalid X25519 secret key");
  std::memcpy(recipientPublic + 32, mlkemSecret + 1152, mlkem::kPublicBytes);
  if (crypto_scalarmult(ssX.data(), x25519Secret, senderPublic) != 0)
    return fail("sender X25519 public key is a low-order point");
  if (!hybrid_kek(ssX.data(), ssPq.data(), senderPublic, pqCiphertext, recipientPublic, kek.data()))
    return fail("HKDF failed");
  // Mismatched inputs surface here. ML-KEM answers an altered ciphertext with a different secret
  // and no error, so a wrong pqCiphertext also ends as a failed authentication.
  if (!aead_open(kek.data(), wrapped, wrappedLen, reinterpret_cast<const uint8_t*>(kHybridLabel),
                 sizeof kHybridLabel - 1, key) ||
      key.size() != 32)
    return fail("wrapped key does not open with this secret key");
  std::memcpy(keyOut, key.data(), 32);
  return true;
}

// Output is the 32-byte header followed by what aead_seal returns, so the smallest backup, of
// empty data, has 32 + 24 + 16 = 72 bytes.
bool crypto_encrypt_key_backup(const uint8_t* data, uint32_t dataLen, const uint8_t* passphrase,
                               uint32_t passphraseLen, uint8_t** backupOut, uint32_t* backupLen) {
  begin_call();
  if (!input_ok(data, dataLen) || !input_ok(passphrase, passphraseLen))
    return fail("input pointer is null");
  if (passphraseLen == 0) return fail("passphrase must not be empty");
  if (!backupOut || !backupLen) return fail("output pointer cells must not be null");
  uint8_t header[kBackupHeader];
  std::memcpy(header, kBackupMagic, 4);
  const uint32_t costs[3] = {kBackupMemKiB, kBackupIterations, kBackupLanes};
  // Written byte by byte so the format does not depend on the machine's byte order: 65536 becomes
  // 00 00 01 00 and 3 becomes 03 00 00 00.
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b) header[4 + 4 * i + b] = uint8_t(costs[i] >> (8 * b));
  // A fresh salt per backup gives a different key each time, even for the same passphrase.
  randombytes_buf(header + 16, kBackupSalt);
  SecretBytes kek(32);
  if (!argon2id_derive(passphrase, passphraseLen, header + 16, kBackupSalt, kBackupMemKiB,
                       kBackupIterations, kBackupLanes, "marlune-key-backup-v1", kek.data(), 32))
    return false;
  // The header is authenticated as associated data, so a change to its magic, costs or salt makes
  // the backup fail to open.
  Bytes sealed = aead_seal(kek.data(), data, dataLen, header, sizeof header);
  Bytes all(header, header + sizeof header);
  append(all, sealed);
  return hand_out(all.data(), all.size(), backupOut, backupLen);
}

// Derives the key with the costs and salt found in the header, not with the constants above, which
// is what keeps backups made with other costs readable.
bool crypto_decrypt_key_backup(const uint8_t* backup, uint32_t backupLen, const uint8_t* passphrase,
                               uint32_t passphraseLen, uint8_t** out, uint32_t* outLen) {
  begin_call();
  if (!input_ok(backup, backupLen) || !input_ok(passphrase, passphraseLen))
    return fail("input pointer is null");
  if (!out || !outLen) return fail("output pointer cells must not be null");
  // The minimum of 72 bytes guarantees that the fixed header offsets and the nonce and tag lie
  // inside the input.
  if (backupLen < kBackupHeader + kNonce + kTag || std::memcmp(backup, kBackupMagic, 4) != 0)
    return fail("not a key backup of a known format");
  uint32_t costs[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b) costs[i] |= uint32_t(backup[4 + 4 * i + b]) << (8 * b);
  // The costs are used before anything has been authenticated, so they are bounded first; 1 << 20
  // KiB is 1 GiB. Values too small for Argon2, such as 0 iterations, pass this test and are
  // refused in argon2id_derive.
  if (costs[0] > kBackupMaxMemKiB || costs[1] > kBackupMaxIterations || costs[2] == 0 ||
      costs[2] > kBackupMaxLanes)
    return fail("key backup asks for unsupported derivation costs");
  SecretBytes kek(32), pt;
  // The label has to match the one used for encryption, because it is part of the derivation.
  if (!argon2id_derive(passphrase, passphraseLen, backup + 16, kBackupSalt, costs[0], costs[1],
                       costs[2], "marlune-key-backup-v1", kek.data(), 32))
    return false;
  if (!aead_open(kek.data(), backup + kBackupHeader, backupLen - kBackupHeader, backup,
                 kBackupHeader, pt))
    return fail("wrong passphrase or damaged backup");
  // The caller gets a copy; pt and kek zero-fill themselves on return. A backup of empty data
  // yields NULL and 0.
  return hand_out(pt.data(), pt.size(), out, outLen);
}

}  // extern "C"
