/*
 * Makes the servers state usable from QML in two ways. Wrapper structs register the notifiers as
 * named types that QML cannot create and the states as value types, while the C++ classes
 * themselves stay as they are. The Ref classes are elements a view does create: each constructor
 * sets the name of a provider, and the typed `notifier` property casts the object the base class
 * holds for it. Views read state and call operations through that property, and `objectChanged`
 * makes their bindings evaluate again.
 */
#pragma once

#include <QtQml/qqml.h>
#include "core/permissions/permissions.h"
#include "core/state/qml_providers.h"
#include "features/servers/state/notification_preferences.h"
#include "features/servers/state/server_organization_state.h"
#include "features/servers/state/server_permissions.h"
#include "features/servers/state/server_rail_layout.h"
#include "features/servers/state/server_settings_state.h"
#include "features/servers/state/servers_state.h"

#include <QtQml/qqmlregistration.h>

namespace marlune {

// The operations base is registered as well as the notifier derived from it, so QML knows the type
// that declares the invokable methods.
struct ServersQmlOperationsQml {
  Q_GADGET
  QML_FOREIGN(marlune::ServersQmlOperations)
  QML_NAMED_ELEMENT(ServersQmlOperations)
  QML_UNCREATABLE("The servers state belongs to the provider container")
};

// Uncreatable because a notifier needs its services, which the provider supplies; QML receives the
// existing object through `ServersRef`.
struct ServersNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::ServersNotifier)
  QML_NAMED_ELEMENT(ServersNotifier)
  QML_UNCREATABLE("The servers state belongs to the provider container")
};

// A value type, written in lower case as QML requires: views get a copy of the state, not an
// object with signals of its own.
struct ServersStateQml {
  Q_GADGET
  QML_FOREIGN(marlune::ServersState)
  QML_VALUE_TYPE(serversState)
};

// Registered by value, so a binding reads one consistent set of permissions and is told of a new
// one by the notifier.
struct ServerPermissionsQml {
  Q_GADGET
  QML_FOREIGN(marlune::ServerPermissions)
  QML_VALUE_TYPE(serverPermissions)
};

// Reached through `MyServerPermissionsRef`, one notifier for each server id.
struct MyServerPermissionsNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::MyServerPermissionsNotifier)
  QML_NAMED_ELEMENT(MyServerPermissionsNotifier)
  QML_UNCREATABLE("Permissions belong to the provider container")
};

// Pairs with the notifier registration below, as for the servers operations.
struct ServerOrganizationQmlOperationsQml {
  Q_GADGET
  QML_FOREIGN(marlune::ServerOrganizationQmlOperations)
  QML_NAMED_ELEMENT(ServerOrganizationQmlOperations)
  QML_UNCREATABLE("The arrangement belongs to the provider container")
};

// Gives the `notifier` property of `ServerOrganizationRef` a type that QML can resolve.
struct ServerOrganizationNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::ServerOrganizationNotifier)
  QML_NAMED_ELEMENT(ServerOrganizationNotifier)
  QML_UNCREATABLE("The arrangement belongs to the provider container")
};

// The arrangement as a snapshot; changes to it go through the notifier's operations.
struct ServerOrganizationStateQml {
  Q_GADGET
  QML_FOREIGN(marlune::ServerOrganizationState)
  QML_VALUE_TYPE(serverOrganizationState)
};

// The rail layout has no separate operations or state registration here, just the notifier.
struct ServerRailLayoutNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::ServerRailLayoutNotifier)
  QML_NAMED_ELEMENT(ServerRailLayoutNotifier)
  QML_UNCREATABLE("The rail layout belongs to the provider container")
};

// Declares the base whose methods, such as setting a level, views call on the notifier.
struct NotificationPreferencesQmlOperationsQml {
  Q_GADGET
  QML_FOREIGN(marlune::NotificationPreferencesQmlOperations)
  QML_NAMED_ELEMENT(NotificationPreferencesQmlOperations)
  QML_UNCREATABLE("The notification levels belong to the provider container")
};

// The type behind `NotificationPreferencesRef.notifier`.
struct NotificationPreferencesNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::NotificationPreferencesNotifier)
  QML_NAMED_ELEMENT(NotificationPreferencesNotifier)
  QML_UNCREATABLE("The notification levels belong to the provider container")
};

