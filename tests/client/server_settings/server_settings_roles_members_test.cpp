// The Roles and Members tabs on screen over the fake server: counts and
// order, what each role call sends, the members' filter, order and menus by
// right, the role dialog's boxes following each call's outcome, kick and ban,
// and refusals that change nothing but the log.
#include "server_settings_fixture.h"

namespace marlune {
namespace {

using namespace server_settings_testing;

// These are full gRPC method paths. The tests use them as keys to refuse a call, count calls and
// read back recorded requests, so each must match the service definition to the letter.
const std::string kCreateRole = "/marlune.RoleService/CreateRole";
const std::string kUpdateRole = "/marlune.RoleService/UpdateRole";
const std::string kDeleteRole = "/marlune.RoleService/DeleteRole";
const std::string kAssign = "/marlune.RoleService/AssignRole";
const std::string kRemove = "/marlune.RoleService/RemoveRole";
const std::string kKick = "/marlune.ModerationService/KickMember";
const std::string kBan = "/marlune.ModerationService/BanMember";

// The lookups run afresh at each call and keep no pointer, so a lambda given to spinUntil sees an
// item appear or go. editorSave() doubles as the test for an open editor: non-null while it is
// open, null once it has closed.
class RolesTabTest : public ServerSettingsViewTest {
 protected:
  QStringList cardNames() const { return texts(QStringLiteral("roleCardName")); }
  QStringList cardCounts() const { return texts(QStringLiteral("roleCardCount")); }
  QQuickItem* card(const QString& roleId) const {
    return item(QStringLiteral("roleCard_") + roleId);
  }
  QQuickItem* editorSave() const { return item(QStringLiteral("roleEditorSave")); }
  // A click flips the box, so the same helper also clears a bit that is already set. The bit goes
  // into the object name in decimal: 0x20 looks for permissionBox_32.
  void tickBit(qint64 bit) {
    click(item(QStringLiteral("permissionBox_%1").arg(bit)));
    settle();
  }
};

// Order and counts are read from the cards on screen. The default role gets the highest position
// here, so it can only end up last through its being the default, not through its number.
TEST_F(RolesTabTest, CardsCountMembersAndTheDefaultRoleComesLast) {
  // The steps are spelled out instead of using openAt because the store has to change after
  // seeding and before the page loads it.
  seedServer("rc");
  {
    // The lock covers only the edits to the store. The block ends it before the page opens and
    // starts making calls that the fake server answers.
    std::lock_guard lock(store().mutex);
    auto& roles = store().roles["rc"];
    roles.front().set_position(9);  // the default role, highest of all
    roles.push_back(wireRole("rc", "rc-ghost", "Ghost", 0));
    roles.push_back(wireRole("rc", "rc-help", "Helpers", 1, 0, false, 0xFF2ECC71));
    auto& members = store().members["rc"];
    // Bob, members[2], holds this role from the seed. With the two entries added here the card
    // must read 1 + 2 = 3, which a count of distinct members would give as 2.
    members[1].add_role_ids("rc-mods");
    members[1].add_role_ids("rc-mods");  // listed twice: counted twice
    members[2].add_role_ids("rc-help");
  }
  // No permission bit is passed, so the tab opens on the strength of the last argument alone. The
  // rights have to be in place before the page is opened.
  awaitPermissions("rc", 0, true);
  openPage("rc");
  awaitReady();
  selectTab("roles");
  EXPECT_EQ(cardNames(), (QStringList{"Ghost", "Helpers", "Moderators", "@everyone"}));
  // Counts come from the role ids listed on the members. No member lists the default role here, so
  // it shows 0 although it applies to everyone.
  EXPECT_EQ(cardCounts(), (QStringList{"0 members", "1 member", "3 members", "0 members"}));
  // The default role's card has no buttons.
  EXPECT_EQ(inside(QStringLiteral("roleCard_rc-everyone"), QStringLiteral("editRoleButton")),
            nullptr);
  // An ordinary role with no members still has its buttons, which shows that the null result above
  // belongs to the default role and not to a failed lookup.
  EXPECT_NE(inside(QStringLiteral("roleCard_rc-ghost"), QStringLiteral("deleteRoleButton")),
            nullptr);
  shoot(QStringLiteral("server-settings-roles"));
}

TEST_F(RolesTabTest, CreatingSendsTheTrimmedNameThePresetAndTheTickedBits) {
  openAt("cr", "roles");
  click(item(QStringLiteral("createRoleButton")));
  // This is an ASSERT because the following lines dereference editorSave(), which is null until
  // the editor has been built.
  ASSERT_TRUE(spinUntil([&] { return editorSave() != nullptr; }));
  settle();
  // While the editor is open a second one cannot be started from this button; it is enabled again
  // at the end, once the editor has closed.
  EXPECT_FALSE(item(QStringLiteral("createRoleButton"))->isEnabled());
  EXPECT_EQ(editorSave()->property("text").toString(), "Create");
  EXPECT_FALSE(editorSave()->isEnabled());
  // Three spaces count as no name, so the button must judge the trimmed text and not its length.
  typeInto(QStringLiteral("roleNameField"), QStringLiteral("   "));
  EXPECT_FALSE(editorSave()->isEnabled());
  typeInto(QStringLiteral("roleNameField"), QStringLiteral("  Helpers "));
  EXPECT_TRUE(editorSave()->isEnabled());
  EXPECT_EQ(all(QStringLiteral("colorPreset")).size(), 16);
  EXPECT_EQ(texts(QStringLiteral("permissionGroupLabel")),
            (QStringList{"TEXT", "GENERAL", "ROLES", "MODERATION", "EXPRESSION", "ADVANCED"}));
  // The index counts from zero, so this is the third preset, whose colour 0xFF2ECC71 is expected
  // in the request below.
  click(all(QStringLiteral("colorPreset")).at(2));
  // Administrator, 0x80, is ticked first and 0x10 after it. The request must hold just their sum,
  // 0x90, with no bits added on Administrator's account.
  tickBit(0x80);
  tickBit(0x10);
  // Administrator ticks nothing else.
  EXPECT_FALSE(item(QStringLiteral("permissionBox_32"))->property("checked").toBool());
  shoot(QStringLiteral("server-settings-role-editor"));
  // The recorder has to exist before the click, or a message shown quickly could be missed and the
  // wait would run out.
  SnackRecorder snacks;
  click(editorSave());
  ASSERT_TRUE(spinUntil([&] { return !snacks.texts().isEmpty(); }));
  EXPECT_EQ(snacks.texts(), QStringList{"Role created"});
  const auto sent = requests<::marlune::CreateRoleRequest>(kCreateRole);
  // The size is asserted before sent[0] is read; it also proves that one click made one call.
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].server_id(), "cr");
  EXPECT_EQ(sent[0].name(), "Helpers");
  EXPECT_EQ(sent[0].color(), 0xFF2ECC71u);
  EXPECT_EQ(sent[0].permissions(), 0x90u);
  // The message and the closing of the editor are separate effects, so the closing gets its own
  // wait instead of being assumed once the message is there.
  ASSERT_TRUE(spinUntil([&] { return editorSave() == nullptr; }));
  EXPECT_TRUE(cardNames().contains("Helpers"));
  EXPECT_TRUE(item(QStringLiteral("createRoleButton"))->isEnabled());
}

