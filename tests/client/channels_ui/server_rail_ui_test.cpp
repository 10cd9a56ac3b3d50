// The desktop server rail on screen against the fake server: its sections,
// mini grids, badges, a drag, the name prompt and the menus with their calls
// and rollbacks; with screenshots in both themes.

#include "server_rail_fixture.h"

namespace marlune::rail_testing {
namespace {

TEST_F(ServerRailTest, SectionsMiniGridsBadgesAndADrag) {
  seedRail();
  load();
  showRail();
  // Favourites first with their divider, both folders, the ungrouped servers.
  EXPECT_TRUE(shows(QStringLiteral("favoritesDivider")));
  EXPECT_EQ(texts(QStringLiteral("railStar")).size(), 2);
  QQuickItem* games = item(QStringLiteral("railFolder_games"));
  QQuickItem* solo = item(QStringLiteral("railFolder_solo"));
  ASSERT_NE(games, nullptr);
  ASSERT_NE(solo, nullptr);
  // Six servers: the first four in the grid; one server: three placeholders.
  EXPECT_EQ(countInside(games, QStringLiteral("miniGridCell")), 4);
  EXPECT_EQ(countInside(games, QStringLiteral("miniGridEmpty")), 0);
  EXPECT_EQ(countInside(solo, QStringLiteral("miniGridCell")), 1);
  EXPECT_EQ(countInside(solo, QStringLiteral("miniGridEmpty")), 3);
  // The open folder lists its servers; the closed one does not.
  EXPECT_NE(inside(games, QStringLiteral("railServer_g6")), nullptr);
  EXPECT_EQ(inside(solo, QStringLiteral("railServer_h1")), nullptr);

  // Mentions: 99 reads "99", 100 "99+", none in deep focus.
  // (A load selects the server's first channel, whose mentions are not counted.)
  setChannels({channels_testing::wireChannel("lobby", "text", "u1"),
               channels_testing::wireChannel("talk", "text", "u1")});
  await(channels().loadChannels(QStringLiteral("u1")));
  channels().selectChannel(QStringLiteral("lobby"));
  for (int i = 0; i < 99; ++i) channels().incrementMention(QStringLiteral("talk"));
  settle();
  QQuickItem* uno = item(QStringLiteral("railServer_u1"));
  ASSERT_NE(uno, nullptr);
  ASSERT_NE(inside(uno, QStringLiteral("railBadgeText")), nullptr);
  EXPECT_EQ(inside(uno, QStringLiteral("railBadgeText"))->property("text").toString(),
            QStringLiteral("99"));
  channels().incrementMention(QStringLiteral("talk"));
  settle();
  EXPECT_EQ(inside(uno, QStringLiteral("railBadgeText"))->property("text").toString(),
            QStringLiteral("99+"));
  shootBoth(QStringLiteral("server-rail"));

  signIn(models::Mood::deeplyFocused);
  EXPECT_EQ(inside(uno, QStringLiteral("railBadge")), nullptr);
  signIn(models::Mood::focused);
  EXPECT_NE(inside(uno, QStringLiteral("railBadge")), nullptr);

  // A press shorter than the hold starts no drag.
  QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(item(QStringLiteral("railServer_u2"))));
  settle();
  EXPECT_FALSE(shows(QStringLiteral("railDragGhost")));

  // A held press drags a copy: over a server of the same section the target
  // is highlighted; a folder member over the ungrouped gaps is refused.
  QQuickItem* duo = item(QStringLiteral("railServer_u2"));
  const QPoint from = centreOf(duo);
  QTest::mousePress(window, Qt::LeftButton, {}, from);
  ASSERT_TRUE(spinUntil([&] { return duo->property("armed").toBool(); }));
  const QPoint to = centreOf(uno);
  for (int step = 1; step <= 8; ++step) {
    QTest::mouseMove(window, from + (to - from) * step / 8);
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("railDragGhost")); }));
  EXPECT_TRUE(
      spinUntil([&] { return inside(uno, QStringLiteral("railDropHighlight")) != nullptr; }));
  shootBoth(QStringLiteral("server-rail-drag"));
  // Dropped on the other ungrouped server: the name prompt.
  QTest::mouseRelease(window, Qt::LeftButton, {}, to);
  settle();
  ASSERT_TRUE(spinUntil([&] { return opened(QStringLiteral("FolderNameDialog")); }));
  EXPECT_FALSE(shows(QStringLiteral("railDragGhost")));
  click(QStringLiteral("folderNameCancel"));
  EXPECT_EQ(calls("CreateFolder"), 0);
}

