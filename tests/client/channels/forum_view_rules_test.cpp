// The forum screens' rules: the relative activity label at each unit's
// boundary, who may manage tags, the title search, the body cases, the
// host's split width, a post's thread and its card.
#include "features/channels/state/forum_view_rules.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

// Checks the forum screens' rules as plain functions, without server, window or real clock. Most
// tests walk a table of inputs and expected results, with a trace naming the failing row where one
// is set. Times are measured against this fixed moment, which is passed in as the current time, so
// labels do not depend on when the test runs. post() supplies the posts for the search and card
// tests.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);

// Gives the time this many seconds before kNow, in milliseconds; a negative argument gives a time
// in the future.
qint64 ago(qint64 seconds) {
  return kNow.toMSecsSinceEpoch() - seconds * 1000;
}

TEST(ForumViewRules, TheActivityLabelCountsWholeUnitsFromTheInjectedClock) {
  struct Case {
    qint64 at;
    const char* label;
  };
  const qint64 m = 60, h = 3600, d = 86400;
  // Units are rounded down: 59 * 60 + 59 = 3599 s is still 59 minutes, and one second short of 7
  // days is still 6 days. Zero and negative times read "just now" instead of being counted as many
  // weeks, and so does a time 30 s in the future.
  const Case cases[] = {
      {0, "just now"},
      {-5, "just now"},
      {ago(0), "just now"},
      {ago(59), "just now"},
      {ago(60), "1m ago"},
      {ago(59 * m + 59), "59m ago"},
      {ago(h), "1h ago"},
      {ago(24 * h - 1), "23h ago"},
      {ago(d), "1d ago"},
      {ago(6 * d), "6d ago"},
      {ago(7 * d - 1), "6d ago"},
      {ago(7 * d), "1w ago"},
      {ago(13 * d), "1w ago"},
      {ago(14 * d), "2w ago"},
      {ago(-30), "just now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(relativeActivityLabel(c.at, kNow), c.label);
  }
}

TEST(ForumViewRules, TagsAreManagedByTheOwnerAnAdministratorOrManageChannels) {
  models::ChannelInfo forum;
  forum.id = QStringLiteral("f1");
  forum.type = QStringLiteral("forum");
  forum.serverId = QStringLiteral("s1");
  // Differs from forum only in its missing server id, so a refusal can come from nothing else.
  models::ChannelInfo serverless = forum;
  serverless.serverId.reset();
  const auto perms = [](qint64 bits, bool owner) { return ServerPermissions{bits, owner}; };
  struct Case {
    const char* name;
    std::optional<models::ChannelInfo> channel;
    std::optional<ServerPermissions> permissions;
    bool manage;
  };
  // Ownership, bit 128 or bit 8 is enough by itself; the mixed row carries neither bit. The next
  // two refused rows have both ownership and bit 128, which shows that the channel and its server
  // are required first.
  const Case cases[] = {
      {"owner without bits", forum, perms(0, true), true},
      {"Administrator", forum, perms(128, false), true},
      {"Manage Channels", forum, perms(8, false), true},
      {"other bits only", forum, perms(1 | 2 | 4 | 16 | 512, false), false},
      {"no bits", forum, perms(0, false), false},
      {"an unknown channel", std::nullopt, perms(128, true), false},
      {"a channel without a server", serverless, perms(128, true), false},
      {"no permissions known", forum, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(canManageForum(c.channel, c.permissions), c.manage);
  }
}

// The activity time is two hours before kNow, and the root message id differs from the post id, so
// a mix-up of the two would show.
models::ForumPostInfo post(const QString& id, const QString& title, QStringList tags = {}) {
  models::ForumPostInfo p;
  p.id = id;
  p.title = title;
  p.tagIds = std::move(tags);
  p.rootMessageId = QStringLiteral("root-") + id;
  p.createdAt = 1000;
  p.lastActivityAt = ago(2 * 3600);
  p.replyCount = 1;
  return p;
}

QStringList postIds(const QList<models::ForumPostInfo>& posts) {
  QStringList ids;
  for (const auto& p : posts) ids << p.id;
  return ids;
}

TEST(ForumViewRules, TheTitleSearchIgnoresCaseAndSurroundingSpaces) {
  const QList<models::ForumPostInfo> posts = {post("p1", "Login crash"), post("p2", "Dark theme"),
                                              post("p3", "CRASH on start")};
  struct Case {
    const char* search;
    QStringList ids;
  };
  // A blank search keeps all posts. "  Crash " is trimmed and compared without case, so it finds
  // "Login crash" and "CRASH on start", in the order given.
  const Case cases[] = {
      {"", {"p1", "p2", "p3"}},
      {"   ", {"p1", "p2", "p3"}},
      {"  Crash ", {"p1", "p3"}},
      {"login CRASH", {"p1"}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(postIds(searchForumPosts(posts, QString::fromUtf8(c.search))), c.ids);
  }
}

TEST(ForumViewRules, TheBodyIsTheFirstCaseThatApplies) {
  struct Case {
    bool loading, error, loaded, visible;
    ForumBody body;
  };
  // Visible posts win over loading and error, so a refresh or a failure does not take the list
  // away. Without them, and before a first load, loading comes before error. Once loaded, an empty
  // result means noMatch, even while loading or after an error.
  const Case cases[] = {
      {true, true, false, false, ForumBody::loading},
      {true, false, true, true, ForumBody::list},
      {false, true, false, false, ForumBody::error},
      {false, true, true, true, ForumBody::list},
      {false, false, false, false, ForumBody::noPosts},
      {false, false, true, false, ForumBody::noMatch},
      {true, true, true, false, ForumBody::noMatch},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(forumBody(c.loading, c.error, c.loaded, c.visible), c.body);
  }
}

TEST(ForumViewRules, TheHostSplitsFrom640AndOtherwiseShowsThePanelInsteadOfTheList) {
  struct Case {
    qreal width;
    bool open, list, panel;
  };
  // The limit itself belongs to the split: at 640 an open post shows list and panel, at 639 the
  // panel takes the list's place. The list shows whenever no post is open.
  const Case cases[] = {
      {639, false, true, false},
      {639, true, false, true},
      {640, false, true, false},
      {640, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const auto layout = forumHostLayout(c.width, c.open);
    EXPECT_EQ(layout.showList, c.list);
    EXPECT_EQ(layout.showPanel, c.panel);
  }
}

TEST(ForumViewRules, APostOpensAsTheThreadOfItsRootMessageAndShowsItsCard) {
  // The tags are out of the channel's order and include zz, which the channel does not have.
  models::ForumPostInfo p = post("p1", "Login crash", {"t3", "zz", "t1"});
  // Replaces the helper's count of 1, so that zero is checked both in the thread and in the label.
  p.replyCount = 0;
  const models::ThreadInfo t = forumPostThread(p);
  // The thread goes by the root message's id, not by the post's own id p1.
  EXPECT_EQ(t.id, "root-p1");
  EXPECT_EQ(t.parentMessageId, "");
  EXPECT_EQ(t.name, "Login crash");
  EXPECT_EQ(t.createdAt, 1000);
  EXPECT_EQ(t.messageCount, 0);
  EXPECT_EQ(t.lastMessageAt, p.lastActivityAt);

  const QList<models::ForumTagInfo> tags = {{"t1", "bug"}, {"t2", "idea"}, {"t3", "ui"}};
  const ForumPostRow row = forumPostRow(p, tags, kNow);
  // The names follow the channel's tag list, t1 then t3, although the post lists t3 first.
  EXPECT_EQ(row.tagNames, (QStringList{"bug", "ui"}));  // the channel's order; unknown ids left out
  EXPECT_EQ(row.replyLabel, "0 replies");
  // The helper's 7200 s make two whole hours.
  EXPECT_EQ(row.activityLabel, "2h ago");
  // One takes the singular, while 0 and 2 take the plural.
  EXPECT_EQ(forumReplyCountLabel(1), "1 reply");
  EXPECT_EQ(forumReplyCountLabel(2), "2 replies");
}

}  // namespace
}  // namespace marlune
