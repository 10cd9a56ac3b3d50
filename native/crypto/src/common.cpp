#include "common.hpp"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "marlune/marlune_crypto.h"

namespace marlune::crypto {

thread_local std::string t_last_error;

namespace {

void digest(const EVP_MD* md, const uint8_t* in, size_t len, uint8_t* out, size_t outLen,
            bool xof) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, in, len) == 1;
  if (ok) {
    if (xof) {
      ok = EVP_DigestFinalXOF(ctx, out, outLen) == 1;
    } else {
      unsigned int n = 0;
      ok = EVP_DigestFinal_ex(ctx, out, &n) == 1 && n == outLen;
    }
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) abort();  // only on allocation failure inside OpenSSL
}
}  // namespace

bool library_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

void begin_call() {
  t_last_error.clear();
  library_ready();
}

bool fail(std::string_view message) {
  t_last_error.assign(message.data(), message.size());
  return false;
}

uint8_t* alloc_out(size_t len) {
  auto* raw = static_cast<uint8_t*>(std::malloc(kHeader + (len ? len : 1)));
  if (!raw) return nullptr;
  uint64_t size = len;
  std::memcpy(raw, &kMagic, 8);
  std::memcpy(raw + 8, &size, 8);
  return raw + kHeader;
}

bool hand_out(const uint8_t* data, size_t len, uint8_t** out, uint32_t* outLen) {
  if (!out || !outLen) return fail("output pointer cells must not be null");
  if (len > UINT32_MAX) return fail("output too large");
  if (len == 0) {
    *out = nullptr;
    *outLen = 0;
    return true;
  }
  uint8_t* p = alloc_out(len);
  if (!p) return fail("out of memory");
  std::memcpy(p, data, len);
  *out = p;
  *outLen = static_cast<uint32_t>(len);
  return true;
}

void sha256(const uint8_t* in, size_t len, uint8_t out[32]) {
  digest(EVP_sha256(), in, len, out, 32, false);
}
void sha3_256(const uint8_t* in, size_t len, uint8_t out[32]) {
  digest(EVP_sha3_256(), in, len, out, 32, false);
}
void sha3_512(const uint8_t* in, size_t len, uint8_t out[64]) {
  digest(EVP_sha3_512(), in, len, out, 64, false);
}
void shake128(const uint8_t* in, size_t len, uint8_t* out, size_t outLen) {
  digest(EVP_shake128(), in, len, out, outLen, true);
}
void shake256(const uint8_t* in, size_t len, uint8_t* out, size_t outLen) {
  digest(EVP_shake256(), in, len, out, outLen, true);
}

bool hkdf_sha256(const uint8_t* ikm, size_t ikmLen, const uint8_t* salt, size_t saltLen,
                 const uint8_t* info, size_t infoLen, uint8_t* out, size_t outLen) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (!ctx) return false;
  static const uint8_t kZero = 0;
  char digestName[] = "SHA256";
  OSSL_PARAM params[5];
  size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikmLen ? ikm : &kZero), ikmLen);
  if (saltLen)
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt), saltLen);
  if (infoLen)
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info), infoLen);
  params[n] = OSSL_PARAM_construct_end();
  const bool ok = EVP_KDF_derive(ctx, out, outLen, params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

bool argon2id_derive(const uint8_t* pwd, size_t pwdLen, const uint8_t* salt, size_t saltLen,
                     uint32_t memKiB, uint32_t iterations, uint32_t lanes, std::string_view label,
                     uint8_t* out, size_t outLen) {
  uint8_t hashedSalt[32];
  const uint8_t* saltUse = salt;
  size_t saltUseLen = saltLen;
  if (saltLen < ARGON2_MIN_SALT_LENGTH) {
    Bytes m;
    append(m, "marlune-short-salt-v1");
    if (saltLen) append(m, salt, saltLen);
    sha256(m.data(), m.size(), hashedSalt);
    saltUse = hashedSalt;
    saltUseLen = sizeof hashedSalt;
  }
  argon2_context ctx{};
  ctx.out = out;
  ctx.outlen = static_cast<uint32_t>(outLen);
  static uint8_t kEmpty = 0;
  ctx.pwd = pwdLen ? const_cast<uint8_t*>(pwd) : &kEmpty;
  ctx.pwdlen = static_cast<uint32_t>(pwdLen);
  ctx.salt = const_cast<uint8_t*>(saltUse);
  ctx.saltlen = static_cast<uint32_t>(saltUseLen);
  ctx.ad = label.empty() ? nullptr : reinterpret_cast<uint8_t*>(const_cast<char*>(label.data()));
  ctx.adlen = static_cast<uint32_t>(label.size());
  ctx.t_cost = iterations;
  ctx.m_cost = memKiB;
  ctx.lanes = lanes;
  ctx.threads = lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2id_ctx(&ctx);
  sodium_memzero(hashedSalt, sizeof hashedSalt);
  if (rc != ARGON2_OK) {
    sodium_memzero(out, outLen);
    return fail(std::string("Argon2id: ") + argon2_error_message(rc));
  }
  return true;
}

Bytes aead_seal(const uint8_t key[32], const uint8_t* pt, size_t ptLen, const uint8_t* ad,
                size_t adLen) {
  constexpr size_t N = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  Bytes out(N + ptLen + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  randombytes_buf(out.data(), N);
  unsigned long long clen = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + N, &clen, pt, ptLen, ad, adLen, nullptr,
                                             out.data(), key);
  return out;
}

bool aead_open(const uint8_t key[32], const uint8_t* in, size_t inLen, const uint8_t* ad,
               size_t adLen, SecretBytes& pt) {
  constexpr size_t N = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  constexpr size_t T = crypto_aead_xchacha20poly1305_ietf_ABYTES;
  if (inLen < N + T) return false;
  pt.resize(inLen - N - T);
  unsigned long long mlen = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(pt.data(), &mlen, nullptr, in + N, inLen - N, ad,
                                                 adLen, in, key) != 0) {
    pt.resize(0);
    return false;
  }
  return true;
}

}  // namespace marlune::crypto
