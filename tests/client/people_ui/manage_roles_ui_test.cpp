// The manage roles dialog and the mood label dialog on screen over the fake
// server: the member's roles ticked, the default role left out, assigns then
// removes in order, a failure midway, a failed load, and the mood label's
// trimmed save.
#include "fake_server_store.h"
#include "features/profile/state/member_roles.h"
#include "people_fixture.h"

#include "marlune/servers.pb.h"

namespace marlune {
namespace {

using namespace people_testing;

// Drives two dialogs by finding their items by object name, clicking or typing, and then comparing
// what the server or the scene recorded. The role tests fill the server store first, open the
// dialog so that it loads from there, and read the outcome from the recorded calls, the store and
// the snack texts. The mood label tests involve no server calls: the scene itself collects the
// saves in a property. Results arrive asynchronously, so a test waits with spinUntil before it
// asserts. The last test calls the role helpers directly, with no scene.
const std::string kListRoles = "/marlune.RoleService/ListRoles";
const std::string kAssign = "/marlune.RoleService/AssignRole";
const std::string kRemove = "/marlune.RoleService/RemoveRole";

::marlune::Role wireRole(const std::string& id, const std::string& name, int position,
                         bool isDefault = false, unsigned color = 0) {
  ::marlune::Role r;
  r.set_id(id);
  r.set_server_id("s1");
  r.set_name(name);
  r.set_position(position);
  r.set_is_default(isDefault);
  r.set_color(color);
  return r;
}

// SetUp leaves Bob with r-mod alone, so one role starts ticked and one unticked. A test that needs
// another start seeds again before it opens the dialog.
class ManageRolesTest : public PeopleViewTest {
 protected:
  void SetUp() override {
    PeopleViewTest::SetUp();
    ownServer("s1");
    seed({"r-mod"});
  }
  // Replaces both "s1" entries instead of adding to them, so a second call discards the earlier
  // roles and member. The store's mutex is held until the function returns.
  void seed(const std::vector<std::string>& bobRoles) {
    auto& store = server().extension<fake::FakeServerStore>();
    std::lock_guard lock(store.mutex);
    // The roles are stored in ascending position, 0, 1 and 5, so a list that merely kept the
    // server's order would fail the highest-first check.
    store.roles["s1"] = {wireRole("r-everyone", "@everyone", 0, true),
                         wireRole("r-helper", "Helper", 1, false, 0xFF2196F3),
                         wireRole("r-mod", "Moderators", 5, false, 0xFFE91E63)};
    ::marlune::ServerMember bob;
    bob.set_user_id("u-bob");
    bob.set_server_id("s1");
    for (const auto& id : bobRoles) bob.add_role_ids(id);
    store.members["s1"] = {bob};
  }
  // Waits only for the save button, which is there even when the load fails. The role rows need
  // their own wait in the test.
  void openDialog() {
    showScene(
        "  ManageRolesDialog { id: dialog; serverId: \"s1\"; userId: \"u-bob\"; username: "
        "\"Bob\" }\n  Component.onCompleted: dialog.open()");
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("manageRolesSave")) != nullptr; }));
  }
  // Returns null while no such row exists. Tests use that both to wait for the load and to show
  // that a role is not listed.
  QQuickItem* check(const char* roleId) {
    return item(QStringLiteral("roleCheck_") + QString::fromLatin1(roleId));
  }
  bool saveEnabled() { return item(QStringLiteral("manageRolesSave"))->isEnabled(); }
  // Gives one id per recorded call, in call order and with repeats kept. Protobuf bytes carry
  // field numbers but no message name, which is why one request type can parse both methods.
  QStringList roleIdsOf(const std::string& method) {
    QStringList ids;
    for (const auto& call : server().calls(method)) {
      ::marlune::AssignRoleRequest r;  // the same fields as RemoveRoleRequest
      r.ParseFromString(call.requestBytes);
      ids << QString::fromStdString(r.role_id());
    }
    return ids;
  }
};

