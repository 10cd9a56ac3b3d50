#include "core/async/task.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "core/storage/settings_store.h"
#include "features/auth/state/auth_providers.h"
#include "features/home/home_rules.h"
#include "features/home/home_startup.h"
#include "features/servers/state/servers_state.h"
#include "local_server.h"
#include "servers_test_support.h"
#include "shared/theme/theme_qml.h"
#include "ui_artifacts.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>
#include <optional>

namespace marlune {
namespace {

using servers_testing::ServerLinkTest;
using servers_testing::wireServer;
using testing::spinUntil;

class HomeScreenTest;
HomeScreenTest* current = nullptr;

ServersNotifier::Services servicesOf(HomeScreenTest& test);

// The servers state against this test's fake server, under the name views use.
const state::Provider<ServersNotifier> testServersProvider(
    QStringLiteral("servers"),
    [](state::Ref&) { return std::make_unique<ServersNotifier>(servicesOf(*current)); });

class HomeScreenTest : public ServerLinkTest {
 protected:
  void SetUp() override {
    ServerLinkTest::SetUp();
    current = this;
    state::exposeToQml(testServersProvider);
    state::exposeToQml(firstRunHeroDismissedProvider);
    container = std::make_unique<state::ProviderContainer>();
    state::ProvidersQml::setContainer(container.get());
    home::setStartupLoads([this](state::ProviderContainer& c) {
      ++startupLoads;
      spawn(c.read(testServersProvider).loadServers());
    });
    settings().remove(home::kSidebarWidthKey);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  }
  void disposeOwners() override {
    root.reset();
    QCoreApplication::processEvents();
    home::setStartupLoads({});
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
    current = nullptr;
  }

  SettingsStore& settings() { return container->read(settingsStoreProvider); }
  ServersNotifier& servers() { return container->read(testServersProvider); }

