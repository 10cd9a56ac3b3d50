// The channel list's decisions as tables: the reorder plan of a drag, the
// grouping drop, badges, the narrow chat page and the row menus.

#include "features/channels/state/channel_list_rules.h"
#include "features/auth/services/account_scope.h"
#include "features/channels/state/acknowledged_nsfw.h"
#include "features/channels/state/pending_mobile_chat_open.h"

#include <gtest/gtest.h>

namespace marlune::channel_list {
namespace {

// A category row has no channel id, and its key starts with "cat-" where a channel's starts with
// "ch-". A category and a channel with the same id thus keep different keys.
ChannelListRow header(const QString& id, bool collapsed = false) {
  ChannelListRow row;
  row.rowKey = QStringLiteral("cat-") + id;
  row.isCategory = true;
  row.categoryId = id;
  row.collapsed = collapsed;
  return row;
}

// An empty category id stands for a channel outside the categories.
ChannelListRow channel(const QString& id, const QString& categoryId = {}) {
  ChannelListRow row;
  row.rowKey = QStringLiteral("ch-") + id;
  row.channelId = id;
  row.categoryId = categoryId;
  return row;
}

// "channel@category:position" per entry ("-" for uncategorised); "cat:position" for categories.
QStringList describe(const ReorderPlan& plan) {
  // Writes the categories before the channels, so one list shows the whole plan and its order. An
  // empty plan gives an empty list, which the cases use for "no change".
  QStringList out;
  for (const auto& c : plan.categories) {
    out << c.categoryId + QLatin1Char(':') + QString::number(c.position);
  }
  for (const auto& e : plan.channels) {
    out << e.channelId + QLatin1Char('@') + e.categoryId.value_or(QStringLiteral("-")) +
               QLatin1Char(':') + QString::number(e.position);
  }
  return out;
}

// u1 u2 | [A] a1 a2 | [B collapsed] (b1 b2 b3 hidden) | [C] c1
QList<ChannelListRow> tree() {
  // The drop cases use these row indexes: u1 0, u2 1, header A 2, a1 3, a2 4, header B 5, header C
  // 6 and c1 7. The channels of B have no row because B is collapsed.
  return {channel("u1"),      channel("u2"),     header("A"), channel("a1", "A"),
          channel("a2", "A"), header("B", true), header("C"), channel("c1", "C")};
}
const QSet<QString> kCollapsed{QStringLiteral("B")};
// This map is the only source of the hidden channels b1 to b3. The plan needs it to number them
// again when a row is dropped into their collapsed category.
const QHash<QString, QStringList> kByCategory{
    {QStringLiteral("A"), {QStringLiteral("a1"), QStringLiteral("a2")}},
    {QStringLiteral("B"), {QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("b3")}},
    {QStringLiteral("C"), {QStringLiteral("c1")}},
};

TEST(ChannelListReorder, PlansFollowTheDropIndexConvention) {
  struct Case {
    const char* label;
    int oldIndex;
    int dropIndex;
    QStringList expected;
  };
  // A drop index names the gap before a row, counted while the dragged row is still in the list.
  // Moving u1 from 0 below u2 is therefore gap 2, and for a1 at 3 both gap 3 and gap 4 mean its
  // own place. The category comes from the nearest header above the gap: gap 2 lies above header A
  // and makes a1 uncategorised, and gap 6 lies under B, so u1 gets B:0 and the hidden channels
  // move to 1, 2 and 3.
  const Case cases[] = {
      {"u1 down by one (drop index old + 2)",
       0,
       2,
       {"u2@-:0", "u1@-:1", "a1@A:0", "a2@A:1", "c1@C:0"}},
      {"a2 up by one within its expanded category",
       4,
       3,
       {"u1@-:0", "u2@-:1", "a2@A:0", "a1@A:1", "c1@C:0"}},
      {"dropped back on its own place", 3, 3, {}},
      {"dropped just below its own place", 3, 4, {}},
      {"a1 above the first header: uncategorised",
       3,
       2,
       {"u1@-:0", "u2@-:1", "a1@-:2", "a2@A:0", "c1@C:0"}},
      {"u1 just under the collapsed header: the hidden channels follow it",
       0,
       6,
       {"u2@-:0", "a1@A:0", "a2@A:1", "u1@B:0", "c1@C:0", "b1@B:1", "b2@B:2", "b3@B:3"}},
      {"the header of C moved to the top: category entries only", 6, 0, {"C:0", "A:1", "B:2"}},
      {"the header of A moved below B", 2, 6, {"B:0", "A:1", "C:2"}},
      {"an index out of the list", 9, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(
        describe(handleReorder(tree(), c.oldIndex, c.dropIndex, true, kCollapsed, kByCategory)),
        c.expected);
  }
}

// The same two moves yield a channel plan and a category plan in the table above. Here just the
// manage flag differs, so the flag alone makes the plans empty.
TEST(ChannelListReorder, NothingWithoutTheManageFlag) {
  EXPECT_TRUE(handleReorder(tree(), 0, 2, false, kCollapsed, kByCategory).isEmpty());
  EXPECT_TRUE(handleReorder(tree(), 6, 0, false, kCollapsed, kByCategory).isEmpty());
}

TEST(ChannelListGrouping, AcceptsOnlyAnotherChannelOfAnotherCategory) {
  struct Case {
    const char* label;
    QString target, targetCategory, dragged, draggedCategory;
    bool accepted;
  };
  // Different categories are not enough: the "nothing dragged" and "no channel under the pointer"
  // cases have them too, and are refused for their empty channel id.
  const Case cases[] = {
      {"another category", "b1", "B", "a1", "A", true},
      {"uncategorised onto a category", "b1", "B", "u1", "", true},
      {"the same category", "a2", "A", "a1", "A", false},
      {"two uncategorised", "u2", "", "u1", "", false},
      {"itself", "a1", "A", "a1", "A", false},
      {"nothing dragged", "a1", "A", "", "B", false},
      {"no channel under the pointer", "", "B", "a1", "A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(acceptsGrouping(c.target, c.targetCategory, c.dragged, c.draggedCategory),
              c.accepted);
  }
  const auto entries =
      groupingEntries(QStringLiteral("new"), QStringLiteral("b1"), QStringLiteral("a1"));
  // The entries are wrapped in a plan so that describe() can print them. The channel dropped on
  // comes first at 0 and the dragged one follows at 1, both in the new category.
  ReorderPlan plan;
  plan.channels = entries;
  EXPECT_EQ(describe(plan), (QStringList{"b1@new:0", "a1@new:1"}));
  // A name of blanks becomes an empty one, so the caller can test for "no name" with a simple
  // empty check.
  EXPECT_EQ(categoryNameOf(QStringLiteral("   ")), QString());
  EXPECT_EQ(categoryNameOf(QStringLiteral("  Games ")), QStringLiteral("Games"));
}

TEST(ChannelListBadges, MentionsFirstNoneOnVoiceOrInDeepFocus) {
  struct Case {
    const char* type;
    int mentions, unread;
    bool deepFocus;
    BadgeKind kind;
  };
  // Mentions win over unread messages, so 2 and 5 give a mention badge. Voice and stage channels
  // get no badge whatever their counts, and deep focus hides even mentions.
  const Case cases[] = {
      {"text", 2, 5, false, BadgeKind::mention}, {"text", 0, 5, false, BadgeKind::unread},
      {"dm", 0, 1, false, BadgeKind::unread},    {"text", 0, 0, false, BadgeKind::none},
      {"voice", 3, 3, false, BadgeKind::none},   {"stage", 0, 3, false, BadgeKind::none},
      {"text", 3, 3, true, BadgeKind::none},     {"forum", 1, 0, false, BadgeKind::mention},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.mentions) + "/" +
                 std::to_string(c.unread) + (c.deepFocus ? " deep focus" : ""));
    EXPECT_EQ(badgeKindFor(QString::fromLatin1(c.type), c.mentions, c.unread, c.deepFocus), c.kind);
  }
  EXPECT_EQ(badgeText(0), QString());
  EXPECT_EQ(badgeText(1), QStringLiteral("1"));
  // 99 is the last number written out. From 100 on the text stays "99+", which bounds its width.
  EXPECT_EQ(badgeText(99), QStringLiteral("99"));
  EXPECT_EQ(badgeText(100), QStringLiteral("99+"));
  EXPECT_EQ(badgeText(5000), QStringLiteral("99+"));
  EXPECT_EQ(presenceText(QStringLiteral("busy")), QStringLiteral("Do not disturb"));
  // A missing presence reads as offline, so a user whose state is not known yet still gets a text.
  EXPECT_EQ(presenceText(QString()), QStringLiteral("Offline"));
}

TEST(ChannelListBody, DecidesInOrder) {
  struct Case {
    bool loading, error;
    int rows;
    bool reconnecting;
    ListBody body;
  };
  // Each case leaves the later conditions set as well, which proves the order and not just the
  // outcomes. Loading wins over an error, an error wins over five rows, and reconnecting matters
  // only without rows: with three rows the list stays visible.
  const Case cases[] = {
      {true, true, 5, true, ListBody::skeleton},       {false, true, 5, true, ListBody::errorCard},
      {false, false, 0, true, ListBody::reconnecting}, {false, false, 3, true, ListBody::rows},
      {false, false, 0, false, ListBody::empty},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listBodyFor(c.loading, c.error, c.rows, c.reconnecting), c.body)
        << c.loading << c.error << c.rows << c.reconnecting;
  }
  // The drop slot: the upper half of a row drops before it, the lower after.
  EXPECT_EQ(dropSlot(3, 5, 36), 3);
  // The middle of a row 36 high lies at 18. A pointer at 20 is past it and gives the gap after row
  // 3, while one at 5 gives the gap before it.
  EXPECT_EQ(dropSlot(3, 20, 36), 4);
}

