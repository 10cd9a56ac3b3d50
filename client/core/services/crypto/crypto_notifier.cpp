// CryptoNotifier: start-up after sign-in, channel-key distribution and
// rotation, and the backup, recovery-phrase and extra-password flows.
#include "core/providers/api/api_providers.h"
#include "core/providers/crypto_state.h"
#include "core/services/api/grpc_client.h"
#include "core/services/api/session_lifecycle_guard.h"
#include "core/utils/log.h"

#include <algorithm>
#include <coroutine>
#include <set>
#include <stdexcept>

namespace marlune {

namespace {

const QString kTag = QStringLiteral("CryptoNotifier");

// Protobuf hands its bytes fields out as std::string, while the crypto calls take ByteView. The
// string has to outlive whatever uses the result, so pass fields of a message that is still held,
// not temporaries.
ByteView view(const std::string& s) {
  return asBytes(s.data(), s.size());
}

// Sizes are compared first because the three-iterator std::equal reads b for as long as a lasts;
// with 32 bytes in a and 16 in b it would run past the end of b. Two empty views count as equal.
bool bytesEqual(ByteView a, ByteView b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

QString text(const std::exception_ptr& e) {
  return errorText(e);
}

// Waits on a scheduler timer (fake time in tests).
struct SchedulerDelay {
  Scheduler& scheduler;
  int ms;
  // A delay of zero or less does not suspend at all: the awaiting coroutine carries on at once and
  // no timer is scheduled.
  bool await_ready() const noexcept { return ms <= 0; }
  void await_suspend(std::coroutine_handle<> handle) {
    // The handle is captured by value and resumed from inside the timer callback, so the code
    // after the co_await runs on whatever thread the scheduler fires its timers on.
    scheduler.schedule(ms, [handle] { handle.resume(); });
  }
  void await_resume() const noexcept {}
};

}  // namespace

CryptoState CryptoState::copyWith(const Changes& changes) const {
  CryptoState next = *this;
  next.isReady = changes.isReady.value_or(isReady);
  next.requiresKeyUnlock = changes.requiresKeyUnlock.value_or(requiresKeyUnlock);
  next.requiresKeyRecovery = changes.requiresKeyRecovery.value_or(requiresKeyRecovery);
  next.hasNoBackup = changes.hasNoBackup.value_or(hasNoBackup);
  next.needsDmKeyRotation = changes.needsDmKeyRotation.value_or(needsDmKeyRotation);
  // Unlike the flags above, an absent error does not keep the old one.
  // copyWith({.requiresKeyUnlock = true}) leaves isReady as it was but drops an earlier error
  // text, so a change that should keep the message has to pass it again.
  next.error = changes.error;
  return next;
}

// Order and repeats do not matter: {a, b, a} equals {b, a}. startKeyRotationStream relies on this
// to leave a running stream alone when the same channels arrive in another order.
bool channelIdSetsEqual(const std::vector<QString>& a, const std::vector<QString>& b) {
  return std::set<QString>(a.begin(), a.end()) == std::set<QString>(b.begin(), b.end());
}

// No reconnect helper is made here, which is why the destructor tests keyRotationReconnect_ before
// using it and why startKeyRotationStream returns on a null client_ before it gets that far.
CryptoNotifier::CryptoNotifier() : scheduler_(Scheduler::system()) {}

CryptoNotifier::CryptoNotifier(api::GrpcClient& client, CryptoService& crypto,
                               api::ConnectionRecoveryService* recovery, OwnUserId ownUserId,
                               Scheduler& scheduler, OwnEmail ownEmail)
    : client_(&client),
      crypto_(&crypto),
      recoveryService_(recovery),
      ownUserId_(std::move(ownUserId)),
      ownEmail_(std::move(ownEmail)),
      scheduler_(scheduler),
      keyRotationReconnect_(
          std::make_unique<ReconnectionHelper>(scheduler, std::mt19937(std::random_device{}()))) {
  // The recovery service is optional. When present it holds a plain pointer to this object, so the
  // registration has to be undone in the destructor or the service would be left with a dangling
  // pointer.
  if (recoveryService_ != nullptr) {
    recoveryService_->registerResyncable(this);
  }
}

CryptoNotifier::~CryptoNotifier() {
  // Running tasks are closed before anything they use goes away. The rotation subscription and the
  // reconnect timer follow, because the callbacks of both capture this and must not fire on a
  // destroyed notifier.
  tasks_.close();
  if (recoveryService_ != nullptr) {
    recoveryService_->unregisterResyncable(this);
  }
  keyRotationSubscription_.reset();
  if (keyRotationReconnect_) {
    keyRotationReconnect_->cancel();
  }
}

QCoro::Task<> CryptoNotifier::delay(int ms) {
  // The awaitable is a named local so that it lives in this coroutine's frame for the whole wait.
  // The same pattern recurs at the other guarded awaits: name the task first, then pass it to the
  // guard.
  SchedulerDelay wait{scheduler_, ms};
  co_await tasks_.guard(wait);
}

std::optional<EncryptedPayload> CryptoNotifier::encryptMessage(const QString& channelId,
                                                               const QString& plain) {
  if (crypto_ == nullptr) {
    return std::nullopt;
  }
  return crypto_->encryptMessage(channelId, plain);
}

// ----- start-up -----

QCoro::Task<> CryptoNotifier::initialize(bool isNewAccount) {
  // The order of the checks below decides whether a new identity may be minted. That happens in
  // just two cases: the caller says the account is new, or the server answers that it holds no
  // identity. Every other outcome without a usable local key ends in an unlock or recovery state.
  // Exceptions do not reach the caller; their text goes into the state's error.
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
    // An identity that came out of local storage needs no minting, so fresh is false and the
    // public key is uploaded only if an earlier upload is still marked as pending.
    if (crypto_->isReady()) {
      auto finish = finishCryptoReady(false);
      co_await tasks_.guard(finish);
      co_return;
    }
    if (isNewAccount) {
      log(QStringLiteral("New account — minting first-run identity directly"), kTag);
      auto mint = crypto_->generateAndPersistIdentity();
      co_await tasks_.guard(mint);
      auto finish = finishCryptoReady(true);
      co_await tasks_.guard(finish);
      co_return;
    }
    // Storage that cannot be read is not the same as storage without a key. This test comes before
    // the server lookup so that a temporary storage failure cannot fall through to minting a
    // second identity; the state asks for unlock and a later start can try again.
    if (crypto_->secretStorageUnavailable()) {
      log(QStringLiteral("Identity storage unavailable — requiresKeyUnlock (retryable)"), kTag);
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
    // Unknown is handled like yes. If a failed lookup counted as no, a network error at start-up
    // would mint a key pair that replaces the account's real one and leaves its existing channel
    // keys unreadable.
    if (server != ServerIdentity::no) {
      log(QStringLiteral("No local identity; server identity present-or-unknown (") +
              (server == ServerIdentity::yes ? QStringLiteral("true") : QStringLiteral("null")) +
              QStringLiteral(") — requiresKeyUnlock, refusing to mint"),
          kTag);
      auto unlock = enterKeyUnlock();
      co_await tasks_.guard(unlock);
      co_return;
    }
    log(QStringLiteral("No identity locally or on server — minting first-run identity"), kTag);
    auto mint = crypto_->generateAndPersistIdentity();
    co_await tasks_.guard(mint);
    auto finish = finishCryptoReady(true);
    co_await tasks_.guard(finish);
  } catch (...) {
    patch({.error = text(std::current_exception())});
  }
}

// Three answers instead of a bool, because callers must tell "the server has none" from "could not
// find out". A missing user id and a failed call both give unknown; an empty reply gives no.
// Nothing is thrown for a failed call.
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
    // A key version above zero counts as an identity even when the key itself is empty: an entry
    // with no key and version 3 gives yes, while no key and version 0 gives no.
    co_return !keys.front().public_key().empty() || keys.front().key_version() > 0
        ? ServerIdentity::yes
        : ServerIdentity::no;
  } catch (...) {
    log(QStringLiteral("getMultiplePublicKeys (identity check) failed: ") +
            text(std::current_exception()),
        kTag);
  }
  co_return ServerIdentity::unknown;
}

