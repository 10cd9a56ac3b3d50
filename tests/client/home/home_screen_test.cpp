/*
 * Drives the home screen and its dialogs in a window with mouse and key events, then checks what
 * is visible, what the servers state holds and what reached the test server. A test seeds servers,
 * settings or refusals first, because the scene reads them as it comes up, then shows the scene
 * and finds items by object name. Positive outcomes that arrive later are awaited with spinUntil,
 * while settle() gives unwanted effects time to appear before a test asserts that nothing more
 * happened. The theme object is reached through a global instance, so a test that changes it puts
 * it back.
 */
#include "home_screen_fixture.h"
#include "test_paths.h"

namespace marlune {
namespace {

using home_testing::HomeScreenTest;
using servers_testing::wireServer;
using testing::spinUntil;

// Builds the scene straight from a component instead of through show(), so that the counter can be
// read before the event loop has turned.
TEST_F(HomeScreenTest, StartupLoadsRunOnceATurnAfterTheScreenIsCreated) {
  QQmlComponent component(&engine);
  // The URL is the base for relative paths and the name used in error messages; the source itself
  // comes from the string.
  component.setData("import QtQuick\nimport Marlune\nItem { HomeScreen { anchors.fill: parent } }",
                    QUrl(QStringLiteral("qrc:/home_bare.qml")));
  root.reset(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  // Still zero right after create(), which shows that the loads are deferred and do not run as
  // part of construction.
  EXPECT_EQ(startupLoads, 0);
  ASSERT_TRUE(spinUntil([&] { return startupLoads == 1; }));
  // The wait above ends at the first load, so a second one could still be on its way. Settling
  // before the final check is what turns "at least once" into "once".
  servers_testing::settle();
  EXPECT_EQ(startupLoads, 1);
}

TEST_F(HomeScreenTest, RailAndContentPaneFollowTheSelection) {
  setServers({wireServer("s1", "Alpha Base"), wireServer("s2", "Beta Camp")});
  showLoaded();
  ASSERT_TRUE(spinUntil([&] { return countVisible(QStringLiteral("serverRailItem")) == 2; }));
  EXPECT_TRUE(shows(QStringLiteral("friendsPanel")));
  EXPECT_EQ(title(), QStringLiteral("Direct Messages"));

  // Both rail items share one object name, so the label has to tell them apart. The walk is
  // breadth first over the whole item tree and does not stop at a match.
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
  // A click at the item's centre goes through the rail's own input handling, which calling
  // selectServer() would bypass.
  QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(second));
  ASSERT_TRUE(
      spinUntil([&] { return servers().state().selectedServerId == QStringLiteral("s2"); }));
  // The state has changed by now, but the checks below read QML properties, so the scene gets time
  // to catch up.
  servers_testing::settle();
  EXPECT_TRUE(second->property("selected").toBool());
  EXPECT_TRUE(shows(QStringLiteral("noChannelSelected")));
  EXPECT_EQ(title(), QStringLiteral("Beta Camp"));

  // A selected id the list does not hold.
  servers().selectServer(QStringLiteral("gone"));
  servers_testing::settle();
  // With no entry to take a name from, the title falls back to the application's name and does not
  // keep the previous "Beta Camp".
  EXPECT_EQ(title(), QStringLiteral("Marlune"));

  // Home clears the selection to an empty optional, not to an empty id, and that brings the
  // friends panel back.
  click(QStringLiteral("railHome"));
  EXPECT_FALSE(servers().state().selectedServerId.has_value());
  EXPECT_TRUE(shows(QStringLiteral("friendsPanel")));
}

TEST_F(HomeScreenTest, ANewUserSeesTheHeroUntilSkipping) {
  // No servers are seeded and nothing has dismissed the hero; both conditions are needed for it to
  // show.
  showLoaded();
  EXPECT_TRUE(shows(QStringLiteral("firstRunHero")));
  EXPECT_FALSE(shows(QStringLiteral("friendsPanel")));
  click(QStringLiteral("heroSkip"));
  // Checks the flag in the container as well as the picture, since the swap of panels should
  // follow from stored state.
  EXPECT_TRUE(container->read(firstRunHeroDismissedProvider).value());
  EXPECT_TRUE(shows(QStringLiteral("friendsPanel")));
  EXPECT_FALSE(shows(QStringLiteral("firstRunHero")));
}

TEST_F(HomeScreenTest, AFailedFirstLoadOffersARetryInTheRailOnly) {
  // Three refusals cover the first call and the two automatic retries, so the call made later by
  // the retry button is the first to succeed.
  refuse(servers_testing::kListServers, 3);
  show();
  // The skeleton while the first load runs with nothing listed.
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("serverListSkeleton")); }));
  // While the load is running, an empty list does not yet mean a new user, so the hero is held
  // back. It appears further down, once the load has ended in an error.
  EXPECT_TRUE(shows(QStringLiteral("friendsPanel")));
  ASSERT_TRUE(waitForCalls(servers_testing::kListServers, 1));
  // Starts at 2 because the first call has already been awaited. Each pass waits until a retry is
  // scheduled, moves the test's clock by exactly its delay, and then waits for the call total to
  // reach 2, then 3.
  for (int attempt = 2; attempt <= 3; ++attempt) {
    ASSERT_TRUE(spinUntil([&] { return scheduler.pendingCount() > 0; }));
    scheduler.advance(scheduler.nextDelay());
    ASSERT_TRUE(waitForCalls(servers_testing::kListServers, attempt));
  }
  // The error is awaited only after the third refusal, when the automatic attempts are used up.
  ASSERT_TRUE(spinUntil([&] { return servers().state().error.has_value(); }));
  servers_testing::settle();
  EXPECT_TRUE(shows(QStringLiteral("railRetry")));
  EXPECT_FALSE(shows(QStringLiteral("serverRailBody")));
  // The content pane keeps to its own rules: nothing listed, hero not dismissed.
  EXPECT_TRUE(shows(QStringLiteral("firstRunHero")));

  // The server must be in place before the click, so that the reloaded list has one entry. A
  // non-empty list also removes the hero without it being dismissed.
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
  // 150 is raised to the minimum of 200, 320 lies in range and is kept, 1000 is lowered to the
  // maximum of 400, and no stored value gives the default of 240.
  const Case cases[] = {{150, 200}, {320, 320}, {1000, 400}, {std::nullopt, 240}};
  for (const Case& c : cases) {
    if (c.stored) {
      settings().setDouble(home::kSidebarWidthKey, *c.stored);
    } else {
      settings().remove(home::kSidebarWidthKey);
    }
    show();
    // Requiring a startup load as well keeps a case from passing on a width seen before the screen
    // has done its first work.
    ASSERT_TRUE(spinUntil([&] { return startupLoads > 0 && columnWidth() == c.shown; }))
        << "stored " << c.stored.value_or(-1) << " shows " << columnWidth();
    // Read once: a later write does not move the column.
    settings().setDouble(home::kSidebarWidthKey, 333);
    // 333 is within the limits and differs from all four expected widths, so a second read of the
    // setting would be noticed.
    servers_testing::settle();
    EXPECT_EQ(columnWidth(), c.shown);
    // The old screen has to be gone before the next case writes its setting. The counter is zeroed
    // last, otherwise the next wait could be satisfied by this screen's load.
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
  // The cases build on each other: 240 - 500 stops at 200, then 200 + 600 stops at 400, then 400 -
  // 90 gives 310. Reordering them changes the expected widths.
  for (const Case& c : {Case{-500, 200}, Case{+600, 400}, Case{-90, 310}}) {
    // Taken afresh in each pass, because the handle moves with the edge of the column.
    const QPoint start = centreOf(handle);
    QTest::mouseMove(window, start);
    QTest::mousePress(window, Qt::LeftButton, {}, start);
    const int steps = 10;
    for (int i = 1; i <= steps; ++i) {
      // Multiplying before dividing keeps the integer steps even and makes the last one land
      // exactly on dx: for -90 the offsets are -9, -18 and so on to -90.
      QTest::mouseMove(window, start + QPoint(c.dx * i / steps, 0));
    }
    // Nothing is stored while the drag runs.
    EXPECT_FALSE(settings().contains(home::kSidebarWidthKey) &&
                 settings().getDouble(home::kSidebarWidthKey) == c.width);
    // Releases where the last move ended, so the release adds no distance of its own.
    QTest::mouseRelease(window, Qt::LeftButton, {}, start + QPoint(c.dx, 0));
    EXPECT_TRUE(spinUntil([&] { return columnWidth() == c.width; }))
        << c.dx << " " << columnWidth();
    // The fallback of -1 matches no case, so a missing key fails here.
    EXPECT_EQ(settings().getDouble(home::kSidebarWidthKey, -1), c.width) << c.dx;
  }
}

