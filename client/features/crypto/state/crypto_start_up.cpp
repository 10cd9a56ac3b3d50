// The key state's start-up after sign-in, session restore or unlock: load,
// mint only when the server surely has no identity, otherwise unlock or
// recovery; the public key's publication, re-alignment and "start fresh".
#include "features/crypto/state/crypto_state.h"

#include "features/crypto/state/crypto_notifier_support.h"

#include "core/services/api/grpc_client.h"
#include "core/services/api/session_lifecycle_guard.h"

#include <stdexcept>

namespace marlune {

using namespace crypto_detail;

// Decides at start-up whether the device's identity can be used, a new one may be minted, or the
// user must unlock or recover. Minting happens only for a new account or when the server clearly
// reports no identity; an unknown answer counts as an existing one. Loaded and minted identities
// both end in finishCryptoReady, which publishes the public key where needed and sets the ready
// state. The upload-pending flag carries a failed publication over to a later start. Re-alignment
// and "start fresh" use the same server check or upload helper.
QCoro::Task<> CryptoNotifier::initialize(bool isNewAccount) {
  if (crypto_ == nullptr) {
    co_return;
  }
  try {
    auto init = crypto_->initialize();
    co_await tasks_.guard(init);
    if (crypto_->ffi().status() != CryptoInitStatus::ready) {
      patch({.error = QStringLiteral("Crypto FFI not available")});
      co_return;
    }
    // An identity loaded from storage is not fresh, so its public key is uploaded only if an
    // earlier upload is still pending.
    if (crypto_->isReady()) {
      auto finish = finishCryptoReady(false);
      co_await tasks_.guard(finish);
      co_return;
    }
    // The caller's word replaces the server check here, so isNewAccount must be true only for an
    // account that has just been created. Otherwise a second identity would be minted.
    if (isNewAccount) {
      cryptoLog(QStringLiteral("New account — minting first-run identity directly"));
      auto mint = crypto_->generateAndPersistIdentity();
      co_await tasks_.guard(mint);
      auto finish = finishCryptoReady(true);
      co_await tasks_.guard(finish);
      co_return;
    }
    // Tested before the checks for a missing identity, because unreadable storage does not show
    // that the key is gone. Nothing is minted, and a later attempt may still load it.
    if (crypto_->secretStorageUnavailable()) {
      cryptoLog(QStringLiteral("Identity storage unavailable — requiresKeyUnlock (retryable)"));
      patch({.requiresKeyUnlock = true});
      co_return;
    }
    if (crypto_->hadPriorIdentity()) {
      auto unlock = enterKeyUnlock();
      co_await tasks_.guard(unlock);
      co_return;
    }
    auto ask = serverHasIdentity();
    const ServerIdentity server = co_await tasks_.guard(ask);
    // Unknown is handled like yes. If the lookup fails because of the network, minting could
    // replace an identity that existing channel keys are wrapped for.
    if (server != ServerIdentity::no) {
      cryptoLog(QStringLiteral("No local identity; server identity present-or-unknown (") +
                (server == ServerIdentity::yes ? QStringLiteral("true") : QStringLiteral("null")) +
                QStringLiteral(") — requiresKeyUnlock, refusing to mint"));
      auto unlock = enterKeyUnlock();
      co_await tasks_.guard(unlock);
      co_return;
    }
    cryptoLog(QStringLiteral("No identity locally or on server — minting first-run identity"));
    auto mint = crypto_->generateAndPersistIdentity();
    co_await tasks_.guard(mint);
    auto finish = finishCryptoReady(true);
    co_await tasks_.guard(finish);
  } catch (...) {
    patch({.error = text(std::current_exception())});
  }
}

// Answers no only after a successful reply. Being signed out or a failed call gives unknown, which
// callers must not read as permission to mint.
QCoro::Task<CryptoNotifier::ServerIdentity> CryptoNotifier::serverHasIdentity() {
  const auto me = ownUserId_ ? ownUserId_() : std::nullopt;
  if (!me) {
    co_return ServerIdentity::unknown;
  }
  try {
    auto call = client_->getMultiplePublicKeys({*me});
    const auto keys = co_await tasks_.guard(call);
    if (keys.empty()) {
      co_return ServerIdentity::no;
    }
    // A version above zero counts even without a key: an empty key at version 2 gives yes, an
    // empty key at version 0 gives no.
    co_return !keys.front().public_key().empty() || keys.front().key_version() > 0
        ? ServerIdentity::yes
        : ServerIdentity::no;
  } catch (...) {
    cryptoLog(QStringLiteral("getMultiplePublicKeys (identity check) failed: ") +
              text(std::current_exception()));
  }
  co_return ServerIdentity::unknown;
}

// Chooses between the two waiting states. Only a backup that exists and is not locked leads to
// passphrase recovery; no backup, a locked one or a failed lookup all end in requiresKeyUnlock.
QCoro::Task<> CryptoNotifier::enterKeyUnlock() {
  try {
    auto call = client_->getKeyBackup();
    const ::marlune::GetKeyBackupResponse backup = co_await tasks_.guard(call);
    if (backup.has_backup() && !backup.is_locked()) {
      patch({.requiresKeyRecovery = true});
      cryptoLog(QStringLiteral("Legacy backup found — awaiting passphrase recovery"));
      co_return;
    }
  } catch (...) {
    cryptoLog(QStringLiteral("getKeyBackup during unlock failed: ") +
              text(std::current_exception()));
  }
  patch({.requiresKeyUnlock = true});
  cryptoLog(QStringLiteral("Established account, local secret missing — requiresKeyUnlock"));
}

// Makes up to three attempts, waiting 1000 ms after the first failure and 2000 ms after the
// second. The third failure returns false without a wait.
QCoro::Task<bool> CryptoNotifier::uploadPublicKeyWithRetries() {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // Checked on every round because the key may have been cleared during the preceding wait.
    if (!crypto_->publicKey()) {
      co_return false;
    }
    try {
      auto call = client_->setPublicKey(*crypto_->publicKey());
      co_await tasks_.guard(call);
      cryptoLog(QStringLiteral("Public key uploaded to server"));
      co_return true;
    } catch (...) {
      cryptoLog(QStringLiteral("Failed to upload public key (attempt %1): ").arg(attempt) +
                text(std::current_exception()));
    }
    // The wait stands outside the handler because C++ does not allow co_await inside a catch
    // block.
    if (attempt < 3) {
      auto wait = delay(attempt * 1000);
      co_await tasks_.guard(wait);
    }
  }
  co_return false;
}