// The role starts with 0x18020. Only 0x20 has a box, so after unticking it the save must send
// 0x18000. An editor that built the value from its boxes alone would send 0 and silently take the
// other two rights away.
TEST_F(RolesTabTest, EditingAnUncolouredRoleKeepsTheBitsTheEditorDoesNotList) {
  seedServer("er");
  {
    std::lock_guard lock(store().mutex);
    store().roles["er"].push_back(wireRole("er", "er-voice", "Voice", 1, 0x8000 | 0x10000 | 0x20));
  }
  awaitPermissions("er", 0, true);
  openPage("er");
  awaitReady();
  selectTab("roles");
  click(inside(QStringLiteral("roleCard_er-voice"), QStringLiteral("editRoleButton")));
  ASSERT_TRUE(spinUntil([&] { return editorSave() != nullptr; }));
  settle();
  EXPECT_EQ(editorSave()->property("text").toString(), "Save");
  // The card being edited has its own edit button disabled; tapping the card itself is what closes
  // the editor, as the next test shows.
  EXPECT_FALSE(
      inside(QStringLiteral("roleCard_er-voice"), QStringLiteral("editRoleButton"))->isEnabled());
  // On failure the message adds the tab's own roleName and the number of name fields found, which
  // tells a wrong value from a second editor on screen.
  EXPECT_EQ(item(QStringLiteral("roleNameField"))->property("text").toString(), "Voice")
      << item(QStringLiteral("tab_roles"))->property("roleName").toString().toStdString() << " "
      << all(QStringLiteral("roleNameField")).size();
  EXPECT_TRUE(item(QStringLiteral("permissionBox_32"))->property("checked").toBool());
  tickBit(0x20);  // off
  SnackRecorder snacks;
  click(editorSave());
  ASSERT_TRUE(spinUntil([&] { return !snacks.texts().isEmpty(); }));
  EXPECT_EQ(snacks.texts(), QStringList{"Role updated"});
  const auto sent = requests<::marlune::UpdateRoleRequest>(kUpdateRole);
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].role_id(), "er-voice");
  EXPECT_EQ(sent[0].name(), "Voice");
  // No colour was picked and the role had none, yet the save sends one: editing an uncoloured role
  // for any reason gives it this colour.
  EXPECT_EQ(sent[0].color(), 0xFF99AAB5u);  // the first preset
  EXPECT_EQ(sent[0].permissions(), 0x8000u | 0x10000u);
  // The position is left out of the request, not sent as 0, since 0 is a real position and would
  // move the role.
  EXPECT_FALSE(sent[0].has_position());
}