TEST_F(HomeScreenTest, CreateServerSendsTrimmedTextsAndSelectsTheServer) {
  setServers({wireServer("s1", "Alpha Base")});
  showLoaded();
  // The rail's item opens the chooser; its first choice the dialog.
  click(QStringLiteral("railCreateOrJoin"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("addServer_create")); }));
  click(QStringLiteral("addServer_create"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("serverNameFieldInput")); }));
  // The chooser must have closed when the dialog opened, not stayed visible with it.
  EXPECT_FALSE(shows(QStringLiteral("addServer_create")));
  QQuickItem* nameInput = item(QStringLiteral("serverNameFieldInput"));
  QQuickItem* descriptionInput = item(QStringLiteral("serverDescriptionFieldInput"));
  ASSERT_NE(nameInput, nullptr);
  ASSERT_NE(descriptionInput, nullptr);
  EXPECT_TRUE(nameInput->hasActiveFocus());

  // Blank names send nothing and keep the dialog open; Enter never submits.
  for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\u200B\u2060 ")}) {
    // The third blank mixes zero-width characters with a space. Trimming whitespace alone would
    // leave it non-empty, so it checks that those characters are dropped too.
    nameInput->setProperty("text", blank);
    click(QStringLiteral("createServerSubmit"));
    EXPECT_TRUE(shows(QStringLiteral("serverNameFieldInput"))) << blank.toStdString();
  }
  // The name is valid this time, so Enter having no effect cannot be put down to a blank field.
  nameInput->setProperty("text", QStringLiteral("  My Server  "));
  QTest::keyClick(window, Qt::Key_Return);
  servers_testing::settle();
  EXPECT_TRUE(shows(QStringLiteral("serverNameFieldInput")));
  // The count covers everything so far: the three blank submissions and the Enter key.
  EXPECT_EQ(state().callCount("/marlune.ServerService/CreateServer"), 0);

  // A 65th character is refused.
  nameInput->setProperty("text", QString());
  // The earlier clicks may have moved the focus, and the simulated keys go to whichever item holds
  // it.
  nameInput->forceActiveFocus();
  for (int i = 0; i < 65; ++i) {
    QTest::keyClick(window, 'x');
  }
  EXPECT_EQ(nameInput->property("text").toString().size(), 64);
  EXPECT_EQ(item(QStringLiteral("serverNameCounter"))->property("text").toString(),
            QStringLiteral("64/64"));

  // Becomes "My Server": the zero-width character is removed and the ends are trimmed, while the
  // inner space stays. The description of two spaces becomes empty.
  nameInput->setProperty("text", QStringLiteral("  My\u200B Server  "));
  descriptionInput->setProperty("text", QStringLiteral("  "));
  testing::saveArtifact(window, QStringLiteral("home-create-server-dark"));
  click(QStringLiteral("createServerSubmit"));
  EXPECT_FALSE(shows(QStringLiteral("serverNameFieldInput")));
  ASSERT_TRUE(spinUntil([&] { return servers().state().servers.size() == 2; }));
  servers_testing::settle();
  {
    // The store has its own mutex, so it is held while the entries are read; the block ends the
    // lock before the client is looked at again.
    std::lock_guard lock(serverStore().mutex);
    ASSERT_EQ(serverStore().servers.size(), 2u);
    EXPECT_EQ(serverStore().servers.back().name(), "My Server");
    EXPECT_EQ(serverStore().servers.back().description(), "");
    EXPECT_FALSE(serverStore().servers.back().is_public());
  }
  // The id is not known in advance, so the selection is compared with the last server in the
  // client's list.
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
  // An empty list would also be seen before the request was sent. Waiting for the call makes the
  // checks below speak about the refusal.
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
  // The dialog runs without the home screen around it. Its handler adds one "serverId|name" entry
  // to got for each created signal, so one comparison checks both the values and the number of
  // signals.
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
  // Read after the loop, so a signal from any of the four blanks would be caught.
  EXPECT_TRUE(dialog->property("got").toStringList().isEmpty());

  testing::saveArtifact(window, QStringLiteral("home-create-category-dark"));
  // Enter creates, with the sanitised name and the captured server id.
  input->setProperty("text", QStringLiteral("  Voice\u200B Rooms "));
  // Unlike in the server dialog, Enter submits here, and the field needs the focus to receive it.
  input->forceActiveFocus();
  QTest::keyClick(window, Qt::Key_Return);
  servers_testing::settle();
  // A list with exactly one entry also rules out that Enter fires the signal twice.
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
  // The hint belongs to the type chosen at the start; it is compared again after the switch to
  // stage.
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
  // Of 65 key presses the last is ignored, the same limit as for server names.
  EXPECT_EQ(input->property("text").toString().size(), 64);

  input->setProperty("text", QStringLiteral("  town\u200B-hall "));
  click(QStringLiteral("channelType_stage"));
  EXPECT_EQ(dialog->property("channelType").toString(), QStringLiteral("stage"));
  EXPECT_EQ(input->property("placeholderText").toString(), QStringLiteral("e.g., town-hall"));
  // Switching type leaves the raw text alone, including the outer spaces and the zero-width
  // character. Cleaning happens on submission, where it becomes "town-hall".
  EXPECT_EQ(input->property("text").toString(), QStringLiteral("  town\u200B-hall "));
  testing::saveArtifact(window, QStringLiteral("home-create-channel-dark"));

  input->forceActiveFocus();
  QTest::keyClick(window, Qt::Key_Return);
  servers_testing::settle();
  EXPECT_EQ(dialog->property("got").toStringList(), QStringList{QStringLiteral("town-hall|stage")});
  EXPECT_FALSE(dialog->property("visible").toBool());
}