  void show(const QByteArray& body = "HomeScreen { anchors.fill: parent }", int width = 1100) {
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Marlune\nWindow { width: " + QByteArray::number(width) +
            "; height: 720; visible: true; color: "
            "Theme.colors.surfaceContainerLowest\n" +
            body + "\n}",
        QUrl(QStringLiteral("qrc:/home_scene.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  // Shows the screen and waits for its first load to end.
  void showLoaded() {
    show();
    ASSERT_TRUE(spinUntil([&] { return startupLoads == 1 && !servers().state().isLoading; }));
    servers_testing::settle();
  }

  // The visible item of that name in the whole scene (dialogs included).
  QQuickItem* item(const QString& name) const {
    QList<QQuickItem*> queue = {window->contentItem()->parentItem()
                                    ? window->contentItem()->parentItem()
                                    : window->contentItem()};
    while (!queue.isEmpty()) {
      QQuickItem* next = queue.takeFirst();
      if (next->objectName() == name && next->isVisible()) {
        return next;
      }
      queue.append(next->childItems());
    }
    return nullptr;
  }
  int countVisible(const QString& name) const {
    int n = 0;
    QList<QQuickItem*> queue = {window->contentItem()};
    while (!queue.isEmpty()) {
      QQuickItem* next = queue.takeFirst();
      n += next->objectName() == name && next->isVisible() ? 1 : 0;
      queue.append(next->childItems());
    }
    return n;
  }
  bool shows(const QString& name) const { return item(name) != nullptr; }
  QPoint centreOf(QQuickItem* target) const {
    return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
  }
  void click(const QString& name) {
    QQuickItem* target = item(name);
    ASSERT_NE(target, nullptr) << name.toStdString();
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(target));
    servers_testing::settle();
  }
  QString title() const {
    QQuickItem* t = item(QStringLiteral("channelColumnTitle"));
    return t ? t->property("text").toString() : QString();
  }
  double columnWidth() const {
    QQuickItem* c = item(QStringLiteral("channelColumn"));
    return c ? c->width() : -1;
  }
  QObject* model() const {
    QQuickItem* screen = item(QStringLiteral("HomeScreen"));
    return screen ? screen->property("model").value<QObject*>() : nullptr;
  }

  std::unique_ptr<state::ProviderContainer> container;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  QQuickWindow* window = nullptr;
  int startupLoads = 0;
};

ServersNotifier::Services servicesOf(HomeScreenTest& test) {
  struct Access : HomeScreenTest {
    static ServersNotifier::Services of(HomeScreenTest& t) {
      auto& a = static_cast<Access&>(t);
      return {.client = a.client.get(),
              .recovery = a.recovery.get(),
              .scheduler = &a.scheduler,
              .readCache = [] { return QList<models::ServerInfo>(); },
              .writeCache = [](const QList<models::ServerInfo>&) {},
              .currentUserId = [] { return std::optional<QString>(QStringLiteral("me")); },
              .invalidateMembers = [](const QString&) {},
              .reconnectSeed = 1};
    }
  };
  return Access::of(test);
}

TEST_F(HomeScreenTest, StartupLoadsRunOnceATurnAfterTheScreenIsCreated) {
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Marlune\nItem { HomeScreen { anchors.fill: parent } }",
                    QUrl(QStringLiteral("qrc:/home_bare.qml")));
  root.reset(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  EXPECT_EQ(startupLoads, 0);
  ASSERT_TRUE(spinUntil([&] { return startupLoads == 1; }));
  servers_testing::settle();
  EXPECT_EQ(startupLoads, 1);
}

TEST_F(HomeScreenTest, RailAndContentPaneFollowTheSelection) {
  setServers({wireServer("s1", "Alpha Base"), wireServer("s2", "Beta Camp")});
  showLoaded();
  ASSERT_TRUE(spinUntil([&] { return countVisible(QStringLiteral("serverRailItem")) == 2; }));
  EXPECT_TRUE(shows(QStringLiteral("friendsPanel")));
  EXPECT_EQ(title(), QStringLiteral("Direct Messages"));

  QQuickItem* second = nullptr;
  QList<QQuickItem*> queue = {window->contentItem()};
  while (!queue.isEmpty()) {
    QQuickItem* next = queue.takeFirst();
    if (next->objectName() == QStringLiteral("serverRailItem") &&
        next->property("label").toString() == QStringLiteral("Beta Camp")) {
      second = next;
    }
    queue.append(next->childItems());
  }
  ASSERT_NE(second, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(second));
  ASSERT_TRUE(
      spinUntil([&] { return servers().state().selectedServerId == QStringLiteral("s2"); }));
  servers_testing::settle();
  EXPECT_TRUE(second->property("selected").toBool());
  EXPECT_TRUE(shows(QStringLiteral("noChannelSelected")));
  EXPECT_EQ(title(), QStringLiteral("Beta Camp"));

  // A selected id the list does not hold.
  servers().selectServer(QStringLiteral("gone"));
  servers_testing::settle();
  EXPECT_EQ(title(), QStringLiteral("Marlune"));

  click(QStringLiteral("railHome"));
  EXPECT_FALSE(servers().state().selectedServerId.has_value());
  EXPECT_TRUE(shows(QStringLiteral("friendsPanel")));
}

TEST_F(HomeScreenTest, ANewUserSeesTheHeroUntilSkipping) {
  showLoaded();
  EXPECT_TRUE(shows(QStringLiteral("firstRunHero")));
  EXPECT_FALSE(shows(QStringLiteral("friendsPanel")));
  click(QStringLiteral("heroSkip"));
  EXPECT_TRUE(container->read(firstRunHeroDismissedProvider).value());
  EXPECT_TRUE(shows(QStringLiteral("friendsPanel")));
  EXPECT_FALSE(shows(QStringLiteral("firstRunHero")));
}

TEST_F(HomeScreenTest, AFailedFirstLoadOffersARetryInTheRailOnly) {
  refuse(servers_testing::kListServers, 3);
  show();
  // The skeleton while the first load runs with nothing listed.
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("serverListSkeleton")); }));
  EXPECT_TRUE(shows(QStringLiteral("friendsPanel")));
  ASSERT_TRUE(waitForCalls(servers_testing::kListServers, 1));
  for (int attempt = 2; attempt <= 3; ++attempt) {
    ASSERT_TRUE(spinUntil([&] { return scheduler.pendingCount() > 0; }));
    scheduler.advance(scheduler.nextDelay());
    ASSERT_TRUE(waitForCalls(servers_testing::kListServers, attempt));
  }
  ASSERT_TRUE(spinUntil([&] { return servers().state().error.has_value(); }));
  servers_testing::settle();
  EXPECT_TRUE(shows(QStringLiteral("railRetry")));
  EXPECT_FALSE(shows(QStringLiteral("serverRailBody")));
  // The content pane keeps to its own rules: nothing listed, hero not dismissed.
  EXPECT_TRUE(shows(QStringLiteral("firstRunHero")));

