/*
 * Keeps the set of hidden direct message channels for one signed-in account. Hiding and unhiding
 * replace the set with a changed copy, and do nothing when it already has the wanted content. A
 * change of user id discards the notifier, so the next account does not inherit the set.
 */
#include "features/friends/state/hidden_dms.h"

#include "features/auth/state/auth_providers.h"

#include <memory>
#include <optional>
#include <utility>

namespace marlune {

void HiddenDmsNotifier::hideDm(const QString& channelId) {
  if (state().contains(channelId)) {
    return;
  }
  auto next = state();
  next.insert(channelId);
  setState(std::move(next));
}

void HiddenDmsNotifier::unhideDm(const QString& channelId) {
  if (!state().contains(channelId)) {
    return;
  }
  auto next = state();
  next.remove(channelId);
  setState(std::move(next));
}

const state::Provider<HiddenDmsNotifier> hiddenDmsProvider(
    QStringLiteral("hiddenDms"), [](state::Ref& ref) {
      auto& auth = ref.read(authStateProvider);
      const auto accountOf = [](const AuthState& s) {
        return s.user ? std::optional(s.user->id) : std::nullopt;
      };
      auto accountChange = std::make_shared<state::Subscription>(
          auth.listen([&ref, account = accountOf(auth.state()), accountOf](const AuthState&,
                                                                           const AuthState& next) {
            // Compares with the id captured at build, so sign-in state changes for the same user
            // keep the set.
            if (accountOf(next) != account) {
              ref.invalidateSelf();
            }
          }));
      ref.onDispose([accountChange] { accountChange->reset(); });
      return std::make_unique<HiddenDmsNotifier>();
    });

}  // namespace marlune
