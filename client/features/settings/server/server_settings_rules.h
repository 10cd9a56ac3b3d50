#pragma once

#include "core/models/moderation/moderation_models.h"
#include "core/models/servers/server_models.h"
#include "core/permissions/permissions.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace marlune::server_settings {

// The page's tabs in sidebar order (the fallback takes the first visible).
enum class Tab { overview, roles, emojis, members, bans, mutes, auditLog };

// The owner, Administrator or `bit` itself.
bool passes(const ServerPermissions& permissions, qint64 bit);
bool tabVisible(Tab tab, const ServerPermissions& permissions);
Tab firstVisibleTab(const ServerPermissions& permissions);
// "overview", "roles", … "auditLog"; and back (none for another text).
QString tabName(Tab tab);
std::optional<Tab> tabFromName(const QString& name);

// Overview: the owner, Administrator or Manage Server.
bool mayEditOverview(const ServerPermissions& permissions);

// What the Overview tab's fields hold.
struct OverviewFields {
  QString name;
  QString description;  // as typed
  bool isPublic = false;
};
// The fields differ from the loaded server: the sanitized name when it is not
// visually empty, the description as typed, the public flag.
bool overviewHasChanges(const std::optional<models::ServerInfo>& server,
                        const OverviewFields& fields);
// What "Save Changes" sends: the sanitized name (none when the field is
// visually empty, so a server is never renamed to nothing), the trimmed
// description and the flag.
struct OverviewSave {
  std::optional<QString> name;
  QString description;
  bool isPublic = false;
};
OverviewSave overviewSave(const OverviewFields& fields);

// A typed confirmation: trimmed, it equals `expected` exactly (letter case included).
bool confirmationMatches(const QString& typed, const QString& expected);

// Transfer: every member but the owner and the signed-in user, in list order.
QList<models::MemberInfo> transferCandidates(const QList<models::MemberInfo>& members,
                                             const QString& ownerId, const QString& selfId);
// The candidates whose lower-cased name holds the trimmed, lower-cased query.
QList<models::MemberInfo> filterCandidates(const QList<models::MemberInfo>& candidates,
                                           const QString& query);

// "1 member", "0 members", "3 members".
QString memberCountText(int count);
// For each role id, how often members list it (twice in one member counts twice).
QHash<QString, int> roleMemberCounts(const QList<models::MemberInfo>& members);
// Non-default roles by ascending position, then the default ones.
QList<models::ServerRoleInfo> sortedRoles(const QList<models::ServerRoleInfo>& roles);

// The role editor's colour presets, in order; the first is a new role's.
const QList<quint32>& rolePresetColors();
// One group of the role editor: its label (upper case) and rows.
struct PermissionGroup {
  QString label;
  QList<Permission> rows;
};
QList<PermissionGroup> rolePermissionGroups();

// Members: the lower-cased, untrimmed query; the owner first, then the rest
// by lower-cased name in plain code order.
QList<models::MemberInfo> filterMembers(const QList<models::MemberInfo>& members,
                                        const QString& query, const QString& ownerId);
bool memberMatches(const models::MemberInfo& member, const QString& lowerQuery);
bool memberSortsBefore(const models::MemberInfo& a, const models::MemberInfo& b,
                       const QString& ownerId);
// The same order over names already lower-cased and the owner flags.
bool lowerNameSortsBefore(bool aIsOwner, const QString& aLower, bool bIsOwner,
                          const QString& bLower);

// A member tile's menu.
struct MemberMenu {
  bool shown = false;  // the button at all
  bool roles = false;
  bool divider = false;
  bool kick = false;
  bool ban = false;
};
MemberMenu memberMenu(const ServerPermissions& permissions, bool memberIsSelf, bool memberIsOwner);

// Bans and mutes: whole units toward zero; a time ahead of `now` is "just now".
QString timeAgo(const QDateTime& at, const QDateTime& now);
QString expiresLabel(const std::optional<QDateTime>& end, const QDateTime& now);

}  // namespace marlune::server_settings