TEST_F(ManageRolesTest, TheMembersRolesAreTickedAndTheDefaultRoleIsNeverListed) {
  openDialog();
  ASSERT_TRUE(spinUntil([&] { return check("r-mod") != nullptr; }));
  EXPECT_EQ(texts(QStringLiteral("dialogTitle")), QStringList{"Roles — Bob"});
  // This means something only after the wait for r-mod: before the rows load, every check is null.
  EXPECT_EQ(check("r-everyone"), nullptr);
  EXPECT_TRUE(check("r-mod")->property("checked").toBool());
  EXPECT_FALSE(check("r-helper")->property("checked").toBool());
  // Highest position first.
  EXPECT_LT(check("r-mod")->mapToScene({0, 0}).y(), check("r-helper")->mapToScene({0, 0}).y());
  EXPECT_TRUE(saveEnabled());
  shoot(QStringLiteral("manage-roles-dialog"));
}

TEST_F(ManageRolesTest, TickingOneAndUntickingAnotherAssignsThenRemoves) {
  openDialog();
  ASSERT_TRUE(spinUntil([&] { return check("r-mod") != nullptr; }));
  // Bob goes from {r-mod} to {r-helper}, so the save has one role to add and one to remove.
  click(check("r-helper"));
  click(check("r-mod"));
  SnackRecorder snacks;
  click(item(QStringLiteral("manageRolesSave")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("manageRolesSave")) == nullptr; }));
  EXPECT_EQ(roleIdsOf(kAssign), QStringList{"r-helper"});
  EXPECT_EQ(roleIdsOf(kRemove), QStringList{"r-mod"});
  // One snapshot serves both searches, so the two indexes refer to the same list.
  const auto calls = server().calls();
  // Gives the index of the first call to the method, or calls.size() if there was none. The order
  // check therefore relies on the two id lists above to show that both calls were made.
  const auto at = [&](const std::string& method) {
    return std::find_if(calls.begin(), calls.end(),
                        [&](const auto& c) { return c.method == method; }) -
           calls.begin();
  };
  EXPECT_LT(at(kAssign), at(kRemove));
  EXPECT_TRUE(snacks.texts().contains("Roles updated for Bob"));
}

TEST_F(ManageRolesTest, SavingWithoutChangesSendsNothingAndCloses) {
  // Overrides the r-mod from SetUp, so every box starts unticked and an untouched save has no
  // difference to send.
  seed({});
  openDialog();
  ASSERT_TRUE(spinUntil([&] { return check("r-mod") != nullptr; }));
  EXPECT_FALSE(check("r-mod")->property("checked").toBool());
  EXPECT_FALSE(check("r-helper")->property("checked").toBool());
  SnackRecorder snacks;
  click(item(QStringLiteral("manageRolesSave")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("manageRolesSave")) == nullptr; }));
  EXPECT_EQ(server().callCount(kAssign) + server().callCount(kRemove), 0);
  EXPECT_TRUE(snacks.texts().contains("Roles updated for Bob"));
}

