#pragma once

#include "core/permissions/permissions.h"
#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>
#include <QVariant>

class QQmlEngine;
class QJSEngine;

namespace marlune {

class ServerSettingsNotifier;
struct ServerSettingsState;

// One role card of the Roles tab; the role id is the key.
struct ServerRoleCardRow {
  Q_GADGET
  Q_PROPERTY(QString roleId MEMBER roleId CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(bool hasColor MEMBER hasColor CONSTANT)
  Q_PROPERTY(QString roleColor MEMBER color CONSTANT)
  Q_PROPERTY(qint64 colorValue MEMBER colorValue CONSTANT)
  Q_PROPERTY(qint64 permissions MEMBER permissions CONSTANT)
  Q_PROPERTY(bool isDefault MEMBER isDefault CONSTANT)
  Q_PROPERTY(QString countText MEMBER countText CONSTANT)
 public:
  QString roleId;
  QString name;
  bool hasColor = false;
  QString color;  // "#AARRGGBB"; "" without a colour
  qint64 colorValue = 0;
  qint64 permissions = 0;
  bool isDefault = false;
  QString countText;  // "3 members"
  QString key() const { return roleId; }
  bool operator==(const ServerRoleCardRow&) const = default;
};

// One member tile of the Members tab; the user id is the key.
struct ServerMemberRow {
  Q_GADGET
  Q_PROPERTY(QString userId MEMBER userId CONSTANT)
  Q_PROPERTY(QString username MEMBER username CONSTANT)
  Q_PROPERTY(QString avatarUrl MEMBER avatarUrl CONSTANT)
  Q_PROPERTY(bool isOwner MEMBER isOwner CONSTANT)
  Q_PROPERTY(bool isSelf MEMBER isSelf CONSTANT)
  Q_PROPERTY(QVariantList chips MEMBER chips CONSTANT)
  Q_PROPERTY(QStringList roleIds MEMBER roleIds CONSTANT)
 public:
  QString userId;
  QString username;
  QString avatarUrl;
  bool isOwner = false;
  bool isSelf = false;
  QVariantList
      chips;  // {name, roleColor ("" for none)} of each resolved role, in the member's order
  QStringList roleIds;
  QString lowerName;  // for the filter and the order
  QString key() const { return userId; }
  bool operator==(const ServerMemberRow&) const = default;
};

// One ban or mute; the user id is the key. `timeLine` is "Banned 2h ago" or
// "Muted 3d ago · Permanent", computed against the model's `now`.
struct ServerSanctionRow {
  Q_GADGET
  Q_PROPERTY(QString userId MEMBER userId CONSTANT)
  Q_PROPERTY(QString username MEMBER username CONSTANT)
  Q_PROPERTY(QString avatarUrl MEMBER avatarUrl CONSTANT)
  Q_PROPERTY(QString reason MEMBER reason CONSTANT)
  Q_PROPERTY(QString timeLine MEMBER timeLine CONSTANT)
 public:
  QString userId;
  QString username;
  QString avatarUrl;
  QString reason;
  QString timeLine;
  QString key() const { return userId; }
  bool operator==(const ServerSanctionRow&) const = default;
};

// The members behind the tab's query: the lower-cased, untrimmed query keeps
// the names that hold it; the owner first, then by lower-cased name in plain
// code order.
class ServerMembersProxy : public QSortFilterProxyModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The members belong to the page's model")
  Q_PROPERTY(int count READ count NOTIFY countChanged)
 public:
  explicit ServerMembersProxy(QObject* parent = nullptr);
  void setQuery(const QString& query);
  int count() const { return rowCount(); }