// Picks one of two ways back for an account whose secret is not on this device. A backup that
// exists and is not locked leads to the passphrase prompt. A locked one, none at all or a failed
// request leads to requiresKeyUnlock, since restoreFromPassphraseTask would reject the first two
// anyway.
QCoro::Task<> CryptoNotifier::enterKeyUnlock() {
  try {
    auto call = client_->getKeyBackup();
    const ::marlune::GetKeyBackupResponse backup = co_await tasks_.guard(call);
    if (backup.has_backup() && !backup.is_locked()) {
      patch({.requiresKeyRecovery = true});
      log(QStringLiteral("Legacy backup found — awaiting passphrase recovery"), kTag);
      co_return;
    }
  } catch (...) {
    log(QStringLiteral("getKeyBackup during unlock failed: ") + text(std::current_exception()),
        kTag);
  }
  patch({.requiresKeyUnlock = true});
  log(QStringLiteral("Established account, local secret missing — requiresKeyUnlock"), kTag);
}

// Makes up to three attempts and answers whether one succeeded; failures are logged, not passed
// on. The pending flag is left to the caller, which knows what a failure means for its own flow.
QCoro::Task<bool> CryptoNotifier::uploadPublicKeyWithRetries() {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // Tested on each round, not once before the loop, because the coroutine suspends during the
    // upload and the wait and the key may have been cleared in the meantime.
    if (!crypto_->publicKey()) {
      co_return false;
    }
    try {
      auto call = client_->setPublicKey(*crypto_->publicKey());
      co_await tasks_.guard(call);
      log(QStringLiteral("Public key uploaded to server"), kTag);
      co_return true;
    } catch (...) {
      log(QStringLiteral("Failed to upload public key (attempt %1): ").arg(attempt) +
              text(std::current_exception()),
          kTag);
    }
    // The wait grows with the attempt: 1000 ms after the first failure, 2000 ms after the second,
    // none after the third, so a total failure costs 3 seconds of waiting on top of the calls.
    if (attempt < 3) {
      auto wait = delay(attempt * 1000);
      co_await tasks_.guard(wait);
    }
  }
  co_return false;
}

