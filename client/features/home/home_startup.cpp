/*
 * Runs the loads a home shell needs at startup through one replaceable function. runStartupLoads
 * calls the installed function if there is one, else defaultStartupLoads. The installed function
 * is shared by the whole process and stays in place until setStartupLoads is called again.
 */
#include "features/home/home_startup.h"

#include "core/async/task.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/friends/state/friends_providers.h"
#include "features/servers/state/servers_state.h"

#include <utility>

namespace marlune::home {
namespace {

StartupLoads& installed() {
  static StartupLoads loads;
  return loads;
}

}  // namespace

void defaultStartupLoads(state::ProviderContainer& container) {
  // With no signed-in user only this step is skipped; the loads below still start.
  if (const auto user = container.read(currentUserProvider).state()) {
    container.read(channelsStateProvider).setCurrentUser(user->id, user->username);
  }
  spawn(container.read(serversProvider).loadServers());
  container.read(authStateProvider).startPresenceStream();
  spawn(container.read(friendsStateProvider).loadFriends());
}

void setStartupLoads(StartupLoads loads) {
  installed() = std::move(loads);
}

void runStartupLoads(state::ProviderContainer& container) {
  // Calling an empty std::function throws, so emptiness selects the default here.
  if (installed()) {
    installed()(container);
  } else {
    defaultStartupLoads(container);
  }
}

}  // namespace marlune::home
