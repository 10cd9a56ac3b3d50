#include "features/settings/two_factor_status.h"

#include "features/auth/state/auth_providers.h"

#include <QVariantMap>

#include <memory>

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
          // Another account (or none) never sees this account's status.
          const std::optional<QString> userId =
              auth.state().user ? std::optional(auth.state().user->id) : std::nullopt;
          auto accountChange = std::make_shared<state::Subscription>(
              auth.listen([&ref, userId](const AuthState&, const AuthState& next) {
                const std::optional<QString> nextId =
                    next.user ? std::optional(next.user->id) : std::nullopt;
                if (nextId != userId) {
                  ref.invalidateSelf();
                }
              }));
          ref.onDispose([accountChange] { accountChange->reset(); });
          // The notifier logs a failed fetch and answers none; it never throws.
          auto fetch = auth.getTwoFactorStatus();
          const std::optional<models::TwoFactorStatusResult> status = co_await std::move(fetch);
          co_return twoFactorStatusValue(status);
        });

}  // namespace marlune
