// Server-side helpers: SRP-6a server and the MLS external sender.
#include "marlune/crypto_server.hpp"

#include <openssl/crypto.h>

#include <cstring>

#include "mls_wire.hpp"
#include "srp_group.hpp"

namespace marlune::crypto::server {

using namespace marlune::crypto::srp;

SrpServer::SrpServer(SrpServer&&) noexcept = default;
SrpServer& SrpServer::operator=(SrpServer&&) noexcept = default;
SrpServer::~SrpServer() {
  // An object that never got through start() has an empty b_ and nothing to wipe.
  if (!b_.empty()) sodium_memzero(b_.data(), b_.size());
}

// Draws a random 512-bit b and computes B = k*v + g^b mod N. The returned object keeps the
// verifier, b and B, because verify() needs the same three values. Verifiers outside 2..N-1 give
// no server.
std::optional<SrpServer> SrpServer::start(const Bytes& verifier) {
  library_ready();
  if (verifier.empty() || verifier.size() > kNBytes) return std::nullopt;
  Ctx ctx(BN_CTX_new());
  Bn v = bn_from(verifier.data(), verifier.size());
  // With v = 0 or v = 1 the factor v^u in verify() would be constant, and the shared secret would
  // no longer depend on the password.
  if (BN_is_zero(v.get()) || BN_is_one(v.get()) || BN_cmp(v.get(), N()) >= 0) return std::nullopt;
  SrpServer s;
  s.verifier_ = verifier;
  s.b_.resize(64);
  Bn B = bn_new();
  for (;;) {
    randombytes_buf(s.b_.data(), s.b_.size());
    Bn b = bn_from(s.b_.data(), s.b_.size());
    Bn gb = bn_new(), kv = bn_new();
    Bn k = k_multiplier(ctx.get());
    // Only g^b has a secret exponent, so it takes the constant-time path.
    if (!mod_exp_secret(gb.get(), g(), b.get(), ctx.get()) ||
        BN_mod_mul(kv.get(), k.get(), v.get(), N(), ctx.get()) != 1 ||
        BN_mod_add(B.get(), kv.get(), gb.get(), N(), ctx.get()) != 1)
      return std::nullopt;
    // The client refuses a B that is zero modulo N, so another b is drawn in that case.
    if (!BN_is_zero(B.get())) break;
  }
  SecretBytes pb = pad(B.get());
  s.B_.assign(pb.data(), pb.data() + pb.size());
  return s;
}

// Rebuilds the client's session key and returns the server proof M2, but only once M1 has matched.
// None covers both malformed input and a wrong password.
std::optional<Bytes> SrpServer::verify(const Bytes& identity, const Bytes& salt,
                                       const Bytes& Abytes, const Bytes& M1) const {
  if (Abytes.empty() || Abytes.size() > kNBytes || M1.size() != 32) return std::nullopt;
  Ctx ctx(BN_CTX_new());
  Bn A = bn_from(Abytes.data(), Abytes.size());
  // An A that is a multiple of N would make S zero whatever the password is.
  if (zero_mod_n(A.get(), ctx.get()) || BN_cmp(A.get(), N()) >= 0) return std::nullopt;
  Bn B = bn_from(B_.data(), B_.size());
  Bn u = compute_u(A.get(), B.get());
  // With u = 0 the factor v^u is 1 and the verifier drops out of S.
  if (BN_is_zero(u.get())) return std::nullopt;
  Bn v = bn_from(verifier_.data(), verifier_.size());
  Bn b = bn_from(b_.data(), b_.size());
  // S = (A * v^u) ^ b mod N
  Bn vu = bn_new(), base = bn_new(), S = bn_new();
  // With A = g^a and v = g^x the base is g^(a + u*x), so S = g^(b*(a + u*x)), the value the client
  // reaches from its side.
  if (BN_mod_exp(vu.get(), v.get(), u.get(), N(), ctx.get()) != 1 ||
      BN_mod_mul(base.get(), A.get(), vu.get(), N(), ctx.get()) != 1 ||
      !mod_exp_secret(S.get(), base.get(), b.get(), ctx.get()))
    return std::nullopt;
  SecretBytes K = session_key(S.get());
  Bytes expected =
      client_proof(identity.data(), identity.size(), salt.data(), salt.size(), A.get(), B.get(), K);
  // The size check at the top guarantees the 32 bytes read here.
  if (CRYPTO_memcmp(expected.data(), M1.data(), 32) != 0) return std::nullopt;
  return server_proof(A.get(), M1, K);
}

MlsGateway::MlsGateway() : pk_(mls::kSigPk), sk_(mls::kSigSk) {
  library_ready();
  crypto_sign_keypair(pk_.data(), sk_.data());
}

MlsGateway::~MlsGateway() {
  sodium_memzero(sk_.data(), sk_.size());
}

// Accepts a group info or a commit, told apart by their first four bytes. For a stored epoch of 7,
// a group info yields 7 and a commit yields 8. On failure groupId and epoch stay unchanged.
bool MlsGateway::read_group_ref(const Bytes& msg, Bytes& groupId, uint64_t& epoch) {
  mls::Reader r(msg.data(), msg.size());
  const bool info = msg.size() >= 4 && std::memcmp(msg.data(), mls::kMagicGroupInfo, 4) == 0;
  const bool commit = msg.size() >= 4 && std::memcmp(msg.data(), mls::kMagicCommit, 4) == 0;
  if (!info && !commit) return false;
  r.raw(4);
  const uint8_t* gid = r.raw(mls::kGroupIdBytes);
  const uint64_t e = r.u64();
  // The reader is checked once after all reads, so gid must not be used before this line.
  if (!r.ok()) return false;
  groupId.assign(gid, gid + mls::kGroupIdBytes);
  epoch = commit ? e + 1 : e;  // a commit moves its group to the next epoch
  return true;
}

Bytes MlsGateway::add_proposal(const Bytes& groupId, uint64_t epoch,
                               const Bytes& keyPackage) const {
  return mls::make_proposal(groupId, epoch, 0, mls::ProposalType::add, keyPackage, sk_.data());
}

Bytes MlsGateway::remove_proposal(const Bytes& groupId, uint64_t epoch,
                                  const Bytes& identity) const {
  return mls::make_proposal(groupId, epoch, 0, mls::ProposalType::remove, identity, sk_.data());
}

}  // namespace marlune::crypto::server