// Last step of start-up, the one that sets isReady. With fresh set, the new public key must reach
// the server first, as others can wrap channel keys for this user only once they can fetch it. For
// a stored identity a failed retry does not block: the pending flag stays set and start-up goes
// on.
QCoro::Task<> CryptoNotifier::finishCryptoReady(bool fresh) {
  if (fresh) {
    auto upload = uploadPublicKeyWithRetries();
    const bool uploaded = co_await tasks_.guard(upload);
    if (!uploaded) {
      // Returning here leaves isReady unset although the identity exists locally. The flag is what
      // connects this to the next start: initialize then finds the stored identity, calls this
      // method with fresh false, and that branch retries the upload.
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
      if (uploaded) {
        auto flag = crypto_->setPubKeyUploadPending(false);
        co_await tasks_.guard(flag);
        log(QStringLiteral("Retried pending public-key upload — now on server"), kTag);
      }
    } else {
      log(QStringLiteral("Keys loaded from storage, skipping upload"), kTag);
    }
  }
  bool hasNoBackup = false;
  try {
    auto call = client_->getKeyBackup();
    const ::marlune::GetKeyBackupResponse backup = co_await tasks_.guard(call);
    hasNoBackup = !backup.has_backup();
  } catch (...) {
    log(QStringLiteral("getKeyBackup after start-up failed: ") + text(std::current_exception()),
        kTag);
    // A failed request must not be shown as a missing backup, so it counts as if one existed.
    hasNoBackup = false;
  }
  // A fresh identity cannot open channel keys that were wrapped for an older one, hence
  // needsDmKeyRotation follows fresh. proactivelyRotateDmKeys does nothing until this flag and
  // isReady are both set.
  patch({.isReady = true,
         .requiresKeyUnlock = false,
         .hasNoBackup = hasNoBackup,
         .needsDmKeyRotation = fresh});
  log(QStringLiteral("Crypto initialized"), kTag);
}

// Compares the local public key with the server's and uploads only when that cannot displace a
// valid identity. Equal keys: nothing to do. No key on the server: upload. Different keys: upload
// only with allowOverwrite, otherwise the server's record stays. Failures are logged and go no
// further.
QCoro::Task<> CryptoNotifier::realignServerIdentityToLocal(bool allowOverwrite) {
  if (crypto_ == nullptr || !crypto_->publicKey()) {
    co_return;
  }
  const auto me = ownUserId_ ? ownUserId_() : std::nullopt;
  if (!me) {
    co_return;
  }
  // A key pair minted on this device proves nothing about the account's earlier identity, so it is
  // never published from here, not even with allowOverwrite.
  if (!crypto_->identityFromExistingMaterial()) {
    log(QStringLiteral("[KEY-TRIPWIRE] realign skipped: local key was not recovered from server "
                       "material (freshly minted?) — refusing to re-publish it"),
        kTag);
    co_return;
  }
  try {
    auto call = client_->getMultiplePublicKeys({*me});
    const auto keys = co_await tasks_.guard(call);
    // The public key was tested above, but the request suspended this coroutine and a clear() may
    // have run since. Without the second test the dereference below could hit an empty optional.
    if (keys.empty() || !crypto_->publicKey()) {
      co_return;
    }
    const std::string& server = keys.front().public_key();
    if (bytesEqual(view(server), *crypto_->publicKey())) {
      co_return;
    }
    if (server.empty()) {
      auto upload = uploadPublicKeyWithRetries();
      if (co_await tasks_.guard(upload)) {
        // Set only once the upload worked: from then on the server offers a different public key
        // than the one existing channel keys were wrapped for, so those DMs need new keys.
        patch({.needsDmKeyRotation = true});
      }
      co_return;
    }
    if (!allowOverwrite) {
      log(QStringLiteral(
              "[KEY-TRIPWIRE] realign: local identity diverges from the server record on a "
              "non-recovery path — refusing to overwrite (a stale wrapped_sk_pw would orphan "
              "history). Server identity left intact."),
          kTag);
      co_return;
    }
    log(QStringLiteral("Server identity diverged from the RECOVERED key — re-aligning "
                       "(recovery-phrase root of trust)"),
        kTag);
    auto upload = uploadPublicKeyWithRetries();
    if (co_await tasks_.guard(upload)) {
      patch({.needsDmKeyRotation = true});
    }
  } catch (...) {
    log(QStringLiteral("Identity re-align check failed (non-fatal): ") +
            text(std::current_exception()),
        kTag);
  }
}

QCoro::Task<> CryptoNotifier::skipRecoveryAndUploadNewKeysTask() {
  if (crypto_ == nullptr) {
    co_return;
  }
  auto ask = serverHasIdentity();
  const ServerIdentity server = co_await tasks_.guard(ask);
  // The server is asked again instead of relying on what start-up found. Anything but a definite
  // no ends in the unlock state, since replacing an existing identity would make the messages
  // encrypted for it unreadable.
  if (server != ServerIdentity::no) {
    log(QStringLiteral("[KEY-TRIPWIRE] skipRecovery refused: server identity present-or-unknown "
                       "(") +
            (server == ServerIdentity::yes ? QStringLiteral("true") : QStringLiteral("null")) +
            QStringLiteral(") and destroy not confirmed — minting would orphan channel keys. "
                           "Routing to re-auth/unlock."),
        kTag);
    patch({.requiresKeyUnlock = true,
           .error = QStringLiteral(
               "This account already has encryption set up. Sign in again to recover your keys "
               "— resetting them would permanently lose your existing encrypted messages.")});
    co_return;
  }
  // An identity may already be there from an earlier try, in which case it is reused and only the
  // upload is repeated. A minting error is just logged here, because the isReady test that follows
  // turns any failure into the message for the user.
  if (!crypto_->isReady()) {
    try {
      auto mint = crypto_->generateAndPersistIdentity();
      co_await tasks_.guard(mint);
    } catch (...) {
      log(QStringLiteral("Failed to generate replacement identity on skip: ") +
              text(std::current_exception()),
          kTag);
    }
  }
  if (!crypto_->isReady()) {
    patch({.error = QStringLiteral("Failed to generate new encryption keys. Please try again.")});
    co_return;
  }
  auto upload = uploadPublicKeyWithRetries();
  const bool uploaded = co_await tasks_.guard(upload);
  // Both outcomes are stored: true makes the next start retry the upload, false removes a mark
  // left by an earlier failure.
  auto flag = crypto_->setPubKeyUploadPending(!uploaded);
  co_await tasks_.guard(flag);
  // A failed upload does not hold back isReady here, as the pending flag covers it. Rotation waits
  // for a successful upload, though: wrapForMembers throws for a member whose public key is empty
  // on the server, and that member would be this user.
  patch({.isReady = crypto_->isReady(),
         .requiresKeyUnlock = false,
         .requiresKeyRecovery = false,
         .needsDmKeyRotation = uploaded});
}

