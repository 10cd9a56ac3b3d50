#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickItem>

class QQmlEngine;
class QJSEngine;

namespace marlune {

// The one key of the root navigator: the root view attaches its route stack,
// and the in-app toasts find the page they are drawn over through it.
class NavigatorKey : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(NavigatorKey)
  QML_SINGLETON
 public:
  static NavigatorKey& instance();
  static NavigatorKey* create(QQmlEngine*, QJSEngine*);

  // The root view's navigator; it detaches by being destroyed.
  Q_INVOKABLE void attach(QQuickItem* navigator) { navigator_ = navigator; }
  // The navigator while it is shown in a window, else nothing.
  QQuickItem* currentContext() const;

 private:
  NavigatorKey() = default;
  QPointer<QQuickItem> navigator_;
};

// The root navigator's key (created on first use).
inline NavigatorKey& navigatorKey() {
  return NavigatorKey::instance();
}

}  // namespace marlune
