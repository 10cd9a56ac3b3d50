// The server settings page on screen over the fake server: the sidebar each
// right shows, the fallback when a right goes, Escape only with nothing above
// the page, a failed load after another server's, and the Overview tab's
// saves, icon and deletion.
#include "server_settings_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

namespace marlune {
namespace {

using namespace server_settings_testing;

// Opens the page on seeded servers with differing rights and works it by clicks, keys and typed
// text, then compares what is visible with the requests the fake server recorded. Nearly each test
// goes the same way: seed the store, wait until the client knows the user's rights, open the page,
// wait for the sidebar. The rights have to arrive before the page opens, or the first checks could
// see the sidebar of a user without any. Loops take a new server id per case, because the
// container and its states live on between pages.
const std::string kUpdate = "/marlune.ServerService/UpdateServer";
const std::string kDelete = "/marlune.ServerService/DeleteServer";
const std::string kGetServer = "/marlune.ServerService/GetServer";

// In the sidebar's own order, since the tests compare whole lists.
const QStringList kAllTabs = {"Overview", "Roles", "Emojis",   "Members",
                              "Bans",     "Mutes", "Audit Log"};

class ServerSettingsPageTest : public ServerSettingsViewTest {
 protected:
  // An owner seeded this way holds no role bits; the rights come from the owner flag, hence the
  // wait for 0 and true.
  void openOwned(const QString& id = QStringLiteral("s1")) {
    seedServer(id.toStdString());
    awaitPermissions(id, 0, true);
    openPage(id);
    awaitReady();
  }
  // The key goes to the window, not to an item, so whatever is on top gets to handle it first.
  void keyEscape() {
    QTest::keyClick(window, Qt::Key_Escape);
    settle();
  }
  // Returns each update recorded since the last clearCalls, so clear first when the count matters.
  QList<::marlune::UpdateServerRequest> updates() {
    QList<::marlune::UpdateServerRequest> out;
    for (const auto& call : server().calls(kUpdate)) {
      ::marlune::UpdateServerRequest r;
      r.ParseFromString(call.requestBytes);
      out << r;
    }
    return out;
  }
  // A button that is not on screen counts as disabled.
  bool saveEnabled() const {
    QQuickItem* save = item(QStringLiteral("saveServerButton"));
    return save != nullptr && save->isEnabled();
  }
};

TEST_F(ServerSettingsPageTest, EachRightShowsItsSidebarEntries) {
  struct Case {
    std::optional<std::uint64_t> bits;  // none: the owner
    QStringList entries;
  };
  // 0x80 opens the same entries as ownership, while 0x8 and 0x200 add none beyond Overview. Rights
  // add up: 0x10 with 0x40 gives Roles, Members and Bans, with Members listed once though either
  // right brings it.
  const Case cases[] = {
      {std::nullopt, kAllTabs},
      {0x80, kAllTabs},
      {0x8, {"Overview"}},
      {0x200, {"Overview"}},
      {0x10, {"Overview", "Roles", "Members"}},
      {0x100, {"Overview", "Emojis"}},
      {0x20, {"Overview", "Members"}},
      {0x40, {"Overview", "Members", "Bans"}},
      {0x400, {"Overview", "Members", "Mutes"}},
      {0x800, {"Overview", "Audit Log"}},
      {0x10 | 0x40, {"Overview", "Roles", "Members", "Bans"}},
      {0x400 | 0x800, {"Overview", "Members", "Mutes", "Audit Log"}},
      {0x8 | 0x100, {"Overview", "Emojis"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString id = QStringLiteral("tv-%1").arg(++n);
    seedServer(id.toStdString(), c.bits);
    awaitPermissions(id, c.bits ? static_cast<qint64>(*c.bits) : 0, !c.bits);
    openPage(id);
    awaitReady();
    EXPECT_EQ(sidebar(), c.entries) << id.toStdString();
    EXPECT_NE(named("serverGroupLabel"), nullptr);
    // The management entries come after Roles and Emojis, so the last entry decides: a list ending
    // in Members, Bans, Mutes or Audit Log has at least one of them, and "Overview, Emojis" has
    // none.
    const bool management =
        c.entries.size() > 1 && c.entries.last() != "Roles" && c.entries.last() != "Emojis";
    // named also finds hidden items, so the label must exist in each case and only its visibility
    // changes.
    EXPECT_EQ(named("managementGroupLabel")->isVisible(), management) << id.toStdString();
    if (n == 3) shoot(QStringLiteral("server-settings-manage-channels-only"));
    if (n == 1) shoot(QStringLiteral("server-settings-owner"));
  }
}

TEST_F(ServerSettingsPageTest, LosingARightFallsBackToOverviewAfterTheFrame) {
  seedServer("fb", 0x40);
  awaitPermissions("fb", 0x40, false);
  openPage("fb");
  awaitReady();
  selectTab("bans");
  EXPECT_EQ(page()->property("selectedTab").toString(), "bans");
  {
    std::lock_guard lock(store().mutex);
    // seedServer puts "me" first in the list. Clearing the role ids takes away the one role that
    // granted 0x40.
    store().members["fb"].front().clear_role_ids();
  }
  // Editing the store tells the client nothing; invalidating the member list makes it fetch the
  // members again and work out the rights anew.
  container->invalidate(serverMembersProvider(QStringLiteral("fb")));
  ASSERT_TRUE(
      spinUntil([&] { return page()->property("perms").value<ServerPermissions>().bits == 0; }));
  // The selection follows the rights a step later, and the old tab leaves the screen later still,
  // so each gets a wait of its own.
  ASSERT_TRUE(spinUntil([&] { return page()->property("selectedTab").toString() == "overview"; }));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("tab_bans")) == nullptr; }));
  EXPECT_NE(item(QStringLiteral("tab_overview")), nullptr);
  EXPECT_EQ(sidebar(), QStringList{"Overview"});
}