TEST_F(ServerRailTest, NoFavoritesNoDividerAndCollapsedFolders) {
  setServers({wireServer("u1", "Uno"), wireServer("g1", "Gold")});
  {
    std::lock_guard lock(serverStore().mutex);
    auto& org = serverStore().organizationOf("");
    org.Clear();
    *org.add_folders() = wireFolder("games", "Games", 0, {"g1"});
  }
  load(false);
  showRail();
  EXPECT_FALSE(shows(QStringLiteral("favoritesDivider")));
  EXPECT_TRUE(shows(QStringLiteral("railFolder_games")));
  EXPECT_FALSE(shows(QStringLiteral("railServer_g1")));
  // A click on the tile opens the folder.
  click(QStringLiteral("railFolderTile"));
  EXPECT_TRUE(spinUntil([&] { return shows(QStringLiteral("railServer_g1")); }));
  EXPECT_TRUE(settings()
                  .getStringList(ServerOrganizationNotifier::kExpandedKey)
                  .contains(QStringLiteral("games")));
}

TEST_F(ServerRailTest, TheNamePromptCreatesAFolderOnlyWithAName) {
  setServers({wireServer("u1", "Uno"), wireServer("u2", "Duo"), wireServer("u3", "Tri"),
              wireServer("u4", "Quad")});
  {
    std::lock_guard lock(serverStore().mutex);
    serverStore().organizationOf("").Clear();
  }
  load(false);
  showRail();
  const auto drop = [&](const char* dragged, const char* target) {
    QQuickItem* entry = item(QStringLiteral("railServer_") + QString::fromUtf8(target));
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(
        QMetaObject::invokeMethod(entry, "handleDrop", Q_ARG(QString, QString::fromUtf8(dragged))));
    settle();
  };

  struct Case {
    const char* label;
    const char* typed;  // nullptr: the default name kept
    const char* button;
  };
  const Case refusals[] = {
      {"Cancel", nullptr, "folderNameCancel"},
      {"blank", "    ", "folderNameSubmit"},
  };
  for (const auto& c : refusals) {
    drop("u2", "u1");
    ASSERT_TRUE(opened(QStringLiteral("FolderNameDialog"))) << c.label;
    if (c.typed != nullptr) setField(QStringLiteral("folderNameField"), QString::fromUtf8(c.typed));
    click(QString::fromUtf8(c.button));
    EXPECT_TRUE(spinUntil([&] { return !opened(QStringLiteral("FolderNameDialog")); })) << c.label;
    EXPECT_EQ(calls("CreateFolder"), 0) << c.label;
  }

  drop("u2", "u1");
  ASSERT_TRUE(opened(QStringLiteral("FolderNameDialog")));
  EXPECT_EQ(item(QStringLiteral("folderNameField"))->property("text").toString(),
            QStringLiteral("New Folder"));
  shootBoth(QStringLiteral("server-rail-new-folder"));
  click(QStringLiteral("folderNameSubmit"));
  ASSERT_TRUE(waitForCalls(kOrg + "CreateFolder", 1));
  ASSERT_TRUE(spinUntil([&] { return organization().state().folderCount() == 1; }));
  const auto folders = storedFolders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].name(), "New Folder");
  ASSERT_EQ(folders[0].server_ids_size(), 2);
  EXPECT_EQ(folders[0].server_ids(0), "u1");
  EXPECT_EQ(folders[0].server_ids(1), "u2");

  // Onto a folder member: into that folder; a member onto an ungrouped server: out.
  const QString folderId = organization().state().folders[0].id;
  await(organization().toggleFolderExpanded(folderId));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("railServer_u1")); }));
  drop("u3", "u1");
  ASSERT_TRUE(
      spinUntil([&] { return organization().state().folderOf(QStringLiteral("u3")).has_value(); }));
  EXPECT_EQ(organization().state().folderOf(QStringLiteral("u3"))->id, folderId);
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("railServer_u4")); }));
  drop("u3", "u4");
  EXPECT_TRUE(spinUntil(
      [&] { return !organization().state().folderOf(QStringLiteral("u3")).has_value(); }));
  EXPECT_FALSE(opened(QStringLiteral("FolderNameDialog")));
}

