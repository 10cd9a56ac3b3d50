#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <memory>

namespace marlune::testing {

// A window made from a QML document that may import the client's module.
// A document that does not load is a test failure, and `root` stays empty.
struct QmlScene {
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  QQuickWindow* window = nullptr;

  // `url` names the document in errors.
  QmlScene(const QByteArray& document, const QUrl& url) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(document, url);
    root.reset(component.create());
    if (!root) {
      ADD_FAILURE() << component.errorString().toStdString();
      return;
    }
    window = qobject_cast<QQuickWindow*>(root.get());
    QCoreApplication::processEvents();
  }
  template <typename T = QQuickItem>
  T* find(const char* name) const {
    return root ? root->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }
};

}  // namespace marlune::testing
