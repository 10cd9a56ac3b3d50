// What the members panel shows for direct messages and server channels.
#include "features/chat/rules/members_rules.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

using Members = state::AsyncValue<QList<models::MemberInfo>>;

// The serverId argument alone decides which kind of channel a test gets: std::nullopt makes a
// direct message, a value makes a server channel.
models::ChannelInfo channel(std::optional<QString> serverId, QStringList members) {
  models::ChannelInfo c;
  c.id = QStringLiteral("c1");
  c.serverId = std::move(serverId);
  c.members = std::move(members);
  return c;
}

models::MemberInfo member(const char* id, const char* name, const char* description = "") {
  models::MemberInfo m;
  m.userId = QString::fromLatin1(id);
  m.username = QString::fromLatin1(name);
  m.description = QString::fromLatin1(description);
  return m;
}

TEST(MembersPanel, DirectMessagesListTheirIdsAndServersTheirMembers) {
  const auto dm = membersPanelView(channel(std::nullopt, {"u-ann", "u-bob"}), nullptr);
  EXPECT_EQ(dm.status, "list");
  EXPECT_EQ(dm.badge, 2);
  ASSERT_EQ(dm.rows.size(), 2);
  // With no member list passed, the row has only the id to go on, so "u-ann" fills both of the
  // first two fields and the next two stay empty.
  EXPECT_EQ(dm.rows[0], (MemberRow{"u-ann", "u-ann", "", "", {}}));
  EXPECT_EQ(membersPanelView(channel(std::nullopt, {}), nullptr).status, "empty");

  const auto server = channel(QStringLiteral("s1"), {"a", "b", "c"});
  const Members loading = Members::loading();
  // The three ids are already counted while the list loads, so the badge reads 3 with no rows.
  EXPECT_EQ(membersPanelView(server, &loading), (MembersPanelView{"loading", {}, 3}));
  // The same null that gave a direct message its rows counts as still loading for a server
  // channel.
  EXPECT_EQ(membersPanelView(server, nullptr).status, "loading");
  const Members failed = Members::error(std::make_exception_ptr(std::runtime_error("boom")));
  // The badge falls back to the channel's member ids.
  EXPECT_EQ(membersPanelView(server, &failed), (MembersPanelView{"failed", {}, 3}));
  // A list that loaded empty is an answer, so the badge is 0 although the channel still names
  // three ids.
  const Members none = Members::data({});
  EXPECT_EQ(membersPanelView(server, &none), (MembersPanelView{"empty", {}, 0}));
  // The server's order, unsorted; the badge counts the loaded list.
  const Members loaded = Members::data({member("z", "zed"), member("a", "ann", "Designer")});
  // Sorting by id or by name would put "a" first and fail the row checks below.
  const auto view = membersPanelView(server, &loaded);
  EXPECT_EQ(view.status, "list");
  EXPECT_EQ(view.badge, 2);
  ASSERT_EQ(view.rows.size(), 2);
  EXPECT_EQ(view.rows[0].username, "zed");
  EXPECT_EQ(view.rows[1].description, "Designer");
}

}  // namespace
}  // namespace marlune
