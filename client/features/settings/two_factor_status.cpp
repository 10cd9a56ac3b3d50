/*
 * Serves the two-factor status as an asynchronous value that views can read directly. The provider
 * asks the sign-in notifier and turns its optional answer into a map or null.
 */
#include "features/settings/two_factor_status.h"

#include "features/auth/state/auth_providers.h"
#include "features/settings/account_scoped.h"

#include <QVariantMap>

#include <utility>

namespace marlune {

QVariant twoFactorStatusValue(const std::optional<models::TwoFactorStatusResult>& status) {
  if (!status) {
    // A variant holding nullptr reaches QML as null, whereas a default-made one would arrive as
    // undefined.
    return QVariant::fromValue(nullptr);
  }
  return QVariantMap{{QStringLiteral("totpEnabled"), status->totpEnabled},
                     {QStringLiteral("backupCodesRemaining"), status->backupCodesRemaining}};
}

const state::Provider<state::AsyncNotifier<QVariant>> twoFactorStatusProvider =
    state::futureProvider<QVariant>(
        QStringLiteral("twoFactorStatus"), [](state::Ref& ref) -> QCoro::Task<QVariant> {
          AuthNotifier& auth = ref.read(authStateProvider);
          // This comes before the signed-out return, so a null cached while signed out is also
          // dropped when somebody signs in.
          invalidateOnAccountChange(ref, auth);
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
