// The friends state against the fake server over TLS: the cache-first start,
// the full load with its retries, remembered statuses, the request split and
// the derived views (grouping, rows, the pending count).

#include "friends_test_support.h"

#include "features/friends/state/friends_providers.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace marlune {
namespace {

using namespace friends_testing;

// Checks how the notifier gets its friends and what is derived from them. make() fills the state
// from the cache without a network call, and load() then fetches the server's friends and
// requests, writes the friends back to the cache and passes their names on. The cache is therefore
// filled before make(), and the server before load(). Failed loads either schedule a retry on the
// test's scheduler or end in an error, depending on the code. The grouping test needs no notifier
// and works on a plain FriendsState.
class FriendsLoadingTest : public FriendsTest {};

TEST_F(FriendsLoadingTest, StartsFromTheCacheWithoutNetworkAndShowsNoLoadingFlag) {
  cache.replaceCachedFriends({friendInfo(QStringLiteral("x1")), friendInfo(QStringLiteral("x2"))});
  make();
  EXPECT_EQ(idsOf(now().friends), (QStringList{"x1", "x2"}));
  EXPECT_FALSE(now().isLoading);
  // Gives a stray call time to reach the server before the counts are compared with zero.
  settle();
  EXPECT_EQ(state().callCount(kListFriends), 0);
  EXPECT_EQ(state().callCount(kFriendEvents), 0);

  setServerFriends(me, {bob});
  bool sawLoading = false;
  // The flag would be on only between two states, so the listener records whether it was ever set;
  // a look after the load would miss it.
  auto watch = notifier->listen(
      [&](const FriendsState&, const FriendsState& next) { sawLoading |= next.isLoading; });
  load();
  EXPECT_FALSE(sawLoading);
  EXPECT_EQ(idsOf(now().friends), QStringList{qbob()});
  // The cache now holds the server's list, and the channels state its names.
  EXPECT_EQ(idsOf(cache.cachedFriends()), QStringList{qbob()});
  ASSERT_FALSE(friendsMaps.empty());
  EXPECT_EQ(friendsMaps.back().value(qbob()), QStringLiteral("bob"));
}

TEST_F(FriendsLoadingTest, AnEmptyCacheLoadsWithTheLoadingFlag) {
  make();
  EXPECT_TRUE(now().friends.isEmpty());
  bool sawLoading = false;
  auto watch = notifier->listen(
      [&](const FriendsState&, const FriendsState& next) { sawLoading |= next.isLoading; });
  setServerFriends(me, {bob, carol});
  load();
  // The empty cache makes the difference: with nothing to show, the load announces itself.
  EXPECT_TRUE(sawLoading);
  EXPECT_FALSE(now().isLoading);
  EXPECT_EQ(idsOf(now().friends), (QStringList{qbob(), qcarol()}));
}

TEST_F(FriendsLoadingTest, LoadFailuresRetryByCodeExceptSignInAndPermission) {
  struct Case {
    grpc::StatusCode code;
    bool retries;
    int failures;  // the calls refused: three loads, or one (code 16: and its retry)
  };
  for (const Case c :
       {Case{grpc::StatusCode::UNAVAILABLE, true, 3}, Case{grpc::StatusCode::INTERNAL, true, 3},
        Case{grpc::StatusCode::UNAUTHENTICATED, false, 2},
        Case{grpc::StatusCode::PERMISSION_DENIED, false, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.code));
    state().clearCalls();
    // The number of refusals has to match the calls made below. For UNAVAILABLE the three explicit
    // loads use them up, so the scheduled retry is the first call to be answered.
    refuse(kListFriends, c.failures, c.code);
    make();
    load();
    EXPECT_FALSE(now().isLoading);
    // A code that is retried shows as reconnecting without an error; one that is not shows the
    // error and schedules nothing.
    EXPECT_EQ(now().isReconnecting, c.retries);
    EXPECT_EQ(now().hasError(), !c.retries);
    EXPECT_EQ(notifier->loadRetryPending(), c.retries);
    if (!c.retries) {
      EXPECT_TRUE(now().errorText().contains(QStringLiteral("refused")))
          << now().errorText().toStdString();
      notifier.reset();
      continue;
    }
    // A second failing load while the retry is pending schedules no second one.
    const int calls = state().callCount(kListFriends);
    load();
    EXPECT_TRUE(notifier->loadRetryPending());
    // Taken while a retry is already pending, so one more failing load must leave the number of
    // timers unchanged.
    const std::size_t timers = scheduler.pendingCount();
    load();
    EXPECT_EQ(scheduler.pendingCount(), timers);
    // The pending retry does not block explicit loads: both reached the server.
    EXPECT_EQ(state().callCount(kListFriends), calls + 2);
    // The retry runs after the first backoff step (1 s ± 25 %) and, once the
    // server answers, the state is loaded again.
    setServerFriends(me, {bob});
    // Moves to the longest first step, 1000 ms plus 25 %, so the retry is due whatever the random
    // part was.
    scheduler.advance(1250);
    ASSERT_TRUE(spinUntil([&] { return !now().isReconnecting; }));
    EXPECT_EQ(idsOf(now().friends), QStringList{qbob()});
    notifier.reset();
    // The server keeps its lists between turns, so bob is removed before the next code is tried.
    setServerFriends(me, {});
  }
}

TEST_F(FriendsLoadingTest, AStatusSeenBeforeSomeoneBecameAFriendIsUsedAndThenForgotten) {
  testing::LogCapture logs;
  make();
  notifier->handlePresenceUpdate(presence(qbob(), models::UserStatus::away));
  EXPECT_EQ(notifier->pendingStatuses().value(qbob()), models::UserStatus::away);
  // The server says offline, so the away found below can only be the remembered status.
  setServerFriends(me, {bob, carol}, ::marlune::USER_STATUS_OFFLINE);
  load();
  const auto entry = now().friendById(qbob());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->status, models::UserStatus::away);
  // Only the status is replaced; name and discriminator come from the server.
  EXPECT_EQ(entry->username, QStringLiteral("bob"));
  EXPECT_EQ(entry->discriminator, QStringLiteral("0001"));
  EXPECT_EQ(now().friendById(qcarol())->status, models::UserStatus::offline);
  EXPECT_TRUE(notifier->pendingStatuses().isEmpty());
  EXPECT_TRUE(
      logs.text().contains(QStringLiteral("Reconciling bob: API status=offline, cached=away")));
  // Forgotten: the next load takes the server's status.
  load();
  EXPECT_EQ(now().friendById(qbob())->status, models::UserStatus::offline);
}