QCoro::Task<> CryptoNotifier::clear() {
  // The stream and its channel list go first, before the wipe suspends. With the list empty,
  // scheduleKeyRotationReconnect returns at once, and a reconnect already waiting calls
  // startKeyRotationStream with no ids, which opens nothing.
  cancelKeyRotationSubscription();
  keyRotationChannelIds_.clear();
  if (crypto_ != nullptr) {
    auto wipe = crypto_->clear();
    co_await tasks_.guard(wipe);
  }
  setState(CryptoState{});
}

// ----- channel keys -----

QCoro::Task<> CryptoNotifier::fetchChannelKeys(QString channelId,
                                               std::optional<std::int64_t> requiredVersion) {
  // Problems are not reported to the caller: not being ready, a failed request and a key that will
  // not open all end in a normal return. Whoever needs the key has to check the cache afterwards,
  // as fetchOrCreateChannelKeys does.
  if (crypto_ == nullptr || !crypto_->isReady()) {
    co_return;
  }
  // With a version given, only that version counts as cached: holding v3 does not satisfy a
  // request for v5. Without one, any key for the channel is enough and the server is not asked, so
  // a caller who wants newer keys must remove the cached one first.
  if (requiredVersion ? crypto_->getChannelKeyForVersion(channelId, *requiredVersion).has_value()
                      : crypto_->hasChannelKey(channelId)) {
    co_return;
  }
  try {
    auto call = client_->getChannelKeys(channelId);
    const auto bundles = co_await tasks_.guard(call);
    const auto me = ownUserId_ ? ownUserId_() : std::nullopt;
    if (!me) {
      co_return;
    }
    const std::string own = me->toStdString();
    int cached = 0;
    for (const auto& bundle : bundles) {
      const auto copy = std::find_if(bundle.wrapped_keys().begin(), bundle.wrapped_keys().end(),
                                     [&](const auto& k) { return k.user_id() == own; });
      if (copy == bundle.wrapped_keys().end()) {
        continue;
      }
      // Each version is unwrapped in its own try block. One wrapped for an earlier identity fails
      // alone, and the versions that do open are still cached.
      try {
        const SecretBytes key =
            crypto_->unwrapChannelKey(view(copy->encrypted_key()), view(copy->sender_public_key()),
                                      view(copy->pq_ciphertext()));
        crypto_->cacheChannelKey(channelId, key, bundle.key_version());
        ++cached;
      } catch (...) {
        log(QStringLiteral("Cannot unwrap key v%1 for %2 (stale key?): ")
                    .arg(bundle.key_version())
                    .arg(channelId) +
                text(std::current_exception()),
            kTag);
      }
    }
    if (cached == 0) {
      log(QStringLiteral("No wrapped key found for us in channel ") + channelId, kTag);
    } else {
      log(QStringLiteral("Cached %1 key version(s) for %2").arg(cached).arg(channelId), kTag);
    }
  } catch (...) {
    log(QStringLiteral("Failed to fetch channel keys: ") + text(std::current_exception()), kTag);
  }
}

// Public keys of the asked members, wrapped copies of `key` for each. Entries
// for ids that were not asked for are ignored (and logged): a key is never
// wrapped for someone outside the channel.
QCoro::Task<std::vector<api::WrappedKeyEntry>> CryptoNotifier::wrapForMembers(
    const SecretBytes& key, const std::vector<QString>& memberIds) {
  auto call = client_->getMultiplePublicKeys(memberIds);
  const auto answered = co_await tasks_.guard(call);
  const std::set<QString> asked(memberIds.begin(), memberIds.end());
  std::vector<::marlune::GetPublicKeyResponse> entries;
  for (const auto& entry : answered) {
    if (!asked.contains(QString::fromStdString(entry.user_id()))) {
      log(QStringLiteral("Ignoring public key for a user that is not a member: ") +
              QString::fromStdString(entry.user_id()),
          kTag, {.level = LogLevels::kWarning});
      continue;
    }
    entries.push_back(entry);
  }
  // All entries are checked before any key is wrapped, so a member without a public key stops the
  // whole operation here and the caller never sends a bundle that leaves that member out.
  for (const auto& entry : entries) {
    if (entry.public_key().empty()) {
      throw std::runtime_error(
          QStringLiteral("Cannot rotate DM key: member %1 has no public key on the server. "
                         "They need to log in so their keys are generated.")
              .arg(QString::fromStdString(entry.user_id()))
              .toStdString());
    }
  }
  std::vector<api::WrappedKeyEntry> copies;
  for (const auto& entry : entries) {
    WrappedKeyParts parts = crypto_->wrapChannelKey(key, view(entry.public_key()));
    // Every copy carries its own sender public key and post-quantum ciphertext from its wrapping,
    // and the recipient needs all three parts to open it. They must stay with the user id they
    // were made for.
    copies.push_back({QString::fromStdString(entry.user_id()), std::move(parts.wrapped),
                      std::move(parts.senderPublic), std::move(parts.pqCiphertext)});
  }
  co_return copies;
}

