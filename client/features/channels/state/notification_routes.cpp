/*
 * Fills the notification router's action slots with lambdas that drive the server, channel and
 * narrow-layout chat notifiers. Each notifier is looked up in the container when its action runs,
 * not when it is bound.
 */
#include "core/services/desktop/notification_router.h"
#include "features/channels/state/channels_state.h"
#include "features/channels/state/pending_mobile_chat_open.h"
#include "features/servers/state/servers_state.h"

namespace marlune {

void registerNotificationRoutes() {
  NotificationRouter::bindFeatureActions(
      [](state::ProviderContainer& container, NotificationActions& actions) {
        // The actions may be called after the container is gone; the QPointer then reads null and
        // each action does nothing.
        QPointer<state::ProviderContainer> guard(&container);
        actions.selectServer = [guard](const std::optional<QString>& serverId) {
          if (guard) {
            guard->read(serversProvider).selectServer(serverId);
          }
        };
        actions.selectChannel = [guard](const QString& channelId) {
          if (!guard) {
            return;
          }
          auto& channels = guard->read(channelsStateProvider);
          // An empty id means no channel, so it clears the selection.
          if (channelId.isEmpty()) {
            channels.deselectChannel();
          } else {
            channels.selectChannel(channelId);
          }
        };
        actions.openMobileChat = [guard](const QString& channelId) {
          if (guard) {
            guard->read(pendingMobileChatOpenProvider).request(channelId);
          }
        };
      });
}

}  // namespace marlune
