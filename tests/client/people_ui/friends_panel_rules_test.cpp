// What the friends panel and the add-friend dialog decide: each tab's
// content, the Pending badge, the friend groups and request rows, the tag form.
#include "features/friends/presentation/friends_panel_rules.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

using models::UserStatus;

// The username is derived from the id ("a" gives "a-name"), so a test names just the id and can
// still tell the two apart.
models::FriendInfo buddy(const char* id, UserStatus status, bool close = false,
                         const char* description = "") {
  models::FriendInfo f;
  f.id = QString::fromLatin1(id);
  f.username = f.id + QStringLiteral("-name");
  f.status = status;
  f.isCloseFriend = close;
  f.description = QString::fromLatin1(description);
  return f;
}

// Both usernames come from the ids in the same way, so a row built from the wrong side of a
// request shows up in its name.
models::FriendRequest request(const char* id, const char* from, const char* to) {
  return {QString::fromLatin1(id), QString::fromLatin1(from), QString::fromLatin1(from) + "-name",
          QString::fromLatin1(to), QString::fromLatin1(to) + "-name"};
}

// Reduces rows to their keys, which name headers, gaps and entries alike, so one list comparison
// covers grouping and order.
QStringList keysOf(const QList<FriendsPanelRow>& rows) {
  QStringList keys;
  for (const auto& r : rows) keys << r.rowKey;
  return keys;
}

// The rules are tried in a fixed order and the first that fits wins. Loading beats an error, a
// reconnect and a listed friend together; an error beats the last two. Reconnecting shows only on
// a tab with nothing to list, which is why the same state gives "list" under Online and
// "reconnecting" under Pending.
TEST(FriendsPanelRules, EachTabDecidesInOrderLoadingErrorReconnectingEmptyList) {
  FriendsState away;
  away.friends = {buddy("a", UserStatus::away)};
  FriendsState online;
  // A busy friend counts as online for the tab; an away one does not.
  online.friends = {buddy("o", UserStatus::busy)};
  FriendsState requests;
  requests.outgoingRequests = {request("r1", "me", "x")};
  // Takes the state by value, so the shared states above stay unchanged for the later rows.
  const auto with = [](FriendsState s, bool loading, const char* error, bool reconnecting) {
    s.isLoading = loading;
    if (error != nullptr) s.error = QString::fromLatin1(error);
    s.isReconnecting = reconnecting;
    return s;
  };
  const struct {
    FriendsState state;
    const char* online;
    const char* all;
    const char* pending;
  } cases[] = {
      {with(online, true, "boom", true), "loading", "loading", "loading"},
      {with(online, false, "boom", true), "error", "error", "error"},
      {with({}, false, nullptr, true), "reconnecting", "reconnecting", "reconnecting"},
      // Something to list wins over a pending reconnect.
      {with(online, false, nullptr, true), "list", "list", "reconnecting"},
      {with({}, false, nullptr, false), "empty", "empty", "empty"},
      // Away (and offline) friends are listed under All only.
      {away, "empty", "list", "empty"},
      {online, "list", "list", "empty"},
      {requests, "empty", "empty", "list"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(friendsTabContent(c.state, FriendsTab::online), c.online);
    EXPECT_EQ(friendsTabContent(c.state, FriendsTab::all), c.all);
    EXPECT_EQ(friendsTabContent(c.state, FriendsTab::pending), c.pending);
  }
}

// The number is the sum of both directions, 3 + 2 = 5, while the word tells which side is waiting.
// With no requests at all the word is empty.
TEST(FriendsPanelRules, TheBadgeCountsBothDirectionsAndTellsWhoIsWaiting) {
  EXPECT_EQ(pendingBadge(0, 0), (PendingBadge{0, ""}));
  EXPECT_EQ(pendingBadge(3, 0), (PendingBadge{3, "incoming"}));
  EXPECT_EQ(pendingBadge(0, 2), (PendingBadge{2, "outgoing"}));
  EXPECT_EQ(pendingBadge(3, 2), (PendingBadge{5, "both"}));
}

TEST(FriendsPanelRules, FriendGroupsPutCloseFriendsFirstWithAGapOnlyBetweenTwoGroups) {
  const struct {
    QList<models::FriendInfo> friends;
    // Passed on to friendGroupRows: true keeps the friends of the Online tab, false keeps them
    // all, offline ones included.
    bool online;
    QStringList keys;
  } cases[] = {
      {{buddy("a", UserStatus::online), buddy("b", UserStatus::offline)},
       false,
       {"header:other", "a", "b"}},
      {{buddy("c", UserStatus::online, true)}, false, {"header:close", "c"}},
      {{buddy("a", UserStatus::online), buddy("c", UserStatus::away, true)},
       false,
       {"header:close", "c", "gap", "header:other", "a"}},
      // Online: the away close friend drops out, and with it the gap.
      {{buddy("a", UserStatus::online), buddy("c", UserStatus::away, true)},
       true,
       {"header:other", "a"}},
      {{buddy("x", UserStatus::offline)}, true, {}},
  };
  for (const auto& c : cases) {
    FriendsState s;
    s.friends = c.friends;
    EXPECT_EQ(keysOf(friendGroupRows(s, c.online)), c.keys);
  }
  FriendsState s;
  s.friends = {buddy("a", UserStatus::online), buddy("b", UserStatus::away),
               buddy("c", UserStatus::busy, true)};
  // The rows are header, c, gap, header, a, b, so the second header sits at index 3. Each header
  // counts the friends of its own group: 1 and 2.
  const auto rows = friendGroupRows(s, false);
  EXPECT_EQ(rows[0].label, "Close Friends");
  EXPECT_EQ(rows[0].count, 1);
  EXPECT_EQ(rows[3].label, "Friends");
  EXPECT_EQ(rows[3].count, 2);
}

// Both friends fall in one group, so row 0 is its header and the friends follow at rows 1 and 2. A
// description replaces the subtitle but leaves the status text alone. A mood label of the user's
// own replaces the mood's name, which is used when there is none.
TEST(FriendsPanelRules, AFriendRowShowsTheDescriptionInPlaceOfTheStatusAndTheMoodLabel) {
  FriendsState s;
  s.friends = {buddy("a", UserStatus::busy, false, "Shipping the release"),
               buddy("b", UserStatus::away)};
  s.friends[1].mood = models::Mood::focused;
  s.friends[0].mood = models::Mood::happy;
  s.friends[0].moodLabel = QStringLiteral("Sunny");
  const auto rows = friendGroupRows(s, false);
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[1].subtitle, "Shipping the release");
  EXPECT_EQ(rows[1].status, "busy");
  EXPECT_EQ(rows[1].statusText, "Do Not Disturb");
  EXPECT_EQ(rows[1].moodText, "Sunny");
  EXPECT_EQ(rows[2].subtitle, "Away");
  EXPECT_EQ(rows[2].mood, "focused");
  EXPECT_EQ(rows[2].moodText, "Focused");
  EXPECT_EQ(friendStatusText(UserStatus::online), "Online");
  EXPECT_EQ(friendStatusText(UserStatus::offline), "Offline");
}

