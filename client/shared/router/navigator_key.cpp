/*
 * Holds the process-wide navigator key, which C++ and QML share as one object.
 */
#include "shared/router/navigator_key.h"

#include <QQmlEngine>
#include <QQuickWindow>

namespace marlune {

NavigatorKey& NavigatorKey::instance() {
  static auto* key = new NavigatorKey();
  return *key;
}

NavigatorKey* NavigatorKey::create(QQmlEngine*, QJSEngine*) {
  NavigatorKey* key = &instance();
  // Without this the QML engine could delete an object that C++ still uses.
  QQmlEngine::setObjectOwnership(key, QQmlEngine::CppOwnership);
  return key;
}

QQuickItem* NavigatorKey::currentContext() const {
  // The QPointer turns null once the navigator is destroyed.
  if (navigator_ && navigator_->window() != nullptr) {
    return navigator_.data();
  }
  return nullptr;
}

}  // namespace marlune
