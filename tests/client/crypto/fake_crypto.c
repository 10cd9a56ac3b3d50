/* A scriptable stand-in with the library's required symbols only, for the
 * binding's calling-protocol tests: it records what it was given and answers
 * as the test sets it up through fake_* functions. Built a second time with
 * FAKE_OPTIONAL_GROUPS, it also has the optional groups' symbols, each of
 * which only counts that it was called (fake_optional_calls). */
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Replaces cryptography with file-wide state that the exported functions share. The fake_*
   functions set or read that state, and the crypto_* functions consult it and answer with constant
   bytes, zero-filled buffers or a failure, so a caller's handling of lengths, errors and frees can
   be compared with exact values. The state lasts as long as the library stays loaded, so a test
   calls fake_reset first, then sets a failure or an output length, makes its call, and reads the
   records last. Nothing is locked, so use it from one thread at a time. */
#define EXPORT __attribute__((visibility("default")))

/* Sticky: once fake_fail_with sets it, each later call that checks it fails until fake_reset, not
   just the next one. */
static bool g_fail;
/* Borrowed, not copied: the bytes given to fake_fail_with must stay alive until the error has been
   read or fake_reset has dropped the pointer. */
static const uint8_t* g_error;
static uint32_t g_error_len;
static uint32_t g_output_len;
static int g_free_calls;
static uint32_t g_last_free_len;
/* Apart from fake_reset, only the two payload functions write this and the length below, so after
   other calls the previous record still stands. */
static bool g_last_input_null;
static uint32_t g_last_input_len;
static int g_optional_calls;

EXPORT void fake_reset(void) {
  g_fail = false;
  g_error = NULL;
  g_error_len = 0;
  g_output_len = 0;
  g_free_calls = 0;
  /* Zero is a real recorded value, so the two lengths start at the largest uint32_t instead: a
     free or an input of length 0 can then be told from no call at all. */
  g_last_free_len = 0xFFFFFFFFu;
  g_last_input_null = false;
  g_last_input_len = 0xFFFFFFFFu;
  g_optional_calls = 0;
}
EXPORT int fake_optional_calls(void) {
  return g_optional_calls;
}
/* Failure and message are set together, and a later call replaces both. There is no way to clear
   just one of them; going back to success takes fake_reset. */
EXPORT void fake_fail_with(const uint8_t* error, uint32_t len) {
  g_fail = true;
  g_error = error;
  g_error_len = len;
}
/* Applies to each later call that ends in variable_out. A failure set with fake_fail_with wins
   over it, and then no buffer is made. */
EXPORT void fake_set_output_len(uint32_t len) {
  g_output_len = len;
}
/* Counts calls to crypto_free, including those that pass NULL. */
EXPORT int fake_free_calls(void) {
  return g_free_calls;
}
EXPORT uint32_t fake_last_free_len(void) {
  return g_last_free_len;
}
EXPORT bool fake_last_input_null(void) {
  return g_last_input_null;
}
EXPORT uint32_t fake_last_input_len(void) {
  return g_last_input_len;
}

/* Shared ending of the functions that hand out an allocated buffer. With a set length of 5 the
   caller gets five zero bytes and the length 5; with 0 it gets NULL and 0, yet still true, so an
   empty result is a success. On failure neither out parameter is written. The buffer belongs to
   the caller, who gives it back through crypto_free. */
static bool variable_out(uint8_t** out, uint32_t* out_len) {
  if (g_fail) {
    return false;
  }
  *out = g_output_len == 0 ? NULL : calloc(g_output_len, 1);
  *out_len = g_output_len;
  return true;
}

EXPORT bool crypto_generate_channel_key(uint8_t* key) {
  if (g_fail) return false;
  /* The caller must provide 32 bytes. The fill value differs from the 9 of
     crypto_hybrid_unwrap_key, so a test can tell which function filled a key. */
  memset(key, 7, 32);
  return true;
}
/* Fails whatever the test has set up, and leaves its outputs and the stored error alone: the error
   getters still give what fake_fail_with stored, or NULL and 0 after a reset. The void casts keep
   unused parameters from raising warnings. */
