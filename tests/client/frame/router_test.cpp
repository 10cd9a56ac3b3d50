/*
 * Checks where the app goes from the sign-in and key flags, at three levels: the plain rule
 * authRedirect, the Router that applies it on start and on navigation, and the provider that makes
 * a new Router when the flags it watches change. The rule returns a path to go to, or nothing for
 * staying. The table fixes the rule row by row, and the later tests build on the same results.
 */
#include "shared/router/router.h"
#include "app/router/router_provider.h"
#include "core/state/provider.h"
#include "features/auth/state/auth_providers.h"
#include "features/crypto/state/crypto_state.h"
#include "shared/router/auth_redirect.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace marlune {
namespace {

struct RedirectCase {
  // Printed with a failure. Rows that share a number belong to the same rule and differ in the
  // situation.
  const char* row;
  bool a, n;
  const char* location;
  bool x, k;
  const char* expected;  // nullptr: stay
};

class AuthRedirect : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(AuthRedirect, FollowsTheRows) {
  const RedirectCase& c = GetParam();
  const std::optional<QString> result =
      authRedirect(c.a, c.n, QString::fromUtf8(c.location), c.x, c.k);
  if (c.expected == nullptr) {
    EXPECT_FALSE(result.has_value()) << c.row << ": " << result.value_or(QString()).toStdString();
  } else {
    ASSERT_TRUE(result.has_value()) << c.row;
    EXPECT_EQ(*result, QString::fromUtf8(c.expected)) << c.row;
  }
}

// Earlier rules win: "1 signed in" sets both last flags and still goes to /extra-password, and "6
// keys" sets n and k and goes to /recover-keys, not /onboarding. Targets are stable: "6 home"
// leads from /login to /, and "8 home" with the same flags stays there, so the redirect does not
// loop.
INSTANTIATE_TEST_SUITE_P(
    Rows, AuthRedirect,
    ::testing::Values(
        RedirectCase{"1 signed out", false, false, "/", true, false, "/extra-password"},
        RedirectCase{"1 signed in", true, false, "/login", true, true, "/extra-password"},
        RedirectCase{"2", false, false, "/extra-password", true, false, nullptr},
        RedirectCase{"3 signed in", true, false, "/extra-password", false, false, "/"},
        RedirectCase{"3 signed out", false, false, "/extra-password", false, false, "/login"},
        RedirectCase{"4", false, false, "/forgot-password", false, false, nullptr},
        RedirectCase{"5 home", false, false, "/", false, false, "/login"},
        RedirectCase{"5 keys", false, false, "/recover-keys", false, true, "/login"},
        RedirectCase{"5 onboarding", false, true, "/onboarding", false, false, "/login"},
        RedirectCase{"8 signed out on login", false, false, "/login", false, false, nullptr},
        RedirectCase{"6 keys", true, true, "/login", false, true, "/recover-keys"},
        RedirectCase{"6 new registration", true, true, "/login", false, false, "/onboarding"},
        RedirectCase{"6 home", true, false, "/login", false, false, "/"},
        RedirectCase{"7 home", true, false, "/", false, true, "/recover-keys"},
        RedirectCase{"7 forgot", true, false, "/forgot-password", false, true, "/recover-keys"},
        RedirectCase{"8 recover", true, false, "/recover-keys", false, true, nullptr},
        RedirectCase{"8 onboarding", true, true, "/onboarding", false, false, nullptr},
        RedirectCase{"8 home", true, false, "/", false, false, nullptr},
        RedirectCase{"8 forgot signed in", true, false, "/forgot-password", false, false,
                     nullptr}));

TEST(Router, StartsAtHomeThroughTheRedirectRule) {
  // Fields left out are false. A new router begins at / and goes through the rule at once, so
  // these four match the table's rows for /: 5, 8, 7 and 1.
  EXPECT_EQ(Router({}).location(), QStringLiteral("/login"));
  EXPECT_EQ(Router({.isAuthenticated = true}).location(), QStringLiteral("/"));
  EXPECT_EQ(Router({.isAuthenticated = true, .requiresKey = true}).location(),
            QStringLiteral("/recover-keys"));
  EXPECT_EQ(Router({.requiresExtraPassword = true}).location(), QStringLiteral("/extra-password"));
}

TEST(Router, NavigationsPassTheRuleAndUnknownPathsShowTheErrorPage) {
  Router router({.isAuthenticated = true, .isNewReg = true});
  // The query takes no part in the match: this ends like a plain /login, at /onboarding by rule 6.
  router.go(QStringLiteral("/login?from=menu"));
  EXPECT_EQ(router.location(), QStringLiteral("/onboarding"));
  EXPECT_TRUE(router.errorText().isEmpty());
  // An unknown path is no redirect: the location is emptied and the error text filled, and the
  // next valid go() recovers.
  router.go(QStringLiteral("/nowhere"));
  EXPECT_TRUE(router.location().isEmpty());
  EXPECT_FALSE(router.errorText().isEmpty());
  router.go(QStringLiteral("/"));
  EXPECT_EQ(router.location(), QStringLiteral("/"));
  Router signedOut({});
  signedOut.go(QStringLiteral("/forgot-password"));
  EXPECT_EQ(signedOut.location(), QStringLiteral("/forgot-password"));
}

TEST(RouterProvider, RebuiltOnlyWhenTheSelectedFlagsChange) {
  state::ProviderContainer container;
  // The address is the evidence: an unchanged router must be the same object, not merely show the
  // same location.
  Router* first = &container.read(routerProvider);
  EXPECT_EQ(first->location(), QStringLiteral("/login"));

  // isLoading is not selected: same router.
  container.read(authStateProvider).update({.isLoading = true});
  EXPECT_EQ(&container.read(routerProvider), first);
  EXPECT_EQ(container.read(routerProvider).location(), QStringLiteral("/login"));

  container.read(authStateProvider).update({.isAuthenticated = true});
  Router& signedIn = container.read(routerProvider);
  EXPECT_EQ(signedIn.location(), QStringLiteral("/"));

  container.read(cryptoStateProvider).update({.requiresKeyRecovery = true});
  EXPECT_EQ(container.read(routerProvider).location(), QStringLiteral("/recover-keys"));
  // update() replaces the whole state: naming isReady alone turns requiresKeyRecovery off again.
  // For the same reason isAuthenticated is repeated in the update below.
  container.read(cryptoStateProvider).update({.isReady = true});
  EXPECT_EQ(container.read(routerProvider).location(), QStringLiteral("/"));

  container.read(authStateProvider)
      .update({.isAuthenticated = true, .requiresExtraPassword = true});
  EXPECT_EQ(container.read(routerProvider).location(), QStringLiteral("/extra-password"));
  container.read(authStateProvider).update({});
  EXPECT_EQ(container.read(routerProvider).location(), QStringLiteral("/login"));
  // Lets events posted during the rebuilds be handled while the container still exists.
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace marlune
