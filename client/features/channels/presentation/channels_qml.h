/*
 * Makes the channel, category and age confirmation state types usable from QML without touching
 * their own headers. The foreign structs register the C++ types under QML names, and each Ref is
 * an element that names its provider in its constructor and exposes the resulting object as a
 * typed notifier. Views go through a Ref, since QML cannot create the notifiers itself.
 */
#pragma once

#include <QtQml/qqml.h>
#include "core/state/qml_providers.h"
#include "features/channels/state/acknowledged_nsfw.h"
#include "features/channels/state/categories_state.h"
#include "features/channels/state/channels_state.h"
#include "features/channels/state/channels_views.h"

#include <QtQml/qqmlregistration.h>

namespace marlune {

// QML_FOREIGN registers the other type, not this struct, which only carries the macros. An
// uncreatable type still lets QML use the properties and methods of an object it is given.
struct ChannelsQmlOperationsQml {
  Q_GADGET
  QML_FOREIGN(marlune::ChannelsQmlOperations)
  QML_NAMED_ELEMENT(ChannelsQmlOperations)
  QML_UNCREATABLE("The channels state belongs to the provider container")
};

struct ChannelsNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::ChannelsNotifier)
  QML_NAMED_ELEMENT(ChannelsNotifier)
  QML_UNCREATABLE("The channels state belongs to the provider container")
};

// QML copies a value type instead of referring to it, and its name must begin with a lower-case
// letter.
struct ChannelsStateQml {
  Q_GADGET
  QML_FOREIGN(marlune::ChannelsState)
  QML_VALUE_TYPE(channelsState)
};

struct CategoriesQmlOperationsQml {
  Q_GADGET
  QML_FOREIGN(marlune::CategoriesQmlOperations)
  QML_NAMED_ELEMENT(CategoriesQmlOperations)
  QML_UNCREATABLE("The categories state belongs to the provider container")
};

struct CategoriesNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::CategoriesNotifier)
  QML_NAMED_ELEMENT(CategoriesNotifier)
  QML_UNCREATABLE("The categories state belongs to the provider container")
};

struct CategoriesStateQml {
  Q_GADGET
  QML_FOREIGN(marlune::CategoriesState)
  QML_VALUE_TYPE(categoriesState)
};

// `ChannelsStateRef { id: channelsRef }`, then `channelsRef.notifier.selectChannel(id)`
// and `channelsRef.notifier.state.selectedChannelId`; follows invalidation.
class ChannelsStateRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::ChannelsNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  // The name is set here so that a view need not give one; taking it from the provider keeps the
  // two in step.
  explicit ChannelsStateRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(channelsStateProvider.name());
  }
  // Null when object() is null or is not a ChannelsNotifier, so bindings must allow for that.
  // objectChanged, not a signal of the notifier, tells QML to read it again.
  ChannelsNotifier* notifier() const { return qobject_cast<ChannelsNotifier*>(object()); }
};

// `CategoriesRef { id: categoriesRef }`, then
// `categoriesRef.notifier.createCategory(serverId, name)`.
class CategoriesRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::CategoriesNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit CategoriesRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(categoriesProvider.name());
  }
  CategoriesNotifier* notifier() const { return qobject_cast<CategoriesNotifier*>(object()); }
};

struct AcknowledgedNsfwNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::AcknowledgedNsfwNotifier)
  QML_NAMED_ELEMENT(AcknowledgedNsfwNotifier)
  QML_UNCREATABLE("The age confirmations belong to the provider container")
};

// `AcknowledgedNsfwRef { id: ageRef }`, then `ageRef.notifier.acknowledge(id)`.
class AcknowledgedNsfwRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::AcknowledgedNsfwNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit AcknowledgedNsfwRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(acknowledgedNsfwProvider.name());
  }
  AcknowledgedNsfwNotifier* notifier() const {
    return qobject_cast<AcknowledgedNsfwNotifier*>(object());
  }
};

}  // namespace marlune