// Tries the cheapest source first: the cache, then the copies on the server, then a first key if
// the channel has none, and last a rotation if bundles exist but none opens for this user. In
// contrast to fetchChannelKeys it throws when no key can be established, so a normal return means
// one is cached.
QCoro::Task<> CryptoNotifier::fetchOrCreateChannelKeys(QString channelId,
                                                       std::vector<QString> memberIds) {
  if (crypto_ == nullptr || !crypto_->isReady()) {
    throw std::runtime_error("Crypto not ready - cannot setup E2E keys");
  }
  if (crypto_->hasChannelKey(channelId)) {
    co_return;
  }
  const auto me = ownUserId_ ? ownUserId_() : std::nullopt;
  if (!me) {
    throw std::runtime_error("Not authenticated");
  }
  const std::string own = me->toStdString();
  auto call = client_->getChannelKeys(channelId);
  const auto bundles = co_await tasks_.guard(call);

  // Serves only to word the log line further down. A missing own copy and a copy that does not
  // open both lead to the same rotation.
  bool hadOwnCopy = false;
  int cached = 0;
  for (const auto& bundle : bundles) {
    const auto copy = std::find_if(bundle.wrapped_keys().begin(), bundle.wrapped_keys().end(),
                                   [&](const auto& k) { return k.user_id() == own; });
    if (copy == bundle.wrapped_keys().end()) {
      continue;
    }
    hadOwnCopy = true;
    try {
      const SecretBytes key =
          crypto_->unwrapChannelKey(view(copy->encrypted_key()), view(copy->sender_public_key()),
                                    view(copy->pq_ciphertext()));
      crypto_->cacheChannelKey(channelId, key, bundle.key_version());
      ++cached;
    } catch (...) {
      log(QStringLiteral("Stale key bundle v%1 for %2: ").arg(bundle.key_version()).arg(channelId) +
              text(std::current_exception()),
          kTag);
    }
  }
  if (cached > 0) {
    log(QStringLiteral("Fetched %1 existing key version(s) for %2").arg(cached).arg(channelId),
        kTag);
    co_return;
  }

  // An empty reply is the one case where a first key is set. If bundles exist but are unreadable
  // here, the channel already has a key and has to go through rotation instead.
  if (bundles.empty()) {
    log(QStringLiteral("Generating new channel key for DM ") + channelId, kTag);
    auto keysCall = client_->getMultiplePublicKeys(memberIds);
    const auto answered = co_await tasks_.guard(keysCall);
    const std::set<QString> asked(memberIds.begin(), memberIds.end());
    std::vector<KeyRecipient> recipients;
    for (const auto& entry : answered) {
      const QString user = QString::fromStdString(entry.user_id());
      if (!asked.contains(user)) {
        log(QStringLiteral("Ignoring public key for a user that is not a member: ") + user, kTag,
            {.level = LogLevels::kWarning});
        continue;
      }
      if (entry.public_key().empty()) {
        throw std::runtime_error(
            "The other member has not set up encryption yet. They need to log in so their keys "
            "are generated.");
      }
      recipients.push_back({Bytes(entry.public_key().begin(), entry.public_key().end()), user});
    }
    // A DM key for one person would lock the other out. If two ids were asked for and the server
    // answered for one, the list has size 1 and nothing is sent.
    if (recipients.size() < 2) {
      throw std::runtime_error("Need at least 2 members for DM key, got " +
                               std::to_string(recipients.size()));
    }
    auto set = setChannelKey(channelId, std::move(recipients));
    co_await tasks_.guard(set);
    // setChannelKey has just cached the key it made. Dropping it forces the next call to fetch and
    // unwrap the server's copy, so the check that follows proves that the stored copy really opens
    // with this identity. Without the removal, fetchChannelKeys would return early and the check
    // would pass untested.
    crypto_->removeChannelKey(channelId);
    auto refetch = fetchChannelKeys(channelId);
    co_await tasks_.guard(refetch);
    if (!crypto_->hasChannelKey(channelId)) {
      throw std::runtime_error(("Failed to establish E2E keys for " + channelId).toStdString());
    }
    log(QStringLiteral("Established key for DM ") + channelId, kTag);
    co_return;
  }

  if (!hadOwnCopy) {
    log(QStringLiteral("No wrapped_key for me in DM ") + channelId +
            QStringLiteral(" — forcing rotation"),
        kTag);
  } else {
    log(QStringLiteral("Rotating stale key for DM ") + channelId, kTag);
  }
  // The new key stays local until the server has accepted the rotation. It is cached only under
  // the version the server returns, so if wrapping or the call throws, no key is left in the cache
  // that the other members do not have.
  const SecretBytes key = crypto_->generateChannelKey();
  auto wrap = wrapForMembers(key, memberIds);
  const auto copies = co_await tasks_.guard(wrap);
  ::marlune::ChannelKeyBundle bundle;
  bundle.set_channel_id(channelId.toStdString());
  for (const auto& copy : copies) {
    auto* wrapped = bundle.add_wrapped_keys();
    wrapped->set_user_id(copy.userId.toStdString());
    wrapped->set_encrypted_key(std::string(copy.encryptedKey.begin(), copy.encryptedKey.end()));
    wrapped->set_sender_public_key(
        std::string(copy.senderPublicKey.begin(), copy.senderPublicKey.end()));
    wrapped->set_pq_ciphertext(std::string(copy.pqCiphertext.begin(), copy.pqCiphertext.end()));
  }
  auto rotate = client_->rotateChannelKey(std::move(bundle));
  const std::int64_t version = co_await tasks_.guard(rotate);
  crypto_->cacheChannelKey(channelId, key, version);
  log(QStringLiteral("Rotated DM %1 to v%2").arg(channelId).arg(version), kTag);
}

