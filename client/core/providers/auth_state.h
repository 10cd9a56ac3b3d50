#pragma once

#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QObject>

namespace marlune {

// The sign-in state: the flags the router and the session guard read. The
// sign-in flows replace it through AuthNotifier.
class AuthState {
  Q_GADGET
  Q_PROPERTY(bool isAuthenticated MEMBER isAuthenticated CONSTANT)
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(bool isNewReg MEMBER isNewReg CONSTANT)
  Q_PROPERTY(bool requiresExtraPassword MEMBER requiresExtraPassword CONSTANT)
 public:
  bool isAuthenticated = false;
  bool isLoading = false;
  bool isNewReg = false;
  bool requiresExtraPassword = false;
  bool operator==(const AuthState&) const = default;
};

class AuthNotifier : public state::Notifier<AuthState> {
  Q_OBJECT
  Q_PROPERTY(marlune::AuthState state READ state NOTIFY changed)
 public:
  using Notifier::Notifier;
  // Replaces the whole sign-in state.
  void update(AuthState next) { setState(std::move(next)); }
};

inline const state::Provider<AuthNotifier> authStateProvider(
    QStringLiteral("authState"), [](state::Ref&) { return std::make_unique<AuthNotifier>(); });

}  // namespace marlune