TEST_F(ServerSettingsPageTest, EscapeClosesThePageOnlyWithNothingAboveIt) {
  openOwned();
  ASSERT_TRUE(routeOpen());
  click(item(QStringLiteral("deleteServerButton")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("deleteConfirmField")) != nullptr; }));
  // The first Escape closes the dialog only and the second the page. If one key press did both,
  // the routeOpen check in between would fail.
  keyEscape();
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("deleteConfirmField")) == nullptr; }));
  EXPECT_TRUE(routeOpen());
  keyEscape();
  EXPECT_TRUE(spinUntil([&] { return !routeOpen(); }));
  EXPECT_EQ(server().callCount(kDelete), 0);
}

TEST_F(ServerSettingsPageTest, TheHeaderKeepsTheNameItWasOpenedWith) {
  openOwned();
  EXPECT_EQ(texts(QStringLiteral("serverSettingsTitle")), QStringList{"Night Owls"});
  typeInto(QStringLiteral("serverNameField"), QStringLiteral("Day Owls"));
  click(item(QStringLiteral("saveServerButton")));
  // Waits for the state to carry the new name, so that an unchanged title afterwards means it was
  // kept and is not merely late.
  ASSERT_TRUE(spinUntil([&] { return settingsState().state().server->name == "Day Owls"; }));
  settle();
  EXPECT_EQ(texts(QStringLiteral("serverSettingsTitle")), QStringList{"Night Owls"});
  EXPECT_EQ(texts(QStringLiteral("overviewServerName")), QStringList{"Day Owls"});
  click(item(QStringLiteral("serverSettingsClose")));
  EXPECT_TRUE(spinUntil([&] { return !routeOpen(); }));
}

TEST_F(ServerSettingsPageTest, AFailedLoadAfterAnotherServerShowsNothingOfItAndSendsNothing) {
  seedServer("first", std::nullopt, "First Club");
  awaitPermissions("first", 0, true);
  openPage("first", "First Club");
  awaitReady();
  ASSERT_EQ(settingsState().state().server->id, "first");
  // Destroys the first page but not the container, so the settings state still holds "first" when
  // the second page opens. That leftover is what the test is about.
  root.reset();
  seedServer("second", std::nullopt, "Second Club");
  fake::Scripted down;
  down.code = grpc::StatusCode::UNAVAILABLE;
  down.message = "server unavailable";
  // Fails one GetServer call only, so that the Retry further down succeeds.
  server().script(kGetServer, down);
  // Forgets the first page's calls, so the check below covers only what the failed page sends.
  server().clearCalls();
  openPage("second", "Second Club");
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("serverSettingsError")) != nullptr; }));
  settle();
  // The state still holds the first server; the page shows none of it.
  EXPECT_EQ(settingsState().state().server->id, "first");
  EXPECT_EQ(item(QStringLiteral("serverSettingsSidebar")), nullptr);
  EXPECT_EQ(item(QStringLiteral("tab_overview")), nullptr);
  EXPECT_EQ(item(QStringLiteral("serverNameField")), nullptr);
  shoot(QStringLiteral("server-settings-failed-load"));
  // Matching on parts of the method name covers updates and deletions of other things too, such as
  // roles, not just of the server.
  for (const auto& call : server().calls()) {
    EXPECT_TRUE(call.method.find("Update") == std::string::npos &&
                call.method.find("Delete") == std::string::npos)
        << call.method;
  }
  // Retry loads this page's server.
  click(item(QStringLiteral("errorCardRetry")));
  awaitReady();
  EXPECT_EQ(settingsState().state().server->id, "second");
  EXPECT_EQ(item(QStringLiteral("serverNameField"))->property("text").toString(), "Second Club");
}

