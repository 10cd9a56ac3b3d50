/* C interface of libmarlune_crypto.so.
 *
 * Conventions:
 *  - bool results: true is success, except crypto_srp_verify_server_proof and
 *    mls_has_group, whose result is the answer itself.
 *  - Buffers handed out through (uint8_t **out, uint32_t *outLen) belong to the
 *    library and are handed back with crypto_free(out, outLen); crypto_free zero-fills
 *    before freeing and accepts (NULL, 0). A zero-length output may be NULL.
 *  - After a failure, crypto_get_last_error()/crypto_get_last_error_len() give the
 *    reason on the calling thread (Latin-1 bytes, not NUL-terminated) until that
 *    thread's next call into the library.
 */
#ifndef MARLUNE_CRYPTO_H
#define MARLUNE_CRYPTO_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fixed-size buffers cross this interface as bare pointers with no length beside them, so the
   library cannot check them. Callers size them from these constants; a shorter buffer is read or
   written past its end. */
#define MARLUNE_CHANNEL_KEY_BYTES 32u
#define MARLUNE_PAYLOAD_NONCE_BYTES 24u
/* The tag is part of the ciphertext that crypto_encrypt, crypto_encrypt_payload and
   crypto_encrypt_file hand out: 100 bytes in give 116 bytes out, and an empty plaintext still
   gives 16. */
#define MARLUNE_PAYLOAD_TAG_BYTES 16u
#define MARLUNE_X25519_BYTES 32u
#define MARLUNE_MLKEM768_PUBLIC_BYTES 1184u
#define MARLUNE_MLKEM768_SECRET_BYTES 2400u
#define MARLUNE_MLKEM768_CIPHERTEXT_BYTES 1088u
/* The X25519 public key comes first, then the ML-KEM-768 one: 32 + 1184 = 1216. */
#define MARLUNE_HYBRID_PUBLIC_BYTES 1216u
/* Same order as the public key: 32 + 2400 = 2432. crypto_hybrid_unwrap_key takes the two parts as
   separate pointers, so its mlkemSecret is this buffer plus 32. */
#define MARLUNE_HYBRID_SECRET_BYTES 2432u
#define MARLUNE_KEK_BYTES 32u
#define MARLUNE_SRP_PRIVATE_BYTES 64u
#define MARLUNE_MLS_VOICE_KEY_BYTES 32u
#define MARLUNE_MLS_SENDER_ID_BYTES 16u
#define MARLUNE_MLS_SENDER_SECRET_BYTES 32u

#if defined(MARLUNE_CRYPTO_BUILDING)
/* Set when the library itself is built, so these symbols stay exported even under a hidden default
   visibility. The definitions inherit the attribute from the declarations here. */
#define MARLUNE_CRYPTO_API __attribute__((visibility("default")))
#else
#define MARLUNE_CRYPTO_API
#endif

/* ---- required ---- */
MARLUNE_CRYPTO_API bool crypto_generate_channel_key(uint8_t* keyOut);
/* General XChaCha20-Poly1305: key 32, nonceOut 24 (chosen by the library). */
MARLUNE_CRYPTO_API bool crypto_encrypt(const uint8_t* key, const uint8_t* plaintext,
                                       uint32_t plaintextLen, uint8_t** ciphertextOut,
                                       uint32_t* ciphertextLen, uint8_t* nonceOut);
/* The ciphertext includes the 16-byte tag, so fewer than 16 bytes are refused. An empty plaintext
   returns true with NULL and 0 in the output cells, which means the result decides success and not
   the pointer. */
MARLUNE_CRYPTO_API bool crypto_decrypt(const uint8_t* key, const uint8_t* ciphertext,
                                       uint32_t ciphertextLen, const uint8_t* nonce,
                                       uint8_t** plaintextOut, uint32_t* plaintextLen);
/* publicOut takes 1216 bytes and secretOut 2432, each with the X25519 part in front. */
MARLUNE_CRYPTO_API bool crypto_generate_hybrid_keypair(uint8_t* publicOut, uint8_t* secretOut);
/* The recipient needs all three outputs to recover the key: the 72-byte wrapped blob, the 32-byte
   senderPublicOut and the 1088-byte pqCiphertextOut. The sender's key pair is made fresh in each
   call, so wrapping the same key twice gives different outputs. */
MARLUNE_CRYPTO_API bool crypto_hybrid_wrap_key(const uint8_t* key, const uint8_t* recipientPublic,
                                               uint32_t recipientPublicLen, uint8_t** wrappedOut,
                                               uint32_t* wrappedLen, uint8_t* senderPublicOut,
                                               uint8_t* pqCiphertextOut);
/* Takes the three outputs of crypto_hybrid_wrap_key and both halves of the recipient's secret key.
   The 32 bytes at keyOut are written on success only. */
