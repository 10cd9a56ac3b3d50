// Channel keys: fetching and caching, creation and rotation for direct
// messages, the key-rotation stream with its reconnection, and resync.
#include "features/crypto/state/crypto_state.h"

#include "features/crypto/state/crypto_notifier_support.h"

#include "core/services/api/grpc_client.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace marlune {

using namespace crypto_detail;

// Gets channel keys from the server into the crypto service's cache and creates or replaces them
// for direct messages. Reading unwraps this user's copy in each key bundle. Creation and rotation
// generate one key, wrap it per member, send the copies and cache the key under the version the
// server answers. The rotation stream drops a channel's cached key when a bundle arrives and
// fetches again, because the fetch returns early while a key is cached. The channel ids last given
// to the stream are shared state: reconnection and resync reopen it from them.
QCoro::Task<> CryptoNotifier::fetchChannelKeys(QString channelId,
                                               std::optional<std::int64_t> requiredVersion) {
  if (crypto_ == nullptr || !crypto_->isReady()) {
    co_return;
  }
  // With a required version, only that version counts as cached: holding v3 when v4 is asked for
  // still goes to the server. Without one, a cached key for the channel is enough.
  if (requiredVersion ? crypto_->getChannelKeyForVersion(channelId, *requiredVersion).has_value()
                      : crypto_->hasChannelKey(channelId)) {
    co_return;
  }
  try {
    auto call = client_->getChannelKeys(channelId);
    const auto bundles = co_await tasks_.guard(call);
    // Calling an empty std::function throws, so a notifier built without an id source is treated
    // as signed out.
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
      // Each version has its own try block, so a copy that cannot be unwrapped is logged and the
      // remaining versions are still cached.
      try {
        const SecretBytes key =
            crypto_->unwrapChannelKey(view(copy->encrypted_key()), view(copy->sender_public_key()),
                                      view(copy->pq_ciphertext()));
        crypto_->cacheChannelKey(channelId, key, bundle.key_version());
        ++cached;
      } catch (...) {
        cryptoLog(QStringLiteral("Cannot unwrap key v%1 for %2 (stale key?): ")
                      .arg(bundle.key_version())
                      .arg(channelId) +
                  text(std::current_exception()));
      }
    }
    if (cached == 0) {
      cryptoLog(QStringLiteral("No wrapped key found for us in channel ") + channelId);
    } else {
      cryptoLog(QStringLiteral("Cached %1 key version(s) for %2").arg(cached).arg(channelId));
    }
  } catch (...) {
    cryptoLog(QStringLiteral("Failed to fetch channel keys: ") + text(std::current_exception()));
  }
}

// Public keys of the asked members, wrapped copies of `key` for each. Entries
// for ids that were not asked for are ignored (and logged): a key is never
// wrapped for someone outside the channel.
QCoro::Task<std::vector<api::WrappedKeyEntry>> CryptoNotifier::wrapForMembers(
    const SecretBytes& key, const std::vector<QString>& memberIds) {
  // Both parameters are references that are read again after the suspension, so the caller must
  // keep them alive until this task ends. fetchOrCreateChannelKeys does so by awaiting it with its
  // own locals.
  auto call = client_->getMultiplePublicKeys(memberIds);
  const auto answered = co_await tasks_.guard(call);
  const std::set<QString> asked(memberIds.begin(), memberIds.end());
  std::vector<::marlune::GetPublicKeyResponse> entries;
  for (const auto& entry : answered) {
    if (!asked.contains(QString::fromStdString(entry.user_id()))) {
      cryptoLog(QStringLiteral("Ignoring public key for a user that is not a member: ") +
                    QString::fromStdString(entry.user_id()),
                {.level = LogLevels::kWarning});
      continue;
    }
    entries.push_back(entry);
  }
  // All keys are checked before the first wrap, so one member without a public key fails the whole
  // call and no partial set of copies comes back.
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
    copies.push_back({QString::fromStdString(entry.user_id()), std::move(parts.wrapped),
                      std::move(parts.senderPublic), std::move(parts.pqCiphertext)});
  }
  co_return copies;
}