  setServers({wireServer("s1", "Alpha Base")});
  click(QStringLiteral("railRetryButton"));
  ASSERT_TRUE(spinUntil([&] { return countVisible(QStringLiteral("serverRailItem")) == 1; }));
  EXPECT_TRUE(shows(QStringLiteral("serverRailBody")));
  EXPECT_TRUE(shows(QStringLiteral("friendsPanel")));
}

TEST_F(HomeScreenTest, StoredColumnWidthIsReadOnceAndClamped) {
  struct Case {
    std::optional<double> stored;
    double shown;
  };
  const Case cases[] = {{150, 200}, {320, 320}, {1000, 400}, {std::nullopt, 240}};
  for (const Case& c : cases) {
    if (c.stored) {
      settings().setDouble(home::kSidebarWidthKey, *c.stored);
    } else {
      settings().remove(home::kSidebarWidthKey);
    }
    show();
    ASSERT_TRUE(spinUntil([&] { return startupLoads > 0 && columnWidth() == c.shown; }))
        << "stored " << c.stored.value_or(-1) << " shows " << columnWidth();
    // Read once: a later write does not move the column.
    settings().setDouble(home::kSidebarWidthKey, 333);
    servers_testing::settle();
    EXPECT_EQ(columnWidth(), c.shown);
    root.reset();
    servers_testing::settle();
    startupLoads = 0;
  }
}

TEST_F(HomeScreenTest, DraggingTheHandleStopsAtBothEndsAndStoresOnRelease) {
  showLoaded();
  ASSERT_EQ(columnWidth(), 240);
  QQuickItem* handle = item(QStringLiteral("sidebarHandle"));
  ASSERT_NE(handle, nullptr);

  struct Case {
    int dx;
    double width;
  };
  for (const Case& c : {Case{-500, 200}, Case{+600, 400}, Case{-90, 310}}) {
    const QPoint start = centreOf(handle);
    QTest::mouseMove(window, start);
    QTest::mousePress(window, Qt::LeftButton, {}, start);
    const int steps = 10;
    for (int i = 1; i <= steps; ++i) {
      QTest::mouseMove(window, start + QPoint(c.dx * i / steps, 0));
    }
    // Nothing is stored while the drag runs.
    EXPECT_FALSE(settings().contains(home::kSidebarWidthKey) &&
                 settings().getDouble(home::kSidebarWidthKey) == c.width);
    QTest::mouseRelease(window, Qt::LeftButton, {}, start + QPoint(c.dx, 0));
    EXPECT_TRUE(spinUntil([&] { return columnWidth() == c.width; }))
        << c.dx << " " << columnWidth();
    EXPECT_EQ(settings().getDouble(home::kSidebarWidthKey, -1), c.width) << c.dx;
  }
}

TEST_F(HomeScreenTest, CreateServerSendsTrimmedTextsAndSelectsTheServer) {
  setServers({wireServer("s1", "Alpha Base")});
  showLoaded();
  click(QStringLiteral("railCreateOrJoin"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("serverNameFieldInput")); }));
  QQuickItem* nameInput = item(QStringLiteral("serverNameFieldInput"));
  QQuickItem* descriptionInput = item(QStringLiteral("serverDescriptionFieldInput"));
  ASSERT_NE(nameInput, nullptr);
  ASSERT_NE(descriptionInput, nullptr);
  EXPECT_TRUE(nameInput->hasActiveFocus());

  // Blank names send nothing and keep the dialog open; Enter never submits.
  for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\u200B\u2060 ")}) {
    nameInput->setProperty("text", blank);
    click(QStringLiteral("createServerSubmit"));
    EXPECT_TRUE(shows(QStringLiteral("serverNameFieldInput"))) << blank.toStdString();
  }
  nameInput->setProperty("text", QStringLiteral("  My Server  "));
  QTest::keyClick(window, Qt::Key_Return);
  servers_testing::settle();
  EXPECT_TRUE(shows(QStringLiteral("serverNameFieldInput")));
  EXPECT_EQ(state().callCount("/marlune.ServerService/CreateServer"), 0);

  // A 65th character is refused.
  nameInput->setProperty("text", QString());
  nameInput->forceActiveFocus();
  for (int i = 0; i < 65; ++i) {
    QTest::keyClick(window, 'x');
  }
  EXPECT_EQ(nameInput->property("text").toString().size(), 64);
  EXPECT_EQ(item(QStringLiteral("serverNameCounter"))->property("text").toString(),
            QStringLiteral("64/64"));

  nameInput->setProperty("text", QStringLiteral("  My\u200B Server  "));
  descriptionInput->setProperty("text", QStringLiteral("  "));
  testing::saveArtifact(window, QStringLiteral("home-create-server-dark"));
  click(QStringLiteral("createServerSubmit"));
  EXPECT_FALSE(shows(QStringLiteral("serverNameFieldInput")));
  ASSERT_TRUE(spinUntil([&] { return servers().state().servers.size() == 2; }));
  servers_testing::settle();
  {
    std::lock_guard lock(store().mutex);
    ASSERT_EQ(store().servers.size(), 2u);
    EXPECT_EQ(store().servers.back().name(), "My Server");
    EXPECT_EQ(store().servers.back().description(), "");
    EXPECT_FALSE(store().servers.back().is_public());
  }
  EXPECT_EQ(servers().state().selectedServerId, servers().state().servers.back().id);
  EXPECT_EQ(title(), QStringLiteral("My Server"));
  EXPECT_TRUE(shows(QStringLiteral("noChannelSelected")));
}

