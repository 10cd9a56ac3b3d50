/*
 * Decides what the server settings page shows and allows, what its Overview tab saves, and how
 * members, roles and times are ordered and worded. The functions work on the values passed in and
 * change no shared state. Permission questions for tabs, the overview and the member menu all end
 * in passes(), and member sorting ends in lowerNameSortsBefore(). A new tab needs an entry in the
 * enum, in kTabs, in tabVisible() and in tabName().
 */
#include "features/settings/server/server_settings_rules.h"

#include "core/utils/safe_url.h"

#include <algorithm>

namespace marlune::server_settings {

namespace {

// firstVisibleTab and tabFromName walk this table, so a tab left out of it would never be found by
// name.
constexpr Tab kTabs[] = {Tab::overview, Tab::roles, Tab::emojis,  Tab::members,
                         Tab::bans,     Tab::mutes, Tab::auditLog};

}  // namespace

bool passes(const ServerPermissions& permissions, qint64 bit) {
  // The owner needs no bits at all. If `bit` combined several permissions, holding a single one of
  // them would be enough.
  return permissions.isOwner || (permissions.bits & Permission::administrator) != 0 ||
         (permissions.bits & bit) != 0;
}

bool tabVisible(Tab tab, const ServerPermissions& p) {
  switch (tab) {
    case Tab::overview:
      return true;
    case Tab::roles:
      return passes(p, Permission::manageRoles);
    case Tab::emojis:
      return passes(p, Permission::manageEmojis);
    case Tab::members:
      // Any one of the four opens the tab. Someone holding only muteMembers sees overview, members
      // and mutes.
      return passes(p, Permission::kickMembers) || passes(p, Permission::banMembers) ||
             passes(p, Permission::muteMembers) || passes(p, Permission::manageRoles);
    case Tab::bans:
      return passes(p, Permission::banMembers);
    case Tab::mutes:
      return passes(p, Permission::muteMembers);
    case Tab::auditLog:
      return passes(p, Permission::viewAuditLog);
  }
  // Reached only for a value outside the enumerators. The switch has no default on purpose of none
  // being needed, so a compiler can warn when a new tab lacks a case.
  return false;
}

Tab firstVisibleTab(const ServerPermissions& permissions) {
  for (Tab tab : kTabs) {
    if (tabVisible(tab, permissions)) return tab;
  }
  return Tab::overview;
}

QString tabName(Tab tab) {
  switch (tab) {
    case Tab::overview:
      return QStringLiteral("overview");
    case Tab::roles:
      return QStringLiteral("roles");
    case Tab::emojis:
      return QStringLiteral("emojis");
    case Tab::members:
      return QStringLiteral("members");
    case Tab::bans:
      return QStringLiteral("bans");
    case Tab::mutes:
      return QStringLiteral("mutes");
    case Tab::auditLog:
      return QStringLiteral("auditLog");
  }
  return {};
}

std::optional<Tab> tabFromName(const QString& name) {
  for (Tab tab : kTabs) {
    // Comparing with tabName's own output keeps both directions in step; letter case counts.
    if (tabName(tab) == name) return tab;
  }
  return std::nullopt;
}

bool mayEditOverview(const ServerPermissions& permissions) {
  return passes(permissions, Permission::manageServer);
}

bool overviewHasChanges(const std::optional<models::ServerInfo>& server,
                        const OverviewFields& fields) {
  if (!server) return false;
  // A visually empty name is no change, because overviewSave would leave it out. The sanitized
  // form is compared, since that is what would be sent.
  if (!isVisuallyEmpty(fields.name) && sanitizeName(fields.name) != server->name) return true;
  if (fields.description != server->description) return true;
  return fields.isPublic != server->isPublic;
}

OverviewSave overviewSave(const OverviewFields& fields) {
  OverviewSave save;
  if (!isVisuallyEmpty(fields.name)) save.name = sanitizeName(fields.name);
  save.description = fields.description.trimmed();
  save.isPublic = fields.isPublic;
  return save;
}

bool confirmationMatches(const QString& typed, const QString& expected) {
  // Without the first test, a blank field would confirm an empty expected text. Only the typed
  // side is trimmed.
  return !expected.isEmpty() && typed.trimmed() == expected;
}

QList<models::MemberInfo> transferCandidates(const QList<models::MemberInfo>& members,
                                             const QString& ownerId, const QString& selfId) {
  QList<models::MemberInfo> out;
  for (const auto& m : members) {
    if (m.userId != ownerId && m.userId != selfId) out.append(m);
  }
  return out;
}

QList<models::MemberInfo> filterCandidates(const QList<models::MemberInfo>& candidates,
                                           const QString& query) {
  const QString q = query.trimmed().toLower();
  if (q.isEmpty()) return candidates;
  QList<models::MemberInfo> out;
  for (const auto& m : candidates) {
    if (m.username.toLower().contains(q)) out.append(m);
  }
  return out;
}

QString memberCountText(int count) {
  return QString::number(count) + QStringLiteral(" member") +
         (count == 1 ? QString() : QStringLiteral("s"));
}

QHash<QString, int> roleMemberCounts(const QList<models::MemberInfo>& members) {
  QHash<QString, int> counts;
  for (const auto& m : members) {
    // A new id starts at 0 before the increment. A role that no member lists gets no entry, so a
    // lookup must allow for a missing id.
    for (const QString& id : m.roleIds) ++counts[id];
  }
  return counts;
}

QList<models::ServerRoleInfo> sortedRoles(const QList<models::ServerRoleInfo>& roles) {
  QList<models::ServerRoleInfo> out = roles;
  // Stable, so roles of equal position keep their incoming order. Positions 2, 0 (default) and 1
  // come out as 1, 2, 0: the default role goes last despite its lower position.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.isDefault != b.isDefault) return !a.isDefault;
    return a.position < b.position;
  });
  return out;
}