// The card works as a toggle: the first click opens the editor and the second closes it without
// saving. The card is looked up again for the second click, as opening the editor may have rebuilt
// it.
TEST_F(RolesTabTest, TappingTheEditedCardClosesItsEditor) {
  openAt("tc", "roles");
  click(card(QStringLiteral("tc-mods")));
  ASSERT_TRUE(spinUntil([&] { return editorSave() != nullptr; }));
  click(card(QStringLiteral("tc-mods")));
  EXPECT_TRUE(spinUntil([&] { return editorSave() == nullptr; }));
}

// One recorder serves all three steps, so the number of messages (1, 2, 3) marks which step has
// finished. The steps build on each other: the delete is tried with the editor still open after
// the refused save.
TEST_F(RolesTabTest, RefusedCallsChangeNoStateAndKeepTheEditor) {
  openAt("rf", "roles");
  // This is a copy taken before any call, so it stays fixed while the page's state moves on.
  const auto rolesBefore = settingsState().state().roles;
  // A refused save keeps the editor and its values.
  click(inside(QStringLiteral("roleCard_rf-mods"), QStringLiteral("editRoleButton")));
  ASSERT_TRUE(spinUntil([&] { return editorSave() != nullptr; }));
  typeInto(QStringLiteral("roleNameField"), QStringLiteral("Wardens"));
  // The refusal must be set before the click that makes the call. It applies to one call only,
  // which is why the second delete further down succeeds with nothing to reset.
  refuseNext(kUpdateRole);
  LogCapture log;
  SnackRecorder snacks;
  click(editorSave());
  ASSERT_TRUE(spinUntil([&] { return !snacks.texts().isEmpty(); }));
  EXPECT_EQ(snacks.texts(), QStringList{"Failed to save role"});
  EXPECT_NE(editorSave(), nullptr);
  // The typed name has to survive the refusal, so the user can try again without typing it anew.
  EXPECT_EQ(item(QStringLiteral("roleNameField"))->property("text").toString(), "Wardens");
  EXPECT_TRUE(log.text().contains("Failed to update role: ")) << log.text().toStdString();
  // A refused delete keeps the role.
  click(inside(QStringLiteral("roleCard_rf-mods"), QStringLiteral("deleteRoleButton")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("confirmAction")) != nullptr; }));
  // The title uses the stored name. The editor still holds the unsaved "Wardens", which must not
  // leak into the dialog.
  EXPECT_EQ(texts(QStringLiteral("dialogTitle")), QStringList{"Delete \"Moderators\"?"});
  refuseNext(kDeleteRole);
  click(item(QStringLiteral("confirmAction")));
  ASSERT_TRUE(spinUntil([&] { return snacks.texts().size() == 2; }));
  EXPECT_EQ(snacks.texts().last(), "Failed to delete role");
  EXPECT_EQ(settingsState().state().roles.size(), rolesBefore.size());
  // Index 1 is the moderators' role, behind the default role that the seed puts first. Its name
  // also shows that the refused save left the state alone.
  EXPECT_EQ(settingsState().state().roles[1].name, "Moderators");
  // Deleting for real removes the card.
  click(inside(QStringLiteral("roleCard_rf-mods"), QStringLiteral("deleteRoleButton")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("confirmAction")) != nullptr; }));
  click(item(QStringLiteral("confirmAction")));
  ASSERT_TRUE(spinUntil([&] { return snacks.texts().size() == 3; }));
  EXPECT_EQ(snacks.texts().last(), "Role deleted");
  // Both deletes are recorded, the refused one too, so last() picks the one that went through.
  EXPECT_EQ(requests<::marlune::DeleteRoleRequest>(kDeleteRole).last().role_id(), "rf-mods");
  EXPECT_TRUE(spinUntil([&] { return card(QStringLiteral("rf-mods")) == nullptr; }));
}

