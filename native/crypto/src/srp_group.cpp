/*
 * Provides the arithmetic and hashing that the SRP client and server share, so that both sides
 * build identical bytes for each value. Numbers are held as OpenSSL big integers and turned into
 * fixed 384-byte strings before they are hashed. The password goes through Argon2id and two
 * SHA-256 rounds to become x, while u, the session key and the two proofs are single hashes over
 * joined fields. The group constants are built on first use and shared read-only. Failed
 * big-number allocations in the basic helpers abort the process, whereas password hardening and
 * exponentiation report failure to the caller.
 */
#include "srp_group.hpp"

#include <cstring>

namespace marlune::crypto::srp {

namespace {
// Password hardening inside x, so a leaked verifier costs an Argon2id run per guess.
constexpr uint32_t kXMemKiB = 65536, kXIterations = 3, kXLanes = 4;

// Holds the modulus and generator for the life of the process; they are never freed.
struct Group {
  BIGNUM* n = nullptr;
  BIGNUM* gen = nullptr;
  Group() {
    n = BN_get_rfc3526_prime_3072(nullptr);  // the RFC 5054 3072-bit prime
    gen = BN_new();
    if (!n || !gen || BN_set_word(gen, 5) != 1) abort();
  }
};
const Group& group() {
  // C++ runs this initialisation once, even when several threads arrive together.
  static const Group grp;
  return grp;
}
}  // namespace

// Prefers OpenSSL's secure heap and falls back to the ordinary one. It never returns null, so
// callers don't test the result.
Bn bn_new() {
  Bn b(BN_secure_new());
  if (!b) b.reset(BN_new());
  if (!b) abort();
  return b;
}

// Reads big-endian bytes. The length is narrowed to int, so callers bound it first.
Bn bn_from(const uint8_t* p, size_t n) {
  Bn b = bn_new();
  if (!BN_bin2bn(p, int(n), b.get())) abort();
  return b;
}

const BIGNUM* N() {
  return group().n;
}
const BIGNUM* g() {
  return group().gen;
}

SecretBytes pad(const BIGNUM* x) {
  SecretBytes out(kNBytes);
  // Aborts when x needs more than 384 bytes. A small value is filled from the left: 5 becomes 383
  // zero bytes and then 5.
  if (BN_bn2binpad(x, out.data(), int(kNBytes)) < 0) abort();
  return out;
}

Bytes H(const Bytes& m) {
  Bytes out(32);
  sha256(m.data(), m.size(), out.data());
  return out;
}

Bn k_multiplier(BN_CTX*) {
  Bytes m(kNBytes);
  BN_bn2binpad(N(), m.data(), int(kNBytes));
  SecretBytes pg = pad(g());
  append(m, pg.data(), pg.size());
  Bytes h = H(m);
  return bn_from(h.data(), h.size());
}

bool compute_x(const uint8_t* I, size_t ILen, const uint8_t* P, size_t PLen, const uint8_t* s,
               size_t sLen, Bn& x) {
  SecretBytes hardened(32);
  // The salt enters here and again in the outer hash. The label and the cost constants are part of
  // x, so changing any of them makes existing verifiers stop matching.
  if (!argon2id_derive(P, PLen, s, sLen, kXMemKiB, kXIterations, kXLanes, "marlune-srp-x-v1",
                       hardened.data(), 32))
    return false;
  SecretBytes inner;
  if (ILen) inner.append(I, ILen);
  inner.append(reinterpret_cast<const uint8_t*>(":"), 1);
  inner.append(hardened.data(), 32);
  uint8_t h1[32];
  sha256(inner.data(), inner.size(), h1);
  SecretBytes outer;
  if (sLen) outer.append(s, sLen);
  outer.append(h1, 32);
  uint8_t h2[32];
  sha256(outer.data(), outer.size(), h2);
  x = bn_from(h2, 32);
  sodium_memzero(h1, sizeof h1);
  sodium_memzero(h2, sizeof h2);
  return true;
}

// Both sides must hash A before B; swapping them gives another u and the proofs no longer agree.
Bn compute_u(const BIGNUM* A, const BIGNUM* B) {
  SecretBytes pa = pad(A), pb = pad(B);
  Bytes m(pa.data(), pa.data() + pa.size());
  append(m, pb.data(), pb.size());
  Bytes h = H(m);
  return bn_from(h.data(), h.size());
}

SecretBytes session_key(const BIGNUM* S) {
  SecretBytes ps = pad(S);
  SecretBytes K(32);
  sha256(ps.data(), ps.size(), K.data());
  return K;
}

Bytes client_proof(const uint8_t* I, size_t ILen, const uint8_t* s, size_t sLen, const BIGNUM* A,
                   const BIGNUM* B, const SecretBytes& K) {
  Bytes n(kNBytes);
  BN_bn2binpad(N(), n.data(), int(kNBytes));
  Bytes hn = H(n);
  // Here g is hashed as the single byte 5, not padded as in k_multiplier(). It must stay equal to
  // the generator set in Group.
  Bytes gb{5};
  Bytes hg = H(gb);
  Bytes m;
  for (int i = 0; i < 32; ++i) m.push_back(uint8_t(hn[i] ^ hg[i]));
  Bytes id;
  if (ILen) append(id, I, ILen);
  append(m, H(id));
  if (sLen) append(m, s, sLen);
  SecretBytes pa = pad(A), pb = pad(B);
  append(m, pa.data(), pa.size());
  append(m, pb.data(), pb.size());
  append(m, K.data(), K.size());
  Bytes out = H(m);
  // m ends with the session key, so it is wiped before it is released.
  sodium_memzero(m.data(), m.size());
  return out;
}

Bytes server_proof(const BIGNUM* A, const Bytes& M1, const SecretBytes& K) {
  SecretBytes pa = pad(A);
  Bytes m(pa.data(), pa.data() + pa.size());
  append(m, M1);
  append(m, K.data(), K.size());
  Bytes out = H(m);
  sodium_memzero(m.data(), m.size());
  return out;
}

// Catches N itself as well as zero: x = N leaves the remainder 0.
bool zero_mod_n(const BIGNUM* x, BN_CTX* ctx) {
  Bn r = bn_new();
  if (BN_nnmod(r.get(), x, N(), ctx) != 1) abort();
  return BN_is_zero(r.get());
}

bool mod_exp_secret(BIGNUM* r, const BIGNUM* base, const BIGNUM* exp, BN_CTX* ctx) {
  // The constant-time flag is set on a copy because exp is const and belongs to the caller.
  Bn e(BN_dup(exp));
  if (!e) return false;
  BN_set_flags(e.get(), BN_FLG_CONSTTIME);
  return BN_mod_exp_mont_consttime(r, base, e.get(), N(), ctx, nullptr) == 1;
}

}  // namespace marlune::crypto::srp