// Publication is a condition for becoming ready only when the identity is fresh. A loaded identity
// becomes ready even if its pending upload fails again.
QCoro::Task<> CryptoNotifier::finishCryptoReady(bool fresh) {
  if (fresh) {
    auto upload = uploadPublicKeyWithRetries();
    const bool uploaded = co_await tasks_.guard(upload);
    if (!uploaded) {
      // Recorded so that a later start, which finds the identity in storage and passes fresh as
      // false, tries the upload again.
      auto flag = crypto_->setPubKeyUploadPending(true);
      co_await tasks_.guard(flag);
      patch({.error = QStringLiteral("Failed to upload public key after 3 attempts")});
      co_return;
    }
    auto flag = crypto_->setPubKeyUploadPending(false);
    co_await tasks_.guard(flag);
  } else {
    auto pendingRead = crypto_->isPubKeyUploadPending();
    if (co_await tasks_.guard(pendingRead)) {
      auto upload = uploadPublicKeyWithRetries();
      const bool uploaded = co_await tasks_.guard(upload);
      // On failure the flag is left set, so the next start makes another attempt.
      if (uploaded) {
        auto flag = crypto_->setPubKeyUploadPending(false);
        co_await tasks_.guard(flag);
        cryptoLog(QStringLiteral("Retried pending public-key upload — now on server"));
      }
    } else {
      cryptoLog(QStringLiteral("Keys loaded from storage, skipping upload"));
    }
  }
  bool hasNoBackup = false;
  try {
    auto call = client_->getKeyBackup();
    const ::marlune::GetKeyBackupResponse backup = co_await tasks_.guard(call);
    hasNoBackup = !backup.has_backup();
  } catch (...) {
    cryptoLog(QStringLiteral("getKeyBackup after start-up failed: ") +
              text(std::current_exception()));
    // A failed lookup must not be shown as a missing backup, so only a successful reply can set
    // hasNoBackup.
    hasNoBackup = false;
  }
  patch({.isReady = true,
         .requiresKeyUnlock = false,
         .hasNoBackup = hasNoBackup,
         .needsDmKeyRotation = fresh});
  cryptoLog(QStringLiteral("Crypto initialized"));
}

