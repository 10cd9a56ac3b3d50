// The moderation menu and the report dialog on screen over the fake server:
// rows by account role and channel, the confirmations and dialogs with their
// starting choices, the requests as the server receives them, and the report's
// reasons, fields and submit states.
#include "people_fixture.h"

#include "marlune/auth.pb.h"
#include "marlune/moderation.pb.h"

namespace marlune {
namespace {

using namespace people_testing;

// Opens the moderation menu and the report dialog through PeopleViews from a small QML host,
// clicks through them, and checks the request that the fake server recorded. Menu tests sign in
// with an account role before opening, because the rows depend on it, and treat the menu's barrier
// item as the sign that it is open. A successful action closes the menu or dialog, so tests wait
// for that before reading the last request. Failures are scripted on the server before the click
// that triggers them, and show up as a snack while the view stays open.
const std::string kKick = "/marlune.ModerationService/KickMember";
const std::string kBan = "/marlune.ModerationService/BanMember";
const std::string kMute = "/marlune.ModerationService/MuteMember";
const std::string kSetRole = "/marlune.AuthService/SetRole";
const std::string kReport = "/marlune.ReportService/SubmitReport";

class ModerationMenuTest : public PeopleViewTest {
 protected:
  void SetUp() override {
    PeopleViewTest::SetUp();
    ownServer("s1");
    // The two channels differ in what the menu can act on: "general" belongs to server s1, while
    // "dm-bob" has no server and lists its two participants.
    addChannel(QStringLiteral("general"), QStringLiteral("s1"));
    addChannel(QStringLiteral("dm-bob"), std::nullopt, {"me", "u-bob"});
  }
  // A scene with a button whose press opens the menu at (40, 30) over `channel`.
  void openMenu(const char* channel, const char* author = "u-bob") {
    // Channel and author are pasted into the QML source as string literals, so they must not
    // contain quotes or backslashes. The display name is always Bob, even when the author is "me".
    showScene(QByteArray("  Item { id: host; objectName: \"host\"; anchors.fill: parent }\n"
                         "  function openMenu() { PeopleViews.showModerationMenu(host, \"") +
              channel + "\", Qt.point(40, 30), \"" + author + "\", \"Bob\") }");
    QMetaObject::invokeMethod(root.get(), "openMenu");
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("moderationBarrier")) != nullptr; }));
    settle();
  }
  QStringList rowTitles() { return texts(QStringLiteral("moderationRowTitle")); }
  // The barrier stays while a confirmation is up and after it is cancelled, so this tells whether
  // the menu itself has closed.
  bool menuOpen() { return item(QStringLiteral("moderationBarrier")) != nullptr; }
};

TEST_F(ModerationMenuTest, RowsFollowTheAccountRoleTheAuthorAndTheChannel) {
  const struct {
    models::UserRole role;
    const char* channel;
    const char* author;
    QStringList rows;
    // The divider separates the server actions from Change Role, so it appears only where both
    // groups do: for the admin in "general", but not for the admin in "dm-bob", who has Change
    // Role alone.
    bool divider;
  } cases[] = {
      {models::UserRole::moderator,
       "general",
       "u-bob",
       {"Mute User", "Kick from Channel", "Ban User"},
       false},
      {models::UserRole::admin,
       "general",
       "u-bob",
       {"Mute User", "Kick from Channel", "Ban User", "Change Role"},
       true},
      {models::UserRole::user, "general", "u-bob", {}, false},
      {models::UserRole::admin, "general", "me", {}, false},
      // A direct message has no server: only the account-wide role stays.
      {models::UserRole::moderator, "dm-bob", "u-bob", {}, false},
      {models::UserRole::admin, "dm-bob", "u-bob", {"Change Role"}, false},
      {models::UserRole::admin, "unknown", "u-bob", {"Change Role"}, false},
  };
  for (const auto& c : cases) {
    // The role is set before the menu opens, so each case starts with its own rows.
    signInAs(c.role);
    openMenu(c.channel, c.author);
    // Cases without rows still get past openMenu, because the barrier appears even when the menu
    // is empty.
    EXPECT_EQ(rowTitles(), c.rows) << c.channel << " " << static_cast<int>(c.role);
    EXPECT_EQ(item(QStringLiteral("moderationDivider")) != nullptr, c.divider);
    // Only the admin in "general" has four rows, so the picture is taken once.
    if (c.rows.size() == 4) shoot(QStringLiteral("moderation-menu-admin"));
  }
  // A user who loses the role while the menu is open sees it empty.
  signInAs(models::UserRole::moderator);
  openMenu("general");
  // Changes the role without reopening the menu, so the rows must follow the live account state
  // and not a copy taken at opening.
  signInAs(models::UserRole::user);
  settle();
  EXPECT_TRUE(rowTitles().isEmpty());
}

