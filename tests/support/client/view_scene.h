#pragma once

// The scene of a view test: a window made from a QML document over the
// client's module, and the lookups, clicks, typing and screenshots the view
// tests share. A fixture derives from it next to ::testing::Test.

#include "shared/theme/theme_qml.h"
#include "ui_artifacts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <memory>

namespace marlune::testing {

class ViewScene {
 protected:
  ViewScene() { engine.addImportPath(QStringLiteral("qrc:/qt/qml")); }

  // The visible items of that name, in reading order (top to bottom, then left to right).
  QList<QQuickItem*> all(const QString& name) const {
    QList<QQuickItem*> found;
    QList<QQuickItem*> queue = {window->contentItem()};
    while (!queue.isEmpty()) {
      QQuickItem* next = queue.takeFirst();
      if (next->objectName() == name && next->isVisible()) found << next;
      queue.append(next->childItems());
    }
    std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
      const QPointF pa = a->mapToScene({0, 0});
      const QPointF pb = b->mapToScene({0, 0});
      return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return found;
  }
  QQuickItem* item(const QString& name) const { return all(name).value(0); }
  QStringList texts(const QString& name) const {
    QStringList out;
    for (QQuickItem* i : all(name)) out << i->property("text").toString();
    return out;
  }
  void click(QQuickItem* target) {
    ASSERT_NE(target, nullptr);
    const QPoint at =
        target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    QTest::mouseClick(window, Qt::LeftButton, {}, at);
  }
  void type(const QString& field, const QString& text) {
    QQuickItem* target = item(field);
    ASSERT_NE(target, nullptr);
    target->forceActiveFocus();
    for (const QChar ch : text) QTest::keyClick(window, ch.toLatin1());
  }
  void shoot(const QString& name) {
    for (bool dark : {false, true}) {
      ThemeQml::instance()->setDark(dark);
      QCoreApplication::processEvents();
      testing::saveArtifact(window,
                            name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
    }
  }

  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  QQuickWindow* window = nullptr;
};

}  // namespace marlune::testing
