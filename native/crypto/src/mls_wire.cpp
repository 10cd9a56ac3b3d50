/*
 * Signs and seals byte strings for the group key agreement and assembles signed proposals. Signing
 * and verifying both put a label in front of the message, which ties a signature to its purpose.
 * Sealing and opening reach the same key through one helper, so both sides must supply the same
 * recipient public key and context.
 */
#include "mls_wire.hpp"

namespace marlune::crypto::mls {

namespace {
constexpr char kSealLabel[] = "marlune-mls-seal-v1";

bool seal_key(const uint8_t shared[32], const uint8_t ephPk[32], const uint8_t recipientPk[32],
              const Bytes& context, uint8_t key[32]) {
  Bytes info;
  append(info, kSealLabel);
  // Both keys have a fixed width and the variable-length context comes last, so different inputs
  // cannot run together into the same bytes.
  append(info, ephPk, 32);
  append(info, recipientPk, 32);
  append(info, context);
  return hkdf_sha256(shared, 32, reinterpret_cast<const uint8_t*>(kSealLabel),
                     sizeof kSealLabel - 1, info.data(), info.size(), key, 32);
}
}  // namespace

Bytes sign(std::string_view label, const uint8_t* msg, size_t len, const uint8_t sk[kSigSk]) {
  Bytes m;
  append(m, label);
  append(m, msg, len);
  Bytes sig(kSig);
  crypto_sign_detached(sig.data(), nullptr, m.data(), m.size(), sk);
  return sig;
}

bool verify(std::string_view label, const uint8_t* msg, size_t len, const uint8_t* sig,
            const uint8_t pk[kSigPk]) {
  Bytes m;
  append(m, label);
  append(m, msg, len);
  return crypto_sign_verify_detached(sig, m.data(), m.size(), pk) == 0;
}

Bytes seal(const uint8_t recipientPk[kDhBytes], const uint8_t* pt, size_t ptLen,
           const Bytes& context) {
  uint8_t ephPk[32];
  SecretBytes ephSk(32), shared(32), key(32);
  crypto_box_keypair(ephPk, ephSk.data());
  // Fails when the shared secret comes out all zero, as with a low-order recipient key. Callers
  // must treat an empty result as failure.
  if (crypto_scalarmult(shared.data(), ephSk.data(), recipientPk) != 0) return {};
  if (!seal_key(shared.data(), ephPk, recipientPk, context, key.data())) return {};
  Bytes out(ephPk, ephPk + 32);
  append(out, aead_seal(key.data(), pt, ptLen, context.data(), context.size()));
  return out;
}

bool open(const uint8_t recipientPk[kDhBytes], const uint8_t recipientSk[kDhBytes],
          const Bytes& sealed, const Bytes& context, SecretBytes& pt) {
  // Without this check, size() - 32 below would wrap around to a huge length.
  if (sealed.size() < 32) return false;
  SecretBytes shared(32), key(32);
  if (crypto_scalarmult(shared.data(), recipientSk, sealed.data()) != 0) return false;
  if (!seal_key(shared.data(), sealed.data(), recipientPk, context, key.data())) return false;
  return aead_open(key.data(), sealed.data() + 32, sealed.size() - 32, context.data(),
                   context.size(), pt);
}

Bytes make_proposal(const Bytes& groupId, uint64_t epoch, uint32_t senderIndex, ProposalType type,
                    const Bytes& body, const uint8_t sk[kSigSk]) {
  Writer w;
  w.raw(kMagicProposal);
  // Written without a length prefix, so a parser must already know the group id's size.
  w.raw(groupId.data(), groupId.size());
  w.u64(epoch);
  w.u32(senderIndex);
  w.u8(uint8_t(type));
  w.bytes(body);
  // The signature covers everything written so far, magic included. A field added after this point
  // would be unsigned.
  Bytes sig = sign(kLabelProposal, w.b.data(), w.b.size(), sk);
  w.raw(sig.data(), sig.size());
  return w.b;
}

}  // namespace marlune::crypto::mls
