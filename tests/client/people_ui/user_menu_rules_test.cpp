// The user context menu's rows by relation, rights and the selected direct
// message, the friend's mood line, both menus' placement, and the invite
// link and the two-member check of the profile's invite.
#include "features/profile/presentation/profile_rules.h"
#include "features/profile/state/profile_actions.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

// The signed-in user of these tests. A case counts as "self" only because its userId equals the id
// "me" set here, so the two have to change together.
models::User menuOwner() {
  models::User u;
  u.id = QStringLiteral("me");
  u.username = QStringLiteral("alice");
  return u;
}

// The id doubles as the username, and the defaults give a friend who is neither close nor in a
// mood. The menu finds the friend again by comparing this id with the userId of its inputs.
models::FriendInfo friendNamed(const char* id, bool close = false,
                               models::Mood mood = models::Mood::none, const char* label = "") {
  models::FriendInfo f;
  f.id = QString::fromLatin1(id);
  f.username = QString::fromLatin1(id);
  f.isCloseFriend = close;
  f.mood = mood;
  f.moodLabel = QString::fromLatin1(label);
  return f;
}

// The second member decides whose menu the channel belongs to: dmWith("dm-fay", "u-fay") is the
// one a menu for u-fay picks up.
models::ChannelInfo dmWith(const char* id, const char* other) {
  models::ChannelInfo c;
  c.id = QString::fromLatin1(id);
  c.type = QStringLiteral("dm");
  c.members = {QStringLiteral("me"), QString::fromLatin1(other)};
  return c;
}

// Dividers are entries too and appear here as "divider", so comparing this list checks the
// grouping and order of the rows as well as their presence.
QStringList actions(const UserMenuView& v) {
  QStringList out;
  for (const auto& e : v.entries) out << e.action;
  return out;
}

// A divider has an empty label and stays in the list as "", which keeps the positions in step with
// actions().
QStringList labels(const UserMenuView& v) {
  QStringList out;
  for (const auto& e : v.entries) out << e.label;
  return out;
}

// Ownership is kept apart from the bits so that a case can have an owner whose bits are 0 and who
// must still get every moderation row.
ServerPermissions bits(qint64 b, bool owner = false) {
  ServerPermissions p;
  p.bits = b;
  p.isOwner = owner;
  return p;
}

TEST(UserMenuRules, EntriesFollowTheRelationTheRightsAndTheSelectedDirectMessage) {
  FriendsState friends;
  friends.friends = {friendNamed("u-fay"), friendNamed("u-cal", true)};
  friends.outgoingRequests = {{QStringLiteral("r1"), QStringLiteral("me"), QStringLiteral("alice"),
                               QStringLiteral("u-gus"), QStringLiteral("Gus")}};
  const QList<models::ChannelInfo> dms = {dmWith("dm-fay", "u-fay"), dmWith("dm-sam", "u-sam")};
  const ServerPermissions none;
  // The bits of the four moderation rows together, 0x470. The case using them is outside a server,
  // which shows that rights alone add no row there.
  const ServerPermissions all = bits(0x10 | 0x20 | 0x40 | 0x400);
  const struct {
    const char* name;
    const char* user;
    bool inServer;
    ServerPermissions rights;
    // Empty means that no channel is selected. "message" drops out only when the selected channel
    // is the direct message with this same user: for u-fay, "dm-fay" removes it and "dm-sam" does
    // not.
    const char* selected;
    // The complete list in display order. On one's own menu inside a server the divider stays even
    // when nothing follows it, as with 0x20 alone, while a member's menu without rights gets no
    // second divider.
    QStringList expected;
  } cases[] = {
      {"self outside a server", "me", false, none, "", {"openProfile", "changeProfile"}},
      {"self with every bit outside a server",
       "me",
       false,
       all,
       "",
       {"openProfile", "changeProfile"}},
      {"self who manages roles",
       "me",
       true,
       bits(0x10),
       "",
       {"openProfile", "changeProfile", "divider", "manageRoles"}},
      {"self who only kicks",
       "me",
       true,
       bits(0x20),
       "",
       {"openProfile", "changeProfile", "divider"}},
      {"friend, no server",
       "u-fay",
       false,
       none,
       "",
       {"openProfile", "unfriend", "closeFriend", "message", "call", "divider", "block", "report"}},
      {"friend whose DM is selected",
       "u-fay",
       false,
       none,
       "dm-fay",
       {"openProfile", "unfriend", "closeFriend", "call", "divider", "block", "report"}},
      {"friend while another DM is selected",
       "u-fay",
       false,
       none,
       "dm-sam",
       {"openProfile", "unfriend", "closeFriend", "message", "call", "divider", "block", "report"}},
      {"stranger with a DM, no rights in the server",
       "u-sam",
       true,
       none,
       "",
       {"openProfile", "addFriend", "message", "call", "divider", "block", "report"}},
      {"stranger with a request sent",
       "u-gus",
       false,
       none,
       "",
       {"openProfile", "requestSent", "message", "call", "divider", "block", "report"}},
      {"member, mute only",
       "u-sam",
       true,
       bits(0x400),
       "",
       {"openProfile", "addFriend", "message", "call", "divider", "mute", "divider", "block",
        "report"}},
      {"member, kick and ban",
       "u-sam",
       true,
       bits(0x20 | 0x40),
       "",
       {"openProfile", "addFriend", "message", "call", "divider", "kick", "ban", "divider", "block",
        "report"}},
      {"member, the owner without bits",
       "u-sam",
       true,
       bits(0, true),
       "",
       {"openProfile", "addFriend", "message", "call", "divider", "manageRoles", "kick", "mute",
        "ban", "divider", "block", "report"}},
      {"member, Administrator alone",
       "u-sam",
       true,
       bits(0x80),
       "dm-sam",
       {"openProfile", "addFriend", "call", "divider", "manageRoles", "kick", "mute", "ban",
        "divider", "block", "report"}},
      {"member, unrelated bits",
       "u-sam",
       true,
       bits(0x1 | 0x8 | 0x1000),
       "",
       {"openProfile", "addFriend", "message", "call", "divider", "block", "report"}},
  };
  for (const auto& c : cases) {
    UserMenuInputs in;
    in.userId = QString::fromLatin1(c.user);
    in.me = menuOwner();
    // The state goes in by pointer, so it must outlive the userMenuView call below.
    in.friends = &friends;
    in.dmChannels = dms;
    // Without a selection the field keeps its default, the same state as a client with no channel
    // open.
    if (*c.selected != '\0') in.selectedChannelId = QString::fromLatin1(c.selected);
    in.inServer = c.inServer;
    in.permissions = c.rights;
    EXPECT_EQ(actions(userMenuView(in)), c.expected) << c.name;
  }
}