// Wraps one new key for exactly the recipients passed in; choosing them is the caller's duty, and
// fetchOrCreateChannelKeys filters its list before calling. When crypto is not ready it returns
// without an error, so success has to be read from the cache.
QCoro::Task<> CryptoNotifier::setChannelKey(QString channelId,
                                            std::vector<KeyRecipient> recipients) {
  if (crypto_ == nullptr || !crypto_->isReady()) {
    co_return;
  }
  const SecretBytes key = crypto_->generateChannelKey();
  std::vector<api::WrappedKeyEntry> copies;
  for (const auto& recipient : recipients) {
    WrappedKeyParts parts = crypto_->wrapChannelKey(key, recipient.publicKey);
    copies.push_back({recipient.userId, std::move(parts.wrapped), std::move(parts.senderPublic),
                      std::move(parts.pqCiphertext)});
  }
  auto call = client_->setChannelKeys(channelId, std::move(copies));
  const std::int64_t version = co_await tasks_.guard(call);
  crypto_->cacheChannelKey(channelId, key, version);
}

void CryptoNotifier::cancelKeyRotationSubscription() {
  keyRotationSubscription_.reset();
}

void CryptoNotifier::startKeyRotationStream(const std::vector<QString>& channelIds) {
  if (client_ == nullptr) {
    return;
  }
  // A live stream for the same channels is kept, so repeated calls are cheap. Code that wants a
  // restart with unchanged ids must reset the subscription first, as resync and the reconnect
  // callback do.
  if (keyRotationSubscription_ && channelIdSetsEqual(channelIds, keyRotationChannelIds_)) {
    return;
  }
  cancelKeyRotationSubscription();
  // A reconnect still waiting from the previous stream would otherwise fire later and replace the
  // one opened below.
  keyRotationReconnect_->cancelPending();
  // Stored before the empty test on purpose: an empty list has to overwrite the old ids, because
  // that is what tells scheduleKeyRotationReconnect to stay quiet.
  keyRotationChannelIds_ = channelIds;
  if (channelIds.empty()) {
    return;
  }
  keyRotationSubscription_ = client_->streamKeyRotations(
      channelIds,
      [this](const ::marlune::ChannelKeyBundle& bundle) {
        // Receiving a bundle is what counts as connected, not the opening of the stream, which may
        // still fail afterwards.
        keyRotationReconnect_->markConnected();
        const QString channel = QString::fromStdString(bundle.channel_id());
        // The removal has to come before the fetch. fetchChannelKeys is called without a version
        // here and returns early while any key for the channel is cached, so the rotated key would
        // never be loaded.
        if (crypto_ != nullptr) {
          crypto_->removeChannelKey(channel);
        }
        spawn(fetchChannelKeys(channel));
      },
      [this](const std::optional<api::GrpcError>& error) {
        // A clean close and an error differ only in the log line. Both drop the subscription and
        // schedule a reconnect, since the stream is meant to stay open as long as there are
        // channels to watch.
        if (error) {
          log(QStringLiteral("Key rotation stream error: ") + QString::fromStdString(error->what()),
              kTag);
        } else {
          log(QStringLiteral("Key rotation stream closed, reconnecting"), kTag);
        }
        keyRotationSubscription_.reset();
        scheduleKeyRotationReconnect();
      });
}

void CryptoNotifier::scheduleKeyRotationReconnect() {
  // No channels means the stream was ended on purpose, by clear() or by a call with an empty list,
  // so there is nothing to reconnect.
  if (keyRotationChannelIds_.empty()) {
    return;
  }
  keyRotationReconnect_->scheduleReconnect([this] {
    // Read when the timer fires, not when it is set, so the reconnect uses the channels wanted at
    // that moment. The reset on the next line matters because startKeyRotationStream skips a set
    // that matches the stored one while a subscription exists.
    const auto ids = keyRotationChannelIds_;
    keyRotationSubscription_.reset();
    startKeyRotationStream(ids);
  });
}

