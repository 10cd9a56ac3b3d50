/*
 * Covers the state behind the call screen: a notifier holding view flags and the call start time,
 * a layout snapshot with equality and hash, and the function that picks the active speaker. The
 * notifier takes its time from a clock that the fixture moves by hand, so start times can be
 * compared exactly. The other two are value checks driven by tables.
 */
#include "core/providers/voice/call_view.h"

#include <gtest/gtest.h>

namespace marlune::voice {
namespace {

class CallViewTest : public ::testing::Test {
 protected:
  QDateTime now = QDateTime(QDate(2026, 1, 2), QTime(10, 0));
  // The lambda reads now at each call, so later() moves the notifier's clock as well.
  CallViewNotifier view{[this] { return now; }};
  void later() { now = now.addSecs(60); }
};

TEST_F(CallViewTest, ExpandKeepsAStartTimeAndStartTimerReplacesIt) {
  view.startTimer();
  const auto started = now;
  later();
  // A minute has passed, yet expanding keeps the earlier start. Only startTimer() may replace a
  // start time that is already set.
  view.expand();
  EXPECT_TRUE(view.state().isExpanded);
  EXPECT_EQ(view.state().callStartTime, started);
  view.expand();
  EXPECT_EQ(view.state().callStartTime, started);
  later();
  view.startTimer();
  EXPECT_EQ(view.state().callStartTime, now);
  view.collapse();
  // A second collapse changes nothing, and neither of them touches the start time.
  view.collapse();
  EXPECT_FALSE(view.state().isExpanded);
  EXPECT_EQ(view.state().callStartTime, now);
}

TEST_F(CallViewTest, ExpandWithoutStartTimeStartsOneAndResetClearsAll) {
  view.toggleChatSidebar();
  view.toggleSpeakerView();
  EXPECT_TRUE(view.state().showChatSidebar);
  EXPECT_TRUE(view.state().speakerViewEnabled);
  view.expand();
  EXPECT_EQ(view.state().callStartTime, now);
  // copyWith() without arguments must carry over every field, the flags set above included.
  EXPECT_EQ(view.state().copyWith(), view.state());
  view.reset();
  // Reset also clears the sidebar and speaker flags, not just the timer.
  EXPECT_EQ(view.state(), CallViewState{});
  EXPECT_FALSE(view.state().callStartTime.has_value());
  view.toggleSpeakerView();
  view.toggleSpeakerView();
  EXPECT_FALSE(view.state().speakerViewEnabled);
}

TEST(CallLayoutSnapshotTest, EqualityAndHash) {
  const CallLayoutSnapshot base{{{"a", true}, {"b", false}}, {"a", "c"}, "b"};
  struct Case {
    const char* name;
    CallLayoutSnapshot other;
    bool equal;
  };
  // The first member compares as a map, so entry order is ignored. The second is a sequence, so
  // {"a", "c"} and {"c", "a"} differ.
  const Case cases[] = {
      {"same", base, true},
      {"map in another order", {{{"b", false}, {"a", true}}, {"a", "c"}, "b"}, true},
      {"sharers in another order", {{{"a", true}, {"b", false}}, {"c", "a"}, "b"}, false},
      {"a value differs", {{{"a", true}, {"b", true}}, {"a", "c"}, "b"}, false},
      {"a key differs", {{{"a", true}, {"x", false}}, {"a", "c"}, "b"}, false},
      {"an entry more", {{{"a", true}, {"b", false}, {"c", false}}, {"a", "c"}, "b"}, false},
      {"no speaker", {{{"a", true}, {"b", false}}, {"a", "c"}, std::nullopt}, false},
      {"other speaker", {{{"a", true}, {"b", false}}, {"a", "c"}, "a"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base == c.other, c.equal) << c.name;
    // Equal values must hash alike, but unequal ones may collide, so hashes are compared only for
    // the equal rows.
    if (c.equal) {
      EXPECT_EQ(base.hash(), c.other.hash()) << c.name;
      EXPECT_EQ(std::hash<CallLayoutSnapshot>()(c.other), base.hash()) << c.name;
    }
  }
  // One unequal pair is pinned all the same: the order of the sharers must enter the hash.
  EXPECT_NE(base.hash(), (CallLayoutSnapshot{{{"a", true}, {"b", false}}, {"c", "a"}, "b"}).hash());
}

TEST(ResolveActiveSpeaker, Table) {
  struct Case {
    std::optional<QString> roster;
    bool localSpeaking;
    std::optional<QString> expected;
  };
  // The local id is "A". Another id from the roster wins whatever the local flag says. If the
  // roster names "A" or nobody, the flag alone decides, so "A" with false gives no speaker.
  const Case cases[] = {
      {"B", true, "B"}, {"B", false, "B"},         {"A", false, std::nullopt},
      {"A", true, "A"}, {std::nullopt, true, "A"}, {std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveActiveSpeakerId(c.roster, "A", c.localSpeaking), c.expected)
        << c.roster.value_or("none").toStdString() << " " << c.localSpeaking;
  }
}

}  // namespace
}  // namespace marlune::voice