TEST_F(ManageRolesTest, AFailureMidwayKeepsTheDialogAndTheAssignmentStays) {
  openDialog();
  ASSERT_TRUE(spinUntil([&] { return check("r-mod") != nullptr; }));
  click(check("r-helper"));
  click(check("r-mod"));
  fake::Scripted refused;
  refused.code = grpc::StatusCode::PERMISSION_DENIED;
  refused.message = "not allowed";
  // Only the removal is refused. The assignment goes first and succeeds, which leaves the save
  // half done.
  server().script(kRemove, refused);
  SnackRecorder snacks;
  click(item(QStringLiteral("manageRolesSave")));
  // Waits for any snack, since the failure text is not fixed here; the checks below rule out the
  // success text.
  ASSERT_TRUE(spinUntil([&] { return !snacks.texts().isEmpty(); }));
  EXPECT_NE(item(QStringLiteral("manageRolesSave")), nullptr);
  EXPECT_FALSE(snacks.texts().contains("Roles updated for Bob"));
  EXPECT_EQ(server().callCount(kAssign), 1);
  {
    auto& store = server().extension<fake::FakeServerStore>();
    std::lock_guard lock(store.mutex);
    // front() is Bob, because seed stores a single member.
    const auto& ids = store.members["s1"].front().role_ids();
    // The role granted before the refusal is not rolled back.
    EXPECT_NE(std::find(ids.begin(), ids.end(), "r-helper"), ids.end());
  }
  // A second save sends both calls again.
  ASSERT_TRUE(spinUntil([&] { return saveEnabled(); }));
  click(item(QStringLiteral("manageRolesSave")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("manageRolesSave")) == nullptr; }));
  // The counts span both saves, 1 + 1 for each method. r-helper is assigned again although the
  // store already holds it, so a partly failed save does not shrink the next one.
  EXPECT_EQ(server().callCount(kAssign), 2);
  EXPECT_EQ(server().callCount(kRemove), 2);
}

TEST_F(ManageRolesTest, AFailedLoadShowsTheErrorAndLeavesSaveDisabled) {
  fake::Scripted down;
  down.code = grpc::StatusCode::UNAVAILABLE;
  down.message = "roles unavailable";
  // Scripted before the dialog opens, because opening it triggers the load.
  server().script(kListRoles, down);
  openDialog();
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("manageRolesError")) != nullptr; }));
  EXPECT_TRUE(texts(QStringLiteral("manageRolesError")).value(0).contains("roles unavailable"));
  EXPECT_FALSE(saveEnabled());
  click(item(QStringLiteral("manageRolesSave")));
  // There is no event to wait for when nothing should happen, so settle gives a wrongly accepted
  // click time to show.
  settle();
  EXPECT_NE(item(QStringLiteral("manageRolesSave")), nullptr);
  EXPECT_EQ(server().callCount(kAssign) + server().callCount(kRemove), 0);
  shoot(QStringLiteral("manage-roles-failed"));
}

class MoodLabelTest : public PeopleViewTest {
 protected:
  // The dialog for "focused" holding `label`; its saves land in `saves`.
  void openDialog(const char* label) {
    // The label is pasted into the QML source unescaped, so it must not contain quotes or
    // backslashes. The handler assigns a new list from concat, and each entry joins mood and text
    // with a colon.
    showScene(QByteArray("  property var saves: []\n"
                         "  MoodLabelDialog { id: dialog; mood: \"focused\"; label: \"") +
              label +
              "\"\n"
              "    onSaved: (mood, text) => win.saves = win.saves.concat([mood + \":\" + text]) }\n"
              "  Component.onCompleted: dialog.open()");
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("moodLabelSave")) != nullptr; }));
    settle();
  }
  QStringList saves() { return root->property("saves").toStringList(); }
  bool open() { return item(QStringLiteral("moodLabelSave")) != nullptr; }
  // The named field is a wrapper; its "input" property holds the item that takes focus and text.
  // The dialog must be open, as the lookup result is not checked for null.
  QQuickItem* input() {
    return item(QStringLiteral("moodLabelField"))->property("input").value<QQuickItem*>();
  }
};