// Tries the cheapest source first: the cache, then the server's bundles, then a first key if the
// server has no bundle, and finally a rotation if bundles exist but none could be opened. Unlike
// fetchChannelKeys it throws when not ready or signed out, so a normal return means a key was
// cached.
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

  // Two separate facts: whether a copy for this user exists, and how many copies opened. Two
  // bundles whose copies both fail to unwrap give hadOwnCopy true and cached 0, which leads to
  // rotation.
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
      cryptoLog(
          QStringLiteral("Stale key bundle v%1 for %2: ").arg(bundle.key_version()).arg(channelId) +
          text(std::current_exception()));
    }
  }
  // One opened version is enough to stop here, even if others failed, so a usable key is not
  // replaced.
  if (cached > 0) {
    cryptoLog(
        QStringLiteral("Fetched %1 existing key version(s) for %2").arg(cached).arg(channelId));
    co_return;
  }

  // No bundle at all means the channel has no key on the server yet, so the first one goes through
  // setChannelKey. With any bundle present, the code below rotates instead.
  if (bundles.empty()) {
    cryptoLog(QStringLiteral("Generating new channel key for DM ") + channelId);
    auto keysCall = client_->getMultiplePublicKeys(memberIds);
    const auto answered = co_await tasks_.guard(keysCall);
    const std::set<QString> asked(memberIds.begin(), memberIds.end());
    std::vector<KeyRecipient> recipients;
    for (const auto& entry : answered) {
      const QString user = QString::fromStdString(entry.user_id());
      if (!asked.contains(user)) {
        cryptoLog(QStringLiteral("Ignoring public key for a user that is not a member: ") + user,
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
    // Members the server did not answer for are missing from the list. If two ids were asked and
    // one came back, this throws with "got 1" rather than create a key the other side could not
    // open.
    if (recipients.size() < 2) {
      throw std::runtime_error("Need at least 2 members for DM key, got " +
                               std::to_string(recipients.size()));
    }
    auto set = setChannelKey(channelId, std::move(recipients));
    co_await tasks_.guard(set);
    // setChannelKey has just cached its key, which would make the fetch below return at once.
    // Dropping it forces a read from the server, so the key kept is one that was stored there and
    // can be unwrapped here.
    crypto_->removeChannelKey(channelId);
    auto refetch = fetchChannelKeys(channelId);
    co_await tasks_.guard(refetch);
    // Neither setChannelKey when crypto is not ready nor a failed fetchChannelKeys throws, so the
    // cache is the only evidence that the steps above worked.
    if (!crypto_->hasChannelKey(channelId)) {
      throw std::runtime_error(("Failed to establish E2E keys for " + channelId).toStdString());
    }
    cryptoLog(QStringLiteral("Established key for DM ") + channelId);
    co_return;
  }

  // This choice affects only the log line; both cases continue into the same rotation.
  if (!hadOwnCopy) {
    cryptoLog(QStringLiteral("No wrapped_key for me in DM ") + channelId +
              QStringLiteral(" — forcing rotation"));
  } else {
    cryptoLog(QStringLiteral("Rotating stale key for DM ") + channelId);
  }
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
  // The key is cached only after the server has accepted the bundle, since the version it is
  // stored under comes from that reply. If the call throws, the new key is dropped with this
  // coroutine.
  crypto_->cacheChannelKey(channelId, key, version);
  cryptoLog(QStringLiteral("Rotated DM %1 to v%2").arg(channelId).arg(version));
}

// Wraps one new key for each recipient and stores the copies on the server. It returns silently
// when crypto is not ready, so a caller that needs the key must check the cache afterwards.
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

// Ends only the stream. The channel ids stay, so resync can reopen it; clear() empties them
// separately.
void CryptoNotifier::cancelKeyRotationSubscription() {
  keyRotationSubscription_.reset();
}

void CryptoNotifier::startKeyRotationStream(const std::vector<QString>& channelIds) {
  if (client_ == nullptr) {
    return;
  }
  // The same ids are ignored only while a subscription is held. After the stream has dropped, the
  // same list opens a new one.
  if (keyRotationSubscription_ && channelIdSetsEqual(channelIds, keyRotationChannelIds_)) {
    return;
  }
  cancelKeyRotationSubscription();
  // A reconnect still waiting from the previous stream would otherwise fire later and replace the
  // one opened here.
  keyRotationReconnect_->cancelPending();
  // Stored before the empty check, so an empty list also clears the old ids and
  // scheduleKeyRotationReconnect then has nothing to reopen.
  keyRotationChannelIds_ = channelIds;
  if (channelIds.empty()) {
    return;
  }
  keyRotationSubscription_ = client_->streamKeyRotations(
      channelIds,
      [this](const ::marlune::ChannelKeyBundle& bundle) {
        keyRotationReconnect_->markConnected();
        const QString channel = QString::fromStdString(bundle.channel_id());
        // The fetch is made without a required version, so a key left in the cache would make it
        // return before asking the server.
        if (crypto_ != nullptr) {
          crypto_->removeChannelKey(channel);
        }
        spawn(fetchChannelKeys(channel));
      },
      [this](const std::optional<api::GrpcError>& error) {
        if (error) {
          cryptoLog(QStringLiteral("Key rotation stream error: ") +
                    QString::fromStdString(error->what()));
        } else {
          cryptoLog(QStringLiteral("Key rotation stream closed, reconnecting"));
        }
        // An orderly close is handled like an error: the subscription is released and a reconnect
        // is scheduled, as long as there are ids to follow.
        keyRotationSubscription_.reset();
        scheduleKeyRotationReconnect();
      });
}

void CryptoNotifier::scheduleKeyRotationReconnect() {
  if (keyRotationChannelIds_.empty()) {
    return;
  }
  keyRotationReconnect_->scheduleReconnect([this] {
    const auto ids = keyRotationChannelIds_;
    // The subscription must be empty here, or startKeyRotationStream would see unchanged ids on a
    // held stream and return.
    keyRotationSubscription_.reset();
    startKeyRotationStream(ids);
  });
}

QCoro::Task<> CryptoNotifier::proactivelyRotateDmKeys(std::vector<DmChannelRef> channels) {
  if (crypto_ == nullptr || !state().needsDmKeyRotation || !crypto_->isReady()) {
    co_return;
  }
  cryptoLog(QStringLiteral("Proactively rotating %1 DM key(s) after identity keypair change")
                .arg(channels.size()));
  int done = 0;
  for (const auto& channel : channels) {
    // fetchOrCreateChannelKeys returns at once for a cached key, so the old one has to go first.
    // It then rotates only if none of the server's copies opens with the current identity; a copy
    // that still opens is just cached again.
    crypto_->removeChannelKey(channel.id);
    // A failure is logged per channel, so one member without a public key does not stop the other
    // channels.
    try {
      auto ensure = fetchOrCreateChannelKeys(channel.id, channel.members);
      co_await tasks_.guard(ensure);
      ++done;
    } catch (...) {
      cryptoLog(QStringLiteral("Proactive rotate failed for DM %1: ").arg(channel.id) +
                text(std::current_exception()));
    }
  }
  patch({.needsDmKeyRotation = false});
  cryptoLog(
      QStringLiteral("Proactive DM key rotation complete (%1/%2)").arg(done).arg(channels.size()));
}

QCoro::Task<> CryptoNotifier::resync() {
  // A copy, because the loop suspends at each fetch and startKeyRotationStream or clear() may
  // change the member meanwhile, which would invalidate the iteration.
  const auto ids = keyRotationChannelIds_;
  for (const QString& id : ids) {
    try {
      auto fetch = fetchChannelKeys(id);
      co_await tasks_.guard(fetch);
    } catch (...) {
      cryptoLog(QStringLiteral("resync fetchChannelKeys(%1) failed: ").arg(id) +
                text(std::current_exception()));
    }
  }
  if (!ids.empty()) {
    // Without this, startKeyRotationStream would skip the unchanged ids and keep the existing
    // stream.
    cancelKeyRotationSubscription();
    startKeyRotationStream(ids);
  }
}

}  // namespace marlune
