#pragma once

#include <QtQml/qqml.h>
#include "core/state/qml_providers.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/auth/state/auth_state.h"

#include <QtQml/qqmlregistration.h>

namespace marlune {

// The sign-in state's types as views know them: views hold an `AuthNotifier`
// and call its operations by name in code, so qmllint checks every call.
struct AuthNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::AuthNotifier)
  QML_NAMED_ELEMENT(AuthNotifier)
  QML_UNCREATABLE("The sign-in state belongs to the provider container")
};

struct AuthQmlOperationsQml {
  Q_GADGET
  QML_FOREIGN(marlune::AuthQmlOperations)
  QML_ANONYMOUS
};

struct AuthStateQml {
  Q_GADGET
  QML_FOREIGN(marlune::AuthState)
  QML_VALUE_TYPE(authState)
};

struct IsRegisterModeNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::IsRegisterModeNotifier)
  QML_NAMED_ELEMENT(RegisterModeNotifier)
  QML_UNCREATABLE("The sign-in mode belongs to the provider container")
};

// Typed lookups that follow invalidation: `AuthStateRef { id: authRef }`,
// then `authRef.notifier.login(email, password)`.
class AuthStateRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::AuthNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit AuthStateRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(authStateProvider.name());
  }
  AuthNotifier* notifier() const { return qobject_cast<AuthNotifier*>(object()); }
};

class RegisterModeRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::IsRegisterModeNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit RegisterModeRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(isRegisterModeProvider.name());
  }
  IsRegisterModeNotifier* notifier() const {
    return qobject_cast<IsRegisterModeNotifier*>(object());
  }
};

}  // namespace marlune
