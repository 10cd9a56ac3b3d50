/* A scriptable stand-in with the library's required symbols only, for the
 * binding's calling-protocol tests: it records what it was given and answers
 * as the test sets it up through fake_* functions. */
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static bool g_fail;
static const uint8_t* g_error;
static uint32_t g_error_len;
static uint32_t g_output_len;
static int g_free_calls;
static uint32_t g_last_free_len;
static bool g_last_input_null;
static uint32_t g_last_input_len;

EXPORT void fake_reset(void) {
  g_fail = false;
  g_error = NULL;
  g_error_len = 0;
  g_output_len = 0;
  g_free_calls = 0;
  g_last_free_len = 0xFFFFFFFFu;
  g_last_input_null = false;
  g_last_input_len = 0xFFFFFFFFu;
}
EXPORT void fake_fail_with(const uint8_t* error, uint32_t len) {
  g_fail = true;
  g_error = error;
  g_error_len = len;
}
EXPORT void fake_set_output_len(uint32_t len) {
  g_output_len = len;
}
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
  memset(key, 7, 32);
  return true;
}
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
  memset(pub, 1, 1216);
  memset(sec, 2, 2432);
  return true;
}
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
  if (g_fail) return false;
  memset(key, 9, 32);
  return true;
}
EXPORT bool crypto_encrypt_payload(const uint8_t* key, const uint8_t* pt, uint32_t ptl,
                                   uint8_t** ct, uint32_t* ctl, uint8_t* nonce) {
  (void)key;
  g_last_input_null = pt == NULL;
  g_last_input_len = ptl;
  memset(nonce, 3, 24);
  return variable_out(ct, ctl);
}
EXPORT bool crypto_decrypt_payload(const uint8_t* key, const uint8_t* ct, uint32_t ctl,
                                   const uint8_t* nonce, uint8_t** pt, uint32_t* ptl) {
  (void)key;
  (void)nonce;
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
  return crypto_generate_hybrid_keypair(pub, sec);
}
EXPORT void crypto_free(uint8_t* p, uint32_t len) {
  ++g_free_calls;
  g_last_free_len = len;
  free(p);
}
EXPORT const uint8_t* crypto_get_last_error(void) {
  return g_error;
}
EXPORT uint32_t crypto_get_last_error_len(void) {
  return g_error_len;
}
