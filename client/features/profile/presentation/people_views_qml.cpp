/*
 * Opens QML views from C++ on behalf of other views. The show methods turn their arguments into a
 * map of initial properties and pass it, with a file path, to openView, which does the loading,
 * parenting and opening. The map keys are plain strings that have to match property names in the
 * QML file, so a rename on one side needs the same rename on the other. No state is kept between
 * calls: an opened view belongs to its window until it closes, and a failed one is logged and
 * gives null.
 */
#include "features/profile/presentation/people_views_qml.h"

#include "core/utils/log.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

namespace marlune {

// `properties` is taken by value, so adding "parent" below leaves the caller's map alone.
QObject* PeopleViewsQml::openView(QQuickItem* view, const QString& file, QVariantMap properties) {
  QQmlEngine* engine = view != nullptr ? qmlEngine(view) : nullptr;
  // A null view also leaves `engine` null, so the test stops before view->window() would
  // dereference it.
  if (engine == nullptr || view->window() == nullptr) {
    log(QStringLiteral("Cannot open ") + file + QStringLiteral(": the view is in no window"),
        QStringLiteral("PeopleViews"), {.level = LogLevels::kWarning});
    return nullptr;
  }
  // The content item is the root of the window's scene, so the new view is placed against the
  // whole window and is not clipped or moved with the item that asked for it.
  QQuickItem* host = view->window()->contentItem();
  // This is the visual parent. It goes in as an initial property so that it is already set when
  // the view's bindings and completion handlers first run.
  properties.insert(QStringLiteral("parent"), QVariant::fromValue(host));
  // A qrc URL loads synchronously, so the component can be used on the next line; a network URL
  // would still be loading there. The component may go out of scope on return because the created
  // object does not depend on it.
  QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Marlune/") + file));
  // Passing the values at creation satisfies required properties; one left unset makes creation
  // fail and gives null.
  QObject* created = component.createWithInitialProperties(properties, qmlContext(view));
  if (created == nullptr) {
    log(QStringLiteral("Cannot open ") + file + QStringLiteral(": ") + component.errorString(),
        QStringLiteral("PeopleViews"), {.level = LogLevels::kError});
    return nullptr;
  }
  // The host keeps it from the garbage collector until it closes.
  created->setParent(host);
  // The connection uses signal names because only QObject is known here. It is made before open(),
  // so a close during opening is caught too, and deleteLater() lets the signal finish before the
  // sender goes.
  connect(created, SIGNAL(closed()), created, SLOT(deleteLater()));
  // Popups have open(), inherited methods included; a root without it, such as a plain item, is
  // left as created.
  if (created->metaObject()->indexOfMethod("open()") >= 0) {
    QMetaObject::invokeMethod(created, "open");
  }
  return created;
}

// The user's id and name are passed every time, the message's fields only where the map has them.
// With {messageId: "m1"} the dialog gets three properties and keeps its own defaults for the rest.
QObject* PeopleViewsQml::showReportDialog(QQuickItem* view, const QString& userId,
                                          const QString& username, const QVariantMap& message) {
  QVariantMap properties = {{QStringLiteral("reportedUserId"), userId},
                            {QStringLiteral("reportedUsername"), username}};
  for (const char* key : {"messageId", "channelId", "messageContentSnapshot"}) {
    const QString name = QString::fromLatin1(key);
    if (message.contains(name)) {
      properties.insert(name, message.value(name).toString());
    }
  }
  // The ids need their own step because toString() would not keep a list of several entries.
  if (message.contains(QStringLiteral("attachmentFileIds"))) {
    properties.insert(QStringLiteral("attachmentFileIds"),
                      message.value(QStringLiteral("attachmentFileIds")).toStringList());
  }
  return openView(view, QStringLiteral("features/moderation/presentation/ReportDialog.qml"),
                  properties);
}

// The point can go on unconverted: openView parents the menu to the window's content item, so both
// use window coordinates.
QObject* PeopleViewsQml::showModerationMenu(QQuickItem* view, const QString& channelId,
                                            QPointF windowPoint, const QString& userId,
                                            const QString& username) {
  return openView(view, QStringLiteral("features/moderation/presentation/ModerationMenu.qml"),
                  {{QStringLiteral("channelId"), channelId},
                   {QStringLiteral("position"), windowPoint},
                   {QStringLiteral("userId"), userId},
                   {QStringLiteral("username"), username}});
}

QObject* PeopleViewsQml::showAddFriendDialog(QQuickItem* view) {
  return openView(view, QStringLiteral("features/friends/presentation/AddFriendDialog.qml"), {});
}

// Omitted arguments are still passed, as an empty string or list, so they replace any defaults the
// QML file declares.
QObject* PeopleViewsQml::showUserProfilePanel(QQuickItem* view, const QString& userId,
                                              const QString& username, const QString& avatarUrl,
                                              const QString& serverId,
                                              const QStringList& memberRoleIds) {
  return openView(view, QStringLiteral("features/profile/presentation/UserProfilePanel.qml"),
                  {{QStringLiteral("userId"), userId},
                   {QStringLiteral("username"), username},
                   {QStringLiteral("avatarUrl"), avatarUrl},
                   {QStringLiteral("serverId"), serverId},
                   {QStringLiteral("memberRoleIds"), memberRoleIds}});
}

QObject* PeopleViewsQml::showUserContextMenu(QQuickItem* view, const QString& userId,
                                             const QString& username, const QString& avatarUrl,
                                             QPointF windowPoint, const QString& serverId,
                                             const QStringList& memberRoleIds) {
  return openView(view, QStringLiteral("features/profile/presentation/UserContextMenu.qml"),
                  {{QStringLiteral("userId"), userId},
                   {QStringLiteral("username"), username},
                   {QStringLiteral("avatarUrl"), avatarUrl},
                   {QStringLiteral("position"), windowPoint},
                   {QStringLiteral("serverId"), serverId},
                   {QStringLiteral("memberRoleIds"), memberRoleIds}});
}

QObject* PeopleViewsQml::showManageRolesDialog(QQuickItem* view, const QString& serverId,
                                               const QString& userId, const QString& username,
                                               const QStringList& memberRoleIds) {
  return openView(view, QStringLiteral("features/profile/presentation/ManageRolesDialog.qml"),
                  {{QStringLiteral("serverId"), serverId},
                   {QStringLiteral("userId"), userId},
                   {QStringLiteral("username"), username},
                   {QStringLiteral("memberRoleIds"), memberRoleIds}});
}

}  // namespace marlune
