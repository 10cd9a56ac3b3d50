// The provider of the channels state and how it follows the sign-in state,
// the servers state and the encryption views. Kept in the unit that defines
// channelsStateProvider, so whatever uses the state links the wiring too.
#include "core/async/task.h"
#include "core/database/message_database.h"
#include "core/models/chat/chat_models.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/desktop/preference_providers.h"
#include "core/services/crypto/crypto_service.h"
#include "core/services/desktop/in_app_toast.h"
#include "core/services/desktop/native_notification_service.h"
#include "core/services/desktop/notification_payloads.h"
#include "core/services/desktop/notification_router.h"
#include "core/utils/log.h"
#include "features/auth/services/account_scope.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/acknowledged_nsfw.h"
#include "features/channels/state/categories_state.h"
#include "features/channels/state/channels_notifications.h"
#include "features/channels/state/channels_state.h"
#include "features/channels/state/channels_views.h"
#include "features/channels/state/pending_mobile_chat_open.h"
#include "features/crypto/chat_encryption_state.h"
#include "features/crypto/state/crypto_state.h"
#include "features/friends/state/friends_providers.h"
#include "features/servers/state/emoji_state.h"
#include "features/servers/state/notification_preferences.h"
#include "features/servers/state/servers_state.h"
#include "features/settings/state/hidden_dms.h"
#include "features/voice/state/voice_providers.h"

#include <QPointer>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace marlune {
namespace {

QStringList serverIdsOf(const ServersState& s) {
  QStringList ids;
  ids.reserve(s.servers.size());
  for (const auto& server : s.servers) {
    ids.append(server.id);
  }
  return ids;
}

// The user's servers as a set: a change of order alone is no change.
QString serverSetKey(const ServersState& s) {
  QStringList ids = serverIdsOf(s);
  ids.sort();
  return ids.join(QLatin1Char(','));
}

std::optional<QString> userIdOf(const AuthState& s) {
  return s.user ? std::optional<QString>(s.user->id) : std::nullopt;
}

// In the unit that defines channelsStateProvider, so it is always linked.
const bool kNotificationRoutes = [] {
  registerNotificationRoutes();
  return true;
}();

}  // namespace

void bindMessageNotifications(ChannelsNotifier::Services& services,
                              state::ProviderContainer& container,
                              NativeNotificationService& desktop) {
  QPointer<state::ProviderContainer> guard(&container);
  services.switches = [guard] {
    return guard ? guard->read(notificationSettingsProvider).state() : NotificationSettings{};
  };
  services.toast = [guard](const QString& icon, const QString& title, const QString& body,
                           const std::optional<QString>& payload) {
    std::function<void()> onTap;
    if (payload) {
      onTap = [guard, text = *payload] {
        if (guard) {
          NotificationRouter::handleWithContainer(text, *guard);
        }
      };
    }
    InAppToast::show(icon, title, body, std::move(onTap));
  };
  QPointer<NativeNotificationService> service(&desktop);
  services.desktop = [service](const MessageNotification& n) {
    if (service) {
      spawn(service->showMessage(n));
    }
  };
}