// The helpers read the list through its model, and the tiles, chips and menus through the items on
// screen. A tile's parts can only be found once it exists, so the tests wait for the expected
// number of names before asking about buttons.
class MembersTabTest : public ServerSettingsViewTest {
 protected:
  // The names the list shows, in its order (its model's rows: pooled
  // delegates stay around for reuse).
  QStringList names() const {
    QStringList out;
    QQuickItem* list = item(QStringLiteral("memberList"));
    auto* rows = list != nullptr ? list->property("model").value<QAbstractItemModel*>() : nullptr;
    // With no list on screen yet the result is simply empty, so this can be polled while the tab
    // is still loading.
    if (rows == nullptr) return out;
    // This is a reverse lookup from role name to role number. An unknown name would give 0, Qt's
    // display role, and so the wrong text instead of an error.
    const int role = rows->roleNames().key("username");
    for (int i = 0; i < rows->rowCount(); ++i) out << rows->index(i, 0).data(role).toString();
    return out;
  }
  // value(0) gives an empty string when there is no label, where at(0) would fail an assertion.
  QString count() const { return texts(QStringLiteral("memberCount")).value(0); }
  // Null means either no button or no such tile. A test that expects null must therefore first
  // make sure that the list is filled.
  QQuickItem* menuButton(const QString& userId) const {
    return inside(QStringLiteral("memberTile_") + userId, QStringLiteral("memberMenuButton"));
  }
  // The labels of the open tile menu ("—" for a divider).
  QStringList openMenu(const QString& userId) {
    click(menuButton(userId));
    QObject* menu = nullptr;
    // The menu may exist before it is open, so the wait asks for both. The result of the wait is
    // not checked: a menu that is not found gives an empty list, which fails the caller's
    // comparison.
    spinUntil([&] {
      menu = root->findChild<QObject*>(QStringLiteral("memberMenu"));
      return menu != nullptr && menu->property("opened").toBool();
    });
    QStringList labels;
    if (menu == nullptr) return labels;
    for (const QVariant& e : menu->property("entries").toList()) {
      const QVariantMap entry = e.toMap();
      labels << (entry.value("divider").toBool() ? QStringLiteral("—")
                                                 : entry.value("label").toString());
    }
    return labels;
  }
  // A menu has to be open already. The ASSERT leaves only this helper, not the calling test, so
  // callers go on to wait for the dialog that the choice should open.
  void choose(const QString& action) {
    QQuickItem* entry = nullptr;
    ASSERT_TRUE(spinUntil([&] {
      entry = item(QStringLiteral("menuEntry_") + action);
      return entry != nullptr;
    }));
    click(entry);
    settle();
  }
  void closeMenu() {
    QTest::keyClick(window, Qt::Key_Escape);
    settle();
  }
  QQuickItem* roleBox(const QString& roleId) const {
    return item(QStringLiteral("memberRoleBox_") + roleId);
  }
  // A chip does not know its member, so each chip on screen is traced up through its parents until
  // the wanted tile turns up. If the tile is missing nothing can match and the result is empty.
  QStringList chipsOf(const QString& userId) const {
    QStringList out;
    QQuickItem* tile = item(QStringLiteral("memberTile_") + userId);
    for (QQuickItem* chip : all(QStringLiteral("roleChip"))) {
      for (QQuickItem* p = chip; p != nullptr; p = p->parentItem()) {
        if (p == tile) out << chip->property("text").toString();
      }
    }
    return out;
  }
};

