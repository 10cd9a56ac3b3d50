/*
 * Gives views the signed-in user's nomination status as a map, or null while signed out or when
 * the fetch brings nothing. The provider watches the account, checks the sign-in, awaits the fetch
 * and converts the result with nominationStatusValue.
 */
#include "features/settings/nomination_status.h"

#include "features/auth/state/auth_providers.h"
#include "features/settings/account_scoped.h"

#include <QVariantMap>

#include <utility>

namespace marlune {

QVariant nominationStatusValue(const std::optional<models::NominationStatus>& status) {
  if (!status) {
    return QVariant::fromValue(nullptr);
  }
  return QVariantMap{{QStringLiteral("nominationsEnabled"), status->nominationsEnabled},
                     {QStringLiteral("nominationsRemaining"), status->nominationsRemaining}};
}

const state::Provider<state::AsyncNotifier<QVariant>> nominationStatusProvider =
    state::futureProvider<QVariant>(
        QStringLiteral("nominationStatus"), [](state::Ref& ref) -> QCoro::Task<QVariant> {
          AuthNotifier& auth = ref.read(authStateProvider);
          // Must come before the early return, or a null answered while signed out would outlast
          // the next sign-in. It also catches an account change during the fetch.
          invalidateOnAccountChange(ref, auth);
          if (!auth.state().isAuthenticated) {
            co_return nominationStatusValue(std::nullopt);
          }
          // The notifier logs a failed fetch and answers none; it never throws.
          auto fetch = auth.getBetaNominationStatus();
          const std::optional<models::NominationStatus> status = co_await std::move(fetch);
          co_return nominationStatusValue(status);
        });

}  // namespace marlune
