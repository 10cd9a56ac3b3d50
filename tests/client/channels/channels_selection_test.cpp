// Selection, channel edits and the derived views of the channels state.

#include "features/channels/state/channels_views.h"

#include "channels_test_support.h"
#include "core/services/api/grpc_client.h"

#include <vector>

namespace marlune {
namespace {

using namespace channels_testing;

// Drives a channels notifier against the fixture's fake server, then checks the pure view
// functions on hand-made data. The fixture tests call seed() first, since it makes the notifier
// and loads one server's channels and the direct messages. They then act on the notifier and
// compare now() with what it held before, or with the calls the fixture recorded. The
// ChannelsViews tests need no server: they pass lists, counts and categories straight to the
// sorting, counting and row-building functions.
class ChannelsSelectionTest : public ChannelsTest {
 protected:
  void seed() {
    // The store is filled before the loads below, because they fetch what it holds at that time.
    setChannels({wireChannel("t1", "text", "s1"), wireChannel("t2", "text", "s1"),
                 wireChannel("d1", "dm", "", {"me", "bob"}),
                 wireChannel("d2", "dm", "", {"me", "carol"})});
    make();
    load(QStringLiteral("s1"));
    // A load without a server id fetches the direct messages, here d1 and d2.
    load(std::nullopt);
  }
};

TEST_F(ChannelsSelectionTest, SelectingClearsCountsUnhidesAndFetchesKeysOfDirectMessages) {
  seed();
  // The mention and the message below feed separate counts: after one of each, both counts for d1
  // are 1, not 2.
  notifier->handleMention({QStringLiteral("x"), QStringLiteral("d1"), QStringLiteral("bob"),
                           QStringLiteral("Bob"), QStringLiteral("hi")});
  // The window loses focus before the message arrives, and the message is then counted as unread.
  focused = false;
  notifier->handleMessage([] {
    models::ChatMessage m;
    m.channelId = QStringLiteral("d1");
    m.authorId = QStringLiteral("bob");
    m.timestamp = QDateTime::fromMSecsSinceEpoch(10);
    return m;
  }());
  ASSERT_EQ(now().unreadCounts.value(QStringLiteral("d1")), 1);
  ASSERT_EQ(now().mentionCounts.value(QStringLiteral("d1")), 1);
  // Both records are emptied so that the checks below see just what selectChannel does, not what
  // the mention and message caused.
  unhidden.clear();
  publishes = 0;
  notifier->selectChannel(QStringLiteral("d1"));
  EXPECT_EQ(now().selectedChannelIdText(), QStringLiteral("d1"));
  EXPECT_FALSE(now().unreadCounts.contains(QStringLiteral("d1")));
  EXPECT_FALSE(now().mentionCounts.contains(QStringLiteral("d1")));
  // Three things change, the selection, the unread count and the mention count, and listeners hear
  // of three changes. Merging them into one publish would alter this number.
  EXPECT_EQ(publishes, 3);
  EXPECT_EQ(unhidden, QStringList{"d1"});
  // Again: no new selection, no count to clear, but unhidden again.
  publishes = 0;
  notifier->selectChannel(QStringLiteral("d1"));
  EXPECT_EQ(publishes, 0);
  EXPECT_EQ(unhidden, (QStringList{"d1", "d1"}));
  // An unknown id is selected; nothing else happens.
  notifier->selectChannel(QStringLiteral("nowhere"));
  EXPECT_EQ(now().selectedChannelIdText(), QStringLiteral("nowhere"));
  // The id is kept as given, while selectedChannel() looks it up in the loaded lists and finds
  // nothing. Callers must allow for a selection without a channel.
  EXPECT_FALSE(now().selectedChannel().has_value());
  EXPECT_EQ(unhidden.size(), 2);
  notifier->deselectChannel();
  EXPECT_FALSE(now().hasSelection());
}

TEST_F(ChannelsSelectionTest, LeavingTheSelectedDirectMessageClearsItInOneChange) {
  seed();
  // Gives d1 an entry in lastMessageAt, so that the leave has one to remove.
  notifier->bumpLastMessageAt(QStringLiteral("d1"), 50);
  notifier->selectChannel(QStringLiteral("d1"));
  notifier->handleMention({QStringLiteral("x"), QStringLiteral("t2"), QStringLiteral("bob"),
                           QStringLiteral("Bob"), QStringLiteral("hi")});
  // Only changes of what the leave touches count: a load's late work (voice
  // occupancy, emoji) may publish meanwhile.
  std::vector<ChannelsState> seen;
  auto watch = notifier->listen([&](const ChannelsState& prev, const ChannelsState& next) {
    // A leave published in steps would match this condition more than once, for example first for
    // the selection and then for the list, and push one state for each step.
    if (prev.hasSelection() != next.hasSelection() ||
        idsOf(prev.dmChannels) != idsOf(next.dmChannels) ||
        prev.lastMessageAt != next.lastMessageAt) {
      seen.push_back(next);
    }
  });
  await(notifier->leaveDmChannel(QStringLiteral("d1")));
  // One entry means that selection, list and timestamp went in a single change, so no listener
  // sees a selected channel that is already gone from the list. The size is asserted because the
  // next lines index into the vector.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].hasSelection());
  EXPECT_EQ(idsOf(seen[0].dmChannels), QStringList{"d2"});
  EXPECT_FALSE(seen[0].lastMessageAt.contains(QStringLiteral("d1")));
  EXPECT_EQ(unhidden.last(), QStringLiteral("d1"));
}

TEST_F(ChannelsSelectionTest, RefusedEditsSetTheErrorAndChangeNothingElse) {
  seed();
  struct Case {
    const char* name;
    std::string method;
    // Holds a function and not a started task: a QCoro task begins running when its coroutine is
    // called, and the refusal has to be in place before that.
    std::function<QCoro::Task<>()> run;
    bool rethrows = false;  // the failure reaches the caller too
  };
  const std::vector<Case> cases = {
      {"create", "CreateChannel",
       [&] {
         return notifier->createChannel(QStringLiteral("new"), QStringLiteral("text"),
                                        QStringLiteral("s1"));
       }},
      {"update", "UpdateChannel",
       [&] { return notifier->updateChannel(QStringLiteral("t1"), api::ChannelUpdate{}); }, true},
      {"delete", "DeleteChannel", [&] { return notifier->deleteChannel(QStringLiteral("t1")); }},
      {"leave", "LeaveChannel", [&] { return notifier->leaveDmChannel(QStringLiteral("d2")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, not a reference: now() returns the notifier's live state, which would change along
    // with the edit and make the comparisons below pass for nothing.
    const auto before = now();
    // The refusal does not outlast its call: CreateChannel is refused in the first case, yet the
    // same method succeeds after the loop.
    refuse("/marlune.ChannelService/" + c.method, 1, grpc::StatusCode::PERMISSION_DENIED);
    if (c.rethrows) {
      EXPECT_THROW(await(c.run()), api::GrpcError);
    } else {
      await(c.run());
    }
    EXPECT_TRUE(now().errorText().contains(QStringLiteral("refused")));
    EXPECT_EQ(idsOf(now().channelsFor(QStringLiteral("s1"))),
              idsOf(before.channelsFor(QStringLiteral("s1"))));
    EXPECT_EQ(idsOf(now().dmChannels), idsOf(before.dmChannels));
    EXPECT_EQ(now().selectedChannelId, before.selectedChannelId);
  }
  // A created channel is only selected; it arrives on the event stream.
  await(notifier->createChannel(QStringLiteral("new"), QStringLiteral("voice"),
                                QStringLiteral("s1")));
  // The last refused case left an error behind, so this also shows that a successful edit clears
  // it.
  EXPECT_FALSE(now().hasError());
  EXPECT_TRUE(now().selectedChannelIdText().startsWith(QStringLiteral("channel-")));
  EXPECT_FALSE(now().selectedChannel().has_value());
}

TEST_F(ChannelsSelectionTest, ReorderingTakesEachNamedChannelsCategoryAndPosition) {
  seed();
  // No list is loaded for s9, so there is nothing to reorder, and the call must not create a list
  // with t1 in it.
  notifier->applyOptimisticChannelReorder(QStringLiteral("s9"), {{QStringLiteral("c"), "t1", 4}});
  EXPECT_TRUE(now().channelsFor(QStringLiteral("s9")).isEmpty());
  // The entries name t2 before t1, the reverse of the list, to show that they are matched by id
  // and not by index.
  notifier->applyOptimisticChannelReorder(
      QStringLiteral("s1"), {{QStringLiteral("c"), "t2", 0}, {std::nullopt, "t1", 1}});
  const auto list = now().channelsFor(QStringLiteral("s1"));
  EXPECT_EQ(idsOf(list), (QStringList{"t1", "t2"}));  // the order stays
  // t1 is first in the list but takes position 1 from its own entry. Only the fields change here;
  // ordering by position is left to channelListRows.
  EXPECT_EQ(list[0].position, 1);
  EXPECT_FALSE(list[0].categoryId.has_value());
  EXPECT_EQ(list[1].categoryId, QStringLiteral("c"));
}

TEST(ChannelsViews, DirectMessagesByRecencyAndMentionsPerServer) {
  const QList<models::ChannelInfo> dms = {channel("a", "dm"), channel("b", "dm"),
                                          channel("c", "dm"), channel("t", "text"),
                                          channel("h", "dm")};
  // The text channel t and the hidden h drop out. Then c (30) comes before b (10), and a, which
  // has no time, goes last.
  EXPECT_EQ(idsOf(sortDmsByRecency(dms, {"h"}, {{"c", 30}, {"b", 10}})),
            (QStringList{"c", "b", "a"}));
  // Without times the given order is kept, and h is back because nothing is hidden. The text
  // channel stays out.
  EXPECT_EQ(idsOf(sortDmsByRecency(dms, {}, {})), (QStringList{"a", "b", "c", "h"}));

  ChannelsState s;
  EXPECT_EQ(serverMentionCount(s, QStringLiteral("s1")), 0);
  s.channelsByServer.set(QStringLiteral("s1"), {channel("t1", "text"), channel("t2", "text")});
  s.dmChannels = {channel("d1", "dm")};
  s.mentionCounts = {{"t1", 2}, {"t2", 3}, {"d1", 7}};
  // The sum runs over the channels listed for s1: 2 + 3 = 5. The 7 belongs to a direct message,
  // which is in no server's list.
  EXPECT_EQ(serverMentionCount(s, QStringLiteral("s1")), 5);
  EXPECT_EQ(serverMentionCount(s, QStringLiteral("s2")), 0);

  // A selector tells watchers only when its own value changed.
  qint64 value = 1;
  // The lambda reads the variable by reference, but a new value goes unnoticed until refresh()
  // runs it again.
  ChannelsSelector<qint64> selector([&] { return value; });
  int told = 0;
  auto watch = selector.listen([&](const qint64&, const qint64&) { ++told; });
  // Of the three refreshes only the middle one tells: the first finds 1 unchanged, the second goes
  // from 1 to 2, the third finds 2 again.
  selector.refresh();
  value = 2;
  selector.refresh();
  selector.refresh();
  EXPECT_EQ(told, 1);
  EXPECT_EQ(selector.state(), 2);
}

TEST(ChannelsViews, ChannelListRowsPutUncategorisedFirstThenEachCategoryInOrder) {
  auto at = [](const QString& id, const QString& type, std::optional<QString> category, int pos) {
    models::ChannelInfo c = channel(id, type, QStringLiteral("s1"));
    c.categoryId = std::move(category);
    c.position = pos;
    return c;
  };
  // Listed out of position order on purpose, so that a result in the right order cannot come from
  // the input.
  const QList<models::ChannelInfo> channels = {
      at("b", "text", std::nullopt, 1),
      at("v", "voice", QStringLiteral("talk"), 0),
      at("a", "text", std::nullopt, 0),
      at("orphan", "text", QStringLiteral("gone"), 5),  // a category not known: not shown
      at("n2", "text", QStringLiteral("info"), 1),
      at("n1", "text", QStringLiteral("info"), 1),  // same position: listed order kept
  };
  // The order comes from position, so info (1) goes before talk (2). The repeated id info yields
  // no second heading, and the first entry's name wins.
  const QList<models::CategoryInfo> categories = {
      {"talk", "s1", "Talk", 2}, {"info", "s1", "Info", 1}, {"info", "s1", "Info again", 1}};
  auto render = [](const QList<ChannelListRow>& rows) {
    QStringList out;
    for (const auto& r : rows) {
      // Headings are shown in brackets with a plus sign when collapsed, channels by bare id, so
      // one string list checks order and folding together.
      out << (r.isCategory ? "[" + r.categoryId + (r.collapsed ? "+" : "") + "]" : r.channelId);
    }
    return out;
  };
  const auto open = channelListRows(channels, categories, {}, {{"n1", 4}}, {{"n1", 2}, {"v", 1}});
  // Uncategorised channels come first by position, a (0) then b (1). Under info, n2 and n1 share
  // position 1 and keep their listed order; talk follows with v.
  EXPECT_EQ(render(open), (QStringList{"a", "b", "[info]", "n2", "n1", "[talk]", "v"}));
  EXPECT_EQ(open[4].unread, 4);
  EXPECT_EQ(open[4].mentions, 2);
  EXPECT_EQ(open[4].categoryId, QStringLiteral("info"));
  EXPECT_EQ(open[6].memberCount, 0);
  EXPECT_EQ(open[0].rowKey, QStringLiteral("ch-a"));
  EXPECT_EQ(open[2].rowKey, QStringLiteral("cat-info"));
  EXPECT_EQ(open[2].name, QStringLiteral("Info"));

  // Folding info removes n2 and n1 but keeps its heading, which the user needs to open it again.
  const auto folded = channelListRows(channels, categories, {QStringLiteral("info")}, {}, {});
  EXPECT_EQ(render(folded), (QStringList{"a", "b", "[info+]", "[talk]", "v"}));
  // Categories without channels still get their headings: three entries, less the repeated info,
  // make two rows.
  EXPECT_TRUE(channelListRows({}, categories, {}, {}, {}).size() == 2);
}

}  // namespace
}  // namespace marlune