TEST(MobileChatPage, TitlesAndActionsByType) {
  struct Case {
    QString name, type, title;
    bool members, search;
  };
  // Text and voice titles get "# " in front, direct messages and forums do not, and an empty name
  // becomes "Channel". Direct messages have no member list and forums have no search.
  const Case cases[] = {
      {"general", "text", "# general", true, true},
      {"", "text", "# Channel", true, true},
      {"lobby", "voice", "# lobby", true, true},
      {"bob", "dm", "bob", false, true},
      {"", "dm", "Channel", false, true},
      {"questions", "forum", "questions", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.type + QLatin1Char(' ') + c.name).toStdString());
    EXPECT_EQ(mobileChatTitle(c.name, c.type), c.title);
    EXPECT_EQ(mobileChatShowsMembers(c.type), c.members);
    EXPECT_EQ(mobileChatShowsSearch(c.type), c.search);
  }
}

TEST(PendingMobileChatOpen, RequestsCountAndChannelIdsSurviveHashes) {
  PendingMobileChatOpenNotifier pending;
  pending.request(QString());
  // An empty id is ignored: the state stays empty and the counter does not move, as the first real
  // request still gets number 1.
  EXPECT_EQ(pending.state(), QString());
  pending.request(QStringLiteral("c1"));
  EXPECT_EQ(pending.state(), QStringLiteral("c1#1"));
  // A repeated request for the same channel has to be a new value, or listeners of the state would
  // see no change. The counter after the "#" provides that.
  pending.request(QStringLiteral("c1"));
  EXPECT_EQ(pending.state(), QStringLiteral("c1#2"));
  EXPECT_EQ(PendingMobileChatOpenNotifier::channelIdOf(pending.state()), QStringLiteral("c1"));
  // The split is made at the last "#", so an id that contains one survives: "a#b#3" gives back
  // "a#b". A value without a "#" is returned whole.
  EXPECT_EQ(PendingMobileChatOpenNotifier::channelIdOf(QStringLiteral("a#b#3")),
            QStringLiteral("a#b"));
  EXPECT_EQ(PendingMobileChatOpenNotifier::channelIdOf(QStringLiteral("plain")),
            QStringLiteral("plain"));
  EXPECT_EQ(PendingMobileChatOpenNotifier::channelIdOf(QString()), QString());
}

