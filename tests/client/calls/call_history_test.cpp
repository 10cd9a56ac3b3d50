// The call history: its row texts at their boundaries, paging to the last
// page, failures, and a reload that outruns a page of the list it replaced.
#include "features/calls/state/call_history.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

#include <QCoroSignal>

#include <deque>

namespace marlune::calls {
namespace {

using models::CallHistoryEntry;
using models::CallHistoryPage;
using models::CallInfoState;

// Ages are counted as elapsed time and rounded down, not compared by calendar date. At 23 h 59 min
// before noon the call began on the previous day, yet its text is "23h ago"; "Yesterday" starts at
// a full 24 hours and lasts until 48.
TEST(CallHistoryTexts, TimeAgoAtItsBoundaries) {
  const QDateTime now(QDate(2026, 6, 15), QTime(12, 0));
  const auto ago = [&](qint64 secs) { return callTimeAgo(now.addSecs(-secs), now); };
  const qint64 minute = 60, hour = 3600, day = 86'400;
  // Pairs sit on either side of each change of unit: 59 min 59 s is 3599 s and still "59m ago",
  // while 3600 s is "1h ago". Days run through the 30th, and 365 days still read as months; the
  // 366th gives the first year.
  const std::vector<std::pair<qint64, QString>> cases = {
      {-5 * minute, "Just now"},  // a server clock ahead of ours
      {0, "Just now"},
      {59, "Just now"},
      {minute, "1m ago"},
      {59 * minute + 59, "59m ago"},
      {hour, "1h ago"},
      {61 * minute, "1h ago"},
      {23 * hour + 59 * minute, "23h ago"},
      {day, "Yesterday"},
      {36 * hour, "Yesterday"},
      {48 * hour, "2d ago"},
      {30 * day, "30d ago"},
      {31 * day, "1mo ago"},
      {365 * day, "12mo ago"},
      {366 * day, "1y ago"},
      {800 * day, "2y ago"},
  };
  for (const auto& [secs, text] : cases) {
    EXPECT_EQ(ago(secs), text) << secs << " s";
  }
}

TEST(CallHistoryTexts, OutcomeByStateAndLength) {
  struct Case {
    CallInfoState state;
    qint64 secs;
    QString text;
    bool missed;
  };
  // A missed call ignores its length, so 40 seconds still gives "Missed". An ended call shows
  // minutes without rolling over into hours: 3725 = 62 * 60 + 5 gives "62m 5s". States that are no
  // outcome for the list give an empty text.
  const std::vector<Case> cases = {
      {CallInfoState::missed, 40, "Missed", true}, {CallInfoState::declined, 0, "Declined", true},
      {CallInfoState::ended, 0, "0s", false},      {CallInfoState::ended, 59, "59s", false},
      {CallInfoState::ended, 60, "1m 0s", false},  {CallInfoState::ended, 3725, "62m 5s", false},
      {CallInfoState::busy, 10, "", false},        {CallInfoState::ringing, 10, "", false},
      {CallInfoState::accepted, 10, "", false},    {CallInfoState::unspecified, 10, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(callOutcomeText(c.state, c.secs), c.text)
        << static_cast<int>(c.state) << " " << c.secs;
    EXPECT_EQ(isMissedOutcome(c.state), c.missed);
  }
}

TEST(CallHistoryTexts, TheOtherPartyIsTheCalleeOfOwnCalls) {
  CallHistoryEntry e;
  e.callerId = "me";
  e.callerName = "alice";
  e.calleeName = "bob";
  EXPECT_EQ(callOtherParty(e, QStringLiteral("me")), "bob");
  // Any id other than the caller's selects the caller's name, and so does an unknown user id in
  // the next check. The entry needs no callee id for this.
  EXPECT_EQ(callOtherParty(e, QStringLiteral("bob-id")), "alice");
  EXPECT_EQ(callOtherParty(e, std::nullopt), "alice");
}

// Pages the test answers one by one, in the order they were asked for.
class ScriptedPages : public QObject {
  Q_OBJECT
 public:
  // A request is pending while both optionals are empty; filling either one settles it.
  struct Asked {
    QString token;
    std::optional<CallHistoryPage> page;
    std::optional<QString> failure;
  };
  QCoro::Task<CallHistoryPage> fetch(QString token) {
    // The index is taken before the push, so each coroutine keeps to its own record however many
    // requests follow.
    const std::size_t mine = asked.size();
    asked.push_back({token, {}, {}});
    // The signal is shared by all waiting fetches, so being woken does not mean that this one was
    // answered. Each fetch checks its own record again and goes back to waiting if it is still
    // empty, which lets a test answer requests out of order.
    while (!asked[mine].page && !asked[mine].failure) {
      co_await qCoro(this, &ScriptedPages::answered);
    }
    if (asked[mine].failure) {
      throw std::runtime_error(asked[mine].failure->toStdString());
    }
    co_return *asked[mine].page;
  }
  void answer(std::size_t i, CallHistoryPage page) {
    // The page must be stored before the signal goes out, because a woken fetch looks at its
    // record and would otherwise wait again.
    asked[i].page = std::move(page);
    emit answered();
  }
  void fail(std::size_t i, const QString& text) {
    asked[i].failure = text;
    emit answered();
  }
  std::deque<Asked> asked;

 signals:
  void answered();
};

// Each entry started at 11:00, an hour before the fixture's fixed noon, and lasted 61 seconds,
// hence the row texts "1h ago" and "1m 1s".
CallHistoryPage page(std::initializer_list<const char*> callers, const QString& next) {
  CallHistoryPage p;
  for (const char* c : callers) {
    CallHistoryEntry e;
    e.callerId = QString::fromLatin1(c);
    e.callerName = QString::fromLatin1(c);
    e.calleeName = QStringLiteral("me-name");
    e.finalState = CallInfoState::ended;
    e.startedAt = QDateTime(QDate(2026, 6, 15), QTime(11, 0));
    e.durationSecs = 61;
    p.entries.append(e);
  }
  p.nextPageToken = next;
  return p;
}

class CallHistoryTest : public ::testing::Test {
 protected:
  CallHistoryTest() {
    CallHistoryNotifier::Services s;
    s.fetch = [this](QString token) { return pages.fetch(token); };
    s.userId = [] { return std::optional<QString>(QStringLiteral("me")); };
    s.now = [] { return QDateTime(QDate(2026, 6, 15), QTime(12, 0)); };
    history = std::make_unique<CallHistoryNotifier>(std::move(s));
  }
  QStringList callers() const {
    QStringList out;
    for (const auto& e : history->state().calls) out << e.callerId;
    return out;
  }
  void settle() { QCoreApplication::processEvents(); }

  // Declared before the notifier so that it is destroyed after it: the notifier's fetch callback
  // reaches into this object.
  ScriptedPages pages;
  std::unique_ptr<CallHistoryNotifier> history;
};

TEST_F(CallHistoryTest, PagesUntilAnEmptyToken) {
  history->reload();
  settle();
  ASSERT_EQ(pages.asked.size(), 1u);
  EXPECT_EQ(pages.asked[0].token, "");
  EXPECT_TRUE(history->state().isLoading);
  pages.answer(0, page({"a", "b"}, "2"));
  settle();
  EXPECT_EQ(callers(), QStringList({"a", "b"}));
  EXPECT_TRUE(history->state().hasMore);
  EXPECT_FALSE(history->state().isLoading);
  // Rows carry the decided texts.
  ASSERT_EQ(history->rowModel().rows().size(), 2);
  EXPECT_EQ(history->rowModel().rows()[0].name, "a");
  EXPECT_EQ(history->rowModel().rows()[0].timeAgo, "1h ago");
  EXPECT_EQ(history->rowModel().rows()[0].outcome, "1m 1s");

  history->fetchMore();
  history->fetchMore();  // refused while the page loads
  settle();
  ASSERT_EQ(pages.asked.size(), 2u);
  EXPECT_EQ(pages.asked[1].token, "2");
  pages.answer(1, page({"c"}, ""));
  settle();
  EXPECT_EQ(callers(), QStringList({"a", "b", "c"}));
  EXPECT_FALSE(history->state().hasMore);
  history->fetchMore();  // nothing after the last page
  settle();
  // The count stays at two because the empty token of the second page ended the list, so the last
  // fetchMore sent no request.
  EXPECT_EQ(pages.asked.size(), 2u);
}

TEST_F(CallHistoryTest, AFailedPageKeepsTheRowsAndAsksForTheSamePageAgain) {
  history->reload();
  settle();
  pages.fail(0, "first down");
  settle();
  EXPECT_EQ(history->state().errorText(), "first down");
  EXPECT_TRUE(history->state().calls.isEmpty());
  // A failed first page must not look like the end of the list, so more is still expected although
  // no token ever arrived.
  EXPECT_TRUE(history->state().hasMore);

  history->reload();
  settle();
  pages.answer(1, page({"a"}, "5"));
  settle();
  history->fetchMore();
  settle();
  pages.fail(2, "later down");
  settle();
  EXPECT_EQ(callers(), QStringList({"a"}));
  EXPECT_EQ(history->state().errorText(), "later down");
  EXPECT_TRUE(history->state().hasMore);
  history->fetchMore();
  settle();
  ASSERT_EQ(pages.asked.size(), 4u);
  // The token "5" outlives the failed request, so the retry continues where the list stopped
  // instead of skipping a page or starting over.
  EXPECT_EQ(pages.asked[3].token, "5");
  // The old error goes as soon as the retry starts; request 3 has not been answered yet.
  EXPECT_EQ(history->state().errorText(), "");
  // The last page lands, so no fetch is left waiting when the notifier goes.
  pages.answer(3, page({"b"}, ""));
  settle();
  EXPECT_EQ(callers(), QStringList({"a", "b"}));
}

TEST_F(CallHistoryTest, AReloadDuringLoadMoreKeepsOnlyTheReloadsPage) {
  history->reload();
  settle();
  pages.answer(0, page({"a"}, "1"));
  settle();
  history->fetchMore();
  settle();
  history->reload();  // while page "1" is on its way
  settle();
  // Request 0 was the first page, 1 is the old list's second page and 2 is the reload. The reload
  // is sent although request 1 is still open, unlike a second fetchMore, which would be refused.
  ASSERT_EQ(pages.asked.size(), 3u);
  EXPECT_TRUE(history->state().calls.isEmpty());
  pages.answer(2, page({"x", "y"}, ""));
  settle();
  pages.answer(1, page({"late"}, "9"));  // the old list's next page, late
  settle();
  EXPECT_EQ(callers(), QStringList({"x", "y"}));
  // The late page carried the token "9"; had it been taken over, the list would claim more pages
  // and later ask for one of the old list.
  EXPECT_FALSE(history->state().hasMore);
  EXPECT_FALSE(history->state().isLoading);

  // A late first page of an older reload is dropped too.
  history->reload();
  settle();
  history->reload();
  settle();
  // Requests 3 and 4 are both first pages with nothing loaded between them, so only the order of
  // the reloads tells which answer counts.
  pages.answer(4, page({"new"}, ""));
  settle();
  pages.answer(3, page({"old"}, ""));
  settle();
  EXPECT_EQ(callers(), QStringList({"new"}));
}

}  // namespace
}  // namespace marlune::calls

#include "call_history_test.moc"