MARLUNE_CRYPTO_API bool crypto_hybrid_unwrap_key(const uint8_t* wrapped, uint32_t wrappedLen,
                                                 const uint8_t* senderPublic,
                                                 const uint8_t* pqCiphertext,
                                                 const uint8_t* x25519Secret,
                                                 const uint8_t* mlkemSecret, uint8_t* keyOut);
/* Same cipher and sizes as crypto_encrypt, but a payload label is authenticated along with the
   data. crypto_decrypt and crypto_decrypt_file therefore reject the result even with the right key
   and nonce. */
MARLUNE_CRYPTO_API bool crypto_encrypt_payload(const uint8_t* key, const uint8_t* plaintext,
                                               uint32_t plaintextLen, uint8_t** ciphertextOut,
                                               uint32_t* ciphertextLen, uint8_t* nonceOut);
/* Accepts what crypto_encrypt_payload made; the nonce is not inside the ciphertext and has to be
   carried next to it. */
MARLUNE_CRYPTO_API bool crypto_decrypt_payload(const uint8_t* key, const uint8_t* ciphertext,
                                               uint32_t ciphertextLen, const uint8_t* nonce,
                                               uint8_t** plaintextOut, uint32_t* plaintextLen);
/* File encryption under a fresh per-file key: keyOut 32 and nonceOut 24 are filled. */
MARLUNE_CRYPTO_API bool crypto_encrypt_file(const uint8_t* data, uint32_t dataLen,
                                            uint8_t** ciphertextOut, uint32_t* ciphertextLen,
                                            uint8_t* keyOut, uint8_t* nonceOut);
/* Needs the key and nonce that crypto_encrypt_file filled in. Neither is stored in the ciphertext,
   so a caller that loses one of them cannot open the file. */
MARLUNE_CRYPTO_API bool crypto_decrypt_file(const uint8_t* ciphertext, uint32_t ciphertextLen,
                                            const uint8_t* key, const uint8_t* nonce,
                                            uint8_t** plaintextOut, uint32_t* plaintextLen);
/* 24-byte nonce for one media frame: HKDF-SHA256 over the base secret and an
 * 8-byte big-endian frame counter. */
MARLUNE_CRYPTO_API bool crypto_derive_voice_nonce(const uint8_t* baseSecret, uint32_t baseSecretLen,
                                                  const uint8_t* frameCounter, uint8_t* nonceOut);
/* The result holds all that decryption needs except the passphrase, and is 72 bytes longer than
   the data: 100 bytes give 172. Key derivation uses 64 MiB of memory during the call, and an empty
   passphrase is refused. */
MARLUNE_CRYPTO_API bool crypto_encrypt_key_backup(const uint8_t* data, uint32_t dataLen,
                                                  const uint8_t* passphrase, uint32_t passphraseLen,
                                                  uint8_t** backupOut, uint32_t* backupLen);
/* A wrong passphrase and a damaged sealed part give the same error, because both show up as one
   failed authentication. */
MARLUNE_CRYPTO_API bool crypto_decrypt_key_backup(const uint8_t* backup, uint32_t backupLen,
                                                  const uint8_t* passphrase, uint32_t passphraseLen,
                                                  uint8_t** out, uint32_t* outLen);
/* Rebuilds the public key from a stored 2432-byte secret key and copies the secret out. secretOut
   may be the same buffer as secret, and both outputs stay untouched on failure. */
MARLUNE_CRYPTO_API bool crypto_hybrid_keypair_from_secret(const uint8_t* secret, uint32_t secretLen,
                                                          uint8_t* publicOut, uint8_t* secretOut);
/* Give it only pointers this library handed out. The data starts 16 bytes into its heap block, so
   passing such a pointer to plain free() would corrupt the heap. */
MARLUNE_CRYPTO_API void crypto_free(uint8_t* pointer, uint32_t length);
MARLUNE_CRYPTO_API const uint8_t* crypto_get_last_error(void);
MARLUNE_CRYPTO_API uint32_t crypto_get_last_error_len(void);

/* ---- optional: MLS party ---- */
MARLUNE_CRYPTO_API void* mls_party_new(const uint8_t* identity, uint32_t identityLen);
/* The handle from mls_party_new is not an output buffer, so it is released here and not through
   crypto_free. */
MARLUNE_CRYPTO_API void mls_party_free(void* party);
MARLUNE_CRYPTO_API bool mls_generate_key_package(void* party, uint8_t** out, uint32_t* outLen);
MARLUNE_CRYPTO_API bool mls_create_group_with_external_senders(void* party,
                                                               const uint8_t* senderName,
                                                               uint32_t senderNameLen,
                                                               const uint8_t* senderSignatureKey,
                                                               uint32_t senderSignatureKeyLen);