TEST_F(HomeScreenTest, ARefusedCreationAddsNothing) {
  showLoaded();
  refuse("/marlune.ServerService/CreateServer", 1, grpc::StatusCode::PERMISSION_DENIED);
  // The hero's "Create a server" opens the same dialog.
  click(QStringLiteral("heroCreateServer"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("serverNameFieldInput")); }));
  item(QStringLiteral("serverNameFieldInput"))->setProperty("text", QStringLiteral("Nope"));
  click(QStringLiteral("createServerSubmit"));
  ASSERT_TRUE(waitForCalls("/marlune.ServerService/CreateServer", 1));
  servers_testing::settle();
  EXPECT_TRUE(servers().state().servers.isEmpty());
  EXPECT_FALSE(servers().state().selectedServerId.has_value());
  EXPECT_TRUE(shows(QStringLiteral("firstRunHero")));
}

TEST_F(HomeScreenTest, CategoryNamesAreSanitisedAndBlankOnesSendNothing) {
  show(
      "CreateCategoryDialog { id: d; objectName: \"dialog\"; serverId: \"s9\"\n"
      "  property var got: []\n"
      "  onCreated: (serverId, name) => got = got.concat([serverId + \"|\" + name])\n"
      "  Component.onCompleted: open() }");
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("categoryNameFieldInput")); }));
  QQuickItem* input = item(QStringLiteral("categoryNameFieldInput"));
  EXPECT_TRUE(input->hasActiveFocus());
  QObject* dialog = root->findChild<QObject*>(QStringLiteral("dialog"));
  ASSERT_NE(dialog, nullptr);

  // Zero-width characters alone count as empty: no invisible header.
  for (const QString& blank :
       {QString(), QStringLiteral("  "), QStringLiteral("\u200B\u200C\u200D\u2060"),
        QStringLiteral(" \u200B ")}) {
    input->setProperty("text", blank);
    click(QStringLiteral("createCategorySubmit"));
    EXPECT_TRUE(shows(QStringLiteral("categoryNameFieldInput"))) << blank.toStdString();
  }
  EXPECT_TRUE(dialog->property("got").toStringList().isEmpty());

  testing::saveArtifact(window, QStringLiteral("home-create-category-dark"));
  // Enter creates, with the sanitised name and the captured server id.
  input->setProperty("text", QStringLiteral("  Voice\u200B Rooms "));
  input->forceActiveFocus();
  QTest::keyClick(window, Qt::Key_Return);
  servers_testing::settle();
  EXPECT_EQ(dialog->property("got").toStringList(), QStringList{QStringLiteral("s9|Voice Rooms")});
  EXPECT_FALSE(dialog->property("visible").toBool());
}