// Lets an expression such as `notifier.state.serverLevel(id)` resolve on the copied state.
struct NotificationPreferencesStateQml {
  Q_GADGET
  QML_FOREIGN(marlune::NotificationPreferencesState)
  QML_VALUE_TYPE(notificationPreferencesState)
};

// `NotificationPreferencesRef { id: levelsRef }`, then
// `levelsRef.notifier.state.serverLevel(id)` and `levelsRef.notifier.setServerLevel(id, level)`.
class NotificationPreferencesRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::NotificationPreferencesNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  // The name is taken from the provider rather than repeated as text, so the two cannot drift
  // apart. The provider must also have been exposed to QML at start-up under that name.
  explicit NotificationPreferencesRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(notificationPreferencesProvider.name());
  }
  // The cast gives null when there is no object or it is of another type, so a binding that may
  // run early has to allow for null.
  NotificationPreferencesNotifier* notifier() const {
    return qobject_cast<NotificationPreferencesNotifier*>(object());
  }
};

// `ServerOrganizationRef { id: orgRef }`, then `orgRef.notifier.toggleFolderExpanded(id)`.
class ServerOrganizationRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::ServerOrganizationNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  // Sets no key, since this provider is a single one and not a family.
  explicit ServerOrganizationRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(serverOrganizationProvider.name());
  }
  // Casts on each read and caches nothing, so it follows the base when the provider is rebuilt.
  ServerOrganizationNotifier* notifier() const {
    return qobject_cast<ServerOrganizationNotifier*>(object());
  }
};

// `ServerRailLayoutRef { id: railRef }`, then `model: railRef.notifier.items`.
class ServerRailLayoutRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::ServerRailLayoutNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  // Choosing the provider in the constructor leaves the view nothing to configure.
  explicit ServerRailLayoutRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(serverRailLayoutProvider.name());
  }
  ServerRailLayoutNotifier* notifier() const {
    return qobject_cast<ServerRailLayoutNotifier*>(object());
  }
};

// `ServersRef { id: serversRef }`, then `serversRef.notifier.selectServer(id)`
// and `model: serversRef.notifier.servers`; follows invalidation.
class ServersRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::ServersNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  // Refers to the provider by name alone; the notifier itself remains owned by the container.
  explicit ServersRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(serversProvider.name());
  }
  ServersNotifier* notifier() const { return qobject_cast<ServersNotifier*>(object()); }
};

// `MyServerPermissionsRef { serverId: … }`, then `notifier.canOpenSettings`.
class MyServerPermissionsRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY keyChanged)
  Q_PROPERTY(marlune::MyServerPermissionsNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  // The name selects a family here, so `serverId` has to be set as well to pick the entry.
  explicit MyServerPermissionsRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(myServerPermissionsProvider.name());
  }
  // The id is not stored separately: the base's key is the one copy, and an unset key reads as an
  // empty string.
  QString serverId() const { return key().toString(); }
  // Changing the key points this reference at another server's permissions, so one element can
  // serve a view that switches servers.
  void setServerId(const QString& serverId) { setKey(serverId); }
  MyServerPermissionsNotifier* notifier() const {
    return qobject_cast<MyServerPermissionsNotifier*>(object());
  }
};

// Supplies the type that declares `load` and the administrative actions.
struct ServerSettingsQmlOperationsQml {
  Q_GADGET
  QML_FOREIGN(marlune::ServerSettingsQmlOperations)
  QML_NAMED_ELEMENT(ServerSettingsQmlOperations)
  QML_UNCREATABLE("The server settings belong to the provider container")
};

// One notifier serves whichever server was loaded last, so views of different servers share it.
struct ServerSettingsNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::ServerSettingsNotifier)
  QML_NAMED_ELEMENT(ServerSettingsNotifier)
  QML_UNCREATABLE("The server settings belong to the provider container")
};

// Carries the loading and error flags as value properties; the lists in the struct are not
// declared as properties.
struct ServerSettingsStateQml {
  Q_GADGET
  QML_FOREIGN(marlune::ServerSettingsState)
  QML_VALUE_TYPE(serverSettingsState)
};

// `ServerSettingsRef { id: settingsRef }`, then `settingsRef.notifier.load(id)`.
class ServerSettingsRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::ServerSettingsNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  // Takes no server id: the server is chosen by the argument of `load`, not by a key.
  explicit ServerSettingsRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(serverSettingsProvider.name());
  }
  ServerSettingsNotifier* notifier() const {
    return qobject_cast<ServerSettingsNotifier*>(object());
  }
};

}  // namespace marlune
