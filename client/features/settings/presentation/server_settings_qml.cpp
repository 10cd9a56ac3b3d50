/*
 * Turns the shared server settings state into rows and values for the settings page. The model
 * listens to the notifier, and publish() rebuilds the role, member, ban and mute lists whenever
 * the state or an input such as the server id, own id or time changes. Everything about the server
 * passes through ownState(), which hides a state that belongs to another server. Members also go
 * through a proxy that filters by the query and sorts. The second class holds stateless rules for
 * views, most of them passed on to server_settings.
 */
#include "features/settings/presentation/server_settings_qml.h"

#include "features/servers/state/server_settings_state.h"
#include "features/settings/server/server_settings_rules.h"

#include <QHash>

namespace marlune {

namespace ss = server_settings;

namespace {

QString argbText(quint32 argb) {
  // Eight hex digits with leading zeros, alpha first, the form QML reads as a colour: 0xFF3366CC
  // gives "#FF3366CC" and 0x0000FF00 gives "#0000FF00".
  return QStringLiteral("#%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
}

QString roleColorText(const models::ServerRoleInfo& role) {
  // An empty text means that the role has no colour, which differs from a colour of 0,
  // "#00000000".
  return role.color ? argbText(*role.color) : QString();
}

std::optional<ss::Tab> tabOf(const QString& name) {
  return ss::tabFromName(name);
}

}  // namespace

// ----- members behind the query -----

ServerMembersProxy::ServerMembersProxy(QObject* parent) : QSortFilterProxyModel(parent) {
  setDynamicSortFilter(true);
  // The count is of the rows that pass the filter, so each way in which the proxy's rows can
  // change has to be passed on.
  connect(this, &QAbstractItemModel::rowsInserted, this, &ServerMembersProxy::countChanged);
  connect(this, &QAbstractItemModel::rowsRemoved, this, &ServerMembersProxy::countChanged);
  connect(this, &QAbstractItemModel::modelReset, this, &ServerMembersProxy::countChanged);
  connect(this, &QAbstractItemModel::layoutChanged, this, &ServerMembersProxy::countChanged);
}

void ServerMembersProxy::setQuery(const QString& query) {
  // Compared after lowering, so going from "Ann" to "ann" does not filter again.
  const QString lower = query.toLower();
  if (lower == lowerQuery_) return;
  lowerQuery_ = lower;
  invalidateFilter();
  emit countChanged();
}

const ServerMemberRow* ServerMembersProxy::rowAt(int sourceRow) const {
  // The cast is unchecked: the source has to be the keyed member list that ServerSettingsModel
  // sets, and no other model.
  const auto* source = static_cast<const state::KeyedListModelOf<ServerMemberRow>*>(sourceModel());
  if (source == nullptr || sourceRow < 0 || sourceRow >= source->rows().size()) return nullptr;
  return &source->rows()[sourceRow];
}

bool ServerMembersProxy::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  const ServerMemberRow* row = rowAt(sourceRow);
  // An empty query is contained in every name, so it lets all members through. Both sides are
  // already lower case, which makes the match ignore case.
  return row != nullptr && row->lowerName.contains(lowerQuery_);
}

bool ServerMembersProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const ServerMemberRow* a = rowAt(left.row());
  const ServerMemberRow* b = rowAt(right.row());
  // A missing row never sorts before another, which keeps the order consistent for the sort.
  return a != nullptr && b != nullptr &&
         ss::lowerNameSortsBefore(a->isOwner, a->lowerName, b->isOwner, b->lowerName);
}

// ----- the page's model -----

ServerSettingsModel::ServerSettingsModel(QObject* parent)
    : QObject(parent), now_(QDateTime::currentDateTime()) {
  membersProxy_.setSourceModel(&memberRows_);
  // Needed even though there is one fixed order: until sort() is called, the proxy keeps the
  // source order and does not use lessThan().
  membersProxy_.sort(0);
  connect(&membersProxy_, &ServerMembersProxy::countChanged, this,
          &ServerSettingsModel::memberCountChanged);
}

ServerSettingsModel::~ServerSettingsModel() = default;

void ServerSettingsModel::setNotifier(ServerSettingsNotifier* notifier) {
  if (notifier == notifier_) return;
  notifier_ = notifier;
  // The old subscription is dropped before a new one is made, so a replaced notifier no longer
  // triggers publish().
  listening_ = {};
  if (notifier_ != nullptr) {
    listening_ = notifier_->listen([this](const auto&, const auto&) { publish(); });
  }
  emit inputsChanged();
  // Shows the new notifier's present state at once instead of waiting for its next change; with a
  // null notifier this empties the lists.
  publish();
}

void ServerSettingsModel::setServerId(const QString& id) {
  if (id == serverId_) return;
  serverId_ = id;
  emit inputsChanged();
  publish();
}

