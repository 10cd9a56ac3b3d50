// Message search against the fake server and a real temporary cache: where a
// search runs, the server's page and the fallback to the cache with its log
// line, local paging at the count's boundary, late answers of an older
// search dropped, clearing, and the page's labels.
#include "chat_state_test_support.h"

#include "core/database/message_database.h"
#include "features/search/state/search_state.h"

#include "wire_test_support.h"

#include <QTemporaryDir>

namespace marlune {
namespace {

using namespace chat_testing;

// Drives SearchNotifier through its public calls and reads back its state, its offset and the
// requests the fake server recorded. The fixture hands the notifier a client, a cache and a
// channel lookup; the lookup's answer decides whether a search goes to the server or to the cache.
// Searches finish on the event loop, so a test starts one, spins until loading ends and only then
// checks. The last test needs no fixture and covers the label functions alone.
const std::string kSearch = chatRpc("SearchMessages");
const QString kKey = QString(64, QLatin1Char('5'));

models::ChatMessage cached(const QString& id, const QString& channel, const QString& content,
                           qint64 ms = 1'700'000'000'000) {
  models::ChatMessage m;
  m.id = id;
  m.channelId = channel;
  m.authorId = QStringLiteral("u-bob");
  m.authorName = QStringLiteral("Bob");
  m.content = content;
  m.timestamp = QDateTime::fromMSecsSinceEpoch(ms);
  return m;
}

QStringList idsOf(const QList<models::ChatMessage>& messages) {
  QStringList ids;
  for (const auto& m : messages) ids << m.id;
  return ids;
}

class SearchTest : public ChatStateTest {
 protected:
  void SetUp() override {
    ChatStateTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    // The cache has to be open before a search; the test that closes it shows that a closed one
    // yields no hits.
    cache.openAtPath(dir.path(), kKey);
    SearchNotifier::Services s;
    s.client = client.get();
    s.database = &cache;
    // Knows two channels: c1 belongs to a server, dm1 is a direct message without a server id. Any
    // other id, the empty one included, is unknown.
    s.channelById = [](const QString& id) -> std::optional<models::ChannelInfo> {
      models::ChannelInfo c;
      c.id = id;
      if (id == QLatin1String("c1")) {
        c.type = QStringLiteral("text");
        c.serverId = QStringLiteral("s1");
      } else if (id == QLatin1String("dm1")) {
        c.type = QStringLiteral("dm");
      } else {
        return std::nullopt;
      }
      return c;
    };
    notifier = std::make_unique<SearchNotifier>(std::move(s));
  }
  // The notifier holds plain pointers to the client and the cache, so it has to go before either
  // of them.
  void disposeOwners() override { notifier.reset(); }
  // Passes at once when no search is running, so call it after search or loadMore, which must have
  // set isLoading by the time they return.
  bool settled() {
    return spinUntil([&] { return !notifier->state().isLoading; });
  }
  ::marlune::SearchMessagesRequest lastRequest() {
    ::marlune::SearchMessagesRequest r;
    // Needs at least one recorded search: back() on an empty list is undefined.
    r.ParseFromString(state().calls(kSearch).back().requestBytes);
    return r;
  }