TEST_F(ServerSettingsPageTest, EditsSendWhatTheySayAndNeverAnEmptyName) {
  struct Case {
    const char* label;
    QString name;
    QString description;
    bool togglePublic;
    bool enabled;
    std::optional<std::string> sentName;  // none: no name field in the request
    std::string sentDescription;
  };
  const QString zw = QString::fromUtf8("\u200B");
  // The button compares the cleaned name but the raw description: a zero-width space inside the
  // name is no change, while a trailing space in the description is one, although it is trimmed
  // before sending. An empty name never counts as an edit and is left out of the request when
  // something else is saved.
  const Case cases[] = {
      {"a new name", "Day Owls", "Late talk", false, true, "Day Owls", "Late talk"},
      {"a zero-width space is no change",
       "Night" + zw + " Owls",
       "Late talk",
       false,
       false,
       {},
       ""},
      {"zero-width characters are removed", zw + "Dawn Owls" + zw, "Late talk", false, true,
       "Dawn Owls", "Late talk"},
      {"a trailing space in the description", "Night Owls", "Late talk ", false, true, "Night Owls",
       "Late talk"},
      {"a cleared name alone", "", "Late talk", false, false, {}, ""},
      {"a cleared name with a new description", "", "Early talk", false, true, {}, "Early talk"},
      {"the visibility", "Night Owls", "Late talk", true, true, "Night Owls", "Late talk"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const QString id = QStringLiteral("ed-%1").arg(++n);
    seedServer(id.toStdString());
    awaitPermissions(id, 0, true);
    openPage(id);
    awaitReady();
    // The fields start out equal to the loaded server, so there is nothing to save yet.
    EXPECT_FALSE(saveEnabled());
    typeInto(QStringLiteral("serverNameField"), c.name);
    typeInto(QStringLiteral("serverDescriptionField"), c.description);
    if (c.togglePublic) click(item(QStringLiteral("publicServerRow")));
    settle();
    ASSERT_EQ(saveEnabled(), c.enabled);
    // With the button disabled there is no request to look at.
    if (!c.enabled) continue;
    server().clearCalls();
    SnackRecorder snacks;
    click(item(QStringLiteral("saveServerButton")));
    ASSERT_TRUE(spinUntil([&] { return !snacks.texts().isEmpty(); }));
    EXPECT_EQ(snacks.texts(), QStringList{"Server settings saved"});
    const auto sent = updates();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].server_id(), id.toStdString());
    // Checks the presence of the field, since an empty name and no name at all read the same
    // through name().
    EXPECT_EQ(sent[0].has_name(), c.sentName.has_value());
    if (c.sentName) {
      EXPECT_EQ(sent[0].name(), *c.sentName);
    }
    EXPECT_EQ(sent[0].description(), c.sentDescription);
    // The visibility goes along with each save, touched or not. The seeded server is not public,
    // so the value sent is true exactly when the case toggled it.
    EXPECT_TRUE(sent[0].has_is_public());
    EXPECT_EQ(sent[0].is_public(), c.togglePublic);
    EXPECT_FALSE(sent[0].has_icon_data());
  }
}

TEST_F(ServerSettingsPageTest, ARefusedSaveKeepsTheTextAndTheButton) {
  seedServer("ms", 0x200);
  awaitPermissions("ms", 0x200, false);
  openPage("ms");
  awaitReady();
  // Manage Server edits but sees no danger zone.
  EXPECT_EQ(item(QStringLiteral("serverDangerZone")), nullptr);
  EXPECT_EQ(item(QStringLiteral("overviewLockBanner")), nullptr);
  typeInto(QStringLiteral("serverNameField"), QStringLiteral("Renamed"));
  fake::Scripted refused;
  refused.code = grpc::StatusCode::PERMISSION_DENIED;
  refused.message = "Missing permission";
  server().script(kUpdate, refused);
  SnackRecorder snacks;
  click(item(QStringLiteral("saveServerButton")));
  ASSERT_TRUE(spinUntil([&] { return !snacks.texts().isEmpty(); }));
  EXPECT_EQ(snacks.texts(), QStringList{"Failed to save settings"});
  EXPECT_EQ(item(QStringLiteral("serverNameField"))->property("text").toString(), "Renamed");
  // The text still differs from the stored name, so the button becomes usable again for another
  // try.
  EXPECT_TRUE(spinUntil([&] { return saveEnabled(); }));
}

