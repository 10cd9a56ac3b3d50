/*
 * Resolves a path to a shown location or an error by following redirects until the rule is
 * content, and then checks the route list. Location and error are set together before the one
 * signal, so listeners never see a mixed pair.
 */
#include "shared/router/router.h"

#include "shared/router/auth_redirect.h"

#include <QUrl>

namespace marlune {

const QStringList& Router::routes() {
  static const QStringList list = {
      QStringLiteral("/login"),
      QStringLiteral("/recover-keys"),
      QStringLiteral("/extra-password"),
      QStringLiteral("/forgot-password"),
      QStringLiteral("/"),
      QStringLiteral("/onboarding"),
  };
  return list;
}

Router::Router(RouterFlags flags, const QString& start, QObject* parent)
    : QObject(parent), flags_(flags) {
  go(start);
}

void Router::go(const QString& path) {
  // Drops query and fragment: "/login?a=1" becomes "/login".
  QString location = QUrl(path).path();
  if (location.isEmpty()) {
    location = QStringLiteral("/");
  }
  QString error;
  for (int redirects = 0;; ++redirects) {
    const std::optional<QString> next =
        authRedirect(flags_.isAuthenticated, flags_.isNewReg, location,
                     flags_.requiresExtraPassword, flags_.requiresKey);
    if (!next) {
      break;
    }
    // Tested before the step is taken, so five redirects are followed and a sixth one gives the
    // error.
    if (redirects == kRedirectLimit) {
      error = QStringLiteral("Too many redirects while opening ") + path;
      break;
    }
    location = *next;
  }
  if (error.isEmpty() && !routes().contains(location)) {
    error = QStringLiteral("Page not found: ") + location;
  }
  if (!error.isEmpty()) {
    location.clear();
  }
  // Going to the same place again stays silent.
  if (location == location_ && error == errorText_) {
    return;
  }
  location_ = location;
  errorText_ = error;
  emit locationChanged();
}

}  // namespace marlune