QCoro::Task<> CryptoNotifier::proactivelyRotateDmKeys(std::vector<DmChannelRef> channels) {
  if (crypto_ == nullptr || !state().needsDmKeyRotation || !crypto_->isReady()) {
    co_return;
  }
  log(QStringLiteral("Proactively rotating %1 DM key(s) after identity keypair change")
          .arg(channels.size()),
      kTag);
  int done = 0;
  for (const auto& channel : channels) {
    // fetchOrCreateChannelKeys returns at once for a cached key, so it is removed to force a look
    // at the server. A copy that still opens is then simply loaded again; only a channel without
    // one gets a new key.
    crypto_->removeChannelKey(channel.id);
    try {
      auto ensure = fetchOrCreateChannelKeys(channel.id, channel.members);
      co_await tasks_.guard(ensure);
      ++done;
    } catch (...) {
      // A failure stays with its own channel, for instance when the other member has no public key
      // yet, and the loop goes on with the next.
      log(QStringLiteral("Proactive rotate failed for DM %1: ").arg(channel.id) +
              text(std::current_exception()),
          kTag);
    }
  }
  // Cleared after one pass whatever its outcome. The log line below shows how far it got, such as
  // 2/3 when one channel of three failed.
  patch({.needsDmKeyRotation = false});
  log(QStringLiteral("Proactive DM key rotation complete (%1/%2)").arg(done).arg(channels.size()),
      kTag);
}

QCoro::Task<> CryptoNotifier::resync() {
  // A copy, because the loop suspends at each fetch and the member may be replaced by
  // startKeyRotationStream or emptied by clear() in between, which would invalidate the iteration.
  const auto ids = keyRotationChannelIds_;
  for (const QString& id : ids) {
    try {
      auto fetch = fetchChannelKeys(id);
      co_await tasks_.guard(fetch);
    } catch (...) {
      log(QStringLiteral("resync fetchChannelKeys(%1) failed: ").arg(id) +
              text(std::current_exception()),
          kTag);
    }
  }
  if (!ids.empty()) {
    cancelKeyRotationSubscription();
    startKeyRotationStream(ids);
  }
}

// ----- backup, recovery phrase, extra password -----

QCoro::Task<bool> CryptoNotifier::hasKeyBackup() {
  // True for a locked backup as well, as only its existence is asked. A failed request throws
  // here, unlike in the start-up checks that log it and continue.
  auto call = client_->getKeyBackup();
  const ::marlune::GetKeyBackupResponse backup = co_await tasks_.guard(call);
  co_return backup.has_backup();
}

// Opens the backup first as a preview and adopts its key only after comparing it with the server's
// identity. Answers true once the keys are in use and false if the backup belongs to a different
// identity; a wrong passphrase or a failed step throws.
QCoro::Task<bool> CryptoNotifier::restoreFromPassphraseTask(QString passphrase) {
  auto call = client_->getKeyBackup();
  const ::marlune::GetKeyBackupResponse backup = co_await tasks_.guard(call);
  if (!backup.has_backup()) {
    throw std::runtime_error("No key backup found on server");
  }
  if (backup.is_locked()) {
    throw std::runtime_error("Key backup is permanently locked (too many failed attempts)");
  }
  // C++ does not allow co_await inside a catch handler. The exception is therefore kept here, the
  // failed attempt is reported after the handler has ended, and the original exception is thrown
  // again last.
  std::exception_ptr failure;
  try {
    KeyBackupPreview preview =
        crypto_->previewKeyBackup(view(backup.encrypted_backup()), passphrase);
    auto report = client_->reportBackupAttempt(true);
    co_await tasks_.guard(report);

    // Starts as unknown and stays so without a user id or when the lookup fails. Unknown does not
    // block the restore, but it does prevent publishing.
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
        log(QStringLiteral("Could not fetch server public key for backup cross-check: ") +
                text(std::current_exception()),
            kTag);
      }
    }
    if (server == Server::diverging) {
      // The key was only previewed, so wiping this buffer is enough to discard it; the stored
      // identity has not been touched. explicit_bzero is used because an ordinary memset on memory
      // that is not read again may be optimised away.
      explicit_bzero(preview.secretKey.data(), preview.secretKey.size());
      log(QStringLiteral("[KEY-TRIPWIRE] backup restore refused: backup key != server identity "
                         "(stale-epoch backup) — not committing/uploading; routing to re-auth to "
                         "recover the current key"),
          kTag);
      patch({.requiresKeyUnlock = true,
             .requiresKeyRecovery = false,
             .error = QStringLiteral("This backup is for an older set of encryption keys. Sign "
                                     "in again to recover your current keys instead.")});
      co_return false;
    }
    const Bytes publicKey = preview.publicKey;
    auto adopt = crypto_->restoreFromUnwrappedSecret(std::move(preview.secretKey));
    co_await tasks_.guard(adopt);
    // Publishing is limited to a server known to hold no key. In the unknown case it may hold a
    // different one, which an upload would overwrite unseen.
    if (server == Server::empty) {
      auto publish = client_->setPublicKey(publicKey);
      co_await tasks_.guard(publish);
      log(QStringLiteral("Backup restored; server had no identity — published recovered key"),
          kTag);
    } else {
      log(QStringLiteral("Backup restored (serverState=") +
              (server == Server::match ? QStringLiteral("match") : QStringLiteral("unknown")) +
              QStringLiteral(") — no key upload"),
          kTag);
    }
    patch({.isReady = true,
           .requiresKeyUnlock = false,
           .requiresKeyRecovery = false,
           .needsDmKeyRotation = server == Server::empty});
    log(QStringLiteral("Keys restored from backup"), kTag);
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    auto report = client_->reportBackupAttempt(false);
    co_await tasks_.guard(report);
  } catch (...) {
    // Only logged, so that a failed report does not hide the reason the restore itself failed.
    log(QStringLiteral("reportBackupAttempt failed: ") + text(std::current_exception()), kTag);
  }
  std::rethrow_exception(failure);
}