TEST_F(MembersTabTest, TheUntrimmedFilterKeepsTheOwnerFirstAndCounts) {
  openAt("mf", "members", 0x20);
  ASSERT_TRUE(spinUntil([&] { return names().size() == 4; }));
  // The owner leads although "alice" sorts before "olive". The others are ordered without regard
  // to case; by character code "Sally" would come before "alice".
  EXPECT_EQ(names(), (QStringList{"olive", "alice", "bob", "Sally"}));
  EXPECT_EQ(count(), "4 members");
  EXPECT_NE(inside(QStringLiteral("memberTile_u-olive"), QStringLiteral("ownerStar")), nullptr);
  EXPECT_EQ(chipsOf(QStringLiteral("u-bob")), QStringList{"Moderators"});
  shoot(QStringLiteral("server-settings-members"));
  struct Case {
    QString query;
    QStringList shown;
    QString count;
  };
  // "AL" finds alice and Sally because case is ignored and a match may start anywhere in the name.
  // "al " finds nobody because the trailing space is part of the search. The owner is filtered
  // like everyone else and comes back only with the empty query.
  const Case cases[] = {
      {"AL", {"alice", "Sally"}, "2 members"},
      {"al ", {}, "0 members"},
      {"BoB", {"bob"}, "1 member"},
      {"", {"olive", "alice", "bob", "Sally"}, "4 members"},
  };
  for (const Case& c : cases) {
    typeInto(QStringLiteral("memberSearchField"), c.query);
    // The list is waited for before the count is read, so the count is compared against the
    // filtered list and not the one before it.
    EXPECT_TRUE(spinUntil([&] { return names() == c.shown; }))
        << c.query.toStdString() << " " << names().join(",").toStdString() << " "
        << count().toStdString();
    EXPECT_EQ(count(), c.count) << c.query.toStdString();
    // The clear button exists exactly while something is typed, so the empty query in the last row
    // must also remove it.
    EXPECT_EQ(item(QStringLiteral("memberSearchClear")) != nullptr, !c.query.isEmpty());
  }
  typeInto(QStringLiteral("memberSearchField"), QStringLiteral("bob"));
  click(item(QStringLiteral("memberSearchClear")));
  EXPECT_TRUE(spinUntil([&] { return names().size() == 4; }));
  EXPECT_EQ(item(QStringLiteral("memberSearchField"))->property("text").toString(), "");
}

