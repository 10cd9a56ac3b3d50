// The typing line's view: text, dots, the hidden application, screenshots.
#include "features/chat/presentation/chat_qml_types.h"
#include "qml_scene.h"
#include "shared/theme/theme_qml.h"
#include "shared/widgets/frame_ui.h"
#include "ui_artifacts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace marlune {
namespace {

// Puts the body inside a 360 by 40 window, after the imports and the window's own properties. A
// test therefore passes only the items it needs and can use the Marlune types without importing
// them.
struct Scene : testing::QmlScene {
  explicit Scene(const QByteArray& body)
      : QmlScene(
            "import QtQuick\nimport QtQuick.Window\nimport Marlune\n"
            "Window { width: 360; height: 40; visible: true; color: Theme.colors.surface\n" +
                body + "\n}",
            QUrl(QStringLiteral("qrc:/typing_scene.qml"))) {}
};

TEST(TypingDots, ScaleAndOpacityFollowTheCycle) {
  // Each dot runs 0.2 of a cycle behind the one before it. Its scale rises evenly from 1.0 to 1.4
  // at half a cycle and falls back: value 0.7 at index 1 is phase 0.5, so 1.4.
  const struct {
    qreal value;
    int index;
    qreal scale;
  } cases[] = {
      {0.0, 0, 1.0}, {0.25, 0, 1.2}, {0.5, 0, 1.4},  {0.75, 0, 1.2},
      {0.2, 1, 1.0}, {0.7, 1, 1.4},  {0.0, 2, 1.32},  // 0 - 0.4 wraps to 0.6
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(TypingDots::scale(c.value, c.index), c.scale, 1e-9) << c.value << "/" << c.index;
  }
  // The argument is a scale, not a cycle position. 1.1 lies halfway between 0.8 and 1.4 and gives
  // 0.7, halfway between 0.4 and 1.0. Above 1.4 the opacity stays at 1.0.
  EXPECT_NEAR(TypingDots::opacity(0.8), 0.4, 1e-9);
  EXPECT_NEAR(TypingDots::opacity(1.4), 1.0, 1e-9);
  EXPECT_NEAR(TypingDots::opacity(1.1), 0.7, 1e-9);
  EXPECT_NEAR(TypingDots::opacity(2.0), 1.0, 1e-9);
}

TEST(TypingIndicatorLine, ShowsTheLineWithRunningDotsAndNothingWithoutText) {
  for (const bool dark : {false, true}) {
    ThemeQml::instance()->setDark(dark);
    Scene scene(R"(
      TypingIndicatorLine { objectName: "line"; x: 12; y: 10; width: 336
                            text: "Ann, Bob, and Cid are typing" }
    )");
    auto* line = scene.find("line");
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
    EXPECT_TRUE(line->property("animating").toBool());
    EXPECT_EQ(scene.find("typingText")->property("text").toString(),
              QStringLiteral("Ann, Bob, and Cid are typing"));
    testing::saveArtifact(scene.window, dark ? QStringLiteral("typing-bar-dark")
                                             : QStringLiteral("typing-bar-light"));

    // Hidden, the dots stop; shown again, they run.
    AppVisibility::instance()->apply(Qt::ApplicationHidden);
    EXPECT_FALSE(line->property("animating").toBool());
    // The visibility object is shared and outlives the scene. Left hidden, it would make the
    // second theme's pass start with stopped dots.
    AppVisibility::instance()->apply(Qt::ApplicationActive);
    EXPECT_TRUE(line->property("animating").toBool());

    // Empty text must also give up the line's height. The application is active again here, so it
    // is the missing text alone that stops the dots.
    line->setProperty("text", QString());
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(line->implicitHeight(), 0);
    EXPECT_FALSE(line->property("animating").toBool());
  }
  // The theme instance is shared too, so later tests in this process get the light theme back.
  ThemeQml::instance()->setDark(false);
}

}  // namespace
}  // namespace marlune
