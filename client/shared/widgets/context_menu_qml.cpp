/*
 * Opens the shared popup menu from QML. The call finds the view's window, builds the menu
 * component with its entries and position, parents it to the window's content item and opens it. A
 * failure is logged and returns null, so callers must check the result.
 */
#include "shared/widgets/context_menu_qml.h"

#include "core/utils/log.h"
#include "shared/widgets/context_menu.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace marlune {

QVariantMap ContextMenusQml::divider() const {
  return contextMenuDivider().toVariant();
}

QObject* ContextMenusQml::showMarluneContextMenu(QQuickItem* view, const QJSValue& items,
                                                 QPointF windowPoint) {
  QQmlEngine* engine = view != nullptr ? qmlEngine(view) : nullptr;
  if (engine == nullptr || view->window() == nullptr) {
    log(QStringLiteral("showMarluneContextMenu: the view is in no window"),
        QStringLiteral("ContextMenu"), {.level = LogLevels::kWarning});
    return nullptr;
  }
  QQuickItem* host = view->window()->contentItem();
  QQmlComponent component(
      engine, QUrl(QStringLiteral("qrc:/qt/qml/Marlune/shared/widgets/MarluneContextMenu.qml")));
  // Properties are set during creation, so the menu's first bindings already see them.
  QObject* menu = component.createWithInitialProperties(
      {{QStringLiteral("entries"), QVariant::fromValue(items)},
       {QStringLiteral("parent"), QVariant::fromValue(host)},
       {QStringLiteral("x"), windowPoint.x()},
       {QStringLiteral("y"), windowPoint.y()}},
      qmlContext(view));
  if (menu == nullptr) {
    log(QStringLiteral("showMarluneContextMenu: ") + component.errorString(),
        QStringLiteral("ContextMenu"), {.level = LogLevels::kError});
    return nullptr;
  }
  // The host item keeps the menu from the garbage collector until it closes.
  menu->setParent(host);
  // The menu's type comes from QML, so closed() is connected by name at run time. deleteLater
  // waits for the event loop, so other handlers of the signal can still finish.
  connect(menu, SIGNAL(closed()), menu, SLOT(deleteLater()));
  QMetaObject::invokeMethod(menu, "open");
  return menu;
}

}  // namespace marlune