TEST_F(HomeScreenTest, ChannelDialogKeepsTheNameAcrossTypesAndSendsTheSanitisedOne) {
  show(
      "CreateChannelDialog { id: d; objectName: \"dialog\"\n"
      "  property var got: []\n"
      "  onCreated: (name, type) => got = got.concat([name + \"|\" + type])\n"
      "  Component.onCompleted: open() }");
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("channelNameFieldInput")); }));
  QQuickItem* input = item(QStringLiteral("channelNameFieldInput"));
  QObject* dialog = root->findChild<QObject*>(QStringLiteral("dialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(input->hasActiveFocus());
  EXPECT_EQ(input->property("placeholderText").toString(), QStringLiteral("e.g., general"));

  for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\u200B\u2060")}) {
    input->setProperty("text", blank);
    click(QStringLiteral("createChannelSubmit"));
  }
  EXPECT_TRUE(dialog->property("got").toStringList().isEmpty());
  EXPECT_TRUE(shows(QStringLiteral("channelNameFieldInput")));

  input->setProperty("text", QString());
  input->forceActiveFocus();
  for (int i = 0; i < 65; ++i) {
    QTest::keyClick(window, 'a');
  }
  EXPECT_EQ(input->property("text").toString().size(), 64);

  input->setProperty("text", QStringLiteral("  town\u200B-hall "));
  click(QStringLiteral("channelType_stage"));
  EXPECT_EQ(dialog->property("channelType").toString(), QStringLiteral("stage"));
  EXPECT_EQ(input->property("placeholderText").toString(), QStringLiteral("e.g., town-hall"));
  EXPECT_EQ(input->property("text").toString(), QStringLiteral("  town\u200B-hall "));
  testing::saveArtifact(window, QStringLiteral("home-create-channel-dark"));

  input->forceActiveFocus();
  QTest::keyClick(window, Qt::Key_Return);
  servers_testing::settle();
  EXPECT_EQ(dialog->property("got").toStringList(), QStringList{QStringLiteral("town-hall|stage")});
  EXPECT_FALSE(dialog->property("visible").toBool());
}

TEST_F(HomeScreenTest, ScreenshotsOfTheDemoHomeInBothThemes) {
  local::loadSeed(state(), QStringLiteral(MARLUNE_DEMO_SEED_PATH));
  testing::await(
      client->login(QStringLiteral("demo@marlune.test"), QStringLiteral("marlune-demo")));
  showLoaded();
  ASSERT_TRUE(spinUntil([&] { return countVisible(QStringLiteral("serverRailItem")) == 5; }));
  EXPECT_TRUE(shows(QStringLiteral("friendsPanel")));
  ThemeQml* theme = ThemeQml::instance();
  for (const bool dark : {true, false}) {
    theme->setDark(dark);
    servers_testing::settle();
    const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
    servers().selectServer(std::nullopt);
    servers_testing::settle();
    testing::saveArtifact(window, QStringLiteral("home-desktop-friends-") + suffix);
    servers().selectServer(servers().state().servers.first().id);
    servers_testing::settle();
    EXPECT_TRUE(shows(QStringLiteral("noChannelSelected")));
    testing::saveArtifact(window, QStringLiteral("home-desktop-server-") + suffix);
  }
  theme->setDark(true);
}

}  // namespace
}  // namespace marlune
