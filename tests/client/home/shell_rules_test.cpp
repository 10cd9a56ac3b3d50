/*
 * Checks the decisions of the narrow shell as plain function calls: which widths are narrow, what
 * a back press does, when the call page opens or closes, and what the badge and avatar show.
 * Inputs and results are simple values, so the tests need no window, engine or server.
 */
#include "features/home/shell_rules.h"
#include "shared/responsive/responsive.h"

#include <gtest/gtest.h>

#include <limits>

namespace marlune::home {
namespace {

// NaN compares false with everything, so it must come out as not narrow; a rule written as !(width
// >= 700) would get that wrong.
TEST(NarrowLayout, BelowTheBreakpointOnly) {
  struct Case {
    double width;
    bool narrow;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {{0, true},    {320, true},    {699, true},   {699.5, true}, {699.999, true},
                        {700, false}, {700.5, false}, {1920, false}, {nan, false},  {inf, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(isMobile(c.width), c.narrow) << c.width;
    EXPECT_EQ(useTouchCallLayout(c.width), c.narrow) << c.width;
  }
}

// The tab outranks the selected server: alerts with a server gives showHomeTab, not
// selectNoServer.
TEST(NarrowShellBack, StepsOutOfTabsThenServersThenPassesOn) {
  struct Case {
    MobileTab tab;
    bool serverSelected;
    BackAction expected;
  };
  const Case cases[] = {
      {MobileTab::alerts, false, BackAction::showHomeTab},
      {MobileTab::alerts, true, BackAction::showHomeTab},
      {MobileTab::you, true, BackAction::showHomeTab},
      {MobileTab::home, true, BackAction::selectNoServer},
      {MobileTab::home, false, BackAction::passOn},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backActionFor(c.tab, c.serverSelected), c.expected)
        << static_cast<int>(c.tab) << " " << c.serverSelected;
  }
}

// An action comes only while the two flags differ, so asking again once they agree pushes no
// second page.
TEST(NarrowShellCallPage, FollowsTheExpandedFlag) {
  EXPECT_EQ(callPageActionFor(true, false), CallPageAction::push);
  EXPECT_EQ(callPageActionFor(true, true), CallPageAction::none);
  EXPECT_EQ(callPageActionFor(false, true), CallPageAction::close);
  EXPECT_EQ(callPageActionFor(false, false), CallPageAction::none);
}

TEST(NarrowShellNavigation, BadgeAndAvatarName) {
  EXPECT_EQ(alertsBadgeText(0), QString());
  EXPECT_EQ(alertsBadgeText(-1), QString());
  EXPECT_EQ(alertsBadgeText(1), QStringLiteral("1"));
  EXPECT_EQ(alertsBadgeText(3), QStringLiteral("3"));
  // Large counts are written out in full, with no cap.
  EXPECT_EQ(alertsBadgeText(120), QStringLiteral("120"));
  EXPECT_EQ(navAvatarName(QStringLiteral("ada")), QStringLiteral("ada"));
  EXPECT_EQ(navAvatarName(QString()), QStringLiteral("?"));
}

}  // namespace
}  // namespace marlune::home
