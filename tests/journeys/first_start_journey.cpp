// First start: the splash, the sign-in form, a wrong password and then the
// right one, and home with the server rail, its folders and favourites.
#include "journey.h"

namespace marlune::journeys {
namespace {

class FirstStart : public Journey {
 protected:
  qsizetype signInAttempts() const {
    return calls(QStringLiteral("/marlune.AuthService/Login")).size() +
           calls(QStringLiteral("/marlune.AuthService/StartLogin")).size();
  }
};

TEST_F(FirstStart, SignInWithAWrongThenTheRightPasswordReachesHome) {
  ASSERT_NO_FATAL_FAILURE(startClient());
  shot(QStringLiteral("started"));
  waitFor(button(QStringLiteral("Sign In")), kStartMs);
  shot(QStringLiteral("sign-in"));
  ASSERT_NO_FATAL_FAILURE(
      typeInto(entry(QStringLiteral("Email")), QStringLiteral("demo@marlune.test")));
  // The password field (its name stays hidden from the bus) is the next in the tab order.
  key(XK_Tab);
  type(QStringLiteral("not-the-password\n"));
  waitFor(alert(QStringLiteral("Invalid email or password. Please check and try again.")));
  shot(QStringLiteral("wrong-password"));
  // The server got the attempt (a password sign-in, or the first step of SRP).
  ASSERT_TRUE(poll([&] { return signInAttempts() == 1; })) << signInAttempts();

  // The field keeps the focus: the right password over the wrong one.
  key(XK_a, {XK_Control_L});
  type(QStringLiteral("marlune-demo\n"));
  // A newcomer's first sign-in on this machine offers the onboarding; not now.
  waitFor(button(QStringLiteral("Dismiss for now")), kStartMs);
  shot(QStringLiteral("onboarding"));
  ASSERT_NO_FATAL_FAILURE(click(button(QStringLiteral("Dismiss for now"))));
  waitGone(button(QStringLiteral("Dismiss for now")));
  // Home: selected on the rail, the favourite first, the folders closed,
  // the server outside any folder, and the way to add one.
  waitFor(railEntry(QStringLiteral("Home")).with(A11yState::Selected), kStartMs);
  const A11yNode studio = waitFor(railEntry(QStringLiteral("Night Owl Studio")));
  EXPECT_EQ(studio.description, QStringLiteral("Favorite"));
  EXPECT_FALSE(studio.has(A11yState::Selected));
  for (const char* folder : {"Fun", "Learning"}) {
    const A11yNode tile = waitFor(railEntry(QString::fromLatin1(folder)));  // checked: open
    EXPECT_FALSE(tile.has(A11yState::Checked)) << folder;
  }
  waitFor(railEntry(QStringLiteral("Synth Lab")));
  EXPECT_FALSE(shows(railEntry(QStringLiteral("Weekend Hikers"))));  // inside the closed folder
  waitFor(railEntry(QStringLiteral("Create or Join Server")));
  shot(QStringLiteral("home"));

  // A folder opens on a click and shows its servers.
  ASSERT_NO_FATAL_FAILURE(click(railEntry(QStringLiteral("Fun"))));
  waitFor(railEntry(QStringLiteral("Fun")).with(A11yState::Checked));
  waitFor(railEntry(QStringLiteral("Weekend Hikers")));
  waitFor(railEntry(QStringLiteral("Book Club")));
  shot(QStringLiteral("folder-open"));
  EXPECT_EQ(signInAttempts(), 2);
  ASSERT_NO_FATAL_FAILURE(closeWindow());
}

}  // namespace
}  // namespace marlune::journeys