TEST_F(ModerationMenuTest, KickAndBanNameTheChannelsServerAfterTheirConfirmation) {
  signInAs(models::UserRole::moderator);
  // Created before the actions so that the snacks they raise are recorded.
  SnackRecorder snacks;
  server().setReply(kKick, ::marlune::Empty{}, 1);
  openMenu("general");
  click(item(QStringLiteral("kickUserRow")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("moderationConfirm")); }));
  EXPECT_EQ(texts(QStringLiteral("dialogTitle")), QStringList{"Kick Bob?"});
  // Cancel leaves the menu open and sends nothing.
  click(item(QStringLiteral("moderationCancel")));
  ASSERT_TRUE(spinUntil([&] { return !item(QStringLiteral("moderationConfirm")); }));
  // Checked once the confirmation has gone, so the cancelled dialog has finished before the count
  // is read.
  EXPECT_EQ(server().callCount(kKick), 0);
  EXPECT_TRUE(menuOpen());
  click(item(QStringLiteral("kickUserRow")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("moderationConfirm")); }));
  click(item(QStringLiteral("moderationConfirm")));
  ASSERT_TRUE(spinUntil([&] { return !menuOpen(); }));
  const auto kick = lastRequest<::marlune::KickMemberRequest>(server(), kKick);
  // The menu was given only the channel id "general"; s1 is the server that channel was added to.
  EXPECT_EQ(kick.server_id(), "s1");
  EXPECT_EQ(kick.user_id(), "u-bob");
  EXPECT_EQ(kick.reason(), "Kicked by moderator");
  EXPECT_TRUE(snacks.texts().contains("Kicked Bob from channel"));

  // The successful kick closed the menu, so the ban needs a fresh one.
  openMenu("general");
  click(item(QStringLiteral("banUserRow")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("moderationConfirm")); }));
  click(item(QStringLiteral("moderationConfirm")));
  ASSERT_TRUE(spinUntil([&] { return !menuOpen(); }));
  const auto ban = lastRequest<::marlune::BanMemberRequest>(server(), kBan);
  EXPECT_EQ(ban.server_id(), "s1");
  EXPECT_EQ(ban.reason(), "Banned by moderator");
  EXPECT_TRUE(snacks.texts().contains("Banned Bob"));
}

TEST_F(ModerationMenuTest, AFailedKickKeepsTheMenuOpenWithTheError) {
  signInAs(models::UserRole::moderator);
  SnackRecorder snacks;
  fake::Scripted refused;
  refused.code = grpc::StatusCode::PERMISSION_DENIED;
  refused.message = "not allowed";
  // Must be in place before the confirming click, which is what sends the request.
  server().script(kKick, refused);
  openMenu("general");
  click(item(QStringLiteral("kickUserRow")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("moderationConfirm")); }));
  click(item(QStringLiteral("moderationConfirm")));
  // Waits for any snack, as the error text is not fixed here. The menu must still be open at that
  // point, and the success text must not be among the snacks.
  ASSERT_TRUE(spinUntil([&] { return !snacks.texts().isEmpty(); }));
  EXPECT_TRUE(menuOpen());
  EXPECT_FALSE(snacks.texts().contains("Kicked Bob from channel"));
}

TEST_F(ModerationMenuTest, TheMuteDialogStartsOnAnHourAndAPermanentMuteCarriesNoDuration) {
  signInAs(models::UserRole::moderator);
  SnackRecorder snacks;
  openMenu("general");
  click(item(QStringLiteral("muteUserRow")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("muteConfirm")); }));
  EXPECT_EQ(texts(QStringLiteral("dialogTitle")), QStringList{"Mute Bob?"});
  settle();
  QStringList labels;
  // The object names count from 0, and the single checked choice is index 1, "1 hour".
  for (int i = 0; i < 5; ++i) {
    QQuickItem* choice = item(QStringLiteral("muteDuration_") + QString::number(i));
    // An assertion and not an expectation, because the next line dereferences the item.
    ASSERT_NE(choice, nullptr);
    labels << choice->property("text").toString();
    EXPECT_EQ(choice->property("checked").toBool(), i == 1) << i;
  }
  EXPECT_EQ(labels, (QStringList{"5 minutes", "1 hour", "24 hours", "1 week", "Permanent"}));
  shoot(QStringLiteral("moderation-mute-dialog"));
  click(item(QStringLiteral("muteConfirm")));
  ASSERT_TRUE(spinUntil([&] { return !menuOpen(); }));
  auto mute = lastRequest<::marlune::MuteMemberRequest>(server(), kMute);
  EXPECT_EQ(mute.server_id(), "s1");
  EXPECT_EQ(mute.reason(), "Muted by moderator");
  // Presence is asserted before the value, since reading an unset protobuf field would quietly
  // give its default. One hour is 60 * 60 = 3600 seconds.
  ASSERT_TRUE(mute.has_duration_seconds());
  EXPECT_EQ(mute.duration_seconds(), 3600);
  EXPECT_TRUE(snacks.texts().contains("Muted Bob"));

  openMenu("general");
  click(item(QStringLiteral("muteUserRow")));
  // Waits for the last choice itself, because that is the next item to be clicked.
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("muteDuration_4")); }));
  click(item(QStringLiteral("muteDuration_4")));
  click(item(QStringLiteral("muteConfirm")));
  // The earlier mute is already recorded, so the wait is for a count of 2. Reading sooner could
  // return the first request, which does carry a duration.
  ASSERT_TRUE(spinUntil([&] { return server().callCount(kMute) == 2; }));
  mute = lastRequest<::marlune::MuteMemberRequest>(server(), kMute);
  // A permanent mute leaves the field out altogether; it is not sent as a duration of 0.
  EXPECT_FALSE(mute.has_duration_seconds());
}