TEST(UserMenuRules, LabelsNameTheStateOfTheRelation) {
  FriendsState friends;
  friends.friends = {friendNamed("u-fay"), friendNamed("u-cal", true)};
  friends.outgoingRequests = {{QStringLiteral("r1"), QStringLiteral("me"), QStringLiteral("alice"),
                               QStringLiteral("u-gus"), QStringLiteral("Gus")}};
  // The viewer is an owner with no bits set, so the moderation rows are there for each user, and
  // the one direct message belongs to u-fay. What differs between the results is therefore the
  // relation and whether a conversation exists.
  const auto view = [&](const char* user) {
    UserMenuInputs in;
    in.userId = QString::fromLatin1(user);
    in.me = menuOwner();
    in.friends = &friends;
    in.dmChannels = {dmWith("dm-fay", "u-fay")};
    in.inServer = true;
    in.permissions = bits(0, true);
    return userMenuView(in);
  };
  // The two empty strings are the dividers around the moderation rows. "Open DM" stands where the
  // others have "Message" because dm-fay already exists.
  EXPECT_EQ(labels(view("u-fay")),
            (QStringList{"Open Profile", "Unfriend", "Mark as close friend", "Open DM", "Call", "",
                         "Manage Roles", "Kick", "Mute", "Ban", "", "Block", "Report"}));
  // Index 0 is "Open Profile", so mid(1, 3) takes the two friendship rows and the message row.
  EXPECT_EQ(labels(view("u-cal")).mid(1, 3),
            (QStringList{"Unfriend", "Remove from close friends", "Message"}));
  EXPECT_TRUE(view("u-cal").closeFriend);
  EXPECT_FALSE(view("u-fay").closeFriend);
  EXPECT_EQ(labels(view("u-gus")).at(1), "Friend request sent");
  EXPECT_EQ(labels(view("u-new")).mid(1, 2), (QStringList{"Add Friend", "Message"}));
  // The view hands back the id of the channel it found, and an empty id when there is none yet.
  EXPECT_EQ(view("u-fay").dmChannelId, "dm-fay");
  EXPECT_EQ(view("u-new").dmChannelId, "");
  // Without a friends state nobody is a friend.
  UserMenuInputs bare;
  // The friends pointer, the channels and the rights stay at their defaults. A null friends state
  // must be accepted and give the stranger's rows.
  bare.userId = QStringLiteral("u-fay");
  bare.me = menuOwner();
  EXPECT_EQ(actions(userMenuView(bare)), (QStringList{"openProfile", "addFriend", "message", "call",
                                                      "divider", "block", "report"}));
}

TEST(UserMenuRules, TheMoodLineShowsTheLabelOrTheMoodsDefault) {
  const struct {
    models::Mood mood;
    // A label replaces only the text: focused with "Deep work" keeps "mood-focused". With
    // Mood::none the label is ignored and the whole line stays empty.
    const char* label;
    UserMenuMood expected;
  } cases[] = {
      {models::Mood::none, "ignored", {}},
      {models::Mood::happy, "", {"mood-happy", "Happy"}},
      {models::Mood::focused, "", {"mood-focused", "Focused"}},
      {models::Mood::focused, "Deep work", {"mood-focused", "Deep work"}},
      {models::Mood::deeplyFocused, "", {"do-not-disturb", "Deeply Focused"}},
  };
  for (const auto& c : cases) {
    FriendsState friends;
    // The mood is read from the friend entry, so the id here has to match userId below.
    friends.friends = {friendNamed("u-fay", false, c.mood, c.label)};
    UserMenuInputs in;
    in.userId = QStringLiteral("u-fay");
    in.me = menuOwner();
    in.friends = &friends;
    EXPECT_EQ(userMenuView(in).mood, c.expected) << static_cast<int>(c.mood) << c.label;
  }
  // A stranger has no mood line.
  UserMenuInputs stranger;
  stranger.userId = QStringLiteral("u-new");
  stranger.me = menuOwner();
  EXPECT_EQ(userMenuView(stranger).mood, UserMenuMood{});
}

