#pragma once

#include "core/providers/crypto_state.h"
#include "core/state/provider.h"
#include "features/auth/state/auth_providers.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace marlune {

// The flags the router is built from; a change of any of them makes a new router.
struct RouterFlags {
  bool isAuthenticated = false;
  bool isNewReg = false;
  bool requiresExtraPassword = false;
  bool requiresKey = false;
  bool operator==(const RouterFlags&) const = default;
  static RouterFlags from(const AuthState& auth, const CryptoState& crypto);
};

// Path-based navigation with the sign-in redirect rule. Starts at `start`; every
// navigation and every redirect target passes through `authRedirect`, at most
// five redirects per navigation. A path that matches no route, or a redirect
// chain that is too long, shows the error page (`location` empty, `errorText` set).
class Router : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString location READ location NOTIFY locationChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY locationChanged)
 public:
  static constexpr int kRedirectLimit = 5;
  static const QStringList& routes();

  explicit Router(RouterFlags flags, const QString& start = QStringLiteral("/"),
                  QObject* parent = nullptr);

  QString location() const { return location_; }
  QString errorText() const { return errorText_; }
  const RouterFlags& flags() const { return flags_; }

  // Navigates to a path (a query is ignored for matching).
  Q_INVOKABLE void go(const QString& path);

 signals:
  void locationChanged();

 private:
  RouterFlags flags_;
  QString location_;
  QString errorText_;
};

// The router, rebuilt whenever the sign-in triple or the key flag changes. A
// rebuilt router starts at "/", or at "/login" when the one before showed the
// sign-in page or the onboarding is newly asked for, so that a sign-in lands
// where the redirect rule sends a signed-in user from "/login" (key recovery,
// the onboarding or home).
extern const state::Provider<Router> routerProvider;

}  // namespace marlune