void ServerSettingsModel::setSelfId(const QString& id) {
  if (id == selfId_) return;
  selfId_ = id;
  emit inputsChanged();
  // The own id decides which member row is marked as self, so the rows have to be built again.
  publish();
}

void ServerSettingsModel::setNow(const QDateTime& now) {
  if (now == now_) return;
  now_ = now;
  emit inputsChanged();
  // The ban and mute texts contain relative times worked out in publish(), so they age only when a
  // new time is set here.
  publish();
}

void ServerSettingsModel::setMemberQuery(const QString& query) {
  if (query == memberQuery_) return;
  memberQuery_ = query;
  // Only the proxy changes: the source rows do not depend on the query, so there is no publish().
  membersProxy_.setQuery(query);
  emit memberQueryChanged();
}

const ServerSettingsState* ServerSettingsModel::ownState() const {
  if (notifier_ == nullptr) return nullptr;
  const ServerSettingsState& s = notifier_->state();
  // The notifier may still hold the server shown before. With serverId_ "b" and a state for "a"
  // this gives null, and the page shows empty values rather than those of "a". An empty id matches
  // nothing. The pointer refers to the notifier's state, so callers use it at once and do not keep
  // it.
  if (!s.server || s.server->id != serverId_ || serverId_.isEmpty()) return nullptr;
  return &s;
}

bool ServerSettingsModel::loading() const {
  // Loading, saving and the error are read past ownState(), because they matter most while the
  // server is not loaded yet.
  return notifier_ != nullptr && notifier_->state().isLoading;
}
bool ServerSettingsModel::saving() const {
  return notifier_ != nullptr && notifier_->state().isSaving;
}
bool ServerSettingsModel::ownsState() const {
  return ownState() != nullptr;
}
QString ServerSettingsModel::error() const {
  return notifier_ != nullptr ? notifier_->state().errorText() : QString();
}
QString ServerSettingsModel::serverName() const {
  const auto* s = ownState();
  return s != nullptr ? s->server->name : QString();
}
QString ServerSettingsModel::serverDescription() const {
  const auto* s = ownState();
  return s != nullptr ? s->server->description : QString();
}
QString ServerSettingsModel::serverIconUrl() const {
  const auto* s = ownState();
  return s != nullptr ? s->server->iconUrl.value_or(QString()) : QString();
}
bool ServerSettingsModel::serverIsPublic() const {
  const auto* s = ownState();
  return s != nullptr && s->server->isPublic;
}
QString ServerSettingsModel::ownerId() const {
  const auto* s = ownState();
  return s != nullptr ? s->server->ownerId : QString();
}
bool ServerSettingsModel::isOwner() const {
  const auto* s = ownState();
  // Without the empty check, an unknown own id would match an owner id that is empty too.
  return s != nullptr && !selfId_.isEmpty() && s->server->ownerId == selfId_;
}
QString ServerSettingsModel::memberCountText() const {
  // Counts the proxy's rows, so the text follows the member query.
  return ss::memberCountText(membersProxy_.rowCount());
}

void ServerSettingsModel::publish() {
  const ServerSettingsState* s = ownState();
  QList<ServerRoleCardRow> cards;
  QList<ServerMemberRow> members;
  QList<ServerSanctionRow> bans;
  QList<ServerSanctionRow> mutes;
  if (s != nullptr) {
    const QHash<QString, int> counts = ss::roleMemberCounts(s->members);
    QHash<QString, const models::ServerRoleInfo*> byId;
    // The map points into s->roles and saves a search per chip; it is used only within this call,
    // while the state stays as it is.
    for (const auto& r : s->roles) byId.insert(r.id, &r);
    for (const auto& r : ss::sortedRoles(s->roles)) {
      // The flag goes along with the number because a role without a colour is sent as 0, which is
      // also a valid colour value.
      cards.append({r.id, r.name, r.color.has_value(), roleColorText(r),
                    static_cast<qint64>(r.color.value_or(0)), r.permissions, r.isDefault,
                    ss::memberCountText(counts.value(r.id))});
    }
    members.reserve(s->members.size());
    for (const auto& m : s->members) {
      QVariantList chips;
      for (const QString& id : m.roleIds) {
        const auto* role = byId.value(id);
        // An id without a matching role gives no chip, but it stays in the row's list of role ids.
        if (role == nullptr) continue;
        chips.append(QVariantMap{{"name", role->name}, {"roleColor", roleColorText(*role)}});
      }
      // The lowered name is stored with the row, so that the proxy does not convert it on each
      // filter and sort step.
      members.append({m.userId, m.username, m.avatarUrl.value_or(QString()),
                      m.userId == s->server->ownerId, !selfId_.isEmpty() && m.userId == selfId_,
                      chips, m.roleIds, m.username.toLower()});
    }
    for (const auto& b : s->bans) {
      bans.append({b.userId, b.username, b.avatarUrl.value_or(QString()), b.reason,
                   QStringLiteral("Banned ") + ss::timeAgo(b.bannedAt, now_)});
    }
    for (const auto& m : s->mutes) {
      mutes.append({m.userId, m.username, m.avatarUrl.value_or(QString()), m.reason,
                    QStringLiteral("Muted ") + ss::timeAgo(m.mutedAt, now_) +
                        QStringLiteral(" \u00B7 ") + ss::expiresLabel(m.expiresAt, now_)});
    }
  }
  // Also reached without a state of our own: the four lists are then empty and clear what the
  // previous server showed. The signals follow once all four are set, so a view that reacts sees
  // lists that belong together.
  roleCards_.setRows(std::move(cards));
  memberRows_.setRows(std::move(members));
  bans_.setRows(std::move(bans));
  mutes_.setRows(std::move(mutes));
  emit changed();
  emit memberCountChanged();
}