TEST_F(ModerationMenuTest, TheRoleDialogStartsOnUserAndSetsTheAccountRole) {
  signInAs(models::UserRole::admin);
  SnackRecorder snacks;
  server().setReply(kSetRole, wireUser("u-bob", "Bob"), 1);
  // Opened from the direct message on purpose: changing the account role needs no server, and it
  // is the only row an admin gets there.
  openMenu("dm-bob");
  click(item(QStringLiteral("changeRoleRow")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("roleSave")); }));
  settle();
  EXPECT_EQ(texts(QStringLiteral("dialogTitle")), QStringList{"Change Role for Bob"});
  EXPECT_EQ(texts(QStringLiteral("roleChoiceTitle")), (QStringList{"USER", "MODERATOR", "ADMIN"}));
  // Choices count from 0 in the order of the titles above, so 0 is USER and the click below on 1
  // picks MODERATOR.
  EXPECT_TRUE(item(QStringLiteral("roleChoice_0"))->property("checked").toBool());
  click(item(QStringLiteral("roleChoice_1")));
  click(item(QStringLiteral("roleSave")));
  ASSERT_TRUE(spinUntil([&] { return !menuOpen(); }));
  const auto role = lastRequest<::marlune::SetRoleRequest>(server(), kSetRole);
  EXPECT_EQ(role.user_id(), "u-bob");
  EXPECT_EQ(role.role(), ::marlune::USER_ROLE_MODERATOR);
  EXPECT_TRUE(snacks.texts().contains("Changed role for Bob"));
}

class ReportDialogTest : public PeopleViewTest {
 protected:
  // The message argument is a JavaScript object literal pasted into the scene. The default, an
  // empty object, makes it a report about the user and not about a message.
  void openReport(const QByteArray& message = "{}") {
    showScene(
        "  Item { id: host; anchors.fill: parent }\n"
        "  function openReport() { PeopleViews.showReportDialog(host, \"u-bob\", \"Bob\", " +
            message + ") }",
        900, 900);
    QMetaObject::invokeMethod(root.get(), "openReport");
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("reportSubmit")) != nullptr; }));
    settle();
  }
  QQuickItem* submitButton() { return item(QStringLiteral("reportSubmit")); }
  QQuickItem* details() { return item(QStringLiteral("reportDetails")); }
  // The button stays in the scene while it is disabled, so its presence means the dialog is open,
  // even during a send.
  bool open() { return item(QStringLiteral("reportSubmit")) != nullptr; }
};

