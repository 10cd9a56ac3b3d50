#include "app/router/router_provider.h"

#include "features/auth/state/auth_providers.h"

#include <memory>
#include <optional>

namespace marlune {

RouterFlags routerFlags(const AuthState& auth, const CryptoState& crypto) {
  return {auth.isAuthenticated, auth.isNewReg, auth.requiresExtraPassword,
          crypto.requiresKeyRecovery || crypto.requiresKeyUnlock};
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
  const RouterFlags flags = routerFlags(auth.state(), crypto.state());
  auto router = std::make_unique<Router>(flags, startFor(last, flags));
  last.location = router->location();
  last.flags = flags;
  QObject::connect(router.get(), &Router::locationChanged, router.get(),
                   [&last, raw = router.get()] { last.location = raw->location(); });
  // Only a change of the selected flags makes a new router.
  auto rebuildOnChange = [&ref, flags, &auth, &crypto](const auto&, const auto&) {
    if (routerFlags(auth.state(), crypto.state()) != flags) {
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