const QList<quint32>& rolePresetColors() {
  static const QList<quint32> presets = {0xFF99AAB5, 0xFF1ABC9C, 0xFF2ECC71, 0xFF3498DB,
                                         0xFF9B59B6, 0xFFE91E63, 0xFFF1C40F, 0xFFE67E22,
                                         0xFFE74C3C, 0xFF11806A, 0xFF1F8B4C, 0xFF206694,
                                         0xFF71368A, 0xFFAD1457, 0xFFC27C0E, 0xFFA84300};
  return presets;
}

QList<PermissionGroup> rolePermissionGroups() {
  QList<PermissionGroup> groups;
  for (const Permission& p : Permission::roleAssignableList()) {
    // The upper-cased name is the grouping key. Groups appear in the order their first permission
    // is met, and permissions of one group needn't stand next to each other in the source list.
    const QString label = QString::fromUtf8(p.group).toUpper();
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const PermissionGroup& g) { return g.label == label; });
    if (it == groups.end()) {
      groups.append({label, {p}});
    } else {
      it->rows.append(p);
    }
  }
  return groups;
}

bool memberMatches(const models::MemberInfo& member, const QString& lowerQuery) {
  // The caller must lower-case the query: an "A" left in it would match no name.
  return lowerQuery.isEmpty() || member.username.toLower().contains(lowerQuery);
}

bool memberSortsBefore(const models::MemberInfo& a, const models::MemberInfo& b,
                       const QString& ownerId) {
  return lowerNameSortsBefore(a.userId == ownerId, a.username.toLower(), b.userId == ownerId,
                              b.username.toLower());
}

bool lowerNameSortsBefore(bool aIsOwner, const QString& aLower, bool bIsOwner,
                          const QString& bLower) {
  // The flag decides only when it differs; otherwise the names do. Equal names give false both
  // ways, as the sort requires. In code order "zoe" comes before "älva", because "z" is U+007A and
  // "ä" is U+00E4.
  if (aIsOwner != bIsOwner) return aIsOwner;
  // Plain code order: compare the UTF-16 units, not the locale.
  return QString::compare(aLower, bLower, Qt::CaseSensitive) < 0;
}

QList<models::MemberInfo> filterMembers(const QList<models::MemberInfo>& members,
                                        const QString& query, const QString& ownerId) {
  // Lower-cased once here, as memberMatches expects, instead of once for each member.
  const QString q = query.toLower();
  QList<models::MemberInfo> out;
  for (const auto& m : members) {
    if (memberMatches(m, q)) out.append(m);
  }
  std::stable_sort(out.begin(), out.end(),
                   [&](const auto& a, const auto& b) { return memberSortsBefore(a, b, ownerId); });
  return out;
}

MemberMenu memberMenu(const ServerPermissions& permissions, bool memberIsSelf, bool memberIsOwner) {
  MemberMenu menu;
  menu.roles = passes(permissions, Permission::manageRoles);
  menu.kick = passes(permissions, Permission::kickMembers);
  menu.ban = passes(permissions, Permission::banMembers);
  // The divider separates the roles entry from kick and ban, so it needs something on both sides.
  menu.divider = menu.roles && (menu.kick || menu.ban);
  // The entry flags above are filled in even for oneself or the owner, so a caller must look at
  // `shown` before them.
  menu.shown = !memberIsSelf && !memberIsOwner && (menu.roles || menu.kick || menu.ban);
  return menu;
}

QString timeAgo(const QDateTime& at, const QDateTime& now) {
  const qint64 seconds = at.secsTo(now);
  if (seconds <= 0) return QStringLiteral("just now");
  // Months count as 30 days and years as 365, with strict limits: 30 days are "30d ago", 31 are
  // "1mo ago", 365 are "12mo ago" and 366 are "1y ago".
  const qint64 days = seconds / 86400;
  if (days > 365) return QString::number(days / 365) + QStringLiteral("y ago");
  if (days > 30) return QString::number(days / 30) + QStringLiteral("mo ago");
  if (days > 0) return QString::number(days) + QStringLiteral("d ago");
  const qint64 hours = seconds / 3600;
  // There is no minute step, so anything under an hour reads as "just now".
  if (hours < 1) return QStringLiteral("just now");
  return QString::number(hours) + QStringLiteral("h ago");
}

QString expiresLabel(const std::optional<QDateTime>& end, const QDateTime& now) {
  if (!end) return QStringLiteral("Permanent");
  // Positive while the end lies ahead. 90000 seconds give "Expires in 1d" and 7199 give "Expires
  // in 1h", as the remainder is dropped.
  const qint64 seconds = now.secsTo(*end);
  if (seconds < 0) return QStringLiteral("Expired");
  if (seconds >= 86400)
    return QStringLiteral("Expires in ") + QString::number(seconds / 86400) + QStringLiteral("d");
  if (seconds >= 3600)
    return QStringLiteral("Expires in ") + QString::number(seconds / 3600) + QStringLiteral("h");
  // Tested before the minutes, so "0m" never appears; an end exactly at `now` also lands here, not
  // under "Expired".
  if (seconds < 60) return QStringLiteral("Expires soon");
  return QStringLiteral("Expires in ") + QString::number(seconds / 60) + QStringLiteral("m");
}

}  // namespace marlune::server_settings
