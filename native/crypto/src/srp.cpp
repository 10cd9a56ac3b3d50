// Client side of SRP-6a.
#include <cstring>

#include <openssl/crypto.h>

#include "marlune/marlune_crypto.h"
#include "srp_group.hpp"

using namespace marlune::crypto;
using namespace marlune::crypto::srp;

extern "C" {

// Registration step: derives x from the password and hands out v = g^x mod N, the value
// SrpServer::start() takes.
bool crypto_srp_compute_verifier(const uint8_t* identity, uint32_t identityLen,
                                 const uint8_t* password, uint32_t passwordLen, const uint8_t* salt,
                                 uint32_t saltLen, uint8_t** verifierOut, uint32_t* verifierLen) {
  begin_call();
  if (!input_ok(identity, identityLen) || !input_ok(password, passwordLen) ||
      !input_ok(salt, saltLen))
    return fail("input pointer is null");
  if (saltLen == 0) return fail("SRP salt must not be empty");
  Ctx ctx(BN_CTX_new());
  if (!ctx) return fail("out of memory");
  Bn x;
  // compute_x() has already set the last error, so a plain false is enough.
  if (!compute_x(identity, identityLen, password, passwordLen, salt, saltLen, x)) return false;
  Bn v = bn_new();
  if (!mod_exp_secret(v.get(), g(), x.get(), ctx.get()))
    return fail("modular exponentiation failed");
  // Padding makes the output 384 bytes long even when v has leading zero bytes.
  SecretBytes out = pad(v.get());
  return hand_out(out.data(), out.size(), verifierOut, verifierLen);
}

// The buffer must hold MARLUNE_SRP_PRIVATE_BYTES. The caller keeps the value and passes the same
// bytes to crypto_srp_compute_a_pub() and crypto_srp_client_process(), or the two would work with
// different A values.
bool crypto_srp_generate_a_priv(uint8_t* aPrivOut) {
  begin_call();
  if (!aPrivOut) return fail("aPrivOut must not be null");
  randombytes_buf(aPrivOut, MARLUNE_SRP_PRIVATE_BYTES);
  return true;
}

bool crypto_srp_compute_a_pub(const uint8_t* aPriv, uint8_t** aPubOut, uint32_t* aPubLen) {
  begin_call();
  if (!aPriv) return fail("aPriv must not be null");
  Ctx ctx(BN_CTX_new());
  if (!ctx) return fail("out of memory");
  Bn a = bn_from(aPriv, MARLUNE_SRP_PRIVATE_BYTES);
  // A zero exponent would give A = g^0 = 1.
  if (BN_is_zero(a.get())) return fail("SRP private value must not be zero");
  Bn A = bn_new();
  if (!mod_exp_secret(A.get(), g(), a.get(), ctx.get()))
    return fail("modular exponentiation failed");
  SecretBytes out = pad(A.get());
  return hand_out(out.data(), out.size(), aPubOut, aPubLen);
}

// Finishes the client side in one call. On success out1 is A, out2 the client proof M1, out3 the
// session key K and out4 the M2 expected from the server, each in a buffer to be released with
// crypto_free().
bool crypto_srp_client_process(const uint8_t* aPriv, const uint8_t* identity, uint32_t identityLen,
                               const uint8_t* password, uint32_t passwordLen, const uint8_t* salt,
                               uint32_t saltLen, const uint8_t* serverPublic,
                               uint32_t serverPublicLen, uint8_t** out1, uint32_t* out1Len,
                               uint8_t** out2, uint32_t* out2Len, uint8_t** out3, uint32_t* out3Len,
                               uint8_t** out4, uint32_t* out4Len) {
  begin_call();
  if (!aPriv) return fail("aPriv must not be null");
  if (!input_ok(identity, identityLen) || !input_ok(password, passwordLen) ||
      !input_ok(salt, saltLen) || !input_ok(serverPublic, serverPublicLen))
    return fail("input pointer is null");
  // The cells are written without further tests once the computation is done, so all eight are
  // checked first.
  if (!out1 || !out1Len || !out2 || !out2Len || !out3 || !out3Len || !out4 || !out4Len)
    return fail("output pointer cells must not be null");
  if (saltLen == 0) return fail("SRP salt must not be empty");
  if (serverPublicLen == 0 || serverPublicLen > kNBytes)
    return fail("server value B has a bad length");
  Ctx ctx(BN_CTX_new());
  if (!ctx) return fail("out of memory");
  Bn B = bn_from(serverPublic, serverPublicLen);
  // SrpServer::start() draws again rather than send such a B.
  if (zero_mod_n(B.get(), ctx.get())) return fail("server value B is zero modulo N");
  if (BN_cmp(B.get(), N()) >= 0) return fail("server value B is not below N");
  Bn a = bn_from(aPriv, MARLUNE_SRP_PRIVATE_BYTES);
  if (BN_is_zero(a.get())) return fail("SRP private value must not be zero");
  Bn A = bn_new();
  // A is computed again from aPriv instead of being passed in, so it cannot differ from the
  // exponent used below.
  if (!mod_exp_secret(A.get(), g(), a.get(), ctx.get()))
    return fail("modular exponentiation failed");
  Bn u = compute_u(A.get(), B.get());
  // With u = 0 the exponent a + u*x would shrink to a and lose the password part.
  if (BN_is_zero(u.get())) return fail("SRP scrambling value is zero");
  Bn x;
  // The costly Argon2id run comes after the checks on B, so a bad server value fails quickly.
  if (!compute_x(identity, identityLen, password, passwordLen, salt, saltLen, x)) return false;
  Bn k = k_multiplier(ctx.get());
  // S = (B - k * g^x) ^ (a + u * x) mod N
  Bn gx = bn_new(), kgx = bn_new(), base = bn_new(), ux = bn_new(), e = bn_new(), S = bn_new();
  // Since B = k*v + g^b and v = g^x, the subtraction leaves g^b, and S becomes g^(b*(a + u*x)) as
  // on the server. The exponent is a plain integer sum: reducing it modulo N would change the
  // result, because exponents repeat with the group order and not with N.
  bool ok = mod_exp_secret(gx.get(), g(), x.get(), ctx.get()) &&
            BN_mod_mul(kgx.get(), k.get(), gx.get(), N(), ctx.get()) == 1 &&
            BN_mod_sub(base.get(), B.get(), kgx.get(), N(), ctx.get()) == 1 &&
            BN_mul(ux.get(), u.get(), x.get(), ctx.get()) == 1 &&
            BN_add(e.get(), a.get(), ux.get()) == 1 &&
            mod_exp_secret(S.get(), base.get(), e.get(), ctx.get());
  if (!ok) return fail("SRP computation failed");
  SecretBytes K = session_key(S.get());
  Bytes M1 = client_proof(identity, identityLen, salt, saltLen, A.get(), B.get(), K);
  // This M2 is only the expectation. The caller compares it with the server's answer through
  // crypto_srp_verify_server_proof().
  Bytes M2 = server_proof(A.get(), M1, K);
  SecretBytes pa = pad(A.get());
  *out1 = *out2 = *out3 = *out4 = nullptr;
  *out1Len = *out2Len = *out3Len = *out4Len = 0;
  // The chain stops at the first failure. The cells were cleared before it, so those not reached
  // still hold null and length zero.
  if (hand_out(pa.data(), pa.size(), out1, out1Len) &&
      hand_out(M1.data(), M1.size(), out2, out2Len) &&
      hand_out(K.data(), K.size(), out3, out3Len) && hand_out(M2.data(), M2.size(), out4, out4Len))
    return true;
  // out4 is handed out last, so its success means the function has already returned true and only
  // the first three need releasing.
  crypto_free(*out1, *out1Len);
  crypto_free(*out2, *out2Len);
  crypto_free(*out3, *out3Len);
  *out1 = *out2 = *out3 = nullptr;
  *out1Len = *out2Len = *out3Len = 0;
  return false;
}

// Compares the M2 from crypto_srp_client_process() with the received one. Null, empty or unequally
// long input returns false like a mismatch, without an error text. The lengths are compared
// openly, the contents in constant time.
bool crypto_srp_verify_server_proof(const uint8_t* expected, uint32_t expectedLen,
                                    const uint8_t* received, uint32_t receivedLen) {
  begin_call();
  if (!expected || !received || expectedLen == 0 || expectedLen != receivedLen) return false;
  return CRYPTO_memcmp(expected, received, expectedLen) == 0;
}

}  // extern "C"
