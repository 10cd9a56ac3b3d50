/*
 * Checks the rules that decide what the home screen shows, as plain function calls without a
 * window or a server. The larger tests walk a table of inputs and expected results and stream the
 * row's label or inputs into the assertion, so a failure names its row. Rows that switch on
 * several conditions at once fix which rule wins. Expected texts and icon names are spelled out,
 * so changing one in the rules means changing it here as well.
 */
#include "features/home/home_rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace marlune::home {
namespace {

// The order of the rules matters more than each rule alone. The first-run hero needs no servers,
// no load in progress and no dismissal; changing any one of these gives the friends pane. The last
// row also satisfies the forum rule, yet expects the call view, so that check has to come first.
TEST(HomeContentPane, FirstMatchingRuleDecides) {
  struct Case {
    const char* what;
    ContentPaneInputs in;
    ContentPane expected;
  };
  // Fields left out of a row keep the defaults of ContentPaneInputs, so a row names just what
  // differs. Designated initializers must follow the declaration order of the struct.
  const Case cases[] = {
      {"a new user without servers", {}, ContentPane::firstRunHero},
      {"after Skip for now", {.firstRunHeroDismissed = true}, ContentPane::friends},
      {"while servers load", {.serversLoading = true}, ContentPane::friends},
      {"Home with servers", {.serverCount = 2}, ContentPane::friends},
      {"a direct message under Home",
       {.selectedChannelId = QStringLiteral("dm-1"), .selectedChannelType = QStringLiteral("text")},
       ContentPane::chat},
      {"a server without a channel",
       {.serverSelected = true, .serverCount = 1},
       ContentPane::noChannel},
      {"a voice channel of a server",
       {.serverSelected = true,
        .selectedChannelId = QStringLiteral("c1"),
        .selectedChannelType = QStringLiteral("voice")},
       ContentPane::chat},
      {"a forum channel",
       {.serverSelected = true,
        .selectedChannelId = QStringLiteral("c2"),
        .selectedChannelType = QStringLiteral("forum")},
       ContentPane::forum},
      {"an expanded call view without voice",
       {.callViewExpanded = true, .serverSelected = true},
       ContentPane::noChannel},
      {"voice connected, call view collapsed",
       {.voiceConnected = true, .serverCount = 1},
       ContentPane::friends},
      {"an expanded call view while connected",
       {.callViewExpanded = true,
        .voiceConnected = true,
        .serverSelected = true,
        .selectedChannelId = QStringLiteral("c2"),
        .selectedChannelType = QStringLiteral("forum")},
       ContentPane::callView},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contentPaneFor(c.in), c.expected) << c.what;
  }
}

// Retry needs all three at once: loading over, no servers and an error. With {false, 2, true} the
// two known servers stay visible despite the error, and with {true, 0, true} the running load
// hides the earlier error behind the skeleton.
TEST(HomeRailBody, SkeletonServersOrRetry) {
  struct Case {
    bool loading;
    int count;
    bool error;
    RailBody expected;
  };
  const Case cases[] = {
      {true, 0, false, RailBody::skeleton}, {true, 0, true, RailBody::skeleton},
      {true, 3, false, RailBody::servers},  {false, 0, false, RailBody::servers},
      {false, 2, true, RailBody::servers},  {false, 0, true, RailBody::retry},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(railBodyFor(c.loading, c.count, c.error), c.expected)
        << c.loading << " " << c.count << " " << c.error;
  }
}

TEST(HomeSidebarWidth, ClampedToTheRange) {
  EXPECT_EQ(clampSidebarWidth(150), 200);
  EXPECT_EQ(clampSidebarWidth(200), 200);
  EXPECT_EQ(clampSidebarWidth(312.5), 312.5);
  EXPECT_EQ(clampSidebarWidth(400), 400);
  EXPECT_EQ(clampSidebarWidth(1000), 400);
  // NaN compares false with both bounds, so a plain range check would let it through; the default
  // width is expected instead. Infinity does compare, and ends at the upper bound.
  EXPECT_EQ(clampSidebarWidth(std::numeric_limits<double>::quiet_NaN()), kSidebarDefaultWidth);
  EXPECT_EQ(clampSidebarWidth(std::numeric_limits<double>::infinity()), 400);
}

TEST(HomeColumnTitle, HomeServerOrUnlisted) {
  EXPECT_EQ(channelColumnTitle(false, false, QString()), QStringLiteral("Direct Messages"));
  EXPECT_EQ(channelColumnTitle(true, true, QStringLiteral("Guild")), QStringLiteral("Guild"));
  // With the first flag true and the second false there is no name to show, so the app's own name
  // fills the title.
  EXPECT_EQ(channelColumnTitle(true, false, QString()), QStringLiteral("Marlune"));
}