TEST_F(MoodLabelTest, SavingTrimsTheLabelAndABlankOneClearsIt) {
  const struct {
    const char* typed;
    // The expected entry is mood, colon, text. "  Deep work  " loses its outer spaces but keeps
    // the inner one, while a blank label still emits a save, with empty text.
    const char* saved;
  } cases[] = {{"  Deep work  ", "focused:Deep work"}, {"", "focused:"}, {"    ", "focused:"}};
  for (const auto& c : cases) {
    openDialog("");
    EXPECT_EQ(texts(QStringLiteral("dialogTitle")), QStringList{"Custom mood label"});
    EXPECT_EQ(input()->property("placeholderText").toString(), "Focused");
    // The Return key is sent to the window, so the field needs focus to receive it.
    input()->forceActiveFocus();
    input()->setProperty("text", QString::fromLatin1(c.typed));
    if (*c.typed == ' ') shoot(QStringLiteral("mood-label-dialog"));
    // Enter saves like the button.
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !open(); })) << c.typed;
    // The list holds exactly one entry in every round because openDialog builds a new scene with
    // an empty list.
    EXPECT_EQ(saves(), QStringList{QString::fromLatin1(c.saved)}) << c.typed;
  }
}

TEST_F(MoodLabelTest, CancelSavesNothingAndTheFieldStopsAtThirtyTwo) {
  openDialog("Sunny");
  EXPECT_EQ(input()->property("text").toString(), "Sunny");
  // Clears "Sunny" first, so that the 33 key presses are counted from zero and only the last is
  // dropped.
  input()->setProperty("text", QString());
  input()->forceActiveFocus();
  for (int i = 0; i < 33; ++i) QTest::keyClick(window, 'a');
  EXPECT_EQ(input()->property("text").toString(), QString(32, QLatin1Char('a')));
  EXPECT_EQ(texts(QStringLiteral("moodLabelCounter")), QStringList{"32/32"});
  click(item(QStringLiteral("moodLabelCancel")));
  ASSERT_TRUE(spinUntil([&] { return !open(); }));
  EXPECT_TRUE(saves().isEmpty());

  // Reopened with the same label and left unedited, the dialog saves the label it was given.
  openDialog("Sunny");
  click(item(QStringLiteral("moodLabelSave")));
  ASSERT_TRUE(spinUntil([&] { return !open(); }));
  EXPECT_EQ(saves(), QStringList{"focused:Sunny"});
}

TEST(MemberRoles, ChangesAndShownRolesFollowTheirOrders) {
  // The first result list holds what only the first argument has, the second what only the second
  // has. The shared "a" is in neither, and both lists keep their input's order: c, d and b, e.
  EXPECT_EQ(roleChanges({"a", "c", "d"}, {"b", "a", "e"}), (RoleChanges{{"c", "d"}, {"b", "e"}}));
  EXPECT_EQ(roleChanges({}, {}), RoleChanges{});
  const auto role = [](const char* id, int position, bool isDefault = false) {
    models::ServerRoleInfo r;
    r.id = QString::fromLatin1(id);
    r.position = position;
    r.isDefault = isDefault;
    return r;
  };
  // Positions 0, 1, 9, 4 are neither ascending nor descending, so the results below must come from
  // sorting.
  const QList<models::ServerRoleInfo> all = {role("everyone", 0, true), role("low", 1),
                                             role("high", 9), role("mid", 4)};
  const auto ids = [](const QList<models::ServerRoleInfo>& list) {
    QStringList out;
    for (const auto& r : list) out << r.id;
    return out;
  };
  // The default role is shown even when the member has no role ids.
  EXPECT_EQ(ids(shownMemberRoles(all, {})), QStringList{"everyone"});
  EXPECT_EQ(ids(shownMemberRoles(all, {"low", "high"})), (QStringList{"high", "low", "everyone"}));
  // Assignable roles leave out the default role and run by position 9, 4, 1.
  EXPECT_EQ(ids(assignableRoles(all)), (QStringList{"high", "mid", "low"}));
  models::ServerRoleInfo pink = role("pink", 1);
  // The top byte, 0x80, is dropped: only the lower six hex digits, E91E63, reach the text. A role
  // whose color was never set gives an empty text.
  pink.color = 0x80E91E63u;
  EXPECT_EQ(roleColorText(pink), "#E91E63");
  EXPECT_EQ(roleColorText(role("none", 1)), "");
}

}  // namespace
}  // namespace marlune
