/*
 * Lets QML read and dismiss the first-run hero flag: the gadget registers the notifier type
 * without letting QML create one, and the ref class finds the container's instance by its
 * provider's name.
 */
#pragma once

#include <QtQml/qqml.h>
#include "core/state/qml_providers.h"
#include "features/auth/state/auth_providers.h"

#include <QtQml/qqmlregistration.h>

namespace marlune {

struct FirstRunHeroDismissedNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::FirstRunHeroDismissedNotifier)
  QML_NAMED_ELEMENT(FirstRunHeroDismissedNotifier)
  QML_UNCREATABLE("The flag belongs to the provider container")
};

// `FirstRunHeroRef { id: heroRef }`, then `heroRef.notifier.state` and
// `heroRef.notifier.dismiss()`.
class FirstRunHeroRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::FirstRunHeroDismissedNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit FirstRunHeroRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(firstRunHeroDismissedProvider.name());
  }
  FirstRunHeroDismissedNotifier* notifier() const {
    // Null when object() is null or of another type, so bindings must allow for a missing
    // notifier.
    return qobject_cast<FirstRunHeroDismissedNotifier*>(object());
  }
};

}  // namespace marlune
