/*
 * Picks one redirect step from the sign-in flags; the checks run in order of priority, and the
 * caller repeats them until nothing is returned.
 */
#include "shared/router/auth_redirect.h"

namespace marlune {

std::optional<QString> authRedirect(bool isAuthenticated, bool isNewReg, const QString& location,
                                    bool requiresExtraPassword, bool requiresKey) {
  const QString extraPassword = QStringLiteral("/extra-password");
  const QString login = QStringLiteral("/login");
  const QString recoverKeys = QStringLiteral("/recover-keys");
  const QString home = QStringLiteral("/");
  // Outranks the other flags, even for a signed-in user.
  if (requiresExtraPassword) {
    if (location != extraPassword) {
      return extraPassword;
    }
    return std::nullopt;
  }
  // The page has no purpose once the flag is off.
  if (location == extraPassword) {
    return isAuthenticated ? home : login;
  }
  if (!isAuthenticated) {
    if (location == QLatin1String("/forgot-password") || location == login) {
      return std::nullopt;
    }
    return login;
  }
  if (location == login) {
    // Key recovery goes before onboarding, so a new registration that needs a key lands on
    // /recover-keys.
    if (requiresKey) {
      return recoverKeys;
    }
    return isNewReg ? QStringLiteral("/onboarding") : home;
  }
  if (requiresKey && location != recoverKeys) {
    return recoverKeys;
  }
  return std::nullopt;
}

}  // namespace marlune