MARLUNE_CRYPTO_API bool mls_publish_group_info(void* party, uint8_t** out, uint32_t* outLen);
MARLUNE_CRYPTO_API bool mls_process_incoming_proposal(void* party, const uint8_t* message,
                                                      uint32_t messageLen, uint8_t* flagOut);
/* Commit and welcomes arrive as two separate library buffers, so each needs its own crypto_free. */
MARLUNE_CRYPTO_API bool mls_commit_pending(void* party, uint8_t** commitOut, uint32_t* commitLen,
                                           uint8_t** welcomesOut, uint32_t* welcomesLen);
MARLUNE_CRYPTO_API bool mls_join_group(void* party, const uint8_t* welcome, uint32_t welcomeLen);
/* keyOut is the caller's own memory, filled in place, so it is not passed to crypto_free. */
MARLUNE_CRYPTO_API bool mls_export_voice_key(void* party, uint8_t* keyOut);
/* The value comes back through the pointer so that an epoch of 0 can be told from a failure. */
MARLUNE_CRYPTO_API bool mls_epoch(void* party, uint64_t* epochOut);
MARLUNE_CRYPTO_API bool mls_has_group(void* party);
/* ---- optional on its own ---- */
MARLUNE_CRYPTO_API bool mls_export_sender_base_secret(void* party, const uint8_t* senderId,
                                                      uint8_t* secretOut);

/* ---- optional: SRP / single password / recovery phrase ---- */
MARLUNE_CRYPTO_API bool crypto_srp_compute_verifier(const uint8_t* identity, uint32_t identityLen,
                                                    const uint8_t* password, uint32_t passwordLen,
                                                    const uint8_t* salt, uint32_t saltLen,
                                                    uint8_t** verifierOut, uint32_t* verifierLen);
MARLUNE_CRYPTO_API bool crypto_srp_generate_a_priv(uint8_t* aPrivOut);
/* aPriv has no length parameter, while the size of A is reported through aPubLen. */
MARLUNE_CRYPTO_API bool crypto_srp_compute_a_pub(const uint8_t* aPriv, uint8_t** aPubOut,
                                                 uint32_t* aPubLen);
/* out1 = A, out2 = M1, out3 = session key K, out4 = expected M2. */
MARLUNE_CRYPTO_API bool crypto_srp_client_process(
    const uint8_t* aPriv, const uint8_t* identity, uint32_t identityLen, const uint8_t* password,
    uint32_t passwordLen, const uint8_t* salt, uint32_t saltLen, const uint8_t* serverPublic,
    uint32_t serverPublicLen, uint8_t** out1, uint32_t* out1Len, uint8_t** out2, uint32_t* out2Len,
    uint8_t** out3, uint32_t* out3Len, uint8_t** out4, uint32_t* out4Len);
/* expected is the M2 that crypto_srp_client_process gives as out4; received is the proof that came
   from the server. */
MARLUNE_CRYPTO_API bool crypto_srp_verify_server_proof(const uint8_t* expected,
                                                       uint32_t expectedLen,
                                                       const uint8_t* received,
                                                       uint32_t receivedLen);
/* The phrase is handed out as counted bytes; use phraseLen and do not rely on a terminating NUL. */
MARLUNE_CRYPTO_API bool crypto_recovery_phrase_generate(uint8_t** phraseOut, uint32_t* phraseLen);
MARLUNE_CRYPTO_API bool crypto_recovery_phrase_canonicalize(const uint8_t* phrase,
                                                            uint32_t phraseLen, uint8_t** out,
                                                            uint32_t* outLen);
/* The salt goes into the derivation, so the same phrase and the same salt are both needed to get
   the same key again. */
MARLUNE_CRYPTO_API bool crypto_recovery_phrase_derive_kek(const uint8_t* phrase, uint32_t phraseLen,
                                                          const uint8_t* salt, uint32_t saltLen,
                                                          uint8_t* kekOut);
/* Argon2id: cost1 = memory in KiB, cost2 = iterations, cost3 = lanes. */
MARLUNE_CRYPTO_API bool crypto_derive_kek(const uint8_t* password, uint32_t passwordLen,
                                          const uint8_t* salt, uint32_t saltLen, uint32_t cost1,
                                          uint32_t cost2, uint32_t cost3, uint8_t* kekOut);
/* The output is longer-lived than the call and belongs to the library, so release it with
   crypto_free once it has been copied. */
MARLUNE_CRYPTO_API bool crypto_wrap_with_kek(const uint8_t* kek, const uint8_t* data,
                                             uint32_t dataLen, uint8_t** out, uint32_t* outLen);
MARLUNE_CRYPTO_API bool crypto_unwrap_with_kek(const uint8_t* kek, const uint8_t* wrapped,
                                               uint32_t wrappedLen, uint8_t** out,
                                               uint32_t* outLen);

#ifdef __cplusplus
}
#endif

#endif