TEST_F(ServerSettingsPageTest, WithoutManageServerTheFieldsAreLockedAndNoDangerZoneShows) {
  seedServer("mc", 0x8);
  awaitPermissions("mc", 0x8, false);
  openPage("mc");
  awaitReady();
  EXPECT_NE(item(QStringLiteral("overviewLockBanner")), nullptr);
  for (const char* name :
       {"serverNameField", "serverDescriptionField", "changeIconButton", "publicServerRow"}) {
    // The fields stay on screen and are only disabled; a hidden one would fail here.
    ASSERT_NE(item(name), nullptr) << name;
    EXPECT_FALSE(item(name)->isEnabled()) << name;
  }
  EXPECT_EQ(item(QStringLiteral("serverDangerZone")), nullptr);
}

TEST_F(ServerSettingsPageTest, APickedIconReachesTheServerAsA512SquareJpeg) {
  openOwned();
  QTemporaryDir dir;
  const QString path = dir.filePath("icon.png");
  // Neither square nor 512 wide, and saved as PNG, so the result proves cropping, scaling and
  // re-encoding.
  QImage picture(900, 600, QImage::Format_RGB32);
  picture.fill(QColor(0x22, 0x88, 0xcc));
  ASSERT_TRUE(picture.save(path));
  QQuickItem* tab = item(QStringLiteral("tab_overview"));
  server().clearCalls();
  SnackRecorder snacks;
  // Calls iconPicked on the tab by name, as if a file had been chosen, so no file dialog opens.
  QMetaObject::invokeMethod(tab, "iconPicked", Q_ARG(QUrl, QUrl::fromLocalFile(path)));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("cropConfirm")) != nullptr; }));
  settle();
  click(item(QStringLiteral("cropConfirm")));
  ASSERT_TRUE(spinUntil([&] { return !snacks.texts().isEmpty(); }));
  EXPECT_EQ(snacks.texts(), QStringList{"Server icon updated"});
  const auto sent = updates();
  ASSERT_EQ(sent.size(), 1);
  // Picking an icon saves at once and by itself; the other fields stay unset, so unsaved edits are
  // not sent with it.
  EXPECT_FALSE(sent[0].has_name());
  EXPECT_FALSE(sent[0].has_description());
  EXPECT_FALSE(sent[0].has_is_public());
  EXPECT_EQ(sent[0].icon_content_type(), "image/jpeg");
  QByteArray bytes = QByteArray::fromStdString(sent[0].icon_data());
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer);
  // The reader detects the format from the bytes, which checks the data itself and not just the
  // declared content type.
  EXPECT_EQ(reader.format(), "jpeg");
  EXPECT_EQ(reader.size(), QSize(512, 512));
}

TEST_F(ServerSettingsPageTest, DeletingNeedsTheExactNameThenRemovesTheServerAndClosesThePage) {
  openOwned("del");
  auto& servers = container->read(serversProvider);
  // Selects the server first, so that the empty selection at the end shows that deleting cleared
  // it.
  servers.selectServer(QStringLiteral("del"));
  ASSERT_TRUE(spinUntil([&] { return servers.state().selectedServerId == QStringLiteral("del"); }));
  click(item(QStringLiteral("deleteServerButton")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("deleteConfirmField")) != nullptr; }));
  settle();
  shoot(QStringLiteral("server-settings-delete-dialog"));
  // Differs from the name only in case, which is not enough: the click does nothing and the dialog
  // stays.
  typeInto(QStringLiteral("deleteConfirmField"), QStringLiteral("night owls"));
  click(item(QStringLiteral("deleteForeverButton")));
  settle();
  EXPECT_NE(item(QStringLiteral("deleteConfirmField")), nullptr);
  EXPECT_EQ(server().callCount(kDelete), 0);
  // Spaces around the name are trimmed before comparing, so this one counts as exact.
  typeInto(QStringLiteral("deleteConfirmField"), QStringLiteral("  Night Owls "));
  click(item(QStringLiteral("deleteForeverButton")));
  ASSERT_TRUE(spinUntil([&] { return !routeOpen(); }));
  EXPECT_EQ(server().callCount(kDelete), 1);
  EXPECT_FALSE(servers.state().selectedServerId.has_value());
  for (const auto& s : servers.state().servers) EXPECT_NE(s.id, "del");
}

}  // namespace
}  // namespace marlune
