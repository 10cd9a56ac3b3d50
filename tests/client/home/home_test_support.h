#pragma once

// What the home fixtures share: the servers state's services on the test's
// fake server, and finding what a scene shows.

#include "features/servers/state/servers_state.h"

#include <QList>
#include <QPoint>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <optional>

namespace marlune::home_testing {

// The services of a servers state on the client of `test` (a ServerLinkTest):
// no cache, the user "me".
template <typename Test>
ServersNotifier::Services serversServicesOf(Test& test) {
  struct Access : Test {
    static ServersNotifier::Services of(Test& t) {
      auto& a = static_cast<Access&>(t);
      return {.client = a.client.get(),
              .recovery = a.recovery.get(),
              .scheduler = &a.scheduler,
              .readCache = [] { return QList<models::ServerInfo>(); },
              .writeCache = [](const QList<models::ServerInfo>&) {},
              .currentUserId = [] { return std::optional<QString>(QStringLiteral("me")); },
              .invalidateMembers = [](const QString&) {},
              .reconnectSeed = 1};
    }
  };
  return Access::of(test);
}

// The visible items of that name in the whole scene, dialogs and pages
// included, nearest the root first.
inline QList<QQuickItem*> visibleItems(QQuickWindow* window, const QString& name) {
  QList<QQuickItem*> found;
  QList<QQuickItem*> queue = {window->contentItem()->parentItem()
                                  ? window->contentItem()->parentItem()
                                  : window->contentItem()};
  while (!queue.isEmpty()) {
    QQuickItem* next = queue.takeFirst();
    if (next->objectName() == name && next->isVisible()) {
      found.append(next);
    }
    queue.append(next->childItems());
  }
  return found;
}

// The middle of `target` in scene coordinates.
inline QPoint centreOf(QQuickItem* target) {
  return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
}

}  // namespace marlune::home_testing