EXPORT bool crypto_encrypt(const uint8_t* a, const uint8_t* b, uint32_t c, uint8_t** d, uint32_t* e,
                           uint8_t* f) {
  (void)a;
  (void)b;
  (void)c;
  (void)d;
  (void)e;
  (void)f;
  return false;
}
EXPORT bool crypto_decrypt(const uint8_t* a, const uint8_t* b, uint32_t c, const uint8_t* d,
                           uint8_t** e, uint32_t* f) {
  (void)a;
  (void)b;
  (void)c;
  (void)d;
  (void)e;
  (void)f;
  return false;
}
EXPORT bool crypto_generate_hybrid_keypair(uint8_t* pub, uint8_t* sec) {
  if (g_fail) return false;
  /* The caller must provide 1216 bytes for pub and 2432 for sec, as the sizes are not passed in.
     The different fills, 1 and 2, make swapped buffers visible. */
  memset(pub, 1, 1216);
  memset(sec, 2, 2432);
  return true;
}
/* Only out and outl are written on success; sp and pq keep whatever the caller had in them. */
EXPORT bool crypto_hybrid_wrap_key(const uint8_t* key, const uint8_t* rp, uint32_t rpl,
                                   uint8_t** out, uint32_t* outl, uint8_t* sp, uint8_t* pq) {
  (void)key;
  (void)rp;
  (void)rpl;
  (void)sp;
  (void)pq;
  return variable_out(out, outl);
}
EXPORT bool crypto_hybrid_unwrap_key(const uint8_t* w, uint32_t wl, const uint8_t* sp,
                                     const uint8_t* pq, const uint8_t* xs, const uint8_t* ms,
                                     uint8_t* key) {
  (void)w;
  (void)wl;
  (void)sp;
  (void)pq;
  (void)xs;
  (void)ms;
  /* The inputs are not looked at, so this switch alone decides the result, and a success gives the
     same 32 bytes for any wrapped key. */
  if (g_fail) return false;
  memset(key, 9, 32);
  return true;
}
EXPORT bool crypto_encrypt_payload(const uint8_t* key, const uint8_t* pt, uint32_t ptl,
                                   uint8_t** ct, uint32_t* ctl, uint8_t* nonce) {
  (void)key;
  /* Pointer and length are recorded separately, so a test can tell an empty input passed as NULL
     from one passed as a valid pointer with length 0. Both are recorded before the outcome is
     decided, so they are there after a failure too. */
  g_last_input_null = pt == NULL;
  g_last_input_len = ptl;
  /* Written before variable_out checks for failure, so the 24 nonce bytes are set even when the
     call returns false. */
  memset(nonce, 3, 24);
  return variable_out(ct, ctl);
}
EXPORT bool crypto_decrypt_payload(const uint8_t* key, const uint8_t* ct, uint32_t ctl,
                                   const uint8_t* nonce, uint8_t** pt, uint32_t* ptl) {
  (void)key;
  (void)nonce;
  /* Uses the same two records as crypto_encrypt_payload, so after a round trip they describe the
     decrypt input. */
  g_last_input_null = ct == NULL;
  g_last_input_len = ctl;
  return variable_out(pt, ptl);
}
EXPORT bool crypto_encrypt_file(const uint8_t* a, uint32_t b, uint8_t** c, uint32_t* d, uint8_t* e,
                                uint8_t* f) {
  (void)a;
  (void)b;
  (void)c;
  (void)d;
  (void)e;
  (void)f;
  return false;
}
EXPORT bool crypto_decrypt_file(const uint8_t* a, uint32_t b, const uint8_t* c, const uint8_t* d,
                                uint8_t** e, uint32_t* f) {
  (void)a;
  (void)b;
  (void)c;
  (void)d;
  (void)e;
  (void)f;
  return false;
}
EXPORT bool crypto_derive_voice_nonce(const uint8_t* a, uint32_t b, const uint8_t* c, uint8_t* d) {
  (void)a;
  (void)b;
  (void)c;
  (void)d;
  return false;
}
EXPORT bool crypto_encrypt_key_backup(const uint8_t* a, uint32_t b, const uint8_t* c, uint32_t d,
                                      uint8_t** e, uint32_t* f) {
  (void)a;
  (void)b;
  (void)c;
  (void)d;
  (void)e;
  (void)f;
  return false;
}
/* Unlike crypto_encrypt_key_backup, which fails every time, this one follows the test's setup. Its
   inputs are not recorded. */
