#include "features/settings/two_factor_status.h"

#include "features/auth/state/auth_providers.h"

#include <QVariantMap>

#include <memory>
#include <utility>

namespace marlune {

QVariant twoFactorStatusValue(const std::optional<models::TwoFactorStatusResult>& status) {
  if (!status) {
    return QVariant::fromValue(nullptr);
  }
  return QVariantMap{{QStringLiteral("totpEnabled"), status->totpEnabled},
                     {QStringLiteral("backupCodesRemaining"), status->backupCodesRemaining}};
}

const state::Provider<state::AsyncNotifier<QVariant>> twoFactorStatusProvider =
    state::futureProvider<QVariant>(
        QStringLiteral("twoFactorStatus"), [](state::Ref& ref) -> QCoro::Task<QVariant> {
          AuthNotifier& auth = ref.read(authStateProvider);
          // Another account, or a sign-in or sign-out, asks anew: nobody
          // sees the status of the account before.
          const auto accountOf = [](const AuthState& state) {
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
          ref.onDispose([accountChange] { accountChange->reset(); });
          // Signed out there is no status to ask for.
          if (!auth.state().isAuthenticated) {
            co_return twoFactorStatusValue(std::nullopt);
          }
          // The notifier logs a failed fetch and answers none; it never throws.
          auto fetch = auth.getTwoFactorStatus();
          const std::optional<models::TwoFactorStatusResult> status = co_await std::move(fetch);
          co_return twoFactorStatusValue(status);
        });

}  // namespace marlune