bool ServerSettingsModel::hasChanges(const QString& name, const QString& description,
                                     bool isPublic) const {
  const auto* s = ownState();
  return s != nullptr && ss::overviewHasChanges(s->server, {name, description, isPublic});
}

QVariantList ServerSettingsModel::transferCandidates() const {
  QVariantList out;
  const auto* s = ownState();
  if (s == nullptr) return out;
  for (const auto& m : ss::transferCandidates(s->members, s->server->ownerId, selfId_)) {
    out.append(QVariantMap{{"userId", m.userId},
                           {"username", m.username},
                           {"avatarUrl", m.avatarUrl.value_or(QString())}});
  }
  return out;
}

QVariantList ServerSettingsModel::dialogRoles() const {
  QVariantList out;
  const auto* s = ownState();
  if (s == nullptr) return out;
  for (const auto& r : s->roles) {
    // The default role is left out, so the dialog does not offer it as a choice.
    if (r.isDefault) continue;
    out.append(QVariantMap{{"roleId", r.id}, {"name", r.name}, {"roleColor", roleColorText(r)}});
  }
  return out;
}

QStringList ServerSettingsModel::memberRoleIds(const QString& userId) const {
  const auto* s = ownState();
  if (s == nullptr) return {};
  for (const auto& m : s->members) {
    // An unknown user and a user without roles both give an empty list.
    if (m.userId == userId) return m.roleIds;
  }
  return {};
}

// ----- rules for views -----

QStringList ServerSettingsFormsQml::tabs() {
  // These names are the keys that the other tab methods take; a new tab also needs its label in
  // tabLabel().
  return {"overview", "roles", "emojis", "members", "bans", "mutes", "auditLog"};
}

QString ServerSettingsFormsQml::tabLabel(const QString& tab) {
  static const QHash<QString, QString> labels = {{"overview", "Overview"}, {"roles", "Roles"},
                                                 {"emojis", "Emojis"},     {"members", "Members"},
                                                 {"bans", "Bans"},         {"mutes", "Mutes"},
                                                 {"auditLog", "Audit Log"}};
  // An unknown tab gives an empty text.
  return labels.value(tab);
}

QString ServerSettingsFormsQml::tabGroup(const QString& tab) {
  const auto t = tabOf(tab);
  if (!t) return {};
  // The tabs not named here, members, bans, mutes and audit log, fall to the second group;
  // anyManagementTab() lists the same four and has to stay in step.
  return (*t == ss::Tab::overview || *t == ss::Tab::roles || *t == ss::Tab::emojis)
             ? QStringLiteral("SERVER")
             : QStringLiteral("MANAGEMENT");
}

bool ServerSettingsFormsQml::tabVisible(const QString& tab, const ServerPermissions& p) {
  const auto t = tabOf(tab);
  // The name is tested first, so an unknown tab is hidden and the empty optional is not read.
  return t && ss::tabVisible(*t, p);
}

QString ServerSettingsFormsQml::firstVisibleTab(const ServerPermissions& p) {
  return ss::tabName(ss::firstVisibleTab(p));
}

bool ServerSettingsFormsQml::anyManagementTab(const ServerPermissions& p) {
  for (ss::Tab t : {ss::Tab::members, ss::Tab::bans, ss::Tab::mutes, ss::Tab::auditLog}) {
    if (ss::tabVisible(t, p)) return true;
  }
  return false;
}

bool ServerSettingsFormsQml::mayEditOverview(const ServerPermissions& p) {
  return ss::mayEditOverview(p);
}