TEST_F(MembersTabTest, MenusFollowTheRightsAndNeverShowOnTheOwnerOrTheUser) {
  struct Case {
    std::uint64_t bits;
    QStringList entries;  // empty: no menu button
  };
  // The divider stands only between role management and a kick or ban entry, so 0x40 alone has
  // none while 0x10 | 0x40 has one. 0x400 opens the tab but offers no action on a member, so the
  // whole button is missing.
  const Case cases[] = {
      {0x400, {}},
      {0x20, {"Kick"}},
      {0x40, {"Ban"}},
      {0x10, {"Manage Roles"}},
      {0x10 | 0x40, {"Manage Roles", "—", "Ban"}},
      {0x80, {"Manage Roles", "—", "Kick", "Ban"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each pass uses a server of its own, mm-1 to mm-6, so the rights set for one case cannot
    // carry over into the next.
    const QString id = QStringLiteral("mm-%1").arg(++n);
    openAt(id, QStringLiteral("members"), c.bits);
    ASSERT_TRUE(spinUntil([&] { return names().size() == 4; })) << id.toStdString();
    EXPECT_EQ(menuButton(QStringLiteral("me")), nullptr);
    EXPECT_EQ(menuButton(QStringLiteral("u-olive")), nullptr);
    if (c.entries.isEmpty()) {
      EXPECT_EQ(menuButton(QStringLiteral("u-bob")), nullptr) << id.toStdString();
      // With no button there is no menu to open or close, so the rest of the pass is skipped.
      continue;
    }
    EXPECT_EQ(openMenu(QStringLiteral("u-bob")), c.entries) << id.toStdString();
    // The menu is closed before the next page opens, or the next lookup could find this one still
    // open.
    closeMenu();
  }
}

TEST_F(MembersTabTest, RoleBoxesFollowTheOutcomeOfEachCall) {
  seedServer("rb");
  {
    std::lock_guard lock(store().mutex);
    store().roles["rb"].push_back(wireRole("rb", "rb-help", "Helpers", 1, 0, false, 0xFF2ECC71));
    // Bob, members[2], gets the default role's id explicitly. Without it, a missing box could just
    // mean that he does not hold the role.
    store().members["rb"][2].add_role_ids("rb-everyone");
  }
  awaitPermissions("rb", 0, true);
  openPage("rb");
  awaitReady();
  selectTab("members");
  ASSERT_TRUE(spinUntil([&] { return names().size() == 4; }));
  EXPECT_EQ(openMenu(QStringLiteral("u-bob")), (QStringList{"Manage Roles", "—", "Kick", "Ban"}));
  choose(QStringLiteral("roles"));
  ASSERT_TRUE(spinUntil([&] { return roleBox(QStringLiteral("rb-mods")) != nullptr; }));
  settle();
  EXPECT_EQ(texts(QStringLiteral("dialogTitle")), QStringList{"Roles for bob"});
  // The default role is never listed, though bob's ids hold it.
  EXPECT_EQ(roleBox(QStringLiteral("rb-everyone")), nullptr);
  EXPECT_TRUE(roleBox(QStringLiteral("rb-mods"))->property("checked").toBool());
  EXPECT_FALSE(roleBox(QStringLiteral("rb-help"))->property("checked").toBool());
  shoot(QStringLiteral("server-settings-member-roles"));

  click(roleBox(QStringLiteral("rb-help")));
  // The call reaching the server and the answer reaching the page are two moments, so the chip
  // gets a wait of its own after this one.
  ASSERT_TRUE(spinUntil([&] { return server().callCount(kAssign) == 1; }));
  EXPECT_TRUE(spinUntil([&] { return chipsOf(QStringLiteral("u-bob")).contains("Helpers"); }));
  EXPECT_TRUE(roleBox(QStringLiteral("rb-help"))->property("checked").toBool());
  const auto assigned = requests<::marlune::AssignRoleRequest>(kAssign);
  EXPECT_EQ(assigned[0].server_id(), "rb");
  EXPECT_EQ(assigned[0].user_id(), "u-bob");
  EXPECT_EQ(assigned[0].role_id(), "rb-help");

  // A refused removal leaves the box, the chips and the state as they were.
  refuseNext(kRemove);
  // The test waits for the log line because the box and chips are expected not to change, and
  // something unchanged cannot show that the answer has arrived.
  LogCapture log;
  const auto membersBefore = settingsState().state().members;
  click(roleBox(QStringLiteral("rb-mods")));
  ASSERT_TRUE(spinUntil([&] { return log.text().contains("Failed to remove role: "); }));
  // Settling gives a late change to the box time to show before it is checked.
  settle();
  EXPECT_TRUE(roleBox(QStringLiteral("rb-mods"))->property("checked").toBool());
  EXPECT_EQ(settingsState().state().members[2].roleIds, membersBefore[2].roleIds);
  EXPECT_TRUE(chipsOf(QStringLiteral("u-bob")).contains("Moderators"));
  // Then it goes through.
  click(roleBox(QStringLiteral("rb-mods")));
  // The refusal left the box ticked, so the second click asks for a removal again and not for an
  // assignment. The one refusal has been used up, and this call succeeds.
  EXPECT_TRUE(
      spinUntil([&] { return !roleBox(QStringLiteral("rb-mods"))->property("checked").toBool(); }));
  EXPECT_TRUE(spinUntil([&] { return !chipsOf(QStringLiteral("u-bob")).contains("Moderators"); }));
  // The dialog stays open through all the calls above, successful or refused, and closes only on
  // this button.
  click(item(QStringLiteral("memberRolesDone")));
  EXPECT_TRUE(spinUntil([&] { return item(QStringLiteral("memberRolesDone")) == nullptr; }));
}

TEST_F(MembersTabTest, KickAndBanSendTheReasonAsTypedAndARefusalKeepsTheMember) {
  openAt("kb", "members", 0x20 | 0x40);
  ASSERT_TRUE(spinUntil([&] { return names().size() == 4; }));
  // What is asked and kept here is the page's own doing: the server's events
  // (a kicked member leaving) are held back, so no member reload runs between
  // the steps; no tile menu opens after such a reload while the page is open.
  const std::string events = "/marlune.ServerService/StreamServerEvents";
  fake::Scripted down;
  // The failure is scripted before the running streams are ended. In the other order a client that
  // reconnects at once could get a working stream, and events would flow again.
  down.code = grpc::StatusCode::UNAVAILABLE;
  server().script(events, down, 1000);
  // The predicate accepts every caller, so all open event streams end, whoever holds them.
  server().stream(events).finishMatching([](const fake::StreamCaller&) { return true; },
                                         grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  // A refused kick: the member stays, the log says why.
  openMenu(QStringLiteral("u-bob"));
  choose(QStringLiteral("kick"));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("kickConfirm")) != nullptr; }));
  EXPECT_EQ(texts(QStringLiteral("dialogTitle")), QStringList{"Kick bob?"});
  refuseNext(kKick);
  LogCapture log;
  click(item(QStringLiteral("kickConfirm")));
  ASSERT_TRUE(spinUntil([&] { return log.text().contains("Failed to kick member: "); }));
  settle();
  EXPECT_TRUE(names().contains("bob"));
  // A kick with nothing typed sends an empty reason.
  openMenu(QStringLiteral("u-bob"));
  choose(QStringLiteral("kick"));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("kickConfirm")) != nullptr; }));
  click(item(QStringLiteral("kickConfirm")));
  // No event can announce the departure now, so the row must vanish through the page's own
  // handling of the successful call.
  ASSERT_TRUE(spinUntil([&] { return !names().contains("bob"); }));
  const auto kicks = requests<::marlune::KickMemberRequest>(kKick);
  // The refused kick was recorded as well, so there are two requests and index 1 is the one that
  // succeeded.
  ASSERT_EQ(kicks.size(), 2);
  EXPECT_EQ(kicks[1].user_id(), "u-bob");
  // An empty reason is sent as a present field, which differs from leaving it out; has_reason()
  // tells the two apart.
  EXPECT_TRUE(kicks[1].has_reason());
  EXPECT_EQ(kicks[1].reason(), "");
  // A ban with a reason.
  openMenu(QStringLiteral("u-sally"));
  choose(QStringLiteral("ban"));
  // Kick and ban share one dialog and its confirm button, so the title is what shows which of them
  // is being asked.
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("kickConfirm")) != nullptr; }));
  EXPECT_EQ(texts(QStringLiteral("dialogTitle")), QStringList{"Ban Sally?"});
  typeInto(QStringLiteral("reasonField"), QStringLiteral(" spam "));
  click(item(QStringLiteral("kickConfirm")));
  ASSERT_TRUE(spinUntil([&] { return !names().contains("Sally"); }));
  const auto bans = requests<::marlune::BanMemberRequest>(kBan);
  ASSERT_EQ(bans.size(), 1);
  EXPECT_EQ(bans[0].server_id(), "kb");
  // The spaces around the reason are kept, unlike those around a role's name, which are trimmed
  // before sending.
  EXPECT_EQ(bans[0].reason(), " spam ");
}

}  // namespace
}  // namespace marlune
