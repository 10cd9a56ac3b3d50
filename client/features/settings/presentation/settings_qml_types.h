#pragma once

#include "core/state/qml_providers.h"
#include "features/settings/nomination_status.h"
#include "features/settings/two_factor_status.h"

#include <QtQml/qqmlregistration.h>

namespace marlune {

// The two-factor status as a typed lookup that follows invalidation:
// `TwoFactorStatusRef { id: statusRef }`, then `statusRef.notifier.hasValue`.
class TwoFactorStatusRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::state::AsyncNotifierBase* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit TwoFactorStatusRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(twoFactorStatusProvider.name());
  }
  state::AsyncNotifierBase* notifier() const {
    return qobject_cast<state::AsyncNotifierBase*>(object());
  }
};

// The beta nominations the same way: `NominationStatusRef { id: nominationsRef }`.
class NominationStatusRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::state::AsyncNotifierBase* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit NominationStatusRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(nominationStatusProvider.name());
  }
  state::AsyncNotifierBase* notifier() const {
    return qobject_cast<state::AsyncNotifierBase*>(object());
  }
};

}  // namespace marlune
