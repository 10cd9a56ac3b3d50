/*
 * Runs the real sign-in notifier against a fake server, with secrets in memory and a key layer
 * whose wraps are plain tagged strings. A test builds a Profile, gives the server's account its
 * SRP data through enrolSrp and calls make() to get the notifier. A sign-in then does a real SRP
 * exchange, and the wrap the server returns goes to the fake key layer, which opens it by
 * comparing its prefix. Stores, key layer and profile keep logs and counters, so tests can check
 * what happened and in which order.
 */
#pragma once

#include "core/services/api/completion.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/storage/device_identity_service.h"
#include "core/storage/secure_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/token_storage.h"
#include "core/utils/scheduler.h"
#include "fake_auth_accounts.h"
#include "features/auth/services/sign_in_crypto.h"
#include "features/auth/state/auth_notifier.h"
#include "marlune_crypto_variants.h"
#include "net_test_support.h"

#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace marlune::auth_testing {

using testing::await;

// Secret entries in memory; reads can be made to fail.
class MemorySecureStore : public SecureStore {
 public:
  // An unknown key gives nullopt, while a locked store throws. failReads stays in force until a
  // test clears it, unlike failWrites, which counts down.
  QCoro::Task<std::optional<QString>> read(QString key) override {
    if (failReads) throw std::runtime_error("store locked");
    const auto it = entries.constFind(key);
    if (it == entries.constEnd()) co_return std::nullopt;
    co_return *it;
  }
  QCoro::Task<> write(QString key, QString value) override {
    // The hold comes before the failure check, so a write that was held can still fail once it is
    // released.
    if (hold) {
      auto released = hold->wait();
      co_await released;
    }
    if (failWrites > 0) {
      --failWrites;
      throw std::runtime_error("store locked");
    }
    // The log takes only writes that went through, as "key=value" in their order. Two writes of
    // one key leave two log lines but a single entry with the later value.
    writes.append(key + QLatin1Char('=') + value);
    entries.insert(key, value);
  }
  QCoro::Task<> remove(QString key) override {
    // Logged even when the key was not stored, so the list shows the requests and not what they
    // changed.
    removes.append(key);
    entries.remove(key);
    co_return;
  }

  QMap<QString, QString> entries;
  QStringList writes;
  QStringList removes;
  bool failReads = false;
  int failWrites = 0;  // the next writes that fail
  // Writes wait for it while set.
  std::optional<api::Completion<bool>> hold;
};

// Copies byte for byte without decoding, zero bytes included, so bytesOf() turns the result back
// into the same bytes.
inline std::string str(const Bytes& b) {
  return std::string(b.begin(), b.end());
}
inline Bytes bytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// The key state as sign-in sees it, with wraps that open only with the
// password and salt they were made with. The SRP verifier is the real one
// (the fake server checks the exchange with the library's server helper).
class FakeSignInCrypto : public SignInCrypto {
 public:
  // Only a reference is kept, so the library object must outlive this one. Profile declares ffi
  // before keys for that.
  explicit FakeSignInCrypto(const CryptoFFI& ffi) : ffi_(ffi) {}

  // Password "a", salt "salt-enc-1" and key "key-1" give "pw|a|salt-enc-1|key-1". The key stands
  // last, so opening takes everything behind the prefix, even if the key holds a bar itself.
  static std::string wrapFor(const std::string& password, const std::string& saltEnc,
                             const std::string& key) {
    return "pw|" + password + "|" + saltEnc + "|" + key;
  }
  // The inner part is a whole login wrap, so peeling this layer yields something
  // unlockSecretKeyFromLogin can open.
  static std::string extraWrapFor(const std::string& extraPassword, const std::string& salt,
                                  const std::string& inner) {
    return "xp|" + extraPassword + "|" + salt + "|" + inner;
  }
  // SRP material for an account, as the server stores it.
  SignInSrpMaterial material(const QString& identity, const QString& password,
                             const std::string& key) const {
    SignInSrpMaterial m;
    // The counter moves once for each call and both salts share its number, such as "salt-auth-1"
    // and "salt-enc-1". This line must stay before the next one, which reads the raised value.
    m.saltAuth = bytesOf("salt-auth-" + std::to_string(++salts_));
    m.saltEnc = bytesOf("salt-enc-" + std::to_string(salts_));
    const QByteArray id = identity.toUtf8();
    const QByteArray pw = password.toUtf8();
    // The verifier depends on saltAuth and the wrap on saltEnc. The identity is used as given, so
    // the caller has to normalise it first.
    m.srpVerifier = ffi_.srpComputeVerifier(asBytes(id.data(), id.size()),
                                            asBytes(pw.data(), pw.size()), m.saltAuth);
    m.wrappedSkPw = bytesOf(wrapFor(password.toStdString(), str(m.saltEnc), key));
    return m;
  }

