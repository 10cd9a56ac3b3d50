#pragma once

#include "core/async/task_scope.h"
#include "core/models/user.h"
#include "core/services/api/connection_recovery_service.h"
#include "core/services/api/grpc_bridge.h"
#include "core/services/api/ops/grpc_client_keys_types.h"
#include "core/services/crypto/crypto_service.h"
#include "core/state/answer.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/reconnection_helper.h"
#include "core/utils/scheduler.h"

#include "marlune/keys.pb.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace marlune {

namespace api {
class GrpcClient;
}

// The published state of end-to-end encryption.
class CryptoState {
  Q_GADGET
  Q_PROPERTY(bool isReady MEMBER isReady CONSTANT)
  Q_PROPERTY(bool requiresKeyUnlock MEMBER requiresKeyUnlock CONSTANT)
  Q_PROPERTY(bool requiresKeyRecovery MEMBER requiresKeyRecovery CONSTANT)
  Q_PROPERTY(bool hasNoBackup MEMBER hasNoBackup CONSTANT)
  Q_PROPERTY(bool needsDmKeyRotation MEMBER needsDmKeyRotation CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
  Q_PROPERTY(bool hasError READ hasError CONSTANT)
 public:
  bool isReady = false;
  // The account has an identity but this device holds no usable secret key.
  bool requiresKeyUnlock = false;
  // An old passphrase backup exists and should be restored.
  bool requiresKeyRecovery = false;
  // At the last start the server reported no old passphrase backup.
  bool hasNoBackup = false;
  // The server's identity was just set or replaced: direct-message keys must rotate.
  bool needsDmKeyRotation = false;
  std::optional<QString> error;

  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
  bool operator==(const CryptoState&) const = default;

  // Every flag not given is kept; `error` is replaced by the one given (none clears it).
  struct Changes {
    std::optional<bool> isReady;
    std::optional<bool> requiresKeyUnlock;
    std::optional<bool> requiresKeyRecovery;
    std::optional<bool> hasNoBackup;
    std::optional<bool> needsDmKeyRotation;
    std::optional<QString> error;
  };
  CryptoState copyWith(const Changes& changes) const;
};

// A recipient of a first channel key.
struct KeyRecipient {
  Bytes publicKey;
  QString userId;
};

// A direct-message channel as the proactive rotation takes it.
struct DmChannelRef {
  QString id;
  std::vector<QString> members;
};

// The new session a password reset with the recovery phrase answers.
struct RecoveryResetResult {
  QString accessToken;
  QString refreshToken;
  std::optional<models::User> user;
};

// Same set of ids, ignoring order and repetition.
bool channelIdSetsEqual(const std::vector<QString>& a, const std::vector<QString>& b);

// Owns CryptoState: decides after every sign-in, session restore or unlock
// whether the identity is loaded, minted or must be unlocked or recovered;
// publishes the public key; distributes, rotates and follows channel keys;
// runs the backup, recovery-phrase and extra-password flows.
class CryptoNotifier : public state::Notifier<CryptoState>, public api::Resyncable {
  Q_OBJECT
  Q_PROPERTY(marlune::CryptoState state READ state NOTIFY changed)
 public:
  // The signed-in user's id, or none when signed out.
  using OwnUserId = std::function<std::optional<QString>()>;
  // The signed-in account's e-mail address, or none when signed out.
  using OwnEmail = std::function<std::optional<QString>()>;

  // Without a client and service (views' tests): the state only.
  CryptoNotifier();
  CryptoNotifier(api::GrpcClient& client, CryptoService& crypto,
                 api::ConnectionRecoveryService* recovery, OwnUserId ownUserId,
                 Scheduler& scheduler = Scheduler::system(), OwnEmail ownEmail = {});
  ~CryptoNotifier() override;

  // Replaces the whole state (tests and the router's tests).
  void update(CryptoState next) { setState(std::move(next)); }

  // ----- start-up after sign-in -----
  // Never throws; failures become `error`.
  QCoro::Task<> initialize(bool isNewAccount = false);
  // Never throws.
  QCoro::Task<> realignServerIdentityToLocal(bool allowOverwrite = false);
  // "Start fresh" from the key recovery screen; a failed mint or publication ends in `error`.
  QCoro::Task<> skipRecoveryAndUploadNewKeysTask();
  QCoro::Task<> clear();

