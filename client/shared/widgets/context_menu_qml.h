#pragma once

#include <QtQml/qqmlregistration.h>
#include <QJSValue>
#include <QObject>
#include <QPointF>
#include <QVariantMap>

class QQmlEngine;
class QJSEngine;
#include <QQuickItem>

namespace marlune {

// The shared popup menu for views (`ContextMenus` in QML):
//   ContextMenus.showMarluneContextMenu(view, [{label, icon, onTap, destructive,
//       enabled}, ContextMenus.divider], Qt.point(x, y))
// opens a `MarluneContextMenu` in the window of `view` with its top-left
// corner at `windowPoint` (window coordinates, normally the pointer's), moved
// inside the window when it would overflow. Choosing an entry closes the menu
// and then runs the entry's `onTap`; dismissing it runs nothing. The returned
// menu emits `closed()` when it closes and deletes itself afterwards.
// The menu's file is loaded when called, so this type depends on no view of
// the module.
class ContextMenusQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ContextMenus)
  QML_SINGLETON
  Q_PROPERTY(QVariantMap divider READ divider CONSTANT)
 public:
  static ContextMenusQml* create(QQmlEngine*, QJSEngine*) { return new ContextMenusQml(); }

  QVariantMap divider() const;
  Q_INVOKABLE QObject* showMarluneContextMenu(QQuickItem* view, const QJSValue& items,
                                              QPointF windowPoint);
};

}  // namespace marlune
