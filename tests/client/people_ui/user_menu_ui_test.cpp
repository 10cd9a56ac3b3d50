// The user context menu on screen over the fake server: the rows for a
// server's owner on a member and for a friend with a mood, the placement at
// the window's corner, the kick, mute and ban confirmations with the
// requests and reasons the server receives, a refused ban's message, and a
// friend's menu from the friends panel.
#include "fake_server_store.h"
#include "features/servers/state/server_permissions.h"
#include "features/servers/state/servers_state.h"
#include "people_fixture.h"

#include "marlune/moderation.pb.h"

namespace marlune {
namespace {

using namespace people_testing;

// Full gRPC method paths. The fake server uses them as keys for replies, scripts and call counts,
// so they have to match the service definition letter for letter.
const std::string kMenuKick = "/marlune.ModerationService/KickMember";
const std::string kMenuBan = "/marlune.ModerationService/BanMember";
const std::string kMenuMute = "/marlune.ModerationService/MuteMember";

// Each test runs the same path: openMenu shows the menu through QML, choose clicks a row and waits
// for the menu to go, and confirm answers the dialog that a moderation row opens. Bob is a plain
// member of s1 and Fay is a friend.
class UserMenuTest : public PeopleViewTest {
 protected:
  // The order matters: the fake server is filled first, then the client loads from it, and the
  // scene comes last, so a menu opened by a test already finds the friends and rights in place.
  void SetUp() override {
    PeopleViewTest::SetUp();
    forgetDirectMessages();
    ownServer("s1");
    ::marlune::User fay = wireUser("u-fay", "Fay", ::marlune::USER_STATUS_ONLINE);
    // No mood label is set, so the menu has to fall back to the default text "Focused".
    fay.set_mood(::marlune::MOOD_FOCUSED);
    setPeople({fay}, {}, {});
    testing::await(friends().loadFriends());
    testing::await(container->read(serversProvider).loadServers());
    // The owner's rights need the server's members and roles.
    ASSERT_TRUE(spinUntil([&] {
      // Loading the servers is not enough by itself. A menu opened before this turns true could
      // lack the moderation rows.
      return container->read(myServerPermissionsProvider(QStringLiteral("s1"))).isOwner();
    }));
    // The menu is opened from a QML function because showUserContextMenu needs an item of the
    // scene as its host. The test calls that function by name on the root object.
    showScene(
        "  Item { id: host; objectName: \"host\"; anchors.fill: parent }\n"
        "  function openMenu(x, y, user, name, server) {\n"
        "    PeopleViews.showUserContextMenu(host, user, name, \"\", Qt.point(x, y), server, [])\n"
        "  }");
  }
  // An empty serverId opens the menu outside a server. A failed ASSERT in here leaves only this
  // helper, so the calling test carries on and fails at its next check.
  void openMenu(qreal x, qreal y, const char* user = "u-bob", const char* name = "Bob",
                const char* serverId = "s1") {
    // Untyped parameters of a QML function are QVariant to the meta-object system, so each
    // argument has to be wrapped that way for the call to find it.
    QMetaObject::invokeMethod(root.get(), "openMenu", Q_ARG(QVariant, x), Q_ARG(QVariant, y),
                              Q_ARG(QVariant, QString::fromLatin1(user)),
                              Q_ARG(QVariant, QString::fromLatin1(name)),
                              Q_ARG(QVariant, QString::fromLatin1(serverId)));
    ASSERT_TRUE(spinUntil([&] { return !texts(QStringLiteral("userMenuEntry")).isEmpty(); }));
    settle();
  }
  // The barrier exists just as long as the menu does, so its presence stands for the open state.
  bool menuOpen() { return item(QStringLiteral("userMenuBarrier")) != nullptr; }
  // Waiting for the menu to close matters when a test opens another one: openMenu waits for any
  // row, and rows left from the old menu would satisfy it too early.
  void choose(const QString& label) {
    QQuickItem* row = waitForText(QStringLiteral("userMenuEntry"), label);
    ASSERT_NE(row, nullptr) << label.toStdString();
    click(row);
    ASSERT_TRUE(spinUntil([&] { return !menuOpen(); }));
  }
  // Confirms the moderation dialog after checking its title and button.
  void confirm(const QString& title, const QString& button) {
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("userModerationConfirm")); }));
    EXPECT_EQ(texts(QStringLiteral("dialogTitle")), QStringList{title});
    EXPECT_EQ(item(QStringLiteral("userModerationConfirm"))->property("text").toString(), button);
    click(item(QStringLiteral("userModerationConfirm")));
  }
};