 signals:
  void countChanged();

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  const ServerMemberRow* rowAt(int sourceRow) const;
  QString lowerQuery_;
};

// What the server settings page shows of the one server-settings state:
//   ServerSettingsModel { notifier: settingsRef.notifier; serverId: …; selfId: … }
// The state counts as this page's only while its server is the page's
// (`ownsState`); otherwise every list is empty and every field blank, so
// nothing of another server is shown or acted on.
class ServerSettingsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::ServerSettingsNotifier* notifier READ notifier WRITE setNotifier NOTIFY
                 inputsChanged)
  Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY inputsChanged)
  Q_PROPERTY(QString selfId READ selfId WRITE setSelfId NOTIFY inputsChanged)
  Q_PROPERTY(QDateTime now READ now WRITE setNow NOTIFY inputsChanged)
  Q_PROPERTY(QString memberQuery READ memberQuery WRITE setMemberQuery NOTIFY memberQueryChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool saving READ saving NOTIFY changed)
  Q_PROPERTY(bool ownsState READ ownsState NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(QString serverName READ serverName NOTIFY changed)
  Q_PROPERTY(QString serverDescription READ serverDescription NOTIFY changed)
  Q_PROPERTY(QString serverIconUrl READ serverIconUrl NOTIFY changed)
  Q_PROPERTY(bool serverIsPublic READ serverIsPublic NOTIFY changed)
  Q_PROPERTY(QString ownerId READ ownerId NOTIFY changed)
  Q_PROPERTY(bool isOwner READ isOwner NOTIFY changed)
  Q_PROPERTY(marlune::state::KeyedListModel* roleCards READ roleCards CONSTANT)
  Q_PROPERTY(marlune::ServerMembersProxy* members READ members CONSTANT)
  Q_PROPERTY(QString memberCountText READ memberCountText NOTIFY memberCountChanged)
  Q_PROPERTY(marlune::state::KeyedListModel* bans READ bans CONSTANT)
  Q_PROPERTY(marlune::state::KeyedListModel* mutes READ mutes CONSTANT)

 public:
  explicit ServerSettingsModel(QObject* parent = nullptr);
  ~ServerSettingsModel() override;

  ServerSettingsNotifier* notifier() const { return notifier_; }
  void setNotifier(ServerSettingsNotifier* notifier);
  QString serverId() const { return serverId_; }
  void setServerId(const QString& id);
  QString selfId() const { return selfId_; }
  void setSelfId(const QString& id);
  QDateTime now() const { return now_; }
  void setNow(const QDateTime& now);
  QString memberQuery() const { return memberQuery_; }
  void setMemberQuery(const QString& query);

  bool loading() const;
  bool saving() const;
  bool ownsState() const;
  QString error() const;
  QString serverName() const;
  QString serverDescription() const;
  QString serverIconUrl() const;
  bool serverIsPublic() const;
  QString ownerId() const;
  bool isOwner() const;
  state::KeyedListModel* roleCards() { return &roleCards_; }
  ServerMembersProxy* members() { return &membersProxy_; }
  QString memberCountText() const;
  state::KeyedListModel* bans() { return &bans_; }
  state::KeyedListModel* mutes() { return &mutes_; }

  // The Overview fields differ from the loaded server.
  Q_INVOKABLE bool hasChanges(const QString& name, const QString& description, bool isPublic) const;
  // Transfer candidates ({userId, username, avatarUrl}), in member order.
  Q_INVOKABLE QVariantList transferCandidates() const;
  // The role dialog's rows ({roleId, name, roleColor}): the non-default roles in state order.
  Q_INVOKABLE QVariantList dialogRoles() const;
  // The member's role ids now (empty for an unknown member).
  Q_INVOKABLE QStringList memberRoleIds(const QString& userId) const;

 signals:
  void inputsChanged();
  void changed();
  void memberQueryChanged();
  void memberCountChanged();

 private:
  const ServerSettingsState* ownState() const;
  void publish();

  QPointer<ServerSettingsNotifier> notifier_;
  QString serverId_;
  QString selfId_;
  QDateTime now_;
  QString memberQuery_;
  state::KeyedListModelOf<ServerRoleCardRow> roleCards_;
  state::KeyedListModelOf<ServerMemberRow> memberRows_;
  ServerMembersProxy membersProxy_;
  state::KeyedListModelOf<ServerSanctionRow> bans_;
  state::KeyedListModelOf<ServerSanctionRow> mutes_;
  state::Subscription listening_;
};

// The page's rules for views: `ServerSettingsForms.tabVisible("roles", perms)`.
class ServerSettingsFormsQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ServerSettingsForms)
  QML_SINGLETON
 public:
  static ServerSettingsFormsQml* create(QQmlEngine*, QJSEngine*) {
    return new ServerSettingsFormsQml();
  }

  // No owner flag and no bits (before the lookup answers).
  Q_INVOKABLE static marlune::ServerPermissions noPermissions() { return {}; }
  // The tab names in sidebar order ("overview" … "auditLog").
  Q_INVOKABLE static QStringList tabs();
  Q_INVOKABLE static QString tabLabel(const QString& tab);
  // "SERVER" or "MANAGEMENT".
  Q_INVOKABLE static QString tabGroup(const QString& tab);
  Q_INVOKABLE static bool tabVisible(const QString& tab, const marlune::ServerPermissions& p);
  Q_INVOKABLE static QString firstVisibleTab(const marlune::ServerPermissions& p);
  Q_INVOKABLE static bool anyManagementTab(const marlune::ServerPermissions& p);
  Q_INVOKABLE static bool mayEditOverview(const marlune::ServerPermissions& p);
  // What "Save Changes" sends: the name (null when visually empty), the
  // trimmed description.
  Q_INVOKABLE static QVariant saveName(const QString& name);
  Q_INVOKABLE static QString saveDescription(const QString& description);
  Q_INVOKABLE static bool confirmationMatches(const QString& typed, const QString& expected);
  Q_INVOKABLE static QVariantList filterCandidates(const QVariantList& candidates,
                                                   const QString& query);
  Q_INVOKABLE static QString memberCountText(int count);
  // The 16 colours (ARGB numbers) and their "#AARRGGBB" texts.
  Q_INVOKABLE static QVariantList presetColors();
  Q_INVOKABLE static QString colorText(qint64 argb);
  // [{label, rows: [{bit, name, description}]}]
  Q_INVOKABLE static QVariantList permissionGroups();
  Q_INVOKABLE static qint64 withBit(qint64 bits, qint64 bit, bool on);
  // {shown, roles, divider, kick, ban}
  Q_INVOKABLE static QVariantMap memberMenu(const marlune::ServerPermissions& p, bool memberIsSelf,
                                            bool memberIsOwner);
  // The tile menu's entries for `MarluneContextMenu`: "Manage Roles"
  // ("roles"), a divider, "Kick" ("kick"), "Ban" ("ban", in the error colour),
  // each as the rights allow.
  Q_INVOKABLE static QVariantList memberMenuEntries(const marlune::ServerPermissions& p);
  Q_INVOKABLE static bool hasBit(qint64 bits, qint64 bit) { return (bits & bit) != 0; }
  // `Delete "<name>"?`
  Q_INVOKABLE static QString deleteRoleTitle(const QString& name);

 private:
  ServerSettingsFormsQml() = default;
};

}  // namespace marlune
