/*
 * Ties the state providers for server content to the account scope by registering, under a string
 * key for each, a callback that invalidates the provider. Nothing is reset at registration; a
 * callback acts on the container it is handed when it runs.
 */
#include "features/servers/state/content_resets.h"

#include "features/auth/services/account_scope.h"
#include "features/channels/state/forum_state.h"
#include "features/discovery/state/discovery_state.h"
#include "features/invite/state/invite_state.h"
#include "features/servers/state/notification_preferences.h"
#include "features/servers/state/server_settings_state.h"

namespace marlune {

void registerServerContentResets() {
  // Every channel's filtered posts read the forum state, so they go with it.
  AccountScope::registerReset(QStringLiteral("forumProvider"),
                              [](state::ProviderContainer& c) { c.invalidate(forumProvider); });
  // The callbacks capture nothing and take the container as an argument, so they can be registered
  // before a container exists and hold no reference to one afterwards.
  AccountScope::registerReset(
      QStringLiteral("serverSettingsProvider"),
      [](state::ProviderContainer& c) { c.invalidate(serverSettingsProvider); });
  AccountScope::registerReset(
      QStringLiteral("notificationPreferencesProvider"),
      [](state::ProviderContainer& c) { c.invalidate(notificationPreferencesProvider); });
  AccountScope::registerReset(QStringLiteral("inviteProvider"),
                              [](state::ProviderContainer& c) { c.invalidate(inviteProvider); });
  AccountScope::registerReset(QStringLiteral("discoveryProvider"),
                              [](state::ProviderContainer& c) { c.invalidate(discoveryProvider); });
}

}  // namespace marlune