TEST_F(ServerRailTest, MenusSendTheirCallsAndRefusalsRollBack) {
  seedRail();
  load();
  showRail();
  QQuickItem* rail = body();
  ASSERT_NE(rail, nullptr);
  const auto openServerMenu = [&](const char* id) {
    ASSERT_TRUE(QMetaObject::invokeMethod(rail, "showServerContextMenu",
                                          Q_ARG(QString, QString::fromUtf8(id)),
                                          Q_ARG(QPointF, QPointF(40, 40))));
    settle();
  };
  const auto openFolderMenu = [&](const char* id, const char* name) {
    ASSERT_TRUE(QMetaObject::invokeMethod(
        rail, "showFolderContextMenu", Q_ARG(QString, QString::fromUtf8(id)),
        Q_ARG(QString, QString::fromUtf8(name)), Q_ARG(QPointF, QPointF(40, 40))));
    settle();
  };

  // Favourite: accepted, then a refused one put back.
  openServerMenu("u1");
  choose(QStringLiteral("Add to favorites"));
  ASSERT_TRUE(waitForCalls(kOrg + "SetServerFavorite", 1));
  EXPECT_TRUE(spinUntil([&] { return organization().state().isFavorite(QStringLiteral("u1")); }));
  refuse(kOrg + "SetServerFavorite");
  openServerMenu("u2");
  choose(QStringLiteral("Add to favorites"));
  ASSERT_TRUE(waitForCalls(kOrg + "SetServerFavorite", 2));
  EXPECT_TRUE(spinUntil([&] { return !organization().state().isFavorite(QStringLiteral("u2")); }));

  // A folder member leaves its folder.
  openServerMenu("g6");
  choose(QStringLiteral("Remove from \"Games\""));
  EXPECT_TRUE(spinUntil(
      [&] { return !organization().state().folderOf(QStringLiteral("g6")).has_value(); }));
  EXPECT_TRUE(waitForCalls(kOrg + "UpdateFolder", 1));

  // Rename: a blank name keeps the dialog open; a name is sent.
  openFolderMenu("games", "Games");
  choose(QStringLiteral("Rename folder"));
  ASSERT_TRUE(opened(QStringLiteral("FolderNameDialog")));
  EXPECT_EQ(item(QStringLiteral("folderNameField"))->property("text").toString(),
            QStringLiteral("Games"));
  setField(QStringLiteral("folderNameField"), QStringLiteral("   "));
  click(QStringLiteral("folderNameSubmit"));
  EXPECT_TRUE(opened(QStringLiteral("FolderNameDialog")));
  const int updates = calls("UpdateFolder");
  setField(QStringLiteral("folderNameField"), QStringLiteral("  Arcade "));
  click(QStringLiteral("folderNameSubmit"));
  EXPECT_TRUE(spinUntil([&] { return !opened(QStringLiteral("FolderNameDialog")); }));
  ASSERT_TRUE(waitForCalls(kOrg + "UpdateFolder", updates + 1));
  EXPECT_TRUE(spinUntil(
      [&] { return organization().state().folders[0].name == QStringLiteral("Arcade"); }));

  // Delete: refused, the folder comes back; accepted, it goes.
  refuse(kOrg + "DeleteFolder");
  openFolderMenu("solo", "Solo");
  choose(QStringLiteral("Delete folder"));
  ASSERT_TRUE(waitForCalls(kOrg + "DeleteFolder", 1));
  EXPECT_TRUE(
      spinUntil([&] { return organization().state().folderOf(QStringLiteral("h1")).has_value(); }));
  openFolderMenu("solo", "Solo");
  choose(QStringLiteral("Delete folder"));
  ASSERT_TRUE(waitForCalls(kOrg + "DeleteFolder", 2));
  EXPECT_TRUE(spinUntil(
      [&] { return !organization().state().folderOf(QStringLiteral("h1")).has_value(); }));
}

}  // namespace
}  // namespace marlune::rail_testing