EXPORT bool crypto_decrypt_key_backup(const uint8_t* b, uint32_t bl, const uint8_t* p, uint32_t pl,
                                      uint8_t** out, uint32_t* outl) {
  (void)b;
  (void)bl;
  (void)p;
  (void)pl;
  return variable_out(out, outl);
}
EXPORT bool crypto_hybrid_keypair_from_secret(const uint8_t* s, uint32_t sl, uint8_t* pub,
                                              uint8_t* sec) {
  (void)s;
  (void)sl;
  /* The secret is ignored, so any secret gives the same pair as a fresh one, with the same buffer
     sizes and the same failure switch. */
  return crypto_generate_hybrid_keypair(pub, sec);
}
/* The length is needed only for the record: after fake_set_output_len(5), a caller that hands back
   the right size leaves 5 in fake_last_free_len. NULL is counted as well, and free then does
   nothing. */
EXPORT void crypto_free(uint8_t* p, uint32_t len) {
  ++g_free_calls;
  g_last_free_len = len;
  free(p);
}
/* Does not look at g_fail and does not clear on reading, so repeated reads give the same pointer.
   The memory remains the test's own. */
EXPORT const uint8_t* crypto_get_last_error(void) {
  return g_error;
}
EXPORT uint32_t crypto_get_last_error_len(void) {
  return g_error_len;
}

#ifdef FAKE_OPTIONAL_GROUPS
/* Each answers "failed" after counting the call: a binding that checks sizes
 * first never gets here with a wrong size. */
static int g_party;
/* The comma operator adds one to the counter and then yields false, so a single return statement
   both counts and fails. */
#define COUNTED (++g_optional_calls, false)

EXPORT void* mls_party_new(const uint8_t* identity, uint32_t identityLen) {
  (void)identity;
  (void)identityLen;
  ++g_optional_calls;
  /* A non-null handle, unlike the failures below, lets a caller go on to the functions that take a
     party. Every party is this same object, and its value is not read. */
  return &g_party;
}
EXPORT void mls_party_free(void* party) {
  (void)party;
  /* The party is static, so there is nothing to release; creating and freeing one adds 2 to the
     count. */
  ++g_optional_calls;
}
/* As in the functions below, the out parameters stay unwritten, so the caller has no buffer to
   free after the false. */
EXPORT bool mls_generate_key_package(void* party, uint8_t** out, uint32_t* outLen) {
  (void)party, (void)out, (void)outLen;
  return COUNTED;
}
EXPORT bool mls_create_group_with_external_senders(void* party, const uint8_t* senderName,
                                                   uint32_t senderNameLen,
                                                   const uint8_t* senderSignatureKey,
                                                   uint32_t senderSignatureKeyLen) {
  (void)party, (void)senderName, (void)senderNameLen, (void)senderSignatureKey,
      (void)senderSignatureKeyLen;
  return COUNTED;
}
EXPORT bool mls_publish_group_info(void* party, uint8_t** out, uint32_t* outLen) {
  (void)party, (void)out, (void)outLen;
  return COUNTED;
}
EXPORT bool mls_process_incoming_proposal(void* party, const uint8_t* message, uint32_t messageLen,
                                          uint8_t* flagOut) {
  (void)party, (void)message, (void)messageLen, (void)flagOut;
  return COUNTED;
}
EXPORT bool mls_commit_pending(void* party, uint8_t** commitOut, uint32_t* commitLen,
                               uint8_t** welcomesOut, uint32_t* welcomesLen) {
  (void)party, (void)commitOut, (void)commitLen, (void)welcomesOut, (void)welcomesLen;
  return COUNTED;
}
EXPORT bool mls_join_group(void* party, const uint8_t* welcome, uint32_t welcomeLen) {
  (void)party, (void)welcome, (void)welcomeLen;
  return COUNTED;
}
EXPORT bool mls_export_voice_key(void* party, uint8_t* keyOut) {
  (void)party, (void)keyOut;
  return COUNTED;
}
EXPORT bool mls_epoch(void* party, uint64_t* epochOut) {
  (void)party, (void)epochOut;
  return COUNTED;
}
/* With no out parameter, the false is all a caller gets; only the counter shows that the call
   arrived. */