TEST_F(HomeScreenTest, ScreenshotsOfTheDemoHomeInBothThemes) {
  local::loadSeed(state(),
                  QString::fromUtf8(::marlune::testing::sourceFile(MARLUNE_DEMO_SEED_PATH)));
  // The seed has to be loaded before the login, and the login has to finish before the screen
  // loads its server list.
  testing::await(
      client->login(QStringLiteral("demo@marlune.test"), QStringLiteral("marlune-demo")));
  showLoaded();
  // The favourite and the ungrouped server; the other three in two closed folders.
  ASSERT_TRUE(spinUntil([&] {
    // Servers inside closed folders are not visible, so only two of the five are counted as rail
    // items.
    return countVisible(QStringLiteral("serverRailItem")) == 2 &&
           countVisible(QStringLiteral("railFolderTile")) == 2;
  }));
  EXPECT_TRUE(shows(QStringLiteral("friendsPanel")));
  ThemeQml* theme = ThemeQml::instance();
  for (const bool dark : {true, false}) {
    theme->setDark(dark);
    servers_testing::settle();
    const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
    // The previous pass left a server selected, so it is cleared to get the friends view again.
    servers().selectServer(std::nullopt);
    servers_testing::settle();
    testing::saveArtifact(window, QStringLiteral("home-desktop-friends-") + suffix);
    servers().selectServer(servers().state().servers.first().id);
    servers_testing::settle();
    EXPECT_TRUE(shows(QStringLiteral("noChannelSelected")));
    testing::saveArtifact(window, QStringLiteral("home-desktop-server-") + suffix);
  }
  // The loop ends in the light theme, and the instance outlives this test.
  theme->setDark(true);
}

}  // namespace
}  // namespace marlune
