#pragma once

#include "core/async/task_scope.h"
#include "core/models/channels/channel_models.h"
#include "core/services/crypto/crypto_service.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace marlune {

namespace api {
class GrpcClient;
}

enum class ChatEncryptionKind { dmEndToEnd, serverChannelTransportOnly };
enum class ChatEncryptionUnavailableReason {
  unknownChannel,
  identityNotReady,
  channelKeyMissing,
  peerKeyLoading,
  peerKeyFetchFailed
};

// How one conversation is protected, as the encryption views show it.
class ChatEncryptionState {
  Q_GADGET
  Q_PROPERTY(bool endToEnd READ endToEnd CONSTANT)
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(QString unavailableReason READ reasonName CONSTANT)
  Q_PROPERTY(QString errorMessage READ errorText CONSTANT)
  Q_PROPERTY(QString algorithm MEMBER algorithm CONSTANT)
  Q_PROPERTY(QString channelFingerprint READ channelFingerprintText CONSTANT)
  Q_PROPERTY(qint64 keyVersion MEMBER keyVersion CONSTANT)
  Q_PROPERTY(QString ownFingerprint READ ownFingerprintText CONSTANT)
  Q_PROPERTY(QString firstPeerFingerprint READ firstPeerFingerprint CONSTANT)
  Q_PROPERTY(QString proofCode READ proofCodeText CONSTANT)
  Q_PROPERTY(QString proofCodeRaw READ proofCodeRawText CONSTANT)
 public:
  ChatEncryptionKind kind = ChatEncryptionKind::serverChannelTransportOnly;
  bool isLoading = false;
  std::optional<ChatEncryptionUnavailableReason> unavailableReason;
  std::optional<QString> errorMessage;
  QString algorithm = QStringLiteral("XChaCha20-Poly1305");
  std::optional<QString> channelFingerprint;
  qint64 keyVersion = 0;
  std::optional<QString> ownFingerprint;
  // In the channel's member order.
  std::vector<std::pair<QString, QString>> peerFingerprints;
  std::optional<QString> proofCode;
  std::optional<QString> proofCodeRaw;

  static ChatEncryptionState absentChannel();
  static ChatEncryptionState serverChannel();

  bool endToEnd() const { return kind == ChatEncryptionKind::dmEndToEnd; }
  // The reason's name ("peerKeyLoading"), or "" when none.
  QString reasonName() const;
  QString errorText() const { return errorMessage.value_or(QString()); }
  QString channelFingerprintText() const { return channelFingerprint.value_or(QString()); }
  QString ownFingerprintText() const { return ownFingerprint.value_or(QString()); }
  QString firstPeerFingerprint() const {
    return peerFingerprints.empty() ? QString() : peerFingerprints.front().second;
  }
  QString proofCodeText() const { return proofCode.value_or(QString()); }
  QString proofCodeRawText() const { return proofCodeRaw.value_or(QString()); }
  bool operator==(const ChatEncryptionState&) const = default;
};

// What the encryption state of a conversation is derived from besides the
// keys: the channel's record and the signed-in user. The channels state and
// the sign-in state provide them.
struct ChatEncryptionInputs {
  std::function<std::optional<models::ChannelInfo>(const QString& channelId)> channelById;
  std::function<std::optional<QString>()> ownUserId;
  // Display name for the views: the channel's name ("the other member" for a
  // direct message without one), or "this conversation" for no channel.
  QString displayName(const QString& channelId) const;
};

// One conversation's encryption state. Fetches the other members' identity
// public keys once per set of members; never fails outward.
class ChatEncryptionNotifier : public state::Notifier<ChatEncryptionState> {
  Q_OBJECT
  Q_PROPERTY(marlune::ChatEncryptionState state READ state NOTIFY changed)
  Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
 public:
  ChatEncryptionNotifier(QString channelId, CryptoService* crypto, api::GrpcClient* client,
                         ChatEncryptionInputs inputs);

  // Derives the state again from the current inputs (the owner calls it when
  // the channel's record, the user or the service changes).
  void rebuild();
  QString displayName() const { return inputs_.displayName(channelId_); }
  // Completes when a running peer-key fetch has ended (tests).
  bool fetching() const { return fetchingPeerKeys_; }

 private:
  ChatEncryptionState derive(const std::vector<QString>& peers) const;
  QCoro::Task<> fetchPeerKeys(std::vector<QString> peers);

  QString channelId_;
  CryptoService* crypto_;
  api::GrpcClient* client_;
  ChatEncryptionInputs inputs_;
  std::map<QString, Bytes> peerKeys_;
  std::optional<QString> lastFetchKey_;
  bool fetchingPeerKeys_ = false;
  std::vector<QString> peers_;
  // Last member, so it ends first: a member's fetch never resumes after it went.
  TaskScope tasks_;
};

// The inputs every conversation's encryption state reads; set by the
// channels and sign-in states when they build.
class ChatEncryptionInputsHolder {
 public:
  ChatEncryptionInputs inputs;
};
extern const state::Provider<ChatEncryptionInputsHolder> chatEncryptionInputsProvider;
// One state per channel id.
extern const state::Family<ChatEncryptionNotifier, QString> chatEncryptionProvider;

}  // namespace marlune
