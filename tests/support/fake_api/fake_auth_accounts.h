#pragma once

// The fake AuthService's own state: accounts with their SRP material and key
// wraps, second factors, trusted devices and the account's data export.
// Reached by tests through FakeApiState::extension<FakeAuthAccounts>().

#include "marlune/account.pb.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace marlune::fake {

struct FakeTrustedDevice {
  std::string id;
  std::string token;
  std::string deviceId;
  std::string deviceName;
};

struct FakeAccount {
  ::marlune::User user;  // id, username, email as the server keeps them
  std::string password;  // what Login and the password checks compare with
  // The password's salted hash (libsodium's argon2id string): all a state
  // written to disk keeps of it, and what a loaded account is checked with.
  std::string passwordHash;
  // SRP material; empty verifier: the account has none yet.
  std::string saltAuth;
  std::string saltEnc;
  std::string srpVerifier;
  std::string wrappedSkPw;
  bool hasExtraPw = false;
  std::string extraPwWrap;
  std::string extraPwSalt;
  // Recovery reset: the challenge handed out and the proof that answers it.
  std::string recoveryChallenge;
  std::string recoveryProof;
  std::string saltRecov;
  std::string wrappedSkRecov;
  bool totpEnabled = false;
  std::set<std::string> backupCodes;
  std::vector<FakeTrustedDevice> trustedDevices;
  bool nominationsEnabled = true;
  int nominationsRemaining = 3;

  bool hasPassword() const { return !password.empty() || !passwordHash.empty(); }
  // The typed password against the password or its hash; never an empty one.
  bool passwordIs(const std::string& typed) const;
  void setPassword(std::string typed) {
    password = std::move(typed);
    passwordHash.clear();
  }
  // The salted hash of a password, slow on purpose.
  static std::string hashPassword(const std::string& typed);
};

class FakeAuthAccounts {
 public:
  // The code every TOTP check accepts.
  std::string totpCode = "123456";
  // The export that DownloadExport sends, in chunks of `exportChunkSize` bytes.
  std::string exportData;
  std::size_t exportChunkSize = 4;
  std::string exportStatus = "ready";
  // FinishLogin answers a proof that does not match (a server that is not the one it claims).
  bool corruptServerProof = false;
  // FinishLogin leaves the key material to the StartLogin answer.
  bool keyMaterialInStartOnly = false;

  // Adds (or replaces) a password account without SRP material; returns its
  // id, a random UUID.
  std::string addAccount(const std::string& email, const std::string& password,
                         const std::string& username = "user");

  // Runs `f` on the account of `email` (normalised) under the lock; false when unknown.
  template <typename F>
  bool withAccount(const std::string& email, F&& f) {
    std::lock_guard lock(mutex);
    auto it = accounts.find(normalise(email));
    if (it == accounts.end()) {
      return false;
    }
    f(it->second);
    return true;
  }
  // A copy of the account, if any.
  std::optional<FakeAccount> account(const std::string& email);

  // The user and the e-mail of the account with user id `id`, if any.
  std::optional<::marlune::User> userById(const std::string& id);
  std::optional<std::string> emailOf(const std::string& id);

  static std::string normalise(const std::string& email);

  // ----- for the service -----
  std::mutex mutex;
  std::map<std::string, FakeAccount> accounts;  // by normalised e-mail
  struct SrpExchange;
  std::map<std::string, std::shared_ptr<SrpExchange>> exchanges;  // by session id
  std::map<std::string, std::string> challenges;                  // token → e-mail
  std::map<std::string, std::string> recoveries;                  // session id → e-mail
  int counter = 0;
};

}  // namespace marlune::fake