EXPORT bool mls_has_group(void* party) {
  (void)party;
  return COUNTED;
}
EXPORT bool mls_export_sender_base_secret(void* party, const uint8_t* senderId,
                                          uint8_t* secretOut) {
  (void)party, (void)senderId, (void)secretOut;
  return COUNTED;
}
EXPORT bool crypto_srp_compute_verifier(const uint8_t* identity, uint32_t identityLen,
                                        const uint8_t* password, uint32_t passwordLen,
                                        const uint8_t* salt, uint32_t saltLen,
                                        uint8_t** verifierOut, uint32_t* verifierLen) {
  (void)identity, (void)identityLen, (void)password, (void)passwordLen, (void)salt, (void)saltLen,
      (void)verifierOut, (void)verifierLen;
  return COUNTED;
}
EXPORT bool crypto_srp_generate_a_priv(uint8_t* aPrivOut) {
  (void)aPrivOut;
  return COUNTED;
}
EXPORT bool crypto_srp_compute_a_pub(const uint8_t* aPriv, uint8_t** aPubOut, uint32_t* aPubLen) {
  (void)aPriv, (void)aPubOut, (void)aPubLen;
  return COUNTED;
}
/* None of the four output pairs is written, so a caller must not free or read them after this
   call. */
EXPORT bool crypto_srp_client_process(const uint8_t* aPriv, const uint8_t* identity,
                                      uint32_t identityLen, const uint8_t* password,
                                      uint32_t passwordLen, const uint8_t* salt, uint32_t saltLen,
                                      const uint8_t* serverPublic, uint32_t serverPublicLen,
                                      uint8_t** out1, uint32_t* out1Len, uint8_t** out2,
                                      uint32_t* out2Len, uint8_t** out3, uint32_t* out3Len,
                                      uint8_t** out4, uint32_t* out4Len) {
  (void)aPriv, (void)identity, (void)identityLen, (void)password, (void)passwordLen, (void)salt,
      (void)saltLen, (void)serverPublic, (void)serverPublicLen, (void)out1, (void)out1Len,
      (void)out2, (void)out2Len, (void)out3, (void)out3Len, (void)out4, (void)out4Len;
  return COUNTED;
}
/* Nothing is compared, so even identical proofs give false. */
EXPORT bool crypto_srp_verify_server_proof(const uint8_t* expected, uint32_t expectedLen,
                                           const uint8_t* received, uint32_t receivedLen) {
  (void)expected, (void)expectedLen, (void)received, (void)receivedLen;
  return COUNTED;
}
EXPORT bool crypto_recovery_phrase_generate(uint8_t** phraseOut, uint32_t* phraseLen) {
  (void)phraseOut, (void)phraseLen;
  return COUNTED;
}
EXPORT bool crypto_recovery_phrase_canonicalize(const uint8_t* phrase, uint32_t phraseLen,
                                                uint8_t** out, uint32_t* outLen) {
  (void)phrase, (void)phraseLen, (void)out, (void)outLen;
  return COUNTED;
}
EXPORT bool crypto_recovery_phrase_derive_kek(const uint8_t* phrase, uint32_t phraseLen,
                                              const uint8_t* salt, uint32_t saltLen,
                                              uint8_t* kekOut) {
  (void)phrase, (void)phraseLen, (void)salt, (void)saltLen, (void)kekOut;
  return COUNTED;
}
/* The cost values are ignored, so the call returns at once however high they are. */
EXPORT bool crypto_derive_kek(const uint8_t* password, uint32_t passwordLen, const uint8_t* salt,
                              uint32_t saltLen, uint32_t cost1, uint32_t cost2, uint32_t cost3,
                              uint8_t* kekOut) {
  (void)password, (void)passwordLen, (void)salt, (void)saltLen, (void)cost1, (void)cost2,
      (void)cost3, (void)kekOut;
  return COUNTED;
}
EXPORT bool crypto_wrap_with_kek(const uint8_t* kek, const uint8_t* data, uint32_t dataLen,
                                 uint8_t** out, uint32_t* outLen) {
  (void)kek, (void)data, (void)dataLen, (void)out, (void)outLen;
  return COUNTED;
}
EXPORT bool crypto_unwrap_with_kek(const uint8_t* kek, const uint8_t* wrapped, uint32_t wrappedLen,
                                   uint8_t** out, uint32_t* outLen) {
  (void)kek, (void)wrapped, (void)wrappedLen, (void)out, (void)outLen;
  return COUNTED;
}
#endif
