/*
 * Loads the main QML window from the embedded resources and checks the splash screen against fixed
 * numbers. The test finds items by object name and reads their properties by name at run time, so
 * a rename in QML breaks this test and not the build. Each pointer is asserted non-null before it
 * is used.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QFont>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

// A statically linked QML plugin must be imported by hand, otherwise the engine cannot find the
// module.
Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace {

// The engine owns the window, so it must outlive the returned pointer. Null means that loading
// failed or that the root is not a window.
QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine) {
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Marlune/qml/Main.qml")));
  if (engine.rootObjects().isEmpty()) {
    return nullptr;
  }
  return qobject_cast<QQuickWindow*>(engine.rootObjects().first());
}

TEST(Splash, ShowsTheProductNameAndAProgressIndicator) {
  QQmlApplicationEngine engine;
  QQuickWindow* window = loadMainWindow(engine);
  ASSERT_NE(window, nullptr);

  auto* splash = window->findChild<QQuickItem*>(QStringLiteral("splash"));
  ASSERT_NE(splash, nullptr);
  EXPECT_EQ(splash->property("color").value<QColor>(), QColor(0x12, 0x13, 0x16));

  auto* title = window->findChild<QQuickItem*>(QStringLiteral("splashTitle"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->property("text").toString(), QStringLiteral("Marlune"));
  EXPECT_EQ(title->property("color").value<QColor>(), QColor(Qt::white));
  const QFont font = title->property("font").value<QFont>();
  EXPECT_EQ(font.pixelSize(), 32);
  EXPECT_EQ(font.weight(), QFont::DemiBold);
  EXPECT_DOUBLE_EQ(font.letterSpacing(), 2.0);

  auto* progress = window->findChild<QQuickItem*>(QStringLiteral("splashProgress"));
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->width(), 28);
  EXPECT_EQ(progress->height(), 28);
  EXPECT_DOUBLE_EQ(progress->property("strokeWidth").toDouble(), 2.5);
  EXPECT_EQ(progress->property("color").value<QColor>(), QColor(0x72, 0x89, 0xDA));
  // The indicator sits 24 px below the title, both centred.
  EXPECT_NEAR(progress->mapToScene({0, 0}).y() - (title->mapToScene({0, 0}).y() + title->height()),
              24, 0.5);
}

}  // namespace
