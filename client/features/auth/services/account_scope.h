#pragma once

#include "core/models/friends/friend_models.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace marlune {

// Where other features hook into sign-in without sign-in knowing their
// providers: the account-scoped reset, the refresh of the user's own member
// lists and the shared presence stream. Hooks are registered once per
// process (at start-up) and run against a container.
class AccountScope {
 public:
  using Reset = std::function<void(state::ProviderContainer&)>;
  using PresenceSource = std::function<state::Subscription(
      state::ProviderContainer&, std::function<void(const models::PresenceUpdate&)>)>;

  // The account-scoped providers, in the order the reset invalidates them.
  static const QStringList& resetOrder();
  // Registers how to invalidate the provider `name` (one of resetOrder(); a
  // family with all its members). A second registration replaces the first.
  static void registerReset(const QString& name, Reset reset);
  // Invalidates `serverMembersProvider` for every server of the user.
  static void registerOwnMemberCachesRefresh(Reset refresh);
  static void registerPresenceSource(PresenceSource source);

  // Runs the registered resets in resetOrder().
  static void resetAccountScopedState(state::ProviderContainer& container);
  static void invalidateOwnMemberCaches(state::ProviderContainer& container);
  // No subscription when no presence source is registered.
  static state::Subscription subscribePresence(
      state::ProviderContainer& container,
      std::function<void(const models::PresenceUpdate&)> onUpdate);
};

// The account-scoped reset of the container.
inline void resetAccountScopedState(state::ProviderContainer& container) {
  AccountScope::resetAccountScopedState(container);
}

}  // namespace marlune
