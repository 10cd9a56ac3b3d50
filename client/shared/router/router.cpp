#include "shared/router/router.h"

#include "shared/router/auth_redirect.h"

#include <QUrl>

namespace marlune {

RouterFlags RouterFlags::from(const AuthState& auth, const CryptoState& crypto) {
  return {auth.isAuthenticated, auth.isNewReg, auth.requiresExtraPassword,
          crypto.requiresKeyRecovery || crypto.requiresKeyUnlock};
}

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

Router::Router(RouterFlags flags, QObject* parent) : QObject(parent), flags_(flags) {
  go(QStringLiteral("/"));
}

void Router::go(const QString& path) {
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
  if (location == location_ && error == errorText_) {
    return;
  }
  location_ = location;
  errorText_ = error;
  emit locationChanged();
}

const state::Provider<Router> routerProvider(QStringLiteral("router"), [](state::Ref& ref) {
  auto& auth = ref.read(authStateProvider);
  auto& crypto = ref.read(cryptoStateProvider);
  const RouterFlags flags = RouterFlags::from(auth.state(), crypto.state());
  auto router = std::make_unique<Router>(flags);
  // Only a change of the selected flags makes a new router.
  auto rebuildOnChange = [&ref, flags, &auth, &crypto](const auto&, const auto&) {
    if (RouterFlags::from(auth.state(), crypto.state()) != flags) {
      ref.invalidateSelf();
    }
  };
  auto authSub = std::make_shared<state::Subscription>(auth.listen(rebuildOnChange));
  auto cryptoSub = std::make_shared<state::Subscription>(crypto.listen(rebuildOnChange));
  ref.onDispose([authSub, cryptoSub] {
    authSub->reset();
    cryptoSub->reset();
  });
  return router;
});

}  // namespace marlune
