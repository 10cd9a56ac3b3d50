/*
 * Remembers the account at the time of the call and invalidates the provider once a later auth
 * state shows a different one.
 */
#include "features/settings/account_scoped.h"

#include "features/auth/state/auth_providers.h"

#include <memory>
#include <optional>
#include <utility>

namespace marlune {

void invalidateOnAccountChange(state::Ref& ref, AuthNotifier& auth) {
  const auto accountOf = [](const AuthState& state) {
    // The id is compared too, so a direct switch between two users counts, while other auth
    // changes don't.
    return std::pair(state.isAuthenticated,
                     state.user ? std::optional(state.user->id) : std::nullopt);
  };
  const auto account = accountOf(auth.state());
  auto accountChange = std::make_shared<state::Subscription>(
      auth.listen([&ref, account, accountOf](const AuthState&, const AuthState& next) {
        if (accountOf(next) != account) {
          ref.invalidateSelf();
        }
      }));
  // The listener holds ref by reference, so it must end with the provider.
  ref.onDispose([accountChange] { accountChange->reset(); });
}

}  // namespace marlune