// "label|icon" per entry, "-" for a divider; "(off)" marks a disabled one, "!" a destructive one.
QStringList menuOf(const RowMenuFacts& facts) {
  // Turns the entries into short strings, so that a menu's order, its dividers and its marks are
  // compared in one step. A disabled entry reads like "Friend request sent(off)" and a destructive
  // one like "Delete!".
  QStringList out;
  for (const auto& e : rowMenuEntries(facts)) {
    if (e.divider) {
      out << QStringLiteral("-");
      continue;
    }
    out << e.label + (e.enabled ? QString() : QStringLiteral("(off)")) +
               (e.destructive ? QStringLiteral("!") : QString());
  }
  return out;
}

TEST(ChannelRowMenu, EntriesByConversationAndRights) {
  struct Case {
    const char* label;
    RowMenuFacts facts;
    QStringList entries;
  };
  // The menus with another party share this tail and differ in the third entry: unfriend, a
  // disabled note about the sent request, or add. Without another party just hiding and deleting
  // remain, since the other entries need a person.
  const QStringList dmTail{"Hide", "Delete!", "-", "Block!", "Report"};
  const Case cases[] = {
      {"a friend",
       {.isDm = true, .hasOtherParty = true, .isFriend = true},
       QStringList{"Open Profile", "Call", "Unfriend", "-"} + dmTail},
      {"a pending request",
       {.isDm = true, .hasOtherParty = true, .requestPending = true},
       QStringList{"Open Profile", "Call", "Friend request sent(off)", "-"} + dmTail},
      {"a stranger",
       {.isDm = true, .hasOtherParty = true},
       QStringList{"Open Profile", "Call", "Add Friend", "-"} + dmTail},
      {"no other party", {.isDm = true}, {"Hide", "Delete!"}},
      {"a member without rights",
       {.hasServer = true, .ownLevel = 0, .effectiveLevel = 2},
       {"Notifications: Default"}},
      {"a channel manager",
       {.hasServer = true, .canManage = true, .ownLevel = 3, .effectiveLevel = 3},
       {"Notifications: All", "Channel Settings", "Audit Log", "Delete Channel!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(menuOf(c.facts), c.entries);
  }
  // The notifications entry: the channel's own word, the effective level's icon.
  struct Level {
    int own, effective;
    QString word, icon;
  };
  // The word and the icon come from different levels. With no level of its own (0) the word is
  // "Default", yet the icon follows the effective level: 1 gives "bell-off" and 2 gives "at-sign".
  const Level levels[] = {
      {0, 1, "Default", "bell-off"}, {0, 2, "Default", "at-sign"}, {2, 2, "@mentions", "at-sign"},
      {1, 1, "None", "bell-off"},    {3, 3, "All", "bell-active"},
  };
  for (const Level& l : levels) {
    const auto entries =
        rowMenuEntries({.hasServer = true, .ownLevel = l.own, .effectiveLevel = l.effective});
    // Without the manage right there is exactly one entry. The assertion stops the test before
    // entries[0] could read from an empty list.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].label, QStringLiteral("Notifications: ") + l.word);
    EXPECT_EQ(entries[0].icon, l.icon);
  }
}

TEST(ChannelRowMenu, CallSnackTexts) {
  struct Case {
    const char* label;
    bool started, voiceOffered;
    QString refusal, text;
  };
  // An empty text means there is nothing to tell, as for a call that started without voice. A
  // refusal shows its own text if it has one and a general sentence otherwise.
  const Case cases[] = {
      {"started with voice", true, true, "", "Calling Bob..."},
      {"started without voice credentials", true, false, "", ""},
      {"refused by the call state", false, false, "Already in a call", "Already in a call"},
      {"refused without a text", false, false, "", "Could not start call."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(menuCallText(c.started, c.voiceOffered, QStringLiteral("Bob"), c.refusal), c.text);
  }
}

// A confirmation lasts within one account and is gone after sign-out or
// another account's sign-in.
TEST(AgeConfirmation, BelongsToTheAccount) {
  state::ProviderContainer container;
  auto& confirmed = container.read(acknowledgedNsfwProvider);
  EXPECT_FALSE(confirmed.isAcknowledged(QStringLiteral("late-night")));
  confirmed.acknowledge(QStringLiteral("late-night"));
  // Confirming twice must leave one entry, as the size check below shows.
  confirmed.acknowledge(QStringLiteral("late-night"));
  EXPECT_EQ(container.read(acknowledgedNsfwProvider).state().size(), 1);
  EXPECT_TRUE(
      container.read(acknowledgedNsfwProvider).isAcknowledged(QStringLiteral("late-night")));
  // The reset works through a list of provider names, so the provider has to be in it. A missing
  // name would let one account's confirmations pass to the next.
  EXPECT_TRUE(AccountScope::resetOrder().contains(QStringLiteral("acknowledgedNsfwProvider")));
  resetAccountScopedState(container);
  // The notifier is read from the container again, so the check does not depend on the earlier
  // reference surviving the reset.
  EXPECT_FALSE(
      container.read(acknowledgedNsfwProvider).isAcknowledged(QStringLiteral("late-night")));
}

}  // namespace
}  // namespace marlune::channel_list
