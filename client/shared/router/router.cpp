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

Router::Router(RouterFlags flags, const QString& start, QObject* parent)
    : QObject(parent), flags_(flags) {
  go(start);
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

namespace {
// What the container's previous router showed, kept across rebuilds.
struct LastRouter {
  QString location;
  std::optional<RouterFlags> flags;
};
const state::Provider<LastRouter> lastRouterProvider(QStringLiteral("routerLast"), [](state::Ref&) {
  return std::make_unique<LastRouter>();
});

// A sign-in finishes in steps (signed in first, the onboarding decided last),
// so a router that finds the onboarding newly asked for, or that follows one
// on the sign-in page, starts at "/login": the redirect rule then picks key
// recovery, the onboarding or home.
QString startFor(const LastRouter& last, const RouterFlags& flags) {
  const QString login = QStringLiteral("/login");
  const bool onboardingNew =
      flags.isAuthenticated && flags.isNewReg && !(last.flags && last.flags->isNewReg);
  return last.location == login || onboardingNew ? login : QStringLiteral("/");
}
}  // namespace

const state::Provider<Router> routerProvider(QStringLiteral("router"), [](state::Ref& ref) {
  LastRouter& last = ref.read(lastRouterProvider);
  auto& auth = ref.read(authStateProvider);
  auto& crypto = ref.read(cryptoStateProvider);
  const RouterFlags flags = RouterFlags::from(auth.state(), crypto.state());
  auto router = std::make_unique<Router>(flags, startFor(last, flags));
  last.location = router->location();
  last.flags = flags;
  QObject::connect(router.get(), &Router::locationChanged, router.get(),
                   [&last, raw = router.get()] { last.location = raw->location(); });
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