  QTemporaryDir dir;
  MessageDatabase cache;
  std::unique_ptr<SearchNotifier> notifier;
};

TEST_F(SearchTest, ADirectMessageOrUnknownOrNoChannelSearchesTheCacheOnly) {
  cache.upsertMessages({cached("d1", "dm1", "lunch at noon"), cached("x1", "c9", "lunch later"),
                        cached("y1", "c1", "no match here")});
  struct Case {
    const char* channel;
    QStringList ids;
  };
  // An unknown id still narrows the search to that channel and finds nothing, while an empty id
  // spans all channels: d1 and x1 match, y1 lacks the word.
  const Case cases[] = {{"dm1", {"d1"}}, {"c-unknown", {}}, {"", {"d1", "x1"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    notifier->search("  lunch ", QString::fromLatin1(c.channel));
    ASSERT_TRUE(settled());
    QStringList ids = idsOf(notifier->state().messages);
    // The cached rows share one timestamp, so the hits are compared without regard to order.
    ids.sort();
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(notifier->state().totalCount, c.ids.size());
    // The cache finds "lunch" in spite of the outer spaces, yet the state keeps the query as
    // typed.
    EXPECT_EQ(notifier->state().currentQuery, "  lunch ");
  }
  // Counted after all three cases, so none of them reached the server.
  EXPECT_EQ(state().callCount(kSearch), 0);
}

TEST_F(SearchTest, AServerChannelAsksTheServerAndFallsBackToTheCacheWhenItFails) {
  storeMessages(
      {wireMessage("s1", "c1", "Deploy tonight"), wireMessage("s2", "c1", "deploy done")});
  cache.upsertMessages({cached("l1", "c1", "deploy from the cache")});
  notifier->search(" deploy ", "c1", "u-Bob");
  ASSERT_TRUE(settled());
  auto request = lastRequest();
  // The query travels untrimmed; the optional filters left out go as zero.
  EXPECT_EQ(request.query(), " deploy ");
  EXPECT_EQ(request.channel_id(), "c1");
  EXPECT_EQ(request.author_id(), "u-Bob");
  EXPECT_EQ(request.limit(), 50);
  EXPECT_EQ(request.offset(), 0);
  EXPECT_EQ(request.before_timestamp(), 0);
  EXPECT_EQ(request.after_timestamp(), 0);
  // The fake matches the query with its spaces: none. Without them, both.
  notifier->search("deploy", "c1");
  ASSERT_TRUE(settled());
  // The author of the search before is not carried over into this one.
  EXPECT_EQ(lastRequest().author_id(), "");
  EXPECT_EQ(idsOf(notifier->state().messages), (QStringList{"s1", "s2"}));
  EXPECT_EQ(notifier->state().totalCount, 2);
  // The offset counts the hits loaded so far, which is where a next page would start.
  EXPECT_EQ(notifier->offset(), 2);

  LogCapture logs;
  refuse(kSearch, grpc::StatusCode::UNAVAILABLE, "unreachable");
  notifier->search("deploy", "c1");
  ASSERT_TRUE(settled());
  // The cached row alone proves the fallback: s1 and s2 from the search before are replaced, not
  // kept.
  EXPECT_EQ(idsOf(notifier->state().messages), QStringList{"l1"});
  EXPECT_FALSE(notifier->state().hasError());
  // cached() sets no role, so a hit from the cache comes back with the plain user role.
  EXPECT_EQ(notifier->state().messages.first().authorRole, models::UserRole::user);
  EXPECT_TRUE(
      logs.text().contains("Server-side search failed, falling back to local: gRPC Error "
                           "(code: 14, codeName: UNAVAILABLE, message: unreachable)"))
      << logs.text().toStdString();
}

TEST_F(SearchTest, LocalPagingSetsHasMoreAtTheCountBoundaryAndContinuesAtTheOffset) {
  // One page holds 50. With 50 rows the first page is also the last; with 51 a single row is left
  // for the second.
  for (int total : {50, 51}) {
    SCOPED_TRACE(total);
    cache.deleteAll();
    QList<models::ChatMessage> list;
    for (int i = 0; i < total; ++i) {
      // Equal timestamps make the check for repeats strict: the order among ties has to hold from
      // one page to the next.
      list.append(cached(QStringLiteral("m%1").arg(i), "dm1", QStringLiteral("report %1").arg(i)));
    }
    cache.upsertMessages(list);
    notifier->search("report", "dm1");
    ASSERT_TRUE(settled());
    EXPECT_EQ(notifier->state().messages.size(), 50);
    EXPECT_EQ(notifier->state().totalCount, total);
    EXPECT_EQ(notifier->state().hasMore, total == 51);
    // In the second round this also shows that a new search starts again from zero, since the
    // offset had reached 50 before.
    EXPECT_EQ(notifier->offset(), 50);
    // For 50 rows there is nothing more to load, and the call must leave list and offset as they
    // are.
    notifier->loadMore();
    ASSERT_TRUE(settled());
    EXPECT_EQ(notifier->state().messages.size(), total);
    EXPECT_FALSE(notifier->state().hasMore);
    EXPECT_EQ(notifier->offset(), total);
    QStringList ids = idsOf(notifier->state().messages);
    ids.removeDuplicates();
    EXPECT_EQ(ids.size(), total);  // the second page continued, no repeats
  }
}

TEST_F(SearchTest, ASlowAnswerArrivingAfterANewerSearchIsDropped) {
  storeMessages({wireMessage("old", "c1", "alpha"), wireMessage("new", "c1", "beta")});
  auto gate = holdNext(kSearch);
  notifier->search("alpha", "c1");
  // Waits until the first call is the one held; otherwise the gate could catch the newer search
  // instead.
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  notifier->search("beta", "c1");
  ASSERT_TRUE(spinUntil([&] { return idsOf(notifier->state().messages) == QStringList{"new"}; }));
  gate->open();
  // The old answer has reached the client and ended its call.
  ASSERT_TRUE(spinUntil([&] { return client->calls()->unaryInFlight() == 0; }));
  // That something does not happen cannot be waited for, so twenty more turns of the event loop
  // give a late answer its chance to do harm.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(idsOf(notifier->state().messages), QStringList{"new"});
  EXPECT_EQ(notifier->state().currentQuery, "beta");
  // The older answer must not move the offset either, or the next page would skip a hit.
  EXPECT_EQ(notifier->offset(), 1);
}

TEST_F(SearchTest, ABlankQueryClearsAndAFailureGivesWayToTheNextSearch) {
  cache.upsertMessages({cached("d1", "dm1", "lunch at noon")});
  notifier->search("lunch", "dm1");
  ASSERT_TRUE(settled());
  ASSERT_EQ(notifier->state().messages.size(), 1);
  // Only spaces count as blank. The checks follow without a wait, so the clearing has to happen
  // within the call.
  notifier->search("   ");
  EXPECT_TRUE(notifier->state().messages.isEmpty());
  EXPECT_EQ(notifier->state().currentQuery, "");
  EXPECT_EQ(notifier->offset(), 0);

  cache.close();  // a closed cache answers nothing: no hits, no error
  notifier->search("lunch", "dm1");
  ASSERT_TRUE(settled());
  EXPECT_TRUE(notifier->state().messages.isEmpty());
  EXPECT_EQ(notifier->state().totalCount, 0);
  EXPECT_FALSE(notifier->state().hasError());
}

TEST_F(SearchTest, AFailedLocalSearchShowsItsErrorUntilTheNextOneSucceeds) {
  SearchNotifier::Services s;
  s.client = client.get();
  s.database = nullptr;  // no cache at all: the local search fails
  s.channelById = [](const QString&) { return std::nullopt; };
  auto broken = std::make_unique<SearchNotifier>(std::move(s));
  broken->search("lunch", "dm1");
  // settled() watches the fixture's notifier, so this one needs its own wait.
  ASSERT_TRUE(spinUntil([&] { return !broken->state().isLoading; }));
  EXPECT_EQ(broken->state().errorText(), "The message cache is not available");

  cache.upsertMessages({cached("d1", "dm1", "lunch at noon")});
  notifier->search("lunch", "dm1");
  EXPECT_FALSE(notifier->state().hasError());
  ASSERT_TRUE(settled());
  EXPECT_EQ(notifier->state().messages.size(), 1);
}

TEST(SearchLabels, CountsAndTimes) {
  EXPECT_EQ(searchResultCountLabel(0), "0 results");
  EXPECT_EQ(searchResultCountLabel(1), "1 result");
  EXPECT_EQ(searchResultCountLabel(2), "2 results");
  ::marlune::testing::useFixedLocalZone();
  // The fixed zone set just above keeps the calendar date in the last case the same on every
  // machine.
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'741'150'000'000);  // 2025-03-05
  struct Case {
    qint64 secondsAgo;
    const char* label;
  };
  const qint64 m = 60, h = 3600, d = 86400;
  // Units are cut, not rounded: 59 seconds is still "just now" and 7 days 23 hours still "7d ago".
  // From 8 days on a date appears, without leading zeros: 5 March less 8 days is 25/2/2025.
  const Case cases[] = {
      {30, "just now"},     {59, "just now"},  {60, "1m ago"},
      {59 * m, "59m ago"},  {h, "1h ago"},     {23 * h, "23h ago"},
      {d, "1d ago"},        {7 * d, "7d ago"}, {7 * d + 23 * h, "7d ago"},
      {8 * d, "25/2/2025"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(searchHitTimeLabel(now.addSecs(-c.secondsAgo), now), c.label);
  }

  // A hit's channel by name; its id only while no name is known.
  models::ChannelInfo general;
  general.id = "c-studio-general";
  general.name = "general";
  EXPECT_EQ(searchHitChannelLabel("c-studio-general", general), "#general");
  EXPECT_EQ(searchHitChannelLabel("c-studio-general", std::nullopt), "#c-studio-general");
  // A name of spaces counts as no name.
  general.name = " ";
  EXPECT_EQ(searchHitChannelLabel("c-studio-general", general), "#c-studio-general");
}

}  // namespace
}  // namespace marlune
