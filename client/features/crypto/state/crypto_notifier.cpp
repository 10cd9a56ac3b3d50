// The key state's construction and what its flows share. The flows live in
// crypto_start_up.cpp (the start-up decision after sign-in, publication and
// re-alignment), crypto_channel_keys.cpp (channel keys, their rotation and
// the rotation stream) and crypto_backup.cpp (the old backup, the recovery
// phrase and the extra password).
#include "features/crypto/state/crypto_state.h"

#include "features/crypto/state/crypto_notifier_support.h"

#include "core/async/scheduler_delay.h"
#include "core/services/api/grpc_client.h"
#include "core/utils/log.h"

#include <random>
#include <set>

namespace marlune {

using namespace crypto_detail;

// Builds and tears down the notifier, copies its state with changes, and offers the flows to
// views. Without a client and service both pointers stay null, which entry points elsewhere test
// before working. Views get an Answer at once while the matching task runs behind it.
CryptoState CryptoState::copyWith(const Changes& changes) const {
  CryptoState next = *this;
  next.isReady = changes.isReady.value_or(isReady);
  next.requiresKeyUnlock = changes.requiresKeyUnlock.value_or(requiresKeyUnlock);
  next.requiresKeyRecovery = changes.requiresKeyRecovery.value_or(requiresKeyRecovery);
  next.hasNoBackup = changes.hasNoBackup.value_or(hasNoBackup);
  next.needsDmKeyRotation = changes.needsDmKeyRotation.value_or(needsDmKeyRotation);
  // Not value_or like the flags: that would leave no way to clear an error. Patching only isReady
  // on a state with an error therefore removes the error.
  next.error = changes.error;
  return next;
}

// Lets startKeyRotationStream keep its stream when a list is merely reordered: {a, b, b} equals
// {b, a}.
bool channelIdSetsEqual(const std::vector<QString>& a, const std::vector<QString>& b) {
  return std::set<QString>(a.begin(), a.end()) == std::set<QString>(b.begin(), b.end());
}

// The reconnection helper stays null here; startKeyRotationStream returns on the null client
// before touching it.
CryptoNotifier::CryptoNotifier() : scheduler_(Scheduler::system()) {}

// Only addresses of the client, service, recovery service and scheduler are kept, so they must
// outlive this object. The recovery service may be null.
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
  if (recoveryService_ != nullptr) {
    recoveryService_->registerResyncable(this);
  }
}

CryptoNotifier::~CryptoNotifier() {
  // The task scope closes before anything else is released, so the flows stop before the members
  // they use go away.
  tasks_.close();
  if (recoveryService_ != nullptr) {
    // Keeps the recovery service from calling resync on a destroyed object.
    recoveryService_->unregisterResyncable(this);
  }
  keyRotationSubscription_.reset();
  if (keyRotationReconnect_) {
    keyRotationReconnect_->cancel();
  }
}

// Waits on the injected scheduler, so the retry pauses follow its clock.
QCoro::Task<> CryptoNotifier::delay(int ms) {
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

// ----- for views -----

Answer* CryptoNotifier::skipRecoveryAndUploadNewKeys() {
  return Answer::run(this, [this] { return skipRecoveryAndUploadNewKeysTask(); });
}

Answer* CryptoNotifier::restoreFromPassphrase(const QString& passphrase) {
  // The lambda holds a reference to the argument and is valid only during this call. The task
  // takes its parameter by value and so has its own copy across suspensions.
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