// Compares the local public key with the server's and uploads the local one if they differ and the
// rules allow it. It changes nothing when the local key is not from existing material, when the
// keys match, or when the server returns no entry.
QCoro::Task<> CryptoNotifier::realignServerIdentityToLocal(bool allowOverwrite) {
  if (crypto_ == nullptr || !crypto_->publicKey()) {
    co_return;
  }
  const auto me = ownUserId_ ? ownUserId_() : std::nullopt;
  if (!me) {
    co_return;
  }
  if (!crypto_->identityFromExistingMaterial()) {
    cryptoLog(
        QStringLiteral("[KEY-TRIPWIRE] realign skipped: local key was not recovered from server "
                       "material (freshly minted?) — refusing to re-publish it"));
    co_return;
  }
  try {
    auto call = client_->getMultiplePublicKeys({*me});
    const auto keys = co_await tasks_.guard(call);
    // The local key is checked again because it may have been cleared while the call was waiting,
    // and it is dereferenced below.
    if (keys.empty() || !crypto_->publicKey()) {
      co_return;
    }
    const std::string& server = keys.front().public_key();
    if (bytesEqual(view(server), *crypto_->publicKey())) {
      co_return;
    }
    // An empty server key leaves nothing to overwrite, so this upload does not need
    // allowOverwrite.
    if (server.empty()) {
      auto upload = uploadPublicKeyWithRetries();
      if (co_await tasks_.guard(upload)) {
        patch({.needsDmKeyRotation = true});
      }
      co_return;
    }
    if (!allowOverwrite) {
      cryptoLog(QStringLiteral(
          "[KEY-TRIPWIRE] realign: local identity diverges from the server record on a "
          "non-recovery path — refusing to overwrite (a stale wrapped_sk_pw would orphan "
          "history). Server identity left intact."));
      co_return;
    }
    cryptoLog(
        QStringLiteral("Server identity diverged from the RECOVERED key — re-aligning "
                       "(recovery-phrase root of trust)"));
    auto upload = uploadPublicKeyWithRetries();
    // Rotation is requested only once the new key is on the server, because that is where members'
    // public keys are read when channel keys are wrapped.
    if (co_await tasks_.guard(upload)) {
      patch({.needsDmKeyRotation = true});
    }
  } catch (...) {
    cryptoLog(QStringLiteral("Identity re-align check failed (non-fatal): ") +
              text(std::current_exception()));
  }
}

QCoro::Task<> CryptoNotifier::skipRecoveryAndUploadNewKeysTask() {
  if (crypto_ == nullptr) {
    co_return;
  }
  auto ask = serverHasIdentity();
  const ServerIdentity server = co_await tasks_.guard(ask);
  // The same rule as at start-up: a failed lookup refuses the reset just as an existing identity
  // does.
  if (server != ServerIdentity::no) {
    cryptoLog(
        QStringLiteral("[KEY-TRIPWIRE] skipRecovery refused: server identity present-or-unknown "
                       "(") +
        (server == ServerIdentity::yes ? QStringLiteral("true") : QStringLiteral("null")) +
        QStringLiteral(") and destroy not confirmed — minting would orphan channel keys. "
                       "Routing to re-auth/unlock."));
    patch({.requiresKeyUnlock = true,
           .error = QStringLiteral(
               "This account already has encryption set up. Sign in again to recover your keys "
               "— resetting them would permanently lose your existing encrypted messages.")});
    co_return;
  }
  // An identity that is already usable is kept and only published again. A mint failure is merely
  // logged here; the isReady check that follows turns it into an error for the user.
  if (!crypto_->isReady()) {
    try {
      auto mint = crypto_->generateAndPersistIdentity();
      co_await tasks_.guard(mint);
    } catch (...) {
      cryptoLog(QStringLiteral("Failed to generate replacement identity on skip: ") +
                text(std::current_exception()));
    }
  }
  if (!crypto_->isReady()) {
    patch({.error = QStringLiteral("Failed to generate new encryption keys. Please try again.")});
    co_return;
  }
  auto upload = uploadPublicKeyWithRetries();
  const bool uploaded = co_await tasks_.guard(upload);
  // One call covers both outcomes: a failed upload sets the flag for the next start, and a
  // successful one clears a flag left from before.
  auto flag = crypto_->setPubKeyUploadPending(!uploaded);
  co_await tasks_.guard(flag);
  patch({.isReady = crypto_->isReady(),
         .requiresKeyUnlock = false,
         .requiresKeyRecovery = false,
         .needsDmKeyRotation = uploaded});
}

// The stream and its ids go first, so no bundle triggers a fetch during the wipe and a reconnect
// that still fires finds an empty list and opens nothing. The default state is published after the
// wipe has finished.
QCoro::Task<> CryptoNotifier::clear() {
  cancelKeyRotationSubscription();
  keyRotationChannelIds_.clear();
  if (crypto_ != nullptr) {
    auto wipe = crypto_->clear();
    co_await tasks_.guard(wipe);
  }
  setState(CryptoState{});
}

}  // namespace marlune
