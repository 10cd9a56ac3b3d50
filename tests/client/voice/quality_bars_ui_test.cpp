/*
 * Renders the connection quality bars for four ratings in a small QML window and checks which bars
 * are lit, along with their size and colour. The scene type builds the window from inline QML and
 * finds single bars by rating and index. The test repeats this in the dark and the light theme and
 * saves a picture of each.
 */
#include "qml_scene.h"
#include "shared/theme/theme_qml.h"
#include "ui_artifacts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace marlune::voice {
namespace {

// The four ratings side by side, 8 times the chip's size so the shot shows them.
struct BarsScene : testing::QmlScene {
  BarsScene()
      : QmlScene(R"(
      import QtQuick
      import QtQuick.Window
      import Marlune
      Window {
        width: 520; height: 160; visible: true; color: Theme.colors.surfaceContainerLowest
        Row {
          anchors.centerIn: parent; spacing: 16
          ConnectionQualityBars { objectName: "good"; quality: 0; size: 112 }
          ConnectionQualityBars { objectName: "fair"; quality: 1; size: 112 }
          ConnectionQualityBars { objectName: "poor"; quality: 2; size: 112 }
          ConnectionQualityBars { objectName: "unknown"; quality: 3; size: 112 }
        }
      })",
                 QUrl(QStringLiteral("qrc:/bars.qml"))) {}
  // Delegates are visual children: walk the item tree.
  static QQuickItem* below(QQuickItem* item, const QString& name) {
    // Depth first: a child's name is tested before its own subtree, and the first match ends the
    // search. The starting item is not tested.
    for (QQuickItem* child : item->childItems()) {
      if (child->objectName() == name) {
        return child;
      }
      if (QQuickItem* found = below(child, name)) {
        return found;
      }
    }
    return nullptr;
  }
  QQuickItem* bar(const char* rating, int index) const {
    // The bar names repeat under each rating, so the rating's item is found first and the bar is
    // searched only below it.
    auto* item = root->findChild<QQuickItem*>(QString::fromLatin1(rating));
    return item ? below(item, QStringLiteral("qualityBar%1").arg(index)) : nullptr;
  }
};

TEST(ConnectionQualityBarsView, FourRatingsInBothThemes) {
  for (const bool dark : {true, false}) {
    // The theme object is shared by the process, so it is set before the scene is built and
    // returned to dark after the loop.
    ThemeQml::instance()->setDark(dark);
    BarsScene scene;
    ASSERT_NE(scene.window, nullptr);
    const struct {
      const char* rating;
      int lit;
    } cases[] = {{"good", 3}, {"fair", 2}, {"poor", 1}, {"unknown", 0}};
    for (const auto& c : cases) {
      for (int i = 1; i <= 3; ++i) {
        QQuickItem* bar = scene.bar(c.rating, i);
        ASSERT_NE(bar, nullptr) << c.rating << i;
        const QColor color = bar->property("color").value<QColor>();
        // A lit bar is nearly opaque and an unlit one is not. For "fair", lit is 2, so bars 1 and
        // 2 must pass 0.9 and bar 3 must not.
        EXPECT_EQ(color.alphaF() > 0.9, i <= c.lit) << c.rating << " bar " << i;
        // Heights rise in thirds of the size, about 37.33, 74.67 and 112. The width stays 3 even
        // at this size.
        EXPECT_NEAR(bar->height(), 112.0 * i / 3, 0.01);
        EXPECT_EQ(bar->width(), 3);
      }
    }
    // Checked inside the theme loop, so these two colours must be the same in dark and light.
    EXPECT_EQ(scene.bar("good", 1)->property("color").value<QColor>(), QColor("#4CAF50"));
    EXPECT_EQ(scene.bar("fair", 2)->property("color").value<QColor>(), QColor("#FFC107"));
    testing::saveArtifact(scene.window, dark ? QStringLiteral("quality-bars-dark")
                                             : QStringLiteral("quality-bars-light"));
  }
  ThemeQml::instance()->setDark(true);
}

}  // namespace
}  // namespace marlune::voice