  QCoro::Task<> unlockSecretKeyFromLogin(QString password, Bytes saltEnc,
                                         Bytes wrappedSkPw) override {
    // Counted before the check, so refused attempts are included. A wrong password throws before
    // the key or the cached salt changes.
    ++unlocks;
    const std::string prefix = "pw|" + password.toStdString() + "|" + str(saltEnc) + "|";
    const std::string wrap = str(wrappedSkPw);
    // A search limited to position 0 tests for a leading prefix, so a match further inside the
    // wrap does not count.
    if (wrap.rfind(prefix, 0) != 0) {
      throw std::runtime_error("unwrapWithKek failed: wrong password or damaged wrap");
    }
    key = wrap.substr(prefix.size());
    cachedSaltEnc = str(saltEnc);
    co_return;
  }
  QCoro::Task<Bytes> peelExtraPasswordWrap(QString extraPassword, Bytes extraPwSalt,
                                           Bytes extraPwWrap) override {
    const std::string prefix = "xp|" + extraPassword.toStdString() + "|" + str(extraPwSalt) + "|";
    const std::string wrap = str(extraPwWrap);
    if (wrap.rfind(prefix, 0) != 0) {
      throw std::runtime_error("unwrapWithKek failed: wrong extra password");
    }
    // Returns the inner wrap and leaves the key state alone; the login wrap still has to be opened
    // with the account password.
    co_return bytesOf(wrap.substr(prefix.size()));
  }
  QCoro::Task<SignInSrpMaterial> buildSrpAccountMaterial(QString identity,
                                                         QString password) override {
    // New material wraps the loaded key, so there must be one. The throw comes before the identity
    // is logged, which keeps refused calls out of that list.
    if (!key) throw std::runtime_error("No secret key loaded — call initialize() first");
    identities.append(identity);
    co_return material(identity, password, *key);
  }
  QCoro::Task<SignInExtraPasswordWrap> buildExtraPasswordWrap(Bytes inner,
                                                              QString extraPassword) override {
    // Shares its counter with material(): after one account was built, the first extra salt is
    // "extra-salt-2".
    const std::string salt = "extra-salt-" + std::to_string(++salts_);
    co_return SignInExtraPasswordWrap{
        bytesOf(salt), bytesOf(extraWrapFor(extraPassword.toStdString(), salt, str(inner)))};
  }
  QCoro::Task<> cacheSrpSaltEnc(Bytes saltEnc) override {
    cachedSaltEnc = str(saltEnc);
    co_return;
  }
  // The slow step runs in place: these tests are about the exchange, not its thread.
  QCoro::Task<> runOnCryptoWorker(std::function<void()> job) override {
    job();
    co_return;
  }
  bool hasSecretKey() const override { return key.has_value(); }
  bool secretStorageUnavailable() const override { return storageUnavailable; }

  // A new account gets "identity-1" only if no key is loaded; an existing key is kept. With
  // recoverAtInitialize at 2, the second call sets "recovered" over whatever is there. The default
  // 0 matches no call, since the count is already at least 1 when compared.
  QCoro::Task<> initialize(bool isNewAccount) override {
    ++initializes;
    if (isNewAccount && !key) {
      key = "identity-" + std::to_string(++minted_);
    }
    if (recoverAtInitialize == initializes) {
      key = "recovered";
    }
    if (settings != nullptr && key) {
      // As the key service keeps the public key beside the settings.
      settings->setString(QStringLiteral("crypto_public_key"), QString::fromStdString(*key));
    }
    // Worked out last, after the key may have been minted or recovered, so only a start that ends
    // without a key asks for an unlock.
    requiresUnlock = !key.has_value() && serverHasIdentity;
    co_return;
  }
  QCoro::Task<> realignServerIdentityToLocal(bool allowOverwrite) override {
    realigns.append(allowOverwrite);
    co_return;
  }
  QCoro::Task<> clear() override {
    ++clears;
    // The count at this moment gives the order: 0 here with one unlock in total means the keys
    // were cleared before the unlock. The cached salt is left as it is.
    clearedAtUnlock = unlocks;
    key.reset();
    requiresUnlock = false;
    co_return;
  }
  bool requiresKeyUnlock() const override { return requiresUnlock; }
  QCoro::Task<SignInRecoveryReset> resetPasswordViaRecovery(QString email, QString newPassword,
                                                            QString phrase) override {
    // The email and the clear count are noted before the refusal below, so a test can read them
    // after a failed recovery too.
    recoveryEmails.append(email);
    clearsBeforeRecovery = clears;
    if (!recoveryReset) throw std::runtime_error("Recovery phrase is not valid");
    (void)newPassword;
    (void)phrase;
    key = "from-recovery-phrase";  // the recovered identity is adopted
    co_return *recoveryReset;
  }