  // ----- payloads -----
  std::optional<EncryptedPayload> encryptMessage(const QString& channelId, const QString& text);

  // ----- channel keys -----
  // Never throws.
  QCoro::Task<> fetchChannelKeys(QString channelId,
                                 std::optional<std::int64_t> requiredVersion = std::nullopt);
  // Makes sure a direct-message channel has a key; throws what went wrong.
  QCoro::Task<> fetchOrCreateChannelKeys(QString channelId, std::vector<QString> memberIds);
  QCoro::Task<> setChannelKey(QString channelId, std::vector<KeyRecipient> recipients);
  void startKeyRotationStream(const std::vector<QString>& channelIds);
  // Never throws.
  QCoro::Task<> proactivelyRotateDmKeys(std::vector<DmChannelRef> channels);
  QCoro::Task<> resync() override;
  QString debugLabel() const override { return QStringLiteral("CryptoNotifier"); }

  // ----- backup, recovery phrase, extra password -----
  // True when restored; false when the backup holds another identity than the server's.
  QCoro::Task<bool> restoreFromPassphraseTask(QString passphrase);
  QCoro::Task<bool> hasKeyBackup();
  // The new 12-word phrase; its wrap is already on the server.
  QCoro::Task<QString> setupRecoveryPhraseTask();
  // The account password must open the server's current login wrap.
  QCoro::Task<> setupExtraPasswordTask(QString accountPassword, QString extraPassword);
  // Opens the recovery wrap with the phrase, adopts the identity, answers the
  // server's challenge and sets the new login password; throws on any failure.
  QCoro::Task<RecoveryResetResult> resetPasswordViaRecovery(QString email, QString newPassword,
                                                            QString recoveryPhrase);

  // For views: the same operations, answered through an Answer.
  Q_INVOKABLE marlune::Answer* skipRecoveryAndUploadNewKeys();
  Q_INVOKABLE marlune::Answer* restoreFromPassphrase(const QString& passphrase);
  Q_INVOKABLE marlune::Answer* setupRecoveryPhrase();
  Q_INVOKABLE marlune::Answer* setupExtraPassword(const QString& accountPassword,
                                                  const QString& extraPassword);

  // For tests: the channel ids the rotation stream was opened for, and whether it is live.
  const std::vector<QString>& keyRotationChannelIds() const { return keyRotationChannelIds_; }
  bool keyRotationStreamLive() const { return keyRotationSubscription_ != nullptr; }

 private:
  enum class ServerIdentity { yes, no, unknown };
  void patch(const CryptoState::Changes& changes) { setState(state().copyWith(changes)); }
  QCoro::Task<ServerIdentity> serverHasIdentity();
  QCoro::Task<> enterKeyUnlock();
  QCoro::Task<> finishCryptoReady(bool fresh);
  QCoro::Task<bool> uploadPublicKeyWithRetries();
  QCoro::Task<> delay(int ms);
  QCoro::Task<Bytes> provenSaltEnc(const QString& accountPassword, const Bytes& cachedSaltEnc);
  QCoro::Task<std::vector<api::WrappedKeyEntry>> wrapForMembers(
      const SecretBytes& key, const std::vector<QString>& memberIds);
  void scheduleKeyRotationReconnect();
  void cancelKeyRotationSubscription();

  api::GrpcClient* client_ = nullptr;
  CryptoService* crypto_ = nullptr;
  api::ConnectionRecoveryService* recoveryService_ = nullptr;
  OwnUserId ownUserId_;
  OwnEmail ownEmail_;
  Scheduler& scheduler_;
  std::unique_ptr<api::ServerStream<::marlune::ChannelKeyBundle>> keyRotationSubscription_;
  std::unique_ptr<ReconnectionHelper> keyRotationReconnect_;
  std::vector<QString> keyRotationChannelIds_;
  // Last member, so it ends first: no coroutine of this notifier resumes after.
  TaskScope tasks_;
};

// The container's key state; lives as long as the container (sign-out clears it).
extern const state::Provider<CryptoNotifier> cryptoStateProvider;

}  // namespace marlune
