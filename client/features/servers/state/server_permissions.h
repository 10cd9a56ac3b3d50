#pragma once

#include "core/models/servers/server_models.h"
#include "core/permissions/permissions.h"
#include "core/state/async_value.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace marlune {

using ServerMembersNotifier = state::AsyncNotifier<QList<models::MemberInfo>>;
using ServerRolesNotifier = state::AsyncNotifier<QList<models::ServerRoleInfo>>;

// A server's members ("serverMembers", by server id), fetched on first read
// and anew whenever the member is invalidated (member events, the account
// reset, a change of the user's own profile).
extern const state::Family<ServerMembersNotifier, QString> serverMembersProvider;
// A server's roles ("serverRoles", by server id), fetched the same way.
extern const state::Family<ServerRolesNotifier, QString> serverRolesProvider;

// The current user's permissions in one server, recomputed whenever the
// signed-in user, the server list or the server's member or role list changes.
class MyServerPermissionsNotifier : public state::Notifier<ServerPermissions> {
  Q_OBJECT
  Q_PROPERTY(marlune::ServerPermissions state READ state NOTIFY changed)
  Q_PROPERTY(qint64 bits READ bits NOTIFY changed)
  Q_PROPERTY(bool isOwner READ isOwner NOTIFY changed)
  Q_PROPERTY(bool canOpenSettings READ canOpenSettings NOTIFY changed)
 public:
  // `compute` reads the inputs at the time of the call.
  explicit MyServerPermissionsNotifier(std::function<ServerPermissions()> compute,
                                       QObject* parent = nullptr);

  // Recomputes; publishes only a changed value.
  void refresh();

  qint64 bits() const { return state().bits; }
  bool isOwner() const { return state().isOwner; }
  bool canOpenSettings() const { return state().canOpenSettings(); }
  Q_INVOKABLE bool has(qint64 mask) const { return state().has(mask); }

  // Kept for the notifier's life: the inputs' subscriptions.
  std::vector<state::Subscription> inputs;

 private:
  std::function<ServerPermissions()> compute_;
};

// "myServerPermissions", by server id.
extern const state::Family<MyServerPermissionsNotifier, QString> myServerPermissionsProvider;

}  // namespace marlune