  std::optional<std::string> key;  // the identity secret key in memory
  std::string cachedSaltEnc;
  bool serverHasIdentity = true;
  bool requiresUnlock = false;
  bool storageUnavailable = false;
  int recoverAtInitialize = 0;  // the start (1, 2, ...) that finds the key again
  std::optional<SignInRecoveryReset> recoveryReset;
  int unlocks = 0;
  int initializes = 0;
  SettingsStore* settings = nullptr;  // given: the public key is written there
  int clears = 0;
  // Starts at -1 because 0 is a real count, namely a clear before the first unlock.
  int clearedAtUnlock = -1;       // the unlock count when the keys were last cleared
  int clearsBeforeRecovery = -1;  // the clear count when the recovery reset started
  QList<bool> realigns;
  QStringList identities;
  QStringList recoveryEmails;

 private:
  const CryptoFFI& ffi_;
  // Mutable because material() is const and enrolSrp calls it through a const Profile.
  mutable int salts_ = 0;
  int minted_ = 0;
};

// One client profile (stores, keys, API client) against one fake server.
struct Profile {
  explicit Profile(fake::FakeApiServer& server, const char* cryptoLibrary = MARLUNE_CRYPTO_LIBRARY)
      : ffi(std::vector<std::string>{cryptoLibrary}),
        client(testing::configFor(server)),
        tokens(store),
        settings(dir.filePath(QStringLiteral("settings.ini"))),
        device(settings),
        keys(ffi) {}
  // The notifier goes first because it points into the other members. The client is then closed
  // and awaited while it still exists, before the members are destroyed.
  ~Profile() {
    notifier.reset();
    testing::await(client.dispose());
  }

  // The services hold raw pointers to members and callbacks that capture this profile, so it has
  // to stay in place for as long as the notifier lives.
  AuthNotifier& make() {
    AuthNotifier::Services s;
    s.client = &client;
    s.tokenStorage = &tokens;
    s.settings = &settings;
    s.deviceIdentity = &device;
    s.ffi = &ffi;
    s.crypto = [this] { return &keys; };
    s.wipeLocalCache = [this] { ++cacheWipes; };
    s.resetAccountScopedState = [this] { ++scopeResets; };
    s.invalidateOwnMemberCaches = [this] { ++memberRefreshes; };
    s.subscribePresence = [this](std::function<void(const models::PresenceUpdate&)> onUpdate) {
      // Kept so that a test can deliver presence updates by hand. It is empty before a
      // subscription and again once one ends.
      presence = std::move(onUpdate);
      return state::Subscription([this] { presence = nullptr; });
    };
    s.scheduler = &scheduler;
    s.participants = &participants;
    notifier = std::make_unique<AuthNotifier>(std::move(s));
    return *notifier;
  }

  // The order of the members matters: settings needs the directory, tokens the store, device the
  // settings and keys the library, so each is declared after what it is built from.
  QTemporaryDir dir;
  CryptoFFI ffi;
  api::GrpcClient client;
  MemorySecureStore store;
  TokenStorage tokens;
  SettingsStore settings;
  DeviceIdentityService device;
  FakeSignInCrypto keys;
  FakeScheduler scheduler;
  api::SessionLifecycleParticipants participants;
  std::function<void(const models::PresenceUpdate&)> presence;
  int cacheWipes = 0;
  int scopeResets = 0;
  int memberRefreshes = 0;
  std::unique_ptr<AuthNotifier> notifier;
};

// Gives a fake account SRP material and a login wrap of `key`.
inline void enrolSrp(fake::FakeApiServer& server, const Profile& profile, const std::string& email,
                     const std::string& password, const std::string& key) {
  // Uses the sign-in's own identity form, so the verifier fits what login() sends. Only the four
  // fields below are written; the account's other data stays.
  const SignInSrpMaterial m =
      profile.keys.material(AuthNotifier::srpIdentity(QString::fromStdString(email)),
                            QString::fromStdString(password), key);
  server.state().extension<fake::FakeAuthAccounts>().withAccount(
      email, [&](fake::FakeAccount& account) {
        account.saltAuth = str(m.saltAuth);
        account.saltEnc = str(m.saltEnc);
        account.srpVerifier = str(m.srpVerifier);
        account.wrappedSkPw = str(m.wrappedSkPw);
      });
}

// The request of the last call of `method`, parsed.
template <typename Req>
Req lastRequest(fake::FakeApiServer& server, const std::string& method) {
  const auto calls = server.state().calls(method);
  Req request;
  // Without a call the request comes back with default values, so a test that must know whether
  // the call happened has to check the call count as well.
  if (!calls.empty()) {
    request.ParseFromString(calls.back().requestBytes);
  }
  return request;
}

}  // namespace marlune::auth_testing
