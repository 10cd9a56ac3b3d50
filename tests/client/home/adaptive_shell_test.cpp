/*
 * Checks that the home shell follows its width: below 700 the mobile shell is shown, from 700 up
 * the desktop screen, and not both. Each test loads an AdaptiveHomeShell through the fixture and
 * waits until items with the expected object names are shown or gone. startupLoads tells how often
 * a shell ran its loads, so a swap must raise it by one. A waiting invite code must open a single
 * join dialog in either shell and is taken out of its provider by that.
 */
#include "shell_test_fixture.h"

namespace marlune::home_testing {
namespace {

class AdaptiveShellTest : public ShellTest {};

TEST_F(AdaptiveShellTest, TheBreakpointPicksTheShell) {
  struct Case {
    const char* width;
    bool narrow;
  };
  // The values 699.5 and 700 sit on both sides of the limit: 700 itself is already wide, and a
  // fractional width is not rounded up to it.
  const Case cases[] = {{"320", true}, {"699.5", true}, {"700", false}, {"1280", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    show(QByteArray("AdaptiveHomeShell { width: ") + c.width + "; height: 720 }", 1300);
    ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("MobileHomeShell")) == c.narrow; }));
    EXPECT_EQ(shows(QStringLiteral("HomeScreen")), !c.narrow);
    // The shell of this case has to be gone before the next one is built, or the lookup by object
    // name could still find it.
    root.reset();
    settle();
  }
}

TEST_F(AdaptiveShellTest, CrossingTheBreakpointReplacesTheShellAndRepeatsItsLoads) {
  show("AdaptiveHomeShell { anchors.fill: parent }", 1100);
  ASSERT_TRUE(spinUntil([&] { return startupLoads == 1; }));
  settle();
  EXPECT_EQ(startupLoads, 1);  // no narrow shell for the width before layout
  EXPECT_TRUE(shows(QStringLiteral("HomeScreen")));
  // A QPointer becomes null when its object is deleted, which is how the test sees that the old
  // shell is destroyed and not just hidden.
  QPointer<QQuickItem> desktop = item(QStringLiteral("HomeScreen"));

  resize(600);
  ASSERT_TRUE(spinUntil([&] { return startupLoads == 2; }));
  EXPECT_TRUE(shows(QStringLiteral("MobileHomeShell")));
  EXPECT_FALSE(shows(QStringLiteral("HomeScreen")));
  ASSERT_TRUE(spinUntil([&] {
    // deleteLater() leaves a posted event behind; sending those events here lets the deletion
    // happen inside the wait.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return desktop.isNull();
  }));

  // A resize that stays on one side keeps the shell.
  QPointer<QQuickItem> narrow = item(QStringLiteral("MobileHomeShell"));
  resize(650);
  // Compares the objects themselves, since a rebuilt mobile shell would carry the same name.
  EXPECT_EQ(item(QStringLiteral("MobileHomeShell")), narrow.data());

  resize(900);
  ASSERT_TRUE(spinUntil([&] { return startupLoads == 3; }));
  EXPECT_TRUE(shows(QStringLiteral("HomeScreen")));
  EXPECT_FALSE(shows(QStringLiteral("MobileHomeShell")));
  settle();
  // One load for the first shell and one for each of the two crossings; the resize from 600 to 650
  // added none.
  EXPECT_EQ(startupLoads, 3);
}

TEST_F(AdaptiveShellTest, APendingInviteOpensTheJoinDialogOnceWhicheverShellIsShown) {
  pendingInvite().set(QStringLiteral("early-code"));
  show("AdaptiveHomeShell { anchors.fill: parent }", 1100);
  // A code received before the shell was shown is offered after its first frame.
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("inviteCodeFieldInput")); }));
  EXPECT_TRUE(pendingInvite().state().isEmpty());
  QQuickItem* field = item(QStringLiteral("inviteCodeFieldInput"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("early-code"));
  testing::saveArtifact(window, QStringLiteral("home-join-invite-dark"));
  click(QStringLiteral("joinInviteCancel"));
  ASSERT_TRUE(spinUntil([&] { return !shows(QStringLiteral("inviteCodeFieldInput")); }));

  resize(500);
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("MobileHomeShell")); }));
  pendingInvite().set(QStringLiteral("while-narrow"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("inviteCodeFieldInput")); }));
  // Counts the fields, because a dialog opened by both the old and the new shell would go
  // unnoticed by a plain lookup.
  EXPECT_EQ(items(QStringLiteral("inviteCodeFieldInput")).size(), 1);
  EXPECT_EQ(item(QStringLiteral("inviteCodeFieldInput"))->property("text").toString(),
            QStringLiteral("while-narrow"));
  EXPECT_TRUE(pendingInvite().state().isEmpty());
}

}  // namespace
}  // namespace marlune::home_testing