QCoro::Task<QString> CryptoNotifier::setupRecoveryPhraseTask() {
  if (crypto_ == nullptr || !crypto_->isReady()) {
    throw std::runtime_error("Crypto not ready");
  }
  auto make = crypto_->generateRecoveryPhraseAndWrap();
  RecoveryPhraseWrap wrap = co_await tasks_.guard(make);
  // The wrap is stored on the server before the phrase is handed out. If this call throws, the
  // user is never shown a phrase that could not open anything.
  auto call = client_->setRecoveryPhraseWrap(wrap.wrappedSkRecov, wrap.saltRecov);
  co_await tasks_.guard(call);
  co_return wrap.phrase;
}

// Builds two layers: the secret key is wrapped with the account password, and that result is
// wrapped again with the extra password. Opening it later therefore takes both. Only the outer
// wrap and its salt are sent to the server.
QCoro::Task<> CryptoNotifier::setupExtraPasswordTask(QString accountPassword,
                                                     QString extraPassword) {
  if (crypto_ == nullptr || !crypto_->isReady()) {
    throw std::runtime_error("Crypto not ready");
  }
  auto read = crypto_->readCachedSrpSaltEnc();
  const std::optional<Bytes> saltEnc = co_await tasks_.guard(read);
  if (!saltEnc) {
    throw std::runtime_error(
        "Cannot set up Extra Password yet — sign in again first to cache the necessary "
        "encryption salt.");
  }
  // The cached salt is not used for wrapping directly. It is replaced by the one the server
  // reports, after the account password has been shown to open the current login wrap.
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
  // The private value was needed only to derive a well-formed public one for the request. As the
  // exchange stops after the server's first reply, it is wiped before anything is sent.
  explicit_bzero(aPriv.data(), aPriv.size());
  std::optional<::marlune::StartLoginResponse> started;
  try {
    auto start = client_->startLogin(
        *email, QByteArray(reinterpret_cast<const char*>(aPub.data()), qsizetype(aPub.size())));
    started = co_await tasks_.guard(start);
  } catch (const api::GrpcError& e) {
    // A rejected login start is treated like a reply without a wrap: started stays empty and the
    // check below gives the message about signing in again. Other errors, such as a lost
    // connection, pass through unchanged.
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
    log(QStringLiteral("Extra password set-up refused: the account password does not open the "
                       "login wrap"),
        kTag);
    throw std::runtime_error("Incorrect password. Please try again.");
  }
  // Reached only after the password has opened the wrap with this salt, so the cache never takes
  // over a value that was not shown to work. An equal salt saves the write.
  if (saltEnc != cachedSaltEnc) {
    auto cache = crypto_->cacheSrpSaltEnc(saltEnc);
    co_await tasks_.guard(cache);
  }
  co_return saltEnc;
}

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
  // The recovered identity has to be in place before the next two steps.
  // decapsulateRecoveryChallenge receives nothing but the challenge, so it works with the key the
  // crypto service holds, and buildSrpAccountMaterial likewise gets only the email and password
  // while it returns a wrapped secret key.
  auto adopt = crypto_->restoreFromUnwrappedSecret(std::move(secret));
  co_await tasks_.guard(adopt);
  const SecretBytes proof = crypto_->decapsulateRecoveryChallenge(bytes(session.challenge));
  auto build = crypto_->buildSrpAccountMaterial(email, newPassword);
  const SrpAccountMaterial material = co_await tasks_.guard(build);
  const auto wire = [](ByteView b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
  };
  auto finish = client_->finishRecoveryReset(
      session.recoverySessionId, wire(proof), wire(material.saltAuth), wire(material.saltEnc),
      wire(material.srpVerifier), wire(material.wrappedSkPw));
  models::AuthResult result = co_await tasks_.guard(finish);
  // Cached only after the server has accepted the new material, so the local salt always belongs
  // to a completed reset. setupExtraPasswordTask refuses to run without this value.
  auto cache = crypto_->cacheSrpSaltEnc(material.saltEnc);
  co_await tasks_.guard(cache);
  co_return RecoveryResetResult{result.accessToken, result.refreshToken, std::move(result.user)};
}

Answer* CryptoNotifier::skipRecoveryAndUploadNewKeys() {
  return Answer::run(this, [this] { return skipRecoveryAndUploadNewKeysTask(); });
}

Answer* CryptoNotifier::restoreFromPassphrase(const QString& passphrase) {
  // The lambda only borrows the parameter and must run before this method returns. The task takes
  // its QString by value, so from then on the coroutine has its own copy that survives any
  // suspension.
  return Answer::run(this, [&] { return restoreFromPassphraseTask(passphrase); });
}

Answer* CryptoNotifier::setupRecoveryPhrase() {
  return Answer::run(this, [this] { return setupRecoveryPhraseTask(); });
}

Answer* CryptoNotifier::setupExtraPassword(const QString& accountPassword,
                                           const QString& extraPassword) {
  return Answer::run(this, [&] { return setupExtraPasswordTask(accountPassword, extraPassword); });
}

}  // namespace marlune