TEST(FriendsPanelRules, RequestRowsGroupIncomingThenOutgoingInTheStatesOrder) {
  FriendsState s;
  // r2 comes before r1 on purpose: the rows must keep the order of the state and not sort by id.
  s.pendingRequests = {request("r2", "bob", "me"), request("r1", "ann", "me")};
  s.outgoingRequests = {request("r3", "me", "cid")};
  const auto rows = requestRows(s);
  EXPECT_EQ(keysOf(rows),
            (QStringList{"header:incoming", "in:r2", "in:r1", "header:outgoing", "out:r3"}));
  EXPECT_EQ(rows[0].label, "Incoming — 2");
  EXPECT_EQ(rows[1].username, "bob-name");
  // A row shows the other person: the sender for an incoming request, the receiver for an outgoing
  // one, hence "cid-name" further down.
  EXPECT_EQ(rows[1].userId, "bob");
  EXPECT_EQ(rows[1].subtitle, "Incoming Friend Request");
  EXPECT_EQ(rows[3].label, "Outgoing — 1");
  EXPECT_EQ(rows[4].username, "cid-name");
  EXPECT_EQ(rows[4].subtitle, "Outgoing — Awaiting Response");
  EXPECT_TRUE(requestRows(FriendsState{}).isEmpty());
}

// Surrounding white space is trimmed before the check, but a space or line break inside the tag
// refuses it. The digits stay text, so "0001" keeps its zeros.
TEST(FriendsPanelRules, TheTagFormTakesANameOfTwoTo32AllowedCharactersAndFourDigits) {
  const struct {
    const char* text;
    const char* name;  // nullptr: refused
    const char* digits;
  } cases[] = {
      {"alice#1234", "alice", "1234"},
      {"  alice#1234 \t", "alice", "1234"},
      {"a.b_c-d#0001", "a.b_c-d", "0001"},
      {"ab#9999", "ab", "9999"},
      {"a#1234", nullptr, nullptr},
      {"alice#123", nullptr, nullptr},
      {"alice#12345", nullptr, nullptr},
      {"alice1234", nullptr, nullptr},
      {"al#ice#1234", nullptr, nullptr},
      {"al ice#1234", nullptr, nullptr},
      {"alice!#1234", nullptr, nullptr},
      {"ålice#1234", nullptr, nullptr},
      {"alice#12a4", nullptr, nullptr},
      {"alice#1234\n5", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Read as UTF-8 so that the accented letter arrives as one character and is refused for being
    // outside the allowed set.
    const auto parsed = parseFriendTag(QString::fromUtf8(c.text));
    if (c.name == nullptr) {
      EXPECT_FALSE(parsed) << c.text;
      // The form and the parser must agree: whatever the parser refuses gets this one message, and
      // a tag it accepts gets an empty string.
      EXPECT_EQ(friendTagFormError(QString::fromUtf8(c.text)),
                "Enter the full tag, e.g. username#1234")
          << c.text;
      continue;
    }
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->first, c.name);
    EXPECT_EQ(parsed->second, c.digits);
    EXPECT_EQ(friendTagFormError(QString::fromUtf8(c.text)), "");
  }
  // The upper limit from both sides: 1 + 32 = 33 characters are refused, exactly 32 are accepted.
  // The table covers the lower one with "a" and "ab".
  EXPECT_FALSE(parseFriendTag(QStringLiteral("a") + QString(32, QLatin1Char('b')) + "#1234"));
  EXPECT_TRUE(parseFriendTag(QString(32, QLatin1Char('b')) + "#1234"));
}

}  // namespace
}  // namespace marlune
