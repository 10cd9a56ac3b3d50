#pragma once

#include "core/models/user.h"
#include "core/state/provider.h"
#include "core/utils/secret_bytes.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace marlune {

class CryptoNotifier;
class CryptoService;

// SRP material for a password: the fields MigrateAccount and FinishRecoveryReset carry.
struct SignInSrpMaterial {
  Bytes saltAuth;
  Bytes saltEnc;
  Bytes srpVerifier;
  Bytes wrappedSkPw;  // the identity secret key wrapped under the login password
};

// The extra-password layer around a login wrap.
struct SignInExtraPasswordWrap {
  Bytes extraPwSalt;
  Bytes extraPwWrap;
};

// What a password reset with the recovery phrase hands back.
struct SignInRecoveryReset {
  QString accessToken;
  QString refreshToken;
  models::User user;
};

// What sign-in needs of end-to-end encryption: the login-password wraps of
// the identity key and the key state's start-up after sign-in.
class SignInCrypto {
 public:
  virtual ~SignInCrypto() = default;

  // Opens the login wrap and adopts the identity key; fails for a wrong
  // password or a damaged wrap.
  virtual QCoro::Task<> unlockSecretKeyFromLogin(QString password, Bytes saltEnc,
                                                 Bytes wrappedSkPw) = 0;
  // The login wrap inside the extra-password layer; fails for a wrong extra password.
  virtual QCoro::Task<Bytes> peelExtraPasswordWrap(QString extraPassword, Bytes extraPwSalt,
                                                   Bytes extraPwWrap) = 0;
  // Fresh salts, verifier and login wrap of the loaded identity key; fails
  // when no key is loaded.
  virtual QCoro::Task<SignInSrpMaterial> buildSrpAccountMaterial(QString identity,
                                                                 QString password) = 0;
  // Wraps a login wrap under the extra password, with a fresh salt.
  virtual QCoro::Task<SignInExtraPasswordWrap> buildExtraPasswordWrap(Bytes inner,
                                                                      QString extraPassword) = 0;
  virtual QCoro::Task<> cacheSrpSaltEnc(Bytes saltEnc) = 0;
  // Runs a slow library call (the SRP client computation) on the key
  // service's worker thread, beside its other derivations; resumes on the
  // caller's thread and rethrows the call's failure.
  virtual QCoro::Task<> runOnCryptoWorker(std::function<void()> job) = 0;
  // The identity secret key is loaded.
  virtual bool hasSecretKey() const = 0;
  // The secret store could not be read at the last attempt.
  virtual bool secretStorageUnavailable() const = 0;

  // The key state; none of these throws.
  virtual QCoro::Task<> initialize(bool isNewAccount) = 0;
  virtual QCoro::Task<> realignServerIdentityToLocal(bool allowOverwrite) = 0;
  virtual QCoro::Task<> clear() = 0;
  virtual bool requiresKeyUnlock() const = 0;
  // Resets the password on the server with fresh SRP material; throws on failure.
  virtual QCoro::Task<SignInRecoveryReset> resetPasswordViaRecovery(QString email,
                                                                    QString newPassword,
                                                                    QString recoveryPhrase) = 0;
};

// Sign-in's view of a CryptoService and its CryptoNotifier, each found when used.
std::unique_ptr<SignInCrypto> makeSignInCrypto(std::function<CryptoService&()> service,
                                               std::function<CryptoNotifier&()> notifier);

// The key state and wraps of the container, as sign-in uses them.
extern const state::Provider<SignInCrypto> signInCryptoProvider;

}  // namespace marlune
