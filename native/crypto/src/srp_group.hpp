// SRP-6a over the 3072-bit group of RFC 5054 (g = 5) with SHA-256.
#pragma once

#include <openssl/bn.h>

#include <memory>
#include <string_view>

#include "common.hpp"

namespace marlune::crypto::srp {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

constexpr size_t kNBytes = 384;

Bn bn_new();
Bn bn_from(const uint8_t* p, size_t n);
const BIGNUM* N();
const BIGNUM* g();
// Big-endian, left-padded to the size of N.
SecretBytes pad(const BIGNUM* x);
Bytes H(const Bytes& m);

// k = H(N || PAD(g))
Bn k_multiplier(BN_CTX* ctx);
// x = H(s || H(I || ":" || Argon2id(P, s))); false with last error set on a failure.
bool compute_x(const uint8_t* I, size_t ILen, const uint8_t* P, size_t PLen, const uint8_t* s,
               size_t sLen, Bn& x);
// u = H(PAD(A) || PAD(B))
Bn compute_u(const BIGNUM* A, const BIGNUM* B);
// K = H(PAD(S))
SecretBytes session_key(const BIGNUM* S);
// M1 = H(H(N) xor H(g) || H(I) || s || PAD(A) || PAD(B) || K)
Bytes client_proof(const uint8_t* I, size_t ILen, const uint8_t* s, size_t sLen, const BIGNUM* A,
                   const BIGNUM* B, const SecretBytes& K);
// M2 = H(PAD(A) || M1 || K)
Bytes server_proof(const BIGNUM* A, const Bytes& M1, const SecretBytes& K);
// x mod N == 0
bool zero_mod_n(const BIGNUM* x, BN_CTX* ctx);
// Modular exponentiation with a secret exponent.
bool mod_exp_secret(BIGNUM* r, const BIGNUM* base, const BIGNUM* exp, BN_CTX* ctx);

}  // namespace marlune::crypto::srp
