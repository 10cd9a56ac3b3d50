// The friends state's provider and how it reaches the channels state, the
// encryption keys, the member lists and profiles, the shared presence stream
// and the notices. The account reset and the presence source of the sign-in
// hooks are registered here, in the unit that defines the provider.
#include "features/friends/state/friends_providers.h"

#include "core/async/task.h"
#include "core/database/message_database.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/desktop/preference_providers.h"
#include "core/providers/presence/presence_stream.h"
#include "core/providers/scheduler_provider.h"
#include "core/services/desktop/in_app_toast.h"
#include "core/services/desktop/native_notification_service.h"
#include "core/services/desktop/notification_router.h"
#include "features/auth/services/account_scope.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/crypto/state/crypto_state.h"
#include "features/profile/state/user_profile.h"
#include "features/servers/state/server_permissions.h"
#include "features/servers/state/servers_state.h"

#include <QPointer>

#include <utility>
#include <vector>

namespace marlune {

// The count is seeded from the current state, so a reader has the right number before the first
// change arrives. The listener then compares each new state's count with the value held: with 2
// requests, one accepted and another received within a single state change stays 2, and watchers
// hear nothing.
PendingFriendRequestsCountNotifier::PendingFriendRequestsCountNotifier(FriendsNotifier& friends)
    : Notifier(friends.state().pendingCount()) {
  subscription_ = friends.listen([this](const FriendsState&, const FriendsState& next) {
    if (next.pendingCount() != state()) {
      setState(next.pendingCount());
    }
  });
}

// Gives the icon, title and body for each kind. The online kind leaves the switch and uses the
// return below it, which also gives the function a result for a value outside the enum. That text
// carries the name in the title and has an empty body.
FriendToastText friendToastText(const FriendNotice& n) {
  switch (n.kind) {
    case FriendNotice::Kind::request:
      return {QStringLiteral("person_add"), QStringLiteral("Friend request"),
              n.username + QStringLiteral(" wants to be your friend")};
    case FriendNotice::Kind::accepted:
      return {QStringLiteral("check_circle"), QStringLiteral("Friend request accepted"),
              n.username + QStringLiteral(" is now your friend")};
    case FriendNotice::Kind::online:
      break;
  }
  return {QStringLiteral("circle"), n.username + QStringLiteral(" is now online"), QString()};
}

// Builds the notifier from a set of callbacks. They capture the container pointer and read the
// other providers when called, so channels, keys and settings are looked up as they are at that
// moment and are not needed while this provider is being built. The container must outlive every
// callback that uses the plain pointer.
const state::Provider<FriendsNotifier> friendsStateProvider(
    QStringLiteral("friendsState"), [](state::Ref& ref) {
      state::ProviderContainer* container = &ref.container();
      FriendsNotifier::Services s;
      s.client = &ref.read(grpcClientProvider);
      s.recovery = &ref.read(connectionRecoveryServiceProvider);
      s.scheduler = &ref.read(schedulerProvider).get();
      s.cache = &ref.read(messageDatabaseProvider);
      // The sign-in state is read, not followed: the account reset disposes this notifier.
      if (const auto user = container->read(currentUserProvider).state()) {
        // Stays empty when nobody is signed in; the presence subscription below then names no
        // account.
        s.currentUserId = user->id;
      }
      // The shared stream is opened on the first subscription, not at build.
      s.subscribePresence = [container, account = s.currentUserId](
                                std::function<void(const models::PresenceUpdate&)> onUpdate) {
        auto& presence = container->read(presenceStreamProvider);
        // The account was captured at build time, so a later call still names the account this
        // notifier was made for. It is named before listening starts.
        if (account) {
          presence.followAccount(*account);
        }
        return presence.listen(std::move(onUpdate));
      };
      s.updateFriendsMap = [container](const QHash<QString, QString>& map) {
        container->read(channelsStateProvider).updateFriendsMap(map);
      };
      s.knownChannel = [container](const QString& channelId) {
        return container->read(channelsStateProvider).state().channelById(channelId);
      };
      s.addChannel = [container](models::ChannelInfo channel) {
        return container->read(channelsStateProvider).addChannel(std::move(channel));
      };
      // The key service takes a std::vector, so the member ids are copied out of the QStringList
      // here.
      s.fetchChannelKeys = [container](QString channelId, QStringList members) {
        return container->read(cryptoStateProvider)
            .fetchOrCreateChannelKeys(std::move(channelId),
                                      std::vector<QString>(members.begin(), members.end()));
      };
      s.identityChanged = [container](const QString& userId) {
        // Asking first avoids building the servers state just to refresh it; without it there is
        // no server list to walk.
        if (container->exists(serversProvider)) {
          // Held by value, so the loop keeps its own list whatever the invalidations below set
          // off.
          const QList<models::ServerInfo> servers =
              container->read(serversProvider).state().servers;
          for (const auto& server : servers) {
            container->invalidate(serverMembersProvider(server.id));
          }
        }
        // Runs whether or not the servers state exists, because a profile can be shown without any
        // server.
        container->invalidate(userProfileProvider(userId));
      };
      s.windowFocused = [container] {
        return container->read(windowFocusServiceProvider).isFocused();
      };
      s.switches = [container] { return container->read(notificationSettingsProvider).state(); };
      s.toast = [container](const FriendNotice& notice) {
        const FriendToastText text = friendToastText(notice);
        // A toast can be tapped long after it was shown. The QPointer turns null once the
        // container is destroyed, and the tap then does nothing instead of reaching a dead object.
        QPointer<state::ProviderContainer> guard(container);
        std::function<void()> onTap;
        // Without a payload onTap stays an empty function, so the toast is given nothing to run.
        if (!notice.payload.isEmpty()) {
          onTap = [guard, payload = notice.payload] {
            if (guard) {
              NotificationRouter::handleWithContainer(payload, *guard);
            }
          };
        }
        InAppToast::show(text.icon, text.title, text.body, std::move(onTap));
      };
      // Each call returns a task that is handed to spawn, so the caller does not wait for the
      // desktop. The kinds pass different data: a request only the name, an accepted request the
      // direct message's channel id, an online notice its payload.
      s.desktop = [](const FriendNotice& notice) {
        auto& desktop = NativeNotificationService::instance();
        switch (notice.kind) {
          case FriendNotice::Kind::request:
            spawn(desktop.showFriendRequestNotification(notice.username));
            return;
          case FriendNotice::Kind::accepted:
            spawn(desktop.showFriendAcceptedNotification(notice.channelId, notice.username));
            return;
          case FriendNotice::Kind::online:
            spawn(desktop.showFriendOnlineNotification(notice.payload, notice.username));
            return;
        }
      };
      auto notifier = std::make_unique<FriendsNotifier>(std::move(s));
      // The raw pointer is taken before ownership goes to the provider with the return. Teardown
      // then stops the streams and timers at disposal, without waiting for the object's
      // destruction.
      ref.onDispose([raw = notifier.get()] { raw->teardown(); });
      return notifier;
    });

// Reading the friends provider here builds the friends notifier if it does not exist yet, so
// watching the count alone is enough to create it.
const state::Provider<PendingFriendRequestsCountNotifier> pendingFriendRequestsCountProvider(
    QStringLiteral("pendingFriendRequestsCount"), [](state::Ref& ref) {
      return std::make_unique<PendingFriendRequestsCountNotifier>(ref.read(friendsStateProvider));
    });

void exposeFriendsProvidersToQml() {
  state::exposeToQml(friendsStateProvider);
  state::exposeToQml(pendingFriendRequestsCountProvider);
}

namespace {
// The constant exists so that its initializer runs the two registrations during static
// initialization; its value carries no information. Invalidating the friends provider at an
// account reset is what leads to the teardown registered above.
const bool kFriendsAccountScope = [] {
  AccountScope::registerReset(
      QStringLiteral("friendsStateProvider"),
      [](state::ProviderContainer& c) { c.invalidate(friendsStateProvider); });
  // Listens to the same shared stream as subscribePresence, but names no account here.
  AccountScope::registerPresenceSource(
      [](state::ProviderContainer& c, std::function<void(const models::PresenceUpdate&)> onUpdate) {
        return c.read(presenceStreamProvider).listen(std::move(onUpdate));
      });
  return true;
}();
}  // namespace

}  // namespace marlune
