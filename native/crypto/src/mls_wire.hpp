// Message encoding of the voice group key agreement, shared by the library and
// the gateway helper. Integers are big-endian; byte strings carry a u32 length.
#pragma once

#include <cstring>
#include <string_view>

#include "common.hpp"

namespace marlune::crypto::mls {

constexpr size_t kGroupIdBytes = 16;
constexpr size_t kSigPk = 32, kSigSk = 64, kSig = 64, kDhBytes = 32;

constexpr char kMagicKeyPackage[] = "MKP1";
constexpr char kMagicGroupInfo[] = "MGI1";
constexpr char kMagicProposal[] = "MPR1";
constexpr char kMagicCommit[] = "MCM1";
constexpr char kMagicWelcome[] = "MWL1";

enum class ProposalType : uint8_t { add = 1, remove = 2 };

class Writer {
 public:
  void raw(const uint8_t* p, size_t n) { append(b, p, n); }
  void raw(std::string_view s) { append(b, s); }
  void u8(uint8_t v) { b.push_back(v); }
  void u32(uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
  }
  void u64(uint64_t v) {
    for (int i = 7; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
  }
  void bytes(const uint8_t* p, size_t n) {
    u32(uint32_t(n));
    raw(p, n);
  }
  void bytes(const Bytes& v) { bytes(v.data(), v.size()); }
  Bytes b;
};

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  bool at_end() const { return ok_ && pos_ == n_; }
  const uint8_t* raw(size_t n) {
    if (!ok_ || n_ - pos_ < n) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* r = p_ + pos_;
    pos_ += n;
    return r;
  }
  bool magic(std::string_view m) {
    const uint8_t* r = raw(m.size());
    return r && std::memcmp(r, m.data(), m.size()) == 0;
  }
  uint8_t u8() {
    const uint8_t* r = raw(1);
    return r ? r[0] : 0;
  }
  uint32_t u32() {
    const uint8_t* r = raw(4);
    uint32_t v = 0;
    if (r)
      for (int i = 0; i < 4; ++i) v = (v << 8) | r[i];
    return v;
  }
  uint64_t u64() {
    const uint8_t* r = raw(8);
    uint64_t v = 0;
    if (r)
      for (int i = 0; i < 8; ++i) v = (v << 8) | r[i];
    return v;
  }
  Bytes bytes() {
    const uint32_t n = u32();
    const uint8_t* r = raw(n);
    return r ? Bytes(r, r + n) : Bytes{};
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Ed25519 over label || message.
Bytes sign(std::string_view label, const uint8_t* msg, size_t len, const uint8_t sk[kSigSk]);
bool verify(std::string_view label, const uint8_t* msg, size_t len, const uint8_t* sig,
            const uint8_t pk[kSigPk]);

// Seals a secret to an X25519 public key: ephemeral key, HKDF over the shared
// secret bound to both public keys and the context, then XChaCha20-Poly1305.
// Output: ephemeral public key (32) || nonce || ciphertext || tag.
Bytes seal(const uint8_t recipientPk[kDhBytes], const uint8_t* pt, size_t ptLen,
           const Bytes& context);
bool open(const uint8_t recipientPk[kDhBytes], const uint8_t recipientSk[kDhBytes],
          const Bytes& sealed, const Bytes& context, SecretBytes& pt);

inline constexpr std::string_view kLabelKeyPackage = "marlune-mls-key-package-v1";
inline constexpr std::string_view kLabelGroupInfo = "marlune-mls-group-info-v1";
inline constexpr std::string_view kLabelProposal = "marlune-mls-proposal-v1";
inline constexpr std::string_view kLabelCommit = "marlune-mls-commit-v1";
inline constexpr std::string_view kLabelWelcome = "marlune-mls-welcome-v1";

// Builds a signed external proposal.
Bytes make_proposal(const Bytes& groupId, uint64_t epoch, uint32_t senderIndex, ProposalType type,
                    const Bytes& body, const uint8_t sk[kSigSk]);

}  // namespace marlune::crypto::mls
