/*
 * Derives what the encryption views show for one channel from its record, the signed-in user, the
 * local keys and the peers' public keys. rebuild() sorts the channel into unknown, server or
 * direct message. For a direct message it publishes derive() at once and may queue
 * fetchPeerKeys(), which publishes once when its request starts and again when it ends. Both work
 * on peers_ and peerKeys_, so a late answer is derived against the newest peer list. The providers
 * at the end connect this to the crypto service, the gRPC client and the shared inputs.
 */
#include "features/crypto/chat_encryption_state.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "core/services/crypto/chat_proof_code.h"
#include "core/utils/log.h"
#include "features/auth/state/auth_providers.h"

#include <QTimer>

namespace marlune {

// The kind keeps its default, so endToEnd() is false here just as for a server channel; the reason
// is what tells the two apart.
ChatEncryptionState ChatEncryptionState::absentChannel() {
  ChatEncryptionState state;
  state.unavailableReason = ChatEncryptionUnavailableReason::unknownChannel;
  return state;
}

ChatEncryptionState ChatEncryptionState::serverChannel() {
  return ChatEncryptionState{};
}

QString ChatEncryptionState::reasonName() const {
  if (!unavailableReason) {
    return {};
  }
  // peerKeyFetchFailed is returned after the switch, and so is a reason added later without its
  // own case.
  switch (*unavailableReason) {
    case ChatEncryptionUnavailableReason::unknownChannel:
      return QStringLiteral("unknownChannel");
    case ChatEncryptionUnavailableReason::identityNotReady:
      return QStringLiteral("identityNotReady");
    case ChatEncryptionUnavailableReason::channelKeyMissing:
      return QStringLiteral("channelKeyMissing");
    case ChatEncryptionUnavailableReason::peerKeyLoading:
      return QStringLiteral("peerKeyLoading");
    case ChatEncryptionUnavailableReason::peerKeyFetchFailed:
      break;
  }
  return QStringLiteral("peerKeyFetchFailed");
}

QString ChatEncryptionInputs::displayName(const QString& channelId) const {
  if (channelById) {
    if (auto channel = channelById(channelId)) {
      // A direct message whose peer has no name yet is not left nameless in
      // "Only you and … can read these messages".
      if (channel->name.isEmpty() && channel->type == QLatin1String("dm")) {
        return QStringLiteral("the other member");
      }
      // A nameless channel of another type gives an empty string; the fallback below is for a
      // lookup that is unset or finds nothing.
      return channel->name;
    }
  }
  return QStringLiteral("this conversation");
}

ChatEncryptionNotifier::ChatEncryptionNotifier(QString channelId, CryptoService* crypto,
                                               api::GrpcClient* client, ChatEncryptionInputs inputs)
    : channelId_(std::move(channelId)),
      crypto_(crypto),
      client_(client),
      inputs_(std::move(inputs)) {
  rebuild();
}

void ChatEncryptionNotifier::rebuild() {
  const auto channel =
      inputs_.channelById ? inputs_.channelById(channelId_) : std::optional<models::ChannelInfo>();
  if (!channel) {
    peers_.clear();
    setState(ChatEncryptionState::absentChannel());
    return;
  }
  if (channel->type != QStringLiteral("dm")) {
    peers_.clear();
    setState(ChatEncryptionState::serverChannel());
    return;
  }
  // With nobody signed in, no member can be recognised as the own one, so they all count as peers.
  const auto me = inputs_.ownUserId ? inputs_.ownUserId() : std::nullopt;
  std::vector<QString> peers;
  for (const QString& member : channel->members) {
    if (!me || member != *me) {
      peers.push_back(member);
    }
  }
  peers_ = peers;
  if (!peers.empty()) {
    // Channel "c7" with peers u1 and u2 gives "c7|u1,u2". While this key stays the same, further
    // rebuilds queue no fetch, even after a failed one.
    const QString key =
        channelId_ + QLatin1Char('|') + QStringList(peers.begin(), peers.end()).join(',');
    if (key != lastFetchKey_) {
      lastFetchKey_ = key;
      // After this derivation has been published.
      QTimer::singleShot(0, this, [this, peers] { spawn(fetchPeerKeys(peers)); });
    }
  }
  setState(derive(peers));
}

ChatEncryptionState ChatEncryptionNotifier::derive(const std::vector<QString>& peers) const {
  ChatEncryptionState out;
  out.kind = ChatEncryptionKind::dmEndToEnd;
  const auto key = crypto_ != nullptr ? crypto_->getChannelKey(channelId_) : std::nullopt;
  out.keyVersion = crypto_ != nullptr ? crypto_->getChannelKeyVersion(channelId_) : 0;
  const std::optional<Bytes> identity =
      crypto_ != nullptr ? crypto_->publicKey() : std::optional<Bytes>();
  if (key) {
    out.channelFingerprint = channelKeyFingerprint(*key);
  }
  if (identity) {
    out.ownFingerprint = channelKeyFingerprint(*identity);
  }
  // Starts false without an own identity, so one flag covers the own key and the peers' keys.
  bool allKnown = identity.has_value();
  std::vector<Bytes> keyList;
  if (identity) {
    keyList.push_back(*identity);
  }
  for (const QString& peer : peers) {
    auto it = peerKeys_.find(peer);
    if (it == peerKeys_.end()) {
      allKnown = false;
      continue;
    }
    out.peerFingerprints.emplace_back(peer, channelKeyFingerprint(it->second));
    keyList.push_back(it->second);
  }
  // The first missing piece wins: own identity, then channel key, then peer keys. If the identity
  // and a peer key are both missing, the reason is identityNotReady.
  if (!identity) {
    out.unavailableReason = ChatEncryptionUnavailableReason::identityNotReady;
  } else if (!key) {
    out.unavailableReason = ChatEncryptionUnavailableReason::channelKeyMissing;
  } else if (!allKnown) {
    out.unavailableReason = fetchingPeerKeys_ ? ChatEncryptionUnavailableReason::peerKeyLoading
                                              : ChatEncryptionUnavailableReason::peerKeyFetchFailed;
  }
  // A direct message with no other member gets no proof code, although it may have no
  // unavailableReason either.
  if (key && allKnown && !peers.empty()) {
    out.proofCode = computeChatProofCode(*key, out.keyVersion, keyList);
    out.proofCodeRaw = computeChatProofCodeRaw(*key, out.keyVersion, keyList);
  }
  out.isLoading = fetchingPeerKeys_ && !allKnown;
  return out;
}

// Takes the list by value because the coroutine outlives the timer callback that starts it.
QCoro::Task<> ChatEncryptionNotifier::fetchPeerKeys(std::vector<QString> peers) {
  if (fetchingPeerKeys_ || client_ == nullptr) {
    co_return;
  }
  std::vector<QString> missing;
  for (const QString& peer : peers) {
    if (!peerKeys_.contains(peer)) {
      missing.push_back(peer);
    }
  }
  if (missing.empty()) {
    co_return;
  }
  // Set before derive(), which reads the flag to report loading instead of a failed fetch.
  fetchingPeerKeys_ = true;
  setState(derive(peers_));
  try {
    auto call = client_->getMultiplePublicKeys(missing);
    const auto entries = co_await tasks_.guard(call);
    for (const auto& entry : entries) {
      // The peer stays unknown, so with the own keys present the state ends as peerKeyFetchFailed,
      // without an errorMessage.
      if (entry.public_key().empty()) {
        continue;
      }
      peerKeys_[QString::fromStdString(entry.user_id())] =
          Bytes(entry.public_key().begin(), entry.public_key().end());
    }
    fetchingPeerKeys_ = false;
    setState(derive(peers_));
  } catch (...) {
    fetchingPeerKeys_ = false;
    // Starting from derive() keeps the fingerprints already known; the fetch failure then replaces
    // any other reason.
    ChatEncryptionState failed = derive(peers_);
    failed.isLoading = false;
    failed.unavailableReason = ChatEncryptionUnavailableReason::peerKeyFetchFailed;
    failed.errorMessage =
        QStringLiteral("Failed to load participant keys: ") + errorText(std::current_exception());
    failed.proofCode.reset();
    failed.proofCodeRaw.reset();
    setState(std::move(failed));
  }
}

namespace {

template <typename State>
std::optional<QString> signedInUserId(const State& state) {
  // For a state type without user->id the check is false at compile time and the function answers
  // none.
  if constexpr (requires { state.user->id; }) {
    if (state.user) {
      return state.user->id;
    }
  }
  return std::nullopt;
}

}  // namespace

const state::Provider<ChatEncryptionInputsHolder> chatEncryptionInputsProvider(
    QStringLiteral("chatEncryptionInputs"), [](state::Ref& ref) {
      auto holder = std::make_unique<ChatEncryptionInputsHolder>();
      auto* container = &ref.container();
      // Reads the sign-in state at each call, so the next rebuild() sees a changed user.
      // channelById stays unset here, and a notifier built that way publishes absentChannel().
      holder->inputs.ownUserId = [container]() -> std::optional<QString> {
        return signedInUserId(container->read(authStateProvider).state());
      };
      return holder;
    });

const state::Family<ChatEncryptionNotifier, QString> chatEncryptionProvider(
    QStringLiteral("chatEncryption"), [](state::Ref& ref, const QString& channelId) {
      auto& crypto = ref.read(cryptoServiceProvider);
      auto& client = ref.read(grpcClientProvider);
      auto& inputs = ref.read(chatEncryptionInputsProvider);
      // The inputs are copied into the notifier, so functions put in the holder later do not reach
      // one that already exists.
      return std::make_unique<ChatEncryptionNotifier>(channelId, &crypto, &client, inputs.inputs);
    });

}  // namespace marlune