TEST_F(ReportDialogTest, AUserReportWaitsForAReasonAndSendsEmptyMessageFields) {
  openReport();
  EXPECT_EQ(texts(QStringLiteral("dialogTitle")).value(0), "Report Bob");
  EXPECT_EQ(texts(QStringLiteral("reportQuestion")),
            QStringList{"Why are you reporting this user?"});
  EXPECT_EQ(texts(QStringLiteral("reportReasonLabel")),
            (QStringList{"Spam", "Harassment", "Hate Speech", "NSFW", "Impersonation", "Underage",
                         "Threats", "Other"}));
  EXPECT_FALSE(submitButton()->isEnabled());
  // Reasons count from 0 in label order: Spam 0, Harassment 1, Hate Speech 2. Picking one is
  // enough to enable the button; the details may stay blank.
  click(item(QStringLiteral("reportReason_2")));
  EXPECT_TRUE(submitButton()->isEnabled());
  // Three spaces are trimmed to nothing, so the description below is expected to be empty.
  details()->setProperty("text", QStringLiteral("   "));
  shoot(QStringLiteral("report-user-dialog"));
  SnackRecorder snacks;
  click(submitButton());
  ASSERT_TRUE(spinUntil([&] { return !open(); }));
  const auto report = lastRequest<::marlune::SubmitReportRequest>(server(), kReport);
  EXPECT_EQ(report.reported_user_id(), "u-bob");
  EXPECT_EQ(report.reason(), ::marlune::REPORT_REASON_HATE_SPEECH);
  EXPECT_EQ(report.description(), "");
  // These getters return an empty string for an unset field too, so the checks show that no
  // message data was sent, not whether the fields were set.
  EXPECT_EQ(report.message_id(), "");
  EXPECT_EQ(report.channel_id(), "");
  EXPECT_EQ(report.message_content_snapshot(), "");
  EXPECT_EQ(report.attachment_file_ids_size(), 0);
  EXPECT_TRUE(snacks.texts().contains("Report submitted. Thank you."));
}

TEST_F(ReportDialogTest, AMessageReportSendsTheMessageItsChannelTextAndAttachments) {
  openReport(
      "{messageId: \"m7\", channelId: \"general\", messageContentSnapshot: \"rude words\", "
      "attachmentFileIds: [\"f1\", \"f2\"]}");
  EXPECT_EQ(texts(QStringLiteral("dialogTitle")).value(0), "Report Message");
  EXPECT_EQ(texts(QStringLiteral("reportQuestion")),
            QStringList{"Why are you reporting this message?"});
  // Index 7 is the last label, "Other".
  click(item(QStringLiteral("reportReason_7")));
  // Trimming removes the trailing newline as well as the outer spaces.
  details()->setProperty("text", QStringLiteral("  it keeps happening \n"));
  click(submitButton());
  ASSERT_TRUE(spinUntil([&] { return !open(); }));
  const auto report = lastRequest<::marlune::SubmitReportRequest>(server(), kReport);
  EXPECT_EQ(report.reason(), ::marlune::REPORT_REASON_OTHER);
  EXPECT_EQ(report.description(), "it keeps happening");
  EXPECT_EQ(report.message_id(), "m7");
  EXPECT_EQ(report.channel_id(), "general");
  EXPECT_EQ(report.message_content_snapshot(), "rude words");
  // Asserted first because the next line reads index 1, which needs two entries.
  ASSERT_EQ(report.attachment_file_ids_size(), 2);
  EXPECT_EQ(report.attachment_file_ids(1), "f2");
}

TEST_F(ReportDialogTest, WhileSendingNothingChangesAndAFailureKeepsTheInput) {
  openReport();
  click(item(QStringLiteral("reportReason_0")));
  details()->setProperty("text", QStringLiteral("again and again"));
  // The gate keeps the call pending until the test opens it, so the sending state lasts long
  // enough to inspect. The test and the scripted reply share ownership of it.
  auto gate = std::make_shared<fake::CallGate>();
  fake::Scripted held;
  held.hold = gate;
  held.code = grpc::StatusCode::UNAVAILABLE;
  held.message = "down";
  server().script(kReport, held);
  SnackRecorder snacks;
  click(submitButton());
  // One held call means the request has reached the server and is waiting there.
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  settle();
  EXPECT_FALSE(submitButton()->isEnabled());
  EXPECT_FALSE(details()->isEnabled());
  EXPECT_FALSE(item(QStringLiteral("reportCancel"))->isEnabled());
  EXPECT_NE(item(QStringLiteral("reportSubmitting")), nullptr);
  // Clicks another reason during the send; the check after the failure finds reason 0 still
  // chosen, so the click had no effect.
  click(item(QStringLiteral("reportReason_3")));
  // Lets the held call finish with the scripted UNAVAILABLE status.
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return !snacks.texts().isEmpty(); }));
  settle();
  EXPECT_TRUE(open());
  // The form is usable again after the failure, with reason and details intact, so the user can
  // send it again.
  EXPECT_TRUE(submitButton()->isEnabled());
  EXPECT_TRUE(item(QStringLiteral("reportReason_0"))->property("checked").toBool());
  EXPECT_EQ(details()->property("text").toString(), "again and again");
  // The details stop at 1000 characters.
  details()->setProperty("text", QString(1005, QLatin1Char('x')));
  // The text is set through the property and not typed, so the limit covers that path too: 1005
  // characters go in and 1000 remain.
  EXPECT_EQ(details()->property("text").toString().size(), 1000);
  EXPECT_EQ(texts(QStringLiteral("reportDetailsCounter")), QStringList{"1000/1000"});
}

}  // namespace
}  // namespace marlune