const state::Provider<ChannelsNotifier> channelsStateProvider(
    QStringLiteral("channelsState"), [](state::Ref& ref) {
      state::ProviderContainer* container = &ref.container();
      ChannelsNotifier::Services services;
      services.client = &ref.read(grpcClientProvider);
      services.recovery = &ref.read(connectionRecoveryServiceProvider);
      services.scheduler = &Scheduler::system();
      services.cache = &ref.read(messageDatabaseProvider);
      // The sign-in and servers states are read when used: they are followed
      // below, not dependencies, so their resets leave this notifier alive.
      services.signedIn = [container] {
        return container->read(authStateProvider).state().isAuthenticated;
      };
      services.currentUser = [container] { return container->read(currentUserProvider).state(); };
      services.selectedServerId = [container] {
        return container->read(serversProvider).state().selectedServerId;
      };
      services.serverIds = [container] {
        return serverIdsOf(container->read(serversProvider).state());
      };
      // After a server load: its categories, its emoji and the emoji stream.
      services.serverLoaded = [container](const QString& serverId) {
        spawn(container->read(categoriesProvider).loadCategories(serverId));
        auto& emoji = container->read(emojiProvider);
        spawn(emoji.loadEmojis(serverId));
        emoji.subscribeToServer(serverId);
      };
      services.dmsLoaded = [container](const QList<models::ChannelInfo>& dms) {
        auto& crypto = container->read(cryptoStateProvider);
        std::vector<QString> ids;
        std::vector<DmChannelRef> refs;
        for (const auto& dm : dms) {
          ids.push_back(dm.id);
          refs.push_back({dm.id, std::vector<QString>(dm.members.begin(), dm.members.end())});
        }
        crypto.startKeyRotationStream(ids);
        spawn(crypto.proactivelyRotateDmKeys(std::move(refs)));
      };
      services.fetchChannelKeys = [container](QString channelId,
                                              QStringList members) -> QCoro::Task<> {
        return container->read(cryptoStateProvider)
            .fetchOrCreateChannelKeys(std::move(channelId),
                                      std::vector<QString>(members.begin(), members.end()));
      };
      services.unhideDm = [container](const QString& channelId) {
        try {
          container->read(hiddenDmsProvider).unhideDm(channelId);
        } catch (const std::exception& e) {
          log(QStringLiteral("Failed to store hidden direct messages: ") + errorText(e),
              QStringLiteral("ChannelsProvider"), {.level = LogLevels::kError});
        }
      };
      services.isCloseFriend = [container](const QString& userId) {
        const auto found = container->read(friendsStateProvider).state().friendById(userId);
        return found && found->isCloseFriend;
      };
      services.categoryEvent = [container](const models::ChannelEvent& event) {
        container->read(categoriesProvider).handleCategoryEvent(event);
      };
      services.subscribePresence =
          [container](std::function<void(const models::PresenceUpdate&)> onUpdate) {
            return AccountScope::subscribePresence(*container, std::move(onUpdate));
          };
      services.effectiveLevel = [container](const QString& channelId,
                                            const std::optional<QString>& serverId, bool isDm) {
        const int level = static_cast<int>(container->read(notificationPreferencesProvider)
                                               .state()
                                               .effective(channelId, serverId, isDm));
        // The wire values: none 1, mentions only 2, all 3.
        return level == 3   ? NotificationLevelValue::all
               : level == 2 ? NotificationLevelValue::mentionsOnly
                            : NotificationLevelValue::none;
      };
      services.mood = [container] { return container->read(currentUserMoodProvider).state(); };
      services.windowFocused = [container] {
        return container->read(windowFocusServiceProvider).isFocused();
      };
      services.voiceChannelId = [container] {
        return container->read(voice::voiceSignalingProvider).channelId();
      };
      services.removeVoiceParticipant = [container](const QString& userId) {
        container->read(voice::voiceSignalingProvider).removeParticipant(userId);
      };
      services.decryptedContent = [container](const models::ChatMessage& message) {
        return decryptChatMessageIfNeeded(message, container->read(cryptoServiceProvider))
            .first.content;
      };
      bindMessageNotifications(services, *container, NativeNotificationService::instance());
      auto notifier = std::make_unique<ChannelsNotifier>(std::move(services));
      ChannelsNotifier* raw = notifier.get();

      // The encryption views read channel records and the signed-in user from here.
      auto bindEncryption = [container, raw] {
        auto& inputs = container->read(chatEncryptionInputsProvider).inputs;
        inputs.channelById = [raw](const QString& id) { return raw->state().channelById(id); };
      };
      bindEncryption();

      auto follows = std::make_shared<std::vector<state::Subscription>>();
      follows->push_back(container->listen(
          authStateProvider, [raw, bindEncryption](const AuthState& prev, const AuthState& next) {
            if (prev.isAuthenticated != next.isAuthenticated) {
              bindEncryption();
              raw->rebuild();
            } else if (userIdOf(prev) != userIdOf(next) ||
                       (next.user && prev.user && prev.user->username != next.user->username)) {
              raw->userChanged(next.user);
            }
          }));
      follows->push_back(container->listen(
          serversProvider, [raw](const ServersState& prev, const ServersState& next) {
            if (prev.selectedServerId != next.selectedServerId) {
              raw->selectedServerChanged(next.selectedServerId);
            }
            if (serverSetKey(prev) != serverSetKey(next)) {
              raw->serverIdsChanged(serverIdsOf(next));
            }
          }));
      follows->push_back(container->listen(
          currentUserMoodProvider, [raw](const models::Mood& prev, const models::Mood& next) {
            raw->moodChanged(prev, next);
          }));
      // A conversation's protection follows its channel record.
      follows->push_back(
          raw->listen([container](const ChannelsState& prev, const ChannelsState& next) {
            if (prev.dmChannels.constData() == next.dmChannels.constData()) {
              return;
            }
            for (const auto& dm : next.dmChannels) {
              if (!container->exists(chatEncryptionProvider(dm.id))) {
                continue;
              }
              const auto before = prev.channelById(dm.id);
              if (!before || before->members != dm.members || before->name != dm.name) {
                container->read(chatEncryptionProvider(dm.id)).rebuild();
              }
            }
          }));
      ref.onDispose([follows] { follows->clear(); });
      return notifier;
    });

void exposeChannelsProvidersToQml() {
  state::exposeToQml(channelsStateProvider);
  state::exposeToQml(categoriesProvider);
  state::exposeToQml(acknowledgedNsfwProvider);
  state::exposeToQml(serverMentionCountProvider);
}

}  // namespace marlune