TEST(HomeChannelTypeLook, HintAndIconFollowTheType) {
  struct Case {
    const char* type;
    const char* hint;
    const char* icon;
  };
  // The empty type in the last row expects the same look as "text", which makes that look the
  // fallback for a missing type.
  const Case cases[] = {{"voice", "e.g., voice-chat", "headphones"},
                        {"stage", "e.g., town-hall", "megaphone"},
                        {"forum", "e.g., questions", "forum"},
                        {"text", "e.g., general", "hash"},
                        {"", "e.g., general", "hash"}};
  for (const Case& c : cases) {
    const ChannelTypeLook look = channelTypeLook(QString::fromLatin1(c.type));
    EXPECT_EQ(look.hint, QString::fromLatin1(c.hint)) << c.type;
    EXPECT_EQ(look.icon, QString::fromLatin1(c.icon)) << c.type;
  }
}

TEST(HomeServerHeader, CreateButtonAndOptionsFollowThePermissions) {
  struct Case {
    const char* label;
    HeaderPermissions p;
    bool create;
    QStringList actions;
  };
  // Creating and inviting are separate rights: bits 8 allow creating without "invite", 4096 the
  // reverse, and 128 both. Ownership grants both with no bits set, and "settings" even while
  // canOpenSettings is false. Without serverFound, neither ownership nor bits count and just
  // "leave" remains.
  const Case cases[] = {
      {"no rights", {.serverFound = true}, false, {"notifications", "leave"}},
      {"create invite",
       {.serverFound = true, .bits = 4096},
       false,
       {"invite", "notifications", "leave"}},
      {"manage channels",
       {.serverFound = true, .bits = 8, .canOpenSettings = true},
       true,
       {"settings", "notifications", "leave"}},
      {"administrator",
       {.serverFound = true, .bits = 128, .canOpenSettings = true},
       true,
       {"settings", "invite", "notifications", "leave"}},
      {"a settings bit alone",
       {.serverFound = true, .bits = 16, .canOpenSettings = true},
       false,
       {"settings", "notifications", "leave"}},
      {"owner without bits",
       {.serverFound = true, .isOwner = true},
       true,
       {"settings", "invite", "notifications", "leave"}},
      {"a server not listed, even as owner", {.isOwner = true, .bits = 128}, false, {"leave"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canCreateInServer(c.p), c.create) << c.label;
    // Collected in menu order, so the comparison below checks the sequence as well as the set. The
    // level 1 passed here affects none of the compared fields.
    QStringList actions;
    for (const MenuEntry& e : serverOptionsEntries(c.p, 1)) actions << e.action;
    EXPECT_EQ(actions, c.actions) << c.label;
  }
  // Level 3 is what turns the third entry into "Notifications: All" with its bell; the last field
  // is true for leaving alone.
  const auto entries = serverOptionsEntries({.serverFound = true, .isOwner = true}, 3);
  EXPECT_EQ(entries[0], (MenuEntry{"Server Settings", "settings", "settings", false}));
  EXPECT_EQ(entries[1], (MenuEntry{"Invite People", "person-add", "invite", false}));
  EXPECT_EQ(entries[2], (MenuEntry{"Notifications: All", "bell-active", "notifications", false}));
  EXPECT_EQ(entries[3], (MenuEntry{"Leave Server", "logout", "leave", true}));
}

TEST(HomeServerHeader, LevelLabelsAndIcons) {
  struct Case {
    int level;
    const char* label;
    const char* icon;
  };
  // Levels 1 to 3 have their own look. The rows 0, 9 and -1 share the default one, so a number
  // outside the range still gets a label and an icon.
  const Case cases[] = {{3, "All", "bell-active"},    {2, "@mentions", "at-sign"},
                        {1, "None", "bell-off"},      {0, "Default", "turn-right"},
                        {9, "Default", "turn-right"}, {-1, "Default", "turn-right"}};
  for (const Case& c : cases) {
    EXPECT_EQ(notificationLevelLabel(c.level), QString::fromLatin1(c.label)) << c.level;
    EXPECT_EQ(notificationLevelIcon(c.level), QString::fromLatin1(c.icon)) << c.level;
  }
  EXPECT_TRUE(friendsLinkActive(QString()));
  EXPECT_FALSE(friendsLinkActive(QStringLiteral("dm-1")));
}

}  // namespace
}  // namespace marlune::home
