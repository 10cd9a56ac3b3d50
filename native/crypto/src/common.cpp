/*
 * Provides the shared groundwork under the exported functions: per-thread error text, output
 * buffers, hashing, key derivation and authenticated encryption. An entry point calls begin_call
 * first, which clears the old error and initialises libsodium, then reports problems through fail
 * and passes results out through alloc_out or hand_out. The error string is thread-local, so calls
 * on different threads do not overwrite each other's message. aead_seal and aead_open form a pair
 * that keeps the nonce in front of the ciphertext.
 */
#include "common.hpp"

#include <argon2.h>
#include <openssl/evp.h>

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
      // A fixed-size hash reports its own length, so a caller's outLen that does not match it
      // counts as a failure.
      unsigned int n = 0;
      ok = EVP_DigestFinal_ex(ctx, out, &n) == 1 && n == outLen;
    }
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) abort();  // only on allocation failure inside OpenSSL
}
}  // namespace

bool library_ready() {
  // A function-local static is initialised once even when threads race here; sodium_init returns 0
  // or 1 on success and -1 on failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

void begin_call() {
  t_last_error.clear();
  library_ready();
}

// Returns false in every case so that callers can record the reason and leave with one "return
// fail(...)".
bool fail(std::string_view message) {
  t_last_error.assign(message.data(), message.size());
  return false;
}

// Block layout: magic at 0, size at 8, data at 16. For len 5 it allocates 21 bytes and returns raw
// + 16. The data is uninitialised, and a null result leaves the error text to the caller.
uint8_t* alloc_out(size_t len) {
  auto* raw = static_cast<uint8_t*>(std::malloc(kHeader + (len ? len : 1)));
  if (!raw) return nullptr;
  uint64_t size = len;
  std::memcpy(raw, &kMagic, 8);
  std::memcpy(raw + 8, &size, 8);
  return raw + kHeader;
}

// The cells are written only on success, and an empty result becomes NULL and 0 without an
// allocation.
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

bool hkdf_sha256(const uint8_t* ikm, size_t ikmLen, const uint8_t* salt, size_t saltLen,
                 std::initializer_list<ByteSpan> info, uint8_t* out, size_t outLen) {
  constexpr size_t kHash = crypto_auth_hmacsha256_BYTES;
  // The block counter is a single byte, so 255 blocks of 32 bytes, or 8160 bytes, is the limit;
  // beyond it counter values would repeat.
  if (outLen > 255 * kHash) return false;
  // Extract: PRK = HMAC(salt, ikm); an empty salt acts as HashLen zero bytes.
  static const uint8_t kNone = 0;  // libsodium wants a pointer even for empty input
  uint8_t prk[kHash], t[kHash];
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, saltLen ? salt : &kNone, saltLen);
  if (ikmLen) crypto_auth_hmacsha256_update(&st, ikm, ikmLen);
  crypto_auth_hmacsha256_final(&st, prk);
  // Expand: T(i) = HMAC(PRK, T(i-1) || info || i).
  size_t done = 0;
  for (uint8_t i = 1; done < outLen; ++i) {
    crypto_auth_hmacsha256_init(&st, prk, sizeof prk);
    // T(0) is empty, so the first block has no previous one to hash.
    if (i > 1) crypto_auth_hmacsha256_update(&st, t, sizeof t);
    for (const ByteSpan& part : info)
      if (part.size) crypto_auth_hmacsha256_update(&st, part.data, part.size);
    crypto_auth_hmacsha256_update(&st, &i, 1);
    crypto_auth_hmacsha256_final(&st, t);
    // The last block is cut to fit: 72 bytes of output are taken as 32, 32 and 8.
    const size_t n = outLen - done < kHash ? outLen - done : kHash;
    std::memcpy(out + done, t, n);
    done += n;
  }
  sodium_memzero(&st, sizeof st);
  sodium_memzero(prk, sizeof prk);
  sodium_memzero(t, sizeof t);
  return true;
}

bool hkdf_sha256(const uint8_t* ikm, size_t ikmLen, const uint8_t* salt, size_t saltLen,
                 const uint8_t* info, size_t infoLen, uint8_t* out, size_t outLen) {
  return hkdf_sha256(ikm, ikmLen, salt, saltLen, {ByteSpan{info, infoLen}}, out, outLen);
}

bool argon2id_derive(const uint8_t* pwd, size_t pwdLen, const uint8_t* salt, size_t saltLen,
                     uint32_t memKiB, uint32_t iterations, uint32_t lanes, std::string_view label,
                     uint8_t* out, size_t outLen) {
  uint8_t hashedSalt[32];
  const uint8_t* saltUse = salt;
  size_t saltUseLen = saltLen;
  // Argon2 refuses salts under 8 bytes. A 5-byte salt is hashed behind the 21-byte label, 26 bytes
  // in all, and the 32-byte digest becomes the salt.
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
  // The label is Argon2 associated data: the same password and salt under another label give an
  // unrelated key.
  ctx.ad = label.empty() ? nullptr : reinterpret_cast<uint8_t*>(const_cast<char*>(label.data()));
  ctx.adlen = static_cast<uint32_t>(label.size());
  ctx.t_cost = iterations;
  ctx.m_cost = memKiB;
  ctx.lanes = lanes;
  // Lanes change the derived key, while threads only affect how fast it is computed.
  ctx.threads = lanes;
  ctx.version = ARGON2_VERSION_13;
  // The default flags do not ask Argon2 to clear its inputs, so the const_casts above do not lead
  // to writes into the caller's password.
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2id_ctx(&ctx);
  sodium_memzero(hashedSalt, sizeof hashedSalt);
  if (rc != ARGON2_OK) {
    // A failed derivation leaves zeros in out instead of partial key material.
    sodium_memzero(out, outLen);
    return fail(std::string("Argon2id: ") + argon2_error_message(rc));
  }
  return true;
}

// The result is 40 bytes longer than the input: 24 for the nonce and 16 for the tag.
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

// Sets no error text, so the caller must call fail. On failure pt is left empty.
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