QVariant ServerSettingsFormsQml::saveName(const QString& name) {
  // The description and the public flag are fillers, as only the name is taken from the result.
  const auto save = ss::overviewSave({name, QString(), false});
  // JavaScript sees null when there is no name to save; an invalid QVariant would arrive there as
  // undefined.
  return save.name ? QVariant(*save.name) : QVariant::fromValue(nullptr);
}

QString ServerSettingsFormsQml::saveDescription(const QString& description) {
  return ss::overviewSave({QString(), description, false}).description;
}

bool ServerSettingsFormsQml::confirmationMatches(const QString& typed, const QString& expected) {
  return ss::confirmationMatches(typed, expected);
}

QVariantList ServerSettingsFormsQml::filterCandidates(const QVariantList& candidates,
                                                      const QString& query) {
  QList<models::MemberInfo> members;
  for (const QVariant& c : candidates) {
    const QVariantMap m = c.toMap();
    // The filter gets members with only the id and the name filled in, so it cannot go by other
    // fields.
    models::MemberInfo info;
    info.userId = m.value("userId").toString();
    info.username = m.value("username").toString();
    members.append(info);
  }
  const auto kept = ss::filterCandidates(members, query);
  QVariantList out;
  qsizetype at = 0;
  // Returns the caller's own maps, which keeps keys such as avatarUrl. One index moves through
  // both lists, which relies on the filter keeping the order: with candidates a, b, c and a, c
  // kept, it takes a, steps over b and takes c.
  for (const auto& k : kept) {
    while (at < candidates.size() &&
           candidates[at].toMap().value("userId").toString() != k.userId) {
      ++at;
    }
    if (at < candidates.size()) out.append(candidates[at++]);
  }
  return out;
}

QString ServerSettingsFormsQml::memberCountText(int count) {
  return ss::memberCountText(count);
}

QVariantList ServerSettingsFormsQml::presetColors() {
  QVariantList out;
  // Widened because an opaque colour such as 0xFF000000 does not fit a signed 32-bit int.
  for (quint32 c : ss::rolePresetColors()) out.append(static_cast<qint64>(c));
  return out;
}

QString ServerSettingsFormsQml::colorText(qint64 argb) {
  return argbText(static_cast<quint32>(argb));
}

QVariantList ServerSettingsFormsQml::permissionGroups() {
  QVariantList out;
  for (const auto& group : ss::rolePermissionGroups()) {
    QVariantList rows;
    for (const Permission& p : group.rows) {
      // The bit is passed as a 64-bit number to match withBit().
      rows.append(QVariantMap{{"bit", static_cast<qint64>(p.bit)},
                              {"name", QString::fromUtf8(p.name)},
                              {"description", QString::fromUtf8(p.description)}});
    }
    out.append(QVariantMap{{"label", group.label}, {"rows", rows}});
  }
  return out;
}

qint64 ServerSettingsFormsQml::withBit(qint64 bits, qint64 bit, bool on) {
  // Done here because JavaScript's own bitwise operators cut numbers to 32 bits. Turning bit 4 off
  // in 5 gives 1, and turning bit 2 on gives 7; setting a bit that is already set changes nothing.
  return on ? (bits | bit) : (bits & ~bit);
}

QVariantMap ServerSettingsFormsQml::memberMenu(const ServerPermissions& p, bool memberIsSelf,
                                               bool memberIsOwner) {
  const auto menu = ss::memberMenu(p, memberIsSelf, memberIsOwner);
  return {{"shown", menu.shown},
          {"roles", menu.roles},
          {"divider", menu.divider},
          {"kick", menu.kick},
          {"ban", menu.ban}};
}

QVariantList ServerSettingsFormsQml::memberMenuEntries(const ServerPermissions& p) {
  // Asks for the case of a member who is neither the user nor the owner, so these entries depend
  // on the permissions alone; memberMenu() answers for a particular member.
  const auto menu = ss::memberMenu(p, false, false);
  QVariantList out;
  if (menu.roles) {
    out.append(QVariantMap{
        {"label", "Manage Roles"}, {"icon", "contact-new-symbolic"}, {"action", "roles"}});
  }
  // The divider's map has no label or action, so a view has to test for this key first.
  if (menu.divider) out.append(QVariantMap{{"divider", true}});
  if (menu.kick) {
    out.append(
        QVariantMap{{"label", "Kick"}, {"icon", "list-remove-symbolic"}, {"action", "kick"}});
  }
  if (menu.ban) {
    out.append(QVariantMap{{"label", "Ban"},
                           {"icon", "action-unavailable-symbolic"},
                           {"action", "ban"},
                           {"destructive", true}});
  }
  return out;
}

QString ServerSettingsFormsQml::deleteRoleTitle(const QString& name) {
  // The name goes in as it is: "Mods" gives Delete "Mods"?
  return QStringLiteral("Delete \"") + name + QStringLiteral("\"?");
}

}  // namespace marlune
