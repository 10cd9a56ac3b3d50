#pragma once

// What the fake key services keep: identity public keys per user, per account
// the old passphrase backup and the wraps (the account is the caller's user
// id; "", the default, is the default user's session), channel-key bundles.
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
  struct AccountKeys {
    std::optional<Backup> backup;
    std::vector<bool> attempts;
    std::pair<std::string, std::string> recoveryWrap;
    std::optional<std::pair<std::string, std::string>> extraWrap;
  };
  // Everything the store holds, for a state kept between runs.
  struct Contents {
    std::map<std::string, PublicKey> publicKeys;                              // by user id
    std::map<std::string, AccountKeys> accounts;                              // by account
    std::map<std::string, std::vector<::marlune::ChannelKeyBundle>> bundles;  // by channel id
  };
  Contents contents() const;
  void restore(Contents contents);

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
  void setBackup(std::optional<Backup> backup, const std::string& account = {});
  std::optional<Backup> backup(const std::string& account = {}) const;
  // Records a reported attempt; a failure counts down and locks at zero.
  int reportAttempt(bool success, const std::string& account = {});
  std::vector<bool> reportedAttempts(const std::string& account = {}) const;

  // ----- account wraps -----
  void setRecoveryWrap(std::string wrappedSkRecov, std::string saltRecov,
                       const std::string& account = {});
  // (wrap, salt)
  std::pair<std::string, std::string> recoveryWrap(const std::string& account = {}) const;
  void setExtraPasswordWrap(std::string wrap, std::string salt, const std::string& account = {});
  std::optional<std::pair<std::string, std::string>> extraPasswordWrap(
      const std::string& account = {}) const;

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
  std::map<std::string, AccountKeys> accounts_;
  std::map<std::string, std::vector<::marlune::ChannelKeyBundle>> bundles_;
};

}  // namespace marlune::fake