TEST(UserMenuRules, PlacementOpensAwayFromTheNearEdgesAndStaysEightInside) {
  const QSizeF overlay(800, 600);
  // With a margin of 8 the menu's largest x is 800 - 8 - 200 = 592 and its largest y is 600 - 8 -
  // 300 = 292. Past that it first flips to the other side of the pointer and is then held inside:
  // x 593 gives 593 - 200 = 393, but x 800 gives 600, which is pulled back to 592.
  const QSizeF menu(200, 300);
  const struct {
    const char* name;
    QPointF at;
    QPointF expected;
  } cases[] = {
      {"middle", {300, 200}, {300, 200}},
      {"top-left corner", {0, 0}, {8, 8}},
      {"left edge", {2, 200}, {8, 200}},
      {"top edge", {300, 3}, {300, 8}},
      {"right edge: opens to the left", {790, 200}, {590, 200}},
      {"just fits on the right", {592, 200}, {592, 200}},
      {"one past the right margin", {593, 200}, {393, 200}},
      {"bottom edge: opens above", {300, 590}, {300, 290}},
      {"bottom-right corner", {800, 600}, {592, 292}},
      {"top-right corner", {795, 0}, {592, 8}},
      {"bottom-left corner", {0, 599}, {8, 292}},
      // Opened left of the pointer and still past the left margin.
      {"narrow overlay", {150, 200}, {8, 200}},
  };
  for (const auto& c : cases) {
    // The overlay is chosen by the case's name, so renaming that case would silently test it at
    // 800 wide. At 250 wide, x 150 flips to -50 and is raised to 8.
    const QSizeF space =
        QString::fromLatin1(c.name) == "narrow overlay" ? QSizeF(250, 600) : overlay;
    EXPECT_EQ(userMenuPlacement(c.at, menu, space), c.expected) << c.name;
  }
  // A menu larger than the overlay less its margins keeps its near edges at 8.
  EXPECT_EQ(userMenuPlacement({100, 100}, QSizeF(900, 700), overlay), QPointF(8, 8));
}

TEST(UserMenuRules, TheMoreOptionsMenuOpensUnderTheButtonOrAboveItNearTheBottom) {
  const QSizeF overlay(800, 600);
  // The expected points follow from a menu 200 wide and 180 high, right-aligned with the button
  // and 4 away from it. For the first button x is 400 + 40 - 200 = 240 and y is 100 + 40 + 4 =
  // 144. A top of 368 ends the menu at 412 + 180 = 592, just inside the margin; at 369 it moves
  // above, to 369 - 4 - 180 = 185.
  const struct {
    const char* name;
    QRectF button;
    QPointF expected;
  } cases[] = {
      {"under the button", {400, 100, 40, 40}, {240, 144}},
      {"near the left edge", {20, 100, 40, 40}, {8, 144}},
      {"exactly fits under", {400, 368, 40, 40}, {240, 412}},
      {"near the bottom: above", {400, 369, 40, 40}, {240, 185}},
      {"bottom-left corner", {0, 560, 40, 40}, {8, 376}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profileMoreMenuPlacement(c.button, overlay), c.expected) << c.name;
  }
}

TEST(ProfileInviteRules, TheLinkAndTheTwoMemberCheck) {
  EXPECT_EQ(inviteLink("https://marlune.example", "abc"), "https://marlune.example/invite/abc");
  // A base address that already ends in a slash must not produce a double one.
  EXPECT_EQ(inviteLink("https://marlune.example/", "abc"), "https://marlune.example/invite/abc");
  // The order of the members is irrelevant, but there must be exactly two and they must be the two
  // people asked about. A third member or a repeated id fails.
  const struct {
    QStringList members;
    bool ofTwo;
  } cases[] = {
      {{"me", "u-bob"}, true},  {{"u-bob", "me"}, true}, {{"me", "u-bob", "u-eve"}, false},
      {{"me", "u-eve"}, false}, {{"me"}, false},         {{}, false},
      {{"me", "me"}, false},
  };
  for (const auto& c : cases) {
    models::ChannelInfo channel;
    // Just the members are filled in, so the positive cases rest on them and not on the channel's
    // type.
    channel.members = c.members;
    EXPECT_EQ(isDmOfTwo(channel, "me", "u-bob"), c.ofTwo) << c.members.join(',').toStdString();
  }
  // Asking about the same id twice is refused even though both entries match, since that is one
  // person.
  models::ChannelInfo self;
  self.members = {"me", "me"};
  EXPECT_FALSE(isDmOfTwo(self, "me", "me"));
}

}  // namespace
}  // namespace marlune