TEST_F(UserMenuTest, TheOwnerSeesEveryRowForAMemberAndAFriendShowsTheMood) {
  openMenu(40, 30);
  // The dividers carry no text item of this name, so the list holds ten rows where the rules' view
  // has two more entries.
  EXPECT_EQ(texts(QStringLiteral("userMenuEntry")),
            (QStringList{"Open Profile", "Add Friend", "Message", "Call", "Manage Roles", "Kick",
                         "Mute", "Ban", "Block", "Report"}));
  EXPECT_EQ(item(QStringLiteral("userMenuMood")), nullptr);
  QQuickItem* menu = item(QStringLiteral("userContextMenu"));
  ASSERT_NE(menu, nullptr);
  // The menu fits at this point, so it opens exactly there with no shift.
  EXPECT_EQ(menu->position(), QPointF(40, 30));
  EXPECT_GE(menu->width(), 160);
  EXPECT_LE(menu->width(), 220);
  shoot(QStringLiteral("user-context-menu-owner"));
  // A tap outside closes it.
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(880, 620));
  // The old menu has to be gone before the next one opens, or its rows could be read as the new
  // ones.
  ASSERT_TRUE(spinUntil([&] { return !menuOpen(); }));

  // A friend outside a server, opened at the bottom-right corner.
  openMenu(900, 640, "u-fay", "Fay", "");
  // No server id was passed, so the moderation rows are missing although the viewer owns s1.
  EXPECT_EQ(texts(QStringLiteral("userMenuEntry")),
            (QStringList{"Open Profile", "Unfriend", "Mark as close friend", "Message", "Call",
                         "Block", "Report"}));
  EXPECT_EQ(texts(QStringLiteral("userMenuMoodText")), QStringList{"Focused"});
  menu = item(QStringLiteral("userContextMenu"));
  // The pointer is at the window's far corner, so the menu is held 8 inside: its right edge is at
  // 892 and its bottom edge at 632.
  EXPECT_EQ(menu->x() + menu->width(), 900 - 8);
  EXPECT_EQ(menu->y() + menu->height(), 640 - 8);
  shoot(QStringLiteral("user-context-menu-friend"));
}

TEST_F(UserMenuTest, KickMuteAndBanAskFirstAndSendTheMenusReasonsToTheServer) {
  SnackRecorder snacks;
  server().setReply(kMenuKick, ::marlune::Empty{}, 1);
  server().setReply(kMenuMute, ::marlune::Empty{}, 1);
  openMenu(40, 30);
  choose(QStringLiteral("Kick"));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("userModerationCancel")); }));
  EXPECT_EQ(texts(QStringLiteral("dialogTitle")), QStringList{"Kick Bob?"});
  // Cancel sends nothing.
  click(item(QStringLiteral("userModerationCancel")));
  // The count is read after the dialog has closed, so a request sent on cancelling would have had
  // its chance to start.
  ASSERT_TRUE(spinUntil([&] { return !item(QStringLiteral("userModerationCancel")); }));
  EXPECT_EQ(server().callCount(kMenuKick), 0);

  openMenu(40, 30);
  choose(QStringLiteral("Kick"));
  confirm(QStringLiteral("Kick Bob?"), QStringLiteral("KICK"));
  ASSERT_TRUE(spinUntil([&] { return snacks.texts().contains("KICK action applied to Bob"); }));
  // The snack has been seen by now, so the request is already recorded on the server.
  const auto kick = lastRequest<::marlune::KickMemberRequest>(server(), kMenuKick);
  EXPECT_EQ(kick.server_id(), "s1");
  EXPECT_EQ(kick.user_id(), "u-bob");
  EXPECT_EQ(kick.reason(), "Kicked via context menu");

  openMenu(40, 30);
  choose(QStringLiteral("Mute"));
  // The wait is repeated inside confirm, but the screenshot comes first and needs the dialog on
  // screen.
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("userModerationConfirm")); }));
  shoot(QStringLiteral("user-context-menu-mute-confirmation"));
  confirm(QStringLiteral("Mute Bob?"), QStringLiteral("MUTE"));
  ASSERT_TRUE(spinUntil([&] { return snacks.texts().contains("MUTE action applied to Bob"); }));
  const auto mute = lastRequest<::marlune::MuteMemberRequest>(server(), kMenuMute);
  EXPECT_EQ(mute.server_id(), "s1");
  EXPECT_EQ(mute.reason(), "Muted via context menu");
  // The field has presence, so this tells an absent duration from one of 0: the menu's mute sends
  // none.
  EXPECT_FALSE(mute.has_duration_seconds());

  // The server refuses the ban.
  fake::Scripted refused;
  // The refusal is scripted before the menu opens, so it is in place when the confirmed ban
  // arrives.
  refused.code = grpc::StatusCode::PERMISSION_DENIED;
  refused.message = "not allowed";
  server().script(kMenuBan, refused);
  openMenu(40, 30);
  choose(QStringLiteral("Ban"));
  confirm(QStringLiteral("Ban Bob?"), QStringLiteral("BAN"));
  ASSERT_TRUE(spinUntil([&] {
    // Just the beginning is compared, as the rest of the message comes from the error.
    for (const QString& t : snacks.texts())
      if (t.startsWith("Failed to ban Bob: ")) return true;
    return false;
  }));
  // A refused ban has still reached the server, with the same server id and reason as an accepted
  // one would carry.
  const auto ban = lastRequest<::marlune::BanMemberRequest>(server(), kMenuBan);
  EXPECT_EQ(ban.server_id(), "s1");
  EXPECT_EQ(ban.reason(), "Banned via context menu");
  EXPECT_FALSE(snacks.texts().contains("BAN action applied to Bob"));
}

TEST_F(UserMenuTest, AFriendsRowsActOnTheFriendsState) {
  openMenu(40, 30, "u-fay", "Fay", "");
  const std::string kClose = "/marlune.FriendService/SetCloseFriend";
  choose(QStringLiteral("Mark as close friend"));
  ASSERT_TRUE(spinUntil([&] { return server().callCount(kClose) == 1; }));
  // Fay starts as an ordinary friend, so the row has to ask for true; the request carries the
  // wanted state and not a toggle.
  EXPECT_TRUE(lastRequest<::marlune::SetCloseFriendRequest>(server(), kClose).is_close());
  openMenu(40, 30, "u-fay", "Fay", "");
  choose(QStringLiteral("Open Profile"));
  // The name appears only once the profile has its data, hence the wait instead of a direct check.
  ASSERT_TRUE(
      spinUntil([&] { return texts(QStringLiteral("profileUsername")) == QStringList{"Fay"}; }));
}

}  // namespace
}  // namespace marlune
