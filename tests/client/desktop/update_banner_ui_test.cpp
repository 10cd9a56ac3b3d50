// The update banner on the real notifier: hidden until a check finds an
// update, its text, "Update Now" handing over and "Dismiss" for this banner
// only; screenshots in both themes.
#include "core/async/task.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "features/settings/state/update_state.h"
#include "shared/theme/theme_qml.h"
#include "ui_artifacts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

// Loads the banner in a real QML window and drives it with a fake clock and synthetic mouse
// clicks. The notifier under test is real, but its services are replaced: the check returns a
// prepared update, and the hand-over steps are written to a list instead of being carried out.
// SetUp must fill the pointers below before the scene can build the notifier, and TearDown takes
// the scene down before clearing them.
Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace marlune {
namespace {

// The provider is built once for the whole program and its lambdas capture nothing, so they reach
// the current test's clock, result and step list through these globals.
FakeScheduler* bannerClock = nullptr;
std::optional<UpdateInfo> bannerPublished;
QStringList* bannerSteps = nullptr;

// The notifier under the name views use, on a fake clock, with recording hand-over steps.
const state::Provider<UpdateNotifier> testUpdateProvider(QStringLiteral("update"), [](state::Ref&) {
  UpdateNotifier::Services s;
  // Reads the global when the check runs, not when the notifier is built.
  s.check = []() -> QCoro::Task<std::optional<UpdateInfo>> { co_return bannerPublished; };
  s.scheduler = bannerClock;
  s.flushTokens = []() -> QCoro::Task<> { co_return; };
  s.setTokenPersistence = [](bool on) { *bannerSteps << (on ? "persist on" : "persist off"); };
  s.startLauncher = [] {
    *bannerSteps << QStringLiteral("launch");
    return true;
  };
  s.exit = [] { *bannerSteps << QStringLiteral("exit"); };
  return std::make_unique<UpdateNotifier>(std::move(s));
});

class UpdateBannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bannerClock = &clock;
    bannerSteps = &steps;
    bannerPublished = UpdateInfo{QStringLiteral("2.4.1"), std::nullopt};
    // Provider, container and import path are all in place before component.create(), because that
    // is when the scene's bindings first run.
    state::exposeToQml(testUpdateProvider);
    state::ProvidersQml::setContainer(&container);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Marlune\nWindow { width: 760; height: 120; visible: true; "
        "color: Theme.colors.surface\n UpdateBanner { width: parent.width } }",
        QUrl(QStringLiteral("qrc:/update_banner_scene.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  void TearDown() override {
    // The scene goes first, so no binding is left to run against a cleared container or a null
    // clock.
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
    bannerClock = nullptr;
    bannerSteps = nullptr;
  }
  // Searches breadth first: it takes from the front and appends children at the back, so the match
  // nearest the root wins. Hidden items are found too; null means no match.
  QQuickItem* item(const char* name) const {
    QList<QQuickItem*> queue = {window->contentItem()};
    while (!queue.isEmpty()) {
      QQuickItem* next = queue.takeFirst();
      if (next->objectName() == QLatin1String(name)) return next;
      queue.append(next->childItems());
    }
    return nullptr;
  }
  bool bannerShown() const {
    QQuickItem* banner = item("UpdateBanner");
    return banner != nullptr && banner->isVisible() && banner->height() > 0;
  }
  void click(const char* name) {
    QQuickItem* target = item(name);
    ASSERT_NE(target, nullptr) << name;
    // The click needs window coordinates, so the item's own centre, (50, 20) for a 100 by 40
    // button, is mapped to the scene first.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    QCoreApplication::processEvents();
  }

  // Members are destroyed in reverse order, so the scene goes before its engine, and the clock and
  // step list outlive the container whose notifier uses them.
  FakeScheduler clock;
  QStringList steps;
  state::ProviderContainer container;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  QQuickWindow* window = nullptr;
};

TEST_F(UpdateBannerTest, HiddenUntilAnUpdateIsFoundThenHandsOverOrIsDismissed) {
  EXPECT_FALSE(bannerShown());
  clock.advance(UpdateNotifier::kFirstCheckMs);  // the first check finds 2.4.1
  QCoreApplication::processEvents();
  ASSERT_TRUE(bannerShown());
  EXPECT_EQ(item("updateBannerText")->property("text").toString(),
            QStringLiteral("Version 2.4.1 is available."));
  for (const bool dark : {true, false}) {
    ThemeQml::instance()->setDark(dark);
    QCoreApplication::processEvents();
    testing::saveArtifact(window, dark ? QStringLiteral("update-banner-dark")
                                       : QStringLiteral("update-banner-light"));
  }

  click("updateNowButton");
  // The exit step waits on the fake clock, so it is recorded only after this advance. The list
  // then proves the order: persistence off, launch, exit.
  clock.advance(UpdateNotifier::kExitDelayMs);
  EXPECT_EQ(steps, (QStringList{"persist off", "launch", "exit"}));

  // The recorded exit did not end the process, so the banner is still there to be dismissed.
  click("dismissUpdateButton");
  EXPECT_FALSE(bannerShown());
  // Dismissing hides the banner but leaves the notifier's finding in place.
  EXPECT_TRUE(container.read(testUpdateProvider).state().updateAvailable);
}

}  // namespace
}  // namespace marlune
