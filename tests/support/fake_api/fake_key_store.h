#pragma once

// What the fake key services keep: identity public keys per user, the old
// passphrase backup, the account's wraps, channel-key bundles and MLS traffic.
// Services reach it through FakeApiState::extension<FakeKeyStore>(); tests
// seed and inspect it the same way. Safe from any thread.

#include "marlune/keys.pb.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace marlune::fake {

class FakeKeyStore {
 public:
  struct PublicKey {
    std::string bytes;
    std::uint32_t version = 0;
  };
  struct Backup {
    std::string encrypted;
    bool isLocked = false;
    int remainingAttempts = 5;
  };
  // A recovery challenge: what the server sends and the proof it expects.
  struct RecoveryChallenge {
    std::string challenge;      // ML-KEM ciphertext (1088) ‖ sender X25519 (32) ‖ wrapped value
    std::string expectedProof;  // the 32-byte value the owner of the key unwraps
  };

  // ----- identities -----
  void setPublicKey(const std::string& userId, std::string bytes);
  std::optional<PublicKey> publicKey(const std::string& userId) const;
  void removePublicKey(const std::string& userId);

  // ----- old passphrase backup -----
  void setBackup(std::optional<Backup> backup);
  std::optional<Backup> backup() const;
  // Records a reported attempt; a failure counts down and locks at zero.
  int reportAttempt(bool success);
  std::vector<bool> reportedAttempts() const;

  // ----- account wraps -----
  void setRecoveryWrap(std::string wrappedSkRecov, std::string saltRecov);
  std::pair<std::string, std::string> recoveryWrap() const;  // (wrap, salt)
  void setExtraPasswordWrap(std::string wrap, std::string salt);
  std::optional<std::pair<std::string, std::string>> extraPasswordWrap() const;

  // ----- channel keys -----
  // Stores a bundle under the next version of its channel and returns it.
  std::uint32_t addBundle(::marlune::ChannelKeyBundle bundle);
  std::vector<::marlune::ChannelKeyBundle> bundles(const std::string& channelId) const;
  void clearBundles(const std::string& channelId);

  // ----- recovery challenge -----
  // Wraps 32 fresh random bytes to `publicKey` (1216 bytes) in the library's
  // hybrid wrap, so only the owner of the identity can answer. Empty when the
  // key cannot be wrapped to.
  static std::optional<RecoveryChallenge> makeRecoveryChallenge(const std::string& publicKey);
  // True when `verifier` is one the SRP server accepts.
  static bool isUsableSrpVerifier(const std::string& verifier);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, PublicKey> publicKeys_;
  std::optional<Backup> backup_;
  std::vector<bool> attempts_;
  std::pair<std::string, std::string> recoveryWrap_;
  std::optional<std::pair<std::string, std::string>> extraWrap_;
  std::map<std::string, std::vector<::marlune::ChannelKeyBundle>> bundles_;
};

}  // namespace marlune::fake
