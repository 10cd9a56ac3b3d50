// The old passphrase backup, the recovery phrase (its set-up and the password
// reset through it) and the extra password's set-up.
#include "features/crypto/state/crypto_state.h"

#include "features/crypto/state/crypto_notifier_support.h"

#include "core/services/api/grpc_client.h"

#include <stdexcept>

namespace marlune {

using namespace crypto_detail;

// Only asks and leaves the key state as it is. The old-backup question awaits this and treats a
// throw as "ask again later".
QCoro::Task<bool> CryptoNotifier::hasKeyBackup() {
  auto call = client_->getKeyBackup();
  const ::marlune::GetKeyBackupResponse backup = co_await tasks_.guard(call);
  co_return backup.has_backup();
}

// Opens the backup as a preview, compares its public key with the server's, and only then adopts
// the secret key. Answers true once the key is adopted and false when it is refused as older than
// the server's. Exceptions inside the try are reported to the server as a failed attempt and then
// passed on.
QCoro::Task<bool> CryptoNotifier::restoreFromPassphraseTask(QString passphrase) {
  auto call = client_->getKeyBackup();
  const ::marlune::GetKeyBackupResponse backup = co_await tasks_.guard(call);
  if (!backup.has_backup()) {
    throw std::runtime_error("No key backup found on server");
  }
  if (backup.is_locked()) {
    throw std::runtime_error("Key backup is permanently locked (too many failed attempts)");
  }
  // C++ does not allow co_await in a catch handler, so the exception is kept here and the report
  // is sent after the handler.
  std::exception_ptr failure;
  try {
    KeyBackupPreview preview =
        crypto_->previewKeyBackup(view(backup.encrypted_backup()), passphrase);
    auto report = client_->reportBackupAttempt(true);
    co_await tasks_.guard(report);

    // It stays unknown when nobody is signed in or the lookup throws. The restore then goes on
    // without the comparison and publishes nothing.
    enum class Server { empty, match, diverging, unknown } server = Server::unknown;
    const auto me = ownUserId_ ? ownUserId_() : std::nullopt;
    if (me) {
      try {
        auto keysCall = client_->getMultiplePublicKeys({*me});
        const auto keys = co_await tasks_.guard(keysCall);
        if (keys.empty() || keys.front().public_key().empty()) {
          server = Server::empty;
        } else if (bytesEqual(view(keys.front().public_key()), preview.publicKey)) {
          server = Server::match;
        } else {
          server = Server::diverging;
        }
      } catch (...) {
        cryptoLog(QStringLiteral("Could not fetch server public key for backup cross-check: ") +
                  text(std::current_exception()));
      }
    }
    if (server == Server::diverging) {
      // The refused key is wiped before the preview goes away; explicit_bzero is used because a
      // plain memset before destruction may be optimised out.
      explicit_bzero(preview.secretKey.data(), preview.secretKey.size());
      cryptoLog(
          QStringLiteral("[KEY-TRIPWIRE] backup restore refused: backup key != server identity "
                         "(stale-epoch backup) — not committing/uploading; routing to re-auth to "
                         "recover the current key"));
      patch({.requiresKeyUnlock = true,
             .requiresKeyRecovery = false,
             .error = QStringLiteral("This backup is for an older set of encryption keys. Sign "
                                     "in again to recover your current keys instead.")});
      // Returning instead of throwing skips the failed-attempt report below, since the passphrase
      // did open the backup.
      co_return false;
    }
    const Bytes publicKey = preview.publicKey;
    auto adopt = crypto_->restoreFromUnwrappedSecret(std::move(preview.secretKey));
    co_await tasks_.guard(adopt);
    // The recovered key is uploaded only when the server has none, so an existing identity is not
    // replaced from here.
    if (server == Server::empty) {
      auto publish = client_->setPublicKey(publicKey);
      co_await tasks_.guard(publish);
      cryptoLog(
          QStringLiteral("Backup restored; server had no identity — published recovered key"));
    } else {
      cryptoLog(QStringLiteral("Backup restored (serverState=") +
                (server == Server::match ? QStringLiteral("match") : QStringLiteral("unknown")) +
                QStringLiteral(") — no key upload"));
    }
    // Rotation is requested only when the key was just published: empty gives true, match and
    // unknown give false.
    patch({.isReady = true,
           .requiresKeyUnlock = false,
           .requiresKeyRecovery = false,
           .needsDmKeyRotation = server == Server::empty});
    cryptoLog(QStringLiteral("Keys restored from backup"));
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  // An error while reporting is only logged, so the caller still gets the failure that ended the
  // restore.
  try {
    auto report = client_->reportBackupAttempt(false);
    co_await tasks_.guard(report);
  } catch (...) {
    cryptoLog(QStringLiteral("reportBackupAttempt failed: ") + text(std::current_exception()));
  }
  std::rethrow_exception(failure);
}

// The phrase is handed out only after the server call for its wrap has succeeded; if that throws,
// the caller gets the error and no phrase.
QCoro::Task<QString> CryptoNotifier::setupRecoveryPhraseTask() {
  if (crypto_ == nullptr || !crypto_->isReady()) {
    throw std::runtime_error("Crypto not ready");
  }
  auto make = crypto_->generateRecoveryPhraseAndWrap();
  RecoveryPhraseWrap wrap = co_await tasks_.guard(make);
  auto call = client_->setRecoveryPhraseWrap(wrap.wrappedSkRecov, wrap.saltRecov);
  co_await tasks_.guard(call);
  co_return wrap.phrase;
}

// Builds two layers: the account password wraps the secret key, and the extra password wraps that
// result. Only the outer wrap and its salt are sent, and nothing is sent to store them until
// provenSaltEnc() has accepted the account password.
QCoro::Task<> CryptoNotifier::setupExtraPasswordTask(QString accountPassword,
                                                     QString extraPassword) {
  if (crypto_ == nullptr || !crypto_->isReady()) {
    throw std::runtime_error("Crypto not ready");
  }
  auto read = crypto_->readCachedSrpSaltEnc();
  // This cached value is only compared with the server's; the inner wrap uses the one
  // provenSaltEnc() answers.
  const std::optional<Bytes> saltEnc = co_await tasks_.guard(read);
  if (!saltEnc) {
    throw std::runtime_error(
        "Cannot set up Extra Password yet — sign in again first to cache the necessary "
        "encryption salt.");
  }
  auto prove = provenSaltEnc(accountPassword, *saltEnc);
  const Bytes current = co_await tasks_.guard(prove);
  auto inner = crypto_->wrapSecretKeyForPassword(accountPassword, current);
  const Bytes login = co_await tasks_.guard(inner);
  auto outer = crypto_->buildExtraPasswordWrap(login, extraPassword);
  const ExtraPasswordWrap wrap = co_await tasks_.guard(outer);
  auto call = client_->setExtraPasswordWrap(wrap.extraPwWrap, wrap.extraPwSalt);
  co_await tasks_.guard(call);
}

// An inner wrap made from a mistyped password could never be opened at the
// next sign-in, so the password must first open the server's current login
// wrap (named by the start of an exchange that is never finished). Answers
// the server's current saltEnc, which the new inner wrap must use.
QCoro::Task<Bytes> CryptoNotifier::provenSaltEnc(const QString& accountPassword,
                                                 const Bytes& cachedSaltEnc) {
  const std::optional<QString> email = ownEmail_ ? ownEmail_() : std::nullopt;
  if (!email || email->isEmpty()) {
    throw std::runtime_error("Not signed in");
  }
  const CryptoFFI& ffi = crypto_->ffi();
  SecretBytes aPriv = ffi.srpGenerateAPriv();
  const Bytes aPub = ffi.srpComputeAPub(aPriv);
  // Only the public half is needed to start the exchange, so the private half is wiped before the
  // first suspension.
  explicit_bzero(aPriv.data(), aPriv.size());
  std::optional<::marlune::StartLoginResponse> started;
  try {
    auto start = client_->startLogin(
        *email, QByteArray(reinterpret_cast<const char*>(aPub.data()), qsizetype(aPub.size())));
    started = co_await tasks_.guard(start);
  } catch (const api::GrpcError& e) {
    // This code leaves started empty and so ends in the same message as a missing login wrap.
    // Other errors, such as a lost connection, reach the caller unchanged.
    if (e.code() != grpc::StatusCode::UNAUTHENTICATED) {
      throw;
    }
  }
  if (!started || started->wrapped_sk_pw().empty() || started->salt_enc().empty()) {
    // The account has no login wrap on the server to build the layer around.
    throw std::runtime_error(
        "Cannot set up Extra Password yet — sign in again first to cache the necessary "
        "encryption salt.");
  }
  const Bytes saltEnc(started->salt_enc().begin(), started->salt_enc().end());
  const Bytes wrapped(started->wrapped_sk_pw().begin(), started->wrapped_sk_pw().end());
  auto check = crypto_->loginWrapHoldsIdentity(accountPassword, saltEnc, wrapped);
  if (!co_await tasks_.guard(check)) {
    cryptoLog(
        QStringLiteral("Extra password set-up refused: the account password does not open the "
                       "login wrap"));
    throw std::runtime_error("Incorrect password. Please try again.");
  }
  // Runs only after the password has opened the wrap, so a mistyped one leaves the cache alone.
  // With A cached and B on the server, B is stored and returned.
  if (saltEnc != cachedSaltEnc) {
    auto cache = crypto_->cacheSrpSaltEnc(saltEnc);
    co_await tasks_.guard(cache);
  }
  co_return saltEnc;
}

// Sets a new password with the recovery phrase in place of the old one. The phrase opens the
// wrapped key from the server, the adopted key answers the server's challenge, and the new login
// material goes up with that answer. It needs a crypto service but not a ready one, because the
// key only arrives along the way.
QCoro::Task<RecoveryResetResult> CryptoNotifier::resetPasswordViaRecovery(QString email,
                                                                          QString newPassword,
                                                                          QString recoveryPhrase) {
  if (crypto_ == nullptr) {
    throw std::runtime_error("Crypto not ready");
  }
  // An invalid phrase fails before the server is asked.
  crypto_->ffi().recoveryPhraseCanonicalize(recoveryPhrase);
  auto start = client_->startRecoveryReset(email);
  const api::RecoveryResetStart session = co_await tasks_.guard(start);
  const auto bytes = [](const QByteArray& a) { return Bytes(a.begin(), a.end()); };
  auto open = crypto_->unwrapWithRecoveryPhrase(bytes(session.saltRecov), recoveryPhrase,
                                                bytes(session.wrappedSkRecov));
  SecretBytes secret = co_await tasks_.guard(open);
  // Must come before the next two steps: neither is passed the key, so both depend on the one the
  // service now holds. A later failure does not undo the adoption here.
  auto adopt = crypto_->restoreFromUnwrappedSecret(std::move(secret));
  co_await tasks_.guard(adopt);
  const SecretBytes proof = crypto_->decapsulateRecoveryChallenge(bytes(session.challenge));
  auto build = crypto_->buildSrpAccountMaterial(email, newPassword);
  const SrpAccountMaterial material = co_await tasks_.guard(build);
  const auto wire = [](ByteView b) {
    // QByteArray copies the bytes, so the result does not depend on the viewed buffer staying
    // alive.
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
  };
  // Sends the proof, both salts, the verifier and the newly wrapped key; the new password itself
  // is not among the arguments.
  auto finish = client_->finishRecoveryReset(
      session.recoverySessionId, wire(proof), wire(material.saltAuth), wire(material.saltEnc),
      wire(material.srpVerifier), wire(material.wrappedSkPw));
  models::AuthResult result = co_await tasks_.guard(finish);
  // Cached only once the server has accepted the reset, so a failed one does not leave a salt the
  // account does not use. setupExtraPasswordTask() needs this cached value later.
  auto cache = crypto_->cacheSrpSaltEnc(material.saltEnc);
  co_await tasks_.guard(cache);
  // The tokens and user are only returned; making them the current session is left to the caller.
  co_return RecoveryResetResult{result.accessToken, result.refreshToken, std::move(result.user)};
}

}  // namespace marlune
