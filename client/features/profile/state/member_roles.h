#pragma once

#include "core/models/servers/server_models.h"
#include "core/state/async_value.h"
#include "core/state/provider.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

namespace marlune {

namespace api {
class GrpcClient;
}

// A server's roles and one member's role ids in it.
struct MemberServerRoles {
  QList<models::ServerRoleInfo> allRoles;
  QStringList memberRoleIds;  // empty when the user is not among the members
  bool memberFound = false;
};

// The server's roles, then its members; the role ids of the first member
// with that user id.
QCoro::Task<MemberServerRoles> fetchMemberServerRoles(api::GrpcClient& client, QString serverId,
                                                      QString userId);

// A (server, user) pair as a family key.
struct ServerUserKey {
  QString serverId;
  QString userId;
  QString familyKeyText() const { return serverId + QLatin1Char('\n') + userId; }
  bool operator==(const ServerUserKey&) const = default;
};

// The profile panel's roles of a user in a server, fetched once per
// (server, user) for the life of the container (not auto-disposed).
extern const state::Family<state::AsyncNotifier<MemberServerRoles>, ServerUserKey>
    memberServerRolesProvider;

// The roles a profile shows: the server's default role and those among
// `roleIds`, highest position first.
QList<models::ServerRoleInfo> shownMemberRoles(const QList<models::ServerRoleInfo>& allRoles,
                                               const QStringList& roleIds);
// The roles the manage roles dialog lists: all but the default role, highest position first.
QList<models::ServerRoleInfo> assignableRoles(const QList<models::ServerRoleInfo>& allRoles);

// What a save sends: the selected ids missing from `initial` (in the
// selection's order), then the initial ids no longer selected (in theirs).
struct RoleChanges {
  QStringList add;
  QStringList remove;
  bool operator==(const RoleChanges&) const = default;
};
RoleChanges roleChanges(const QStringList& selected, const QStringList& initial);

// "#RRGGBB" of a role's colour made opaque; "" for a role without one.
QString roleColorText(const models::ServerRoleInfo& role);

}  // namespace marlune