TEST_F(FriendsLoadingTest, RequestsSplitBySenderAndThePendingCountFollowsOnlyItsNumber) {
  addServerRequest("r-out", me, carol);
  addServerRequest("r-in", bob, me);
  // Neither end of this request is the signed-in user, so it must show up in neither list.
  addServerRequest("r-other", bob, carol);
  make();
  // Created before the load, so the step from 0 to 1 is seen as one change.
  PendingFriendRequestsCountNotifier count(*notifier);
  QSignalSpy countChanges(&count, &state::NotifierBase::changed);
  load();
  EXPECT_EQ(idsOf(now().outgoingRequests), QStringList{"r-out"});
  EXPECT_EQ(idsOf(now().pendingRequests), QStringList{"r-in"});
  EXPECT_EQ(count.value(), 1);
  EXPECT_EQ(countChanges.count(), 1);
  // A change that keeps the number (a friend added) tells nobody.
  notifier->handleFriendEvent(
      {.type = models::FriendEventUpdateType::friendRemoved, .friendInfo = friendInfo(qbob())});
  load();
  EXPECT_EQ(countChanges.count(), 1);
}

TEST_F(FriendsLoadingTest, GroupingRowsAndTilesFollowStatusAndCloseFlag) {
  FriendsState s;
  s.friends = {friendInfo(QStringLiteral("a"), models::UserStatus::away, true),
               friendInfo(QStringLiteral("b"), models::UserStatus::busy),
               friendInfo(QStringLiteral("c"), models::UserStatus::online, true),
               friendInfo(QStringLiteral("d"), models::UserStatus::offline)};
  const FriendsListStructure g = s.listStructure();
  // Close friends are grouped by the flag alone, in list order. The online groups then keep online
  // and busy but leave out away and offline, so "a" is close yet missing from onlineCloseIds.
  EXPECT_EQ(g.closeIds, (QStringList{"a", "c"}));
  EXPECT_EQ(g.otherIds, (QStringList{"b", "d"}));
  EXPECT_EQ(g.onlineCloseIds, QStringList{"c"});
  EXPECT_EQ(g.onlineOtherIds, QStringList{"b"});
  EXPECT_FALSE(g.isEmpty());
  EXPECT_TRUE(FriendsState{}.listStructure().onlineIsEmpty());
  // Two structures built from the same state must have the same hash.
  EXPECT_EQ(qHash(g), qHash(s.listStructure()));
  EXPECT_FALSE(s.tileDataFor(QStringLiteral("zz")));
  const auto tile = s.tileDataFor(QStringLiteral("b"));
  ASSERT_TRUE(tile);
  EXPECT_EQ(*tile, FriendTileData::from(s.friends[1]));
  EXPECT_EQ(qHash(*tile), qHash(FriendTileData::from(s.friends[1])));
  // An error is kept only by the change that gives it.
  const FriendsState failed = s.copyWith({.error = QStringLiteral("boom")});
  EXPECT_EQ(failed.errorText(), QStringLiteral("boom"));
  // This copy does not name an error, so the old one is dropped and not carried over.
  EXPECT_FALSE(failed.copyWith({.isLoading = false}).hasError());
}

TEST_F(FriendsLoadingTest, TheRowModelSignalsOneRowForOneFriendAndMovesOnlyWithTheGrouping) {
  setServerFriends(me, {bob, carol});
  make();
  load();
  auto* model = notifier->friendRows();
  // Aborts the test when the model breaks the rules for its signals or indexes.
  QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // The spies are attached after the load, so its signals are not counted.
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  QSignalSpy moved(model, &QAbstractItemModel::rowsMoved);
  notifier->handlePresenceUpdate(presence(qcarol(), models::UserStatus::online));
  ASSERT_EQ(changed.count(), 1);
  // The list is bob, carol, so the signal must begin and end at row 1.
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
  EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 1);
  EXPECT_EQ(moved.count(), 0);
  // Carol becomes a close friend: she moves ahead of bob.
  notifier->handleFriendEvent(
      {.type = models::FriendEventUpdateType::closeAdded, .friendInfo = friendInfo(qcarol())});
  // The new grouping is announced as one row move, which takes carol from row 1 to row 0.
  EXPECT_EQ(moved.count(), 1);
  EXPECT_EQ(model->data(model->index(0), model->roleOf("userId")).toString(), qcarol());
}

}  // namespace
}  // namespace marlune
