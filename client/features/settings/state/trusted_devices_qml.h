/*
 * Makes the trusted devices and update notifiers, their state types and the shared list model
 * usable from QML. The notifiers and the model are registered as uncreatable, so QML gets
 * instances only through properties; the states are value types. The two Ref elements are what QML
 * creates: each names a provider and offers the object behind it, cast to its notifier type.
 */
#pragma once

#include <QtQml/qqml.h>
#include "core/state/keyed_list_model.h"
#include "core/state/qml_providers.h"
#include "features/settings/state/trusted_devices.h"
#include "features/settings/state/update_state.h"

#include <QtQml/qqmlregistration.h>

namespace marlune {

// The list model type every notifier's list is offered as.
struct KeyedListModelQml {
  // The foreign registration keeps QML macros out of the model's own header; this struct itself is
  // never instantiated for its data.
  Q_GADGET
  QML_FOREIGN(marlune::state::KeyedListModel)
  QML_NAMED_ELEMENT(KeyedListModel)
  QML_UNCREATABLE("List models are offered by notifiers")
};

struct TrustedDevicesNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::TrustedDevicesNotifier)
  QML_NAMED_ELEMENT(TrustedDevicesNotifier)
  QML_UNCREATABLE("The trusted devices belong to the provider container")
};

struct TrustedDevicesStateQml {
  Q_GADGET
  QML_FOREIGN(marlune::TrustedDevicesState)
  QML_VALUE_TYPE(trustedDevicesState)
};

// `TrustedDevicesRef { id: devicesRef }`, then `devicesRef.notifier.reload()`
// and `model: devicesRef.notifier.devices`; follows invalidation.
class TrustedDevicesRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::TrustedDevicesNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit TrustedDevicesRef(QObject* parent = nullptr) : ProviderRef(parent) {
    // The name is taken from the provider object, so the element keeps pointing at it if the
    // provider is renamed.
    setName(trustedDevicesProvider.name());
  }
  TrustedDevicesNotifier* notifier() const {
    // The cast gives null when there is no object or it has another type, so bindings must allow
    // for a null notifier.
    return qobject_cast<TrustedDevicesNotifier*>(object());
  }
};

struct UpdateNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::UpdateNotifier)
  QML_NAMED_ELEMENT(UpdateNotifier)
  QML_UNCREATABLE("The update state belongs to the provider container")
};

struct UpdateStateQml {
  Q_GADGET
  QML_FOREIGN(marlune::UpdateState)
  QML_VALUE_TYPE(updateState)
};

// `UpdateRef { id: updateRef }`, then `updateRef.notifier.state.updateAvailable`
// and `updateRef.notifier.startUpdate()`.
class UpdateRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::UpdateNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit UpdateRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(updateProvider.name());
  }
  UpdateNotifier* notifier() const { return qobject_cast<UpdateNotifier*>(object()); }
};

}  // namespace marlune
