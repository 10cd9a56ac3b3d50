#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QQmlEngine;
class QJSEngine;
#include <QQuickItem>

namespace marlune {

// Opens the dialogs and menus other views open for a user or a message
// (`PeopleViews` in QML), in the window of `view`. Each returns the opened
// view, which deletes itself once it closes; nothing waits for it.
//   PeopleViews.showReportDialog(view, userId, username, {messageId, channelId,
//       messageContentSnapshot, attachmentFileIds})
//   PeopleViews.showModerationMenu(view, channelId, Qt.point(x, y), userId, username)
//   PeopleViews.showAddFriendDialog(view)
//   PeopleViews.showUserProfilePanel(view, userId, username, avatarUrl, serverId, memberRoleIds)
//   PeopleViews.showUserContextMenu(view, userId, username, avatarUrl, Qt.point(x, y),
//       serverId, memberRoleIds)
//   PeopleViews.showManageRolesDialog(view, serverId, userId, username, memberRoleIds)
//   PeopleViews.requestSettings(section)  (the home shell answers settingsRequested)
// The views' files are loaded when called, so this type depends on none of them.
class PeopleViewsQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(PeopleViews)
  QML_SINGLETON
 public:
  static PeopleViewsQml* create(QQmlEngine*, QJSEngine*) { return new PeopleViewsQml(); }

  Q_INVOKABLE QObject* showReportDialog(QQuickItem* view, const QString& userId,
                                        const QString& username, const QVariantMap& message = {});
  // The menu's top-left corner at `windowPoint`, with no adjustment at the edges.
  Q_INVOKABLE QObject* showModerationMenu(QQuickItem* view, const QString& channelId,
                                          QPointF windowPoint, const QString& userId,
                                          const QString& username);
  Q_INVOKABLE QObject* showAddFriendDialog(QQuickItem* view);
  Q_INVOKABLE QObject* showUserProfilePanel(QQuickItem* view, const QString& userId,
                                            const QString& username, const QString& avatarUrl = {},
                                            const QString& serverId = {},
                                            const QStringList& memberRoleIds = {});
  // Opened at `windowPoint`, moved inside the window near its edges.
  Q_INVOKABLE QObject* showUserContextMenu(QQuickItem* view, const QString& userId,
                                           const QString& username, const QString& avatarUrl,
                                           QPointF windowPoint, const QString& serverId = {},
                                           const QStringList& memberRoleIds = {});
  // "Edit Profile" and "Change Profile": the shell that shows the user
  // settings opens them at `section` ("myAccount").
  Q_INVOKABLE void requestSettings(const QString& section) { emit settingsRequested(section); }

  Q_INVOKABLE QObject* showManageRolesDialog(QQuickItem* view, const QString& serverId,
                                             const QString& userId, const QString& username,
                                             const QStringList& memberRoleIds = {});

  // Loads `file` (below the module's root) in the window of `view` with
  // `properties`, opens it when it is a popup, and deletes it once it emits
  // `closed()`. Null, after a log line, when it cannot be made.
  static QObject* openView(QQuickItem* view, const QString& file, QVariantMap properties);

 signals:
  void settingsRequested(const QString& section);
};

}  // namespace marlune
