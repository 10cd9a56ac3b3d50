// The chat and typing providers and what they read of the other states. Kept
// in the unit that defines chatStateProvider, so whatever uses the state links
// the wiring too.
#include "core/async/task.h"
#include "core/database/message_database.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "core/services/crypto/crypto_service.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/chat/state/chat_state.h"
#include "features/chat/state/pin_state.h"
#include "features/chat/state/reaction_state.h"
#include "features/chat/state/typing_state.h"
#include "features/crypto/state/crypto_state.h"

#include <QDateTime>

#include <memory>
#include <vector>

namespace marlune {
namespace {

// Looks the user up at the moment of the call, so a callback that holds just the container follows
// sign-in and sign-out; gives none while nobody is signed in.
std::optional<QString> ownUserIdIn(state::ProviderContainer& container) {
  const auto& user = container.read(currentUserProvider).state();
  return user ? std::optional<QString>(user->id) : std::nullopt;
}

}  // namespace

// Builds one chat notifier per channel id: fills Services with callbacks into the other states,
// hooks up the disposal and starts the notifier, which itself works without knowing the container.
const state::Family<ChatNotifier, QString> chatStateProvider(
    QStringLiteral("chatState"),
    [](state::Ref& ref, const QString& channelId) {
      // The callbacks below run long after this builder has returned, so they capture this pointer
      // and not the ref parameter.
      state::ProviderContainer* container = &ref.container();
      ChatNotifier::Services s;
      s.client = &ref.read(grpcClientProvider);
      s.scheduler = &ref.read(schedulerProvider).get();
      CryptoNotifier* crypto = &ref.read(cryptoStateProvider);
      MessageDatabase* cache = &ref.read(messageDatabaseProvider);
      // The service decrypts received messages on the spot, while the crypto notifier above
      // encrypts sends and fetches keys, which may have to wait.
      s.crypto = &ref.read(cryptoServiceProvider);
      s.now = [] { return QDateTime::currentDateTime(); };
      s.recentMessages = [cache](const QString& id) { return cache->recentMessages(id); };
      s.upsertMessage = [cache](const models::ChatMessage& m) { cache->upsertMessage(m); };
      s.upsertMessages = [cache](const QList<models::ChatMessage>& list) {
        cache->upsertMessages(list);
      };
      s.markDeleted = [cache](const QString& id) { cache->markDeleted(id); };
      // The communities and connection states are read when used, not
      // dependencies: their changes leave the chat as it is.
      s.offline = [container] {
        return container->read(connectivityProvider).state().status ==
               api::ConnectivityStatus::offline;
      };
      s.channelById = [container](const QString& id) {
        return container->read(channelsStateProvider).state().channelById(id);
      };
      s.bumpLastMessageAt = [container](const QString& id, qint64 ms) {
        container->read(channelsStateProvider).bumpLastMessageAt(id, ms);
      };
      s.currentUser = [container] { return container->read(currentUserProvider).state(); };
      s.encrypt = [crypto](const QString& id, const QString& text) {
        return crypto->encryptMessage(id, text);
      };
      // The id and the members are taken by value and handed on as own copies, with the string
      // list turned into the vector passed to the crypto notifier.
      s.fetchOrCreateChannelKeys = [crypto](QString id, QStringList members) {
        return crypto->fetchOrCreateChannelKeys(
            std::move(id), std::vector<QString>(members.begin(), members.end()));
      };
      // The chat passes no version when the message's key version is below 1.
      s.fetchChannelKeys = [crypto](QString id, std::optional<std::int64_t> version) {
        return crypto->fetchChannelKeys(std::move(id), version);
      };
      // The client-wide reaction and pin states follow the newest chat built.
      s.subscribeReactionsAndPins = [container](const QString& id) {
        container->read(reactionProvider).subscribeToChannel(id);
        spawn(container->read(pinProvider).subscribeToChannel(id));
      };
      s.seedReactions = [container](const QHash<QString, QList<models::Reaction>>& seeded) {
        container->read(reactionProvider).seedReactions(seeded);
      };
      s.pruneReactions = [container](const QStringList& ids) {
        container->read(reactionProvider).pruneMessages(ids);
      };
      // Reading the provider would create a typing state just to remove somebody from it, so the
      // entry is looked for first and nothing happens when there is none.
      s.removeTypist = [container, channelId](const QString& userId) {
        if (container->exists(typingStateProvider(channelId))) {
          container->read(typingStateProvider(channelId)).removeUser(userId);
        }
      };
      auto notifier = std::make_unique<ChatNotifier>(channelId, std::move(s));
      ChatNotifier* raw = notifier.get();
      // Ownership leaves with the return below, so disposal goes through the raw pointer.
      // dispose() does nothing the second time, which lets the destructor call it again.
      ref.onDispose([raw] { raw->dispose(); });
      // This queues the first load and the stream, so the notifier is handed over before either
      // runs.
      raw->start();
      return notifier;
    },
    state::Lifetime::autoDispose);

const state::Family<TypingNotifier, QString> typingStateProvider(
    QStringLiteral("typingState"),
    [](state::Ref& ref, const QString& channelId) {
      state::ProviderContainer* container = &ref.container();
      TypingNotifier::Services s;
      s.client = &ref.read(grpcClientProvider);
      s.scheduler = &ref.read(schedulerProvider).get();
      // Asked again at each call rather than stored, so the answer follows a change of account.
      s.ownUserId = [container] { return ownUserIdIn(*container); };
      auto notifier = std::make_unique<TypingNotifier>(channelId, std::move(s));
      ref.onDispose([raw = notifier.get()] { raw->dispose(); });
      return notifier;
    },
    state::Lifetime::autoDispose);

void exposeChatProvidersToQml() {
  state::exposeToQml(chatStateProvider);
  state::exposeToQml(typingStateProvider);
}

}  // namespace marlune
