// The servers state against the fake server over TLS: loading with retries,
// the merge, the cache, and the server event stream.

#include "features/servers/state/servers_state.h"

#include "core/async/task.h"
#include "servers_test_support.h"

#include <QSignalSpy>

#include <optional>
#include <vector>

namespace marlune {
namespace {

using namespace servers_testing;

// Runs the real ServersNotifier on a fake clock and a fake API server, with its cache, user id and
// member invalidation replaced by lambdas over fixture fields. A test calls make() first, which
// builds the notifier from those fields, then load(), which passes the retry waits. Tests of the
// event stream then need waitForStream() before they push events. Since events arrive
// asynchronously, roundTrip() sends a marker event last and waits for its server to show up in the
// list. That marker stays in the list and costs one cache write, which later checks have to count
// in.
models::ServerInfo cachedServer(const QString& id, const QString& name) {
  models::ServerInfo s;
  s.id = id;
  s.name = name;
  s.ownerId = QStringLiteral("owner");
  s.memberCount = 1;
  return s;
}

// Keeps the list's order, so comparing the result checks places as well as membership.
QStringList idsOf(const ServersState& s) {
  QStringList ids;
  for (const auto& server : s.servers) ids << server.id;
  return ids;
}

class ServersStateTest : public ServerLinkTest {
 protected:
  // May run again within one test once disposeOwners() has dropped the previous notifier. It
  // replaces cache and zeroes publishes, but cacheWrites and invalidated carry on.
  ServersNotifier& make(QList<models::ServerInfo> cached = {}) {
    cache = std::move(cached);
    ServersNotifier::Services s;
    s.client = client.get();
    s.recovery = recovery.get();
    s.scheduler = &scheduler;
    // The lambdas capture the fixture, so the notifier must be gone before the fixture's fields
    // are.
    s.readCache = [this] { return cache; };
    s.writeCache = [this](const QList<models::ServerInfo>& servers) {
      cache = servers;
      ++cacheWrites;
    };
    // Looked up when the notifier asks, not fixed at build: a test can sign the user out later by
    // resetting userId.
    s.currentUserId = [this] { return userId; };
    s.invalidateMembers = [this](const QString& id) { invalidated << id; };
    s.reconnectSeed = 7;
    notifier = std::make_unique<ServersNotifier>(std::move(s));
    publishes = 0;
    // Attached after construction, so publishes counts only what follows the build.
    subscription =
        notifier->listen([this](const ServersState&, const ServersState&) { ++publishes; });
    return *notifier;
  }
  // TearDown calls this before it resets recovery and client, to which the notifier was given raw
  // pointers. The subscription goes first, while the notifier it listens to still exists.
  void disposeOwners() override {
    subscription.reset();
    notifier.reset();
  }

  // Loads and waits; the retries' waits are passed on the fake clock.
  void load() {
    bool done = false;
    // The notifier and the flag are parameters, not captures: the closure is a temporary that dies
    // after this statement, while parameters live on in the coroutine's frame.
    spawn([](ServersNotifier& n, bool& done) -> QCoro::Task<> {
      co_await n.loadServers();
      done = true;
    }(*notifier, done));
    ASSERT_TRUE(spinUntil([&] {
      // Only waits of a second or more are passed, and none once the load is done, so a timer set
      // up afterwards is left for the test to handle.
      if (!done && scheduler.pendingCount() > 0 && scheduler.nextDelay() >= 1000) {
        scheduler.advance(scheduler.nextDelay());
      }
      return done;
    }));
  }
  ServersState now() const { return notifier->state(); }

  // Compares the streams open now, not those ever opened: the count falls back to 0 when the
  // notifier goes.
  bool waitForStream(int count = 1) {
    return spinUntil([&] { return state().stream(kServerEvents).openCount() >= count; });
  }
  // The text form is parsed into a ServerEvent and sent as its wire bytes; a typo in the text
  // fails the test inside parsed().
  void push(const std::string& text) {
    state().stream(kServerEvents).push(parsed<::marlune::ServerEvent>(text).SerializeAsString());
  }
  // Pushes a created event for a marker server and waits for it: every event
  // pushed before it has been handled.
  void roundTrip() {
    // Each marker needs a fresh id. A created event for a listed server changes nothing, and a
    // repeated id would satisfy the wait below before the event arrived.
    const QString id = QStringLiteral("marker-%1").arg(++markers);
    push("event_type: SERVER_EVENT_TYPE_CREATED server { id: \"" + id.toStdString() +
         "\" name: \"m\" }");
    ASSERT_TRUE(spinUntil([&] { return idsOf(now()).contains(id); }));
  }

  QList<models::ServerInfo> cache;
  int cacheWrites = 0;
  int publishes = 0;
  int markers = 0;
  std::optional<QString> userId = QStringLiteral("me");
  // Ids in the order of the calls, repeats kept, so tests can check how often each member list was
  // dropped.
  QStringList invalidated;
  std::unique_ptr<ServersNotifier> notifier;
  state::Subscription subscription;
};

TEST_F(ServersStateTest, BuildShowsTheCacheAtOnceAndStartsNothing) {
  auto& servers = make({cachedServer("a", "Alpha"), cachedServer("b", "Beta")});
  EXPECT_EQ(idsOf(servers.state()), (QStringList{"a", "b"}));
  EXPECT_FALSE(servers.state().isLoading);
  EXPECT_EQ(servers.serversModel()->rowCount(), 2);
  // Gives a call started by mistake time to reach the server; without it the zero counts below
  // would prove little.
  settle();
  EXPECT_EQ(state().callCount(kListServers), 0);
  EXPECT_EQ(state().stream(kServerEvents).openCount(), 0);
  EXPECT_EQ(recovery->registeredCount(), 1u);
  // Destroying the notifier has to take it off the recovery service, which lives longer.
  notifier.reset();
  EXPECT_EQ(recovery->registeredCount(), 0u);
}

TEST_F(ServersStateTest, ThreeFailedFetchesKeepTheCacheOrShowTheError) {
  struct Case {
    const char* name;
    QList<models::ServerInfo> cached;
    QStringList servers;
    bool error;
  };
  const std::vector<Case> cases = {
      {"with a cache", {cachedServer("a", "Alpha")}, {"a"}, false},
      {"with an empty cache", {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state().clearCalls();
    auto& servers = make(c.cached);
    // Three refusals match the three attempts exactly, so none is left over for the next case.
    refuse(kListServers, 3);
    bool sawLoading = false;
    auto watch = servers.listen(
        [&](const ServersState&, const ServersState& next) { sawLoading |= next.isLoading; });
    load();
    EXPECT_EQ(state().callCount(kListServers), 3);
    EXPECT_EQ(idsOf(now()), c.servers);
    EXPECT_FALSE(now().isLoading);
    EXPECT_EQ(now().hasError(), c.error);
    if (c.error) {
      // The text is the message that refuse() scripts, so this shows the server's own words
      // reaching the state.
      EXPECT_TRUE(now().errorText().contains(QStringLiteral("refused")))
          << now().errorText().toStdString();
    }
    EXPECT_EQ(sawLoading, c.cached.isEmpty());  // loading shows only without a list
    EXPECT_EQ(cacheWrites, 0);
    // The stream starts anyway, so its reconnect keeps trying.
    EXPECT_TRUE(waitForStream());
    watch.reset();
    disposeOwners();
    // The next case must start with no open stream, or its waitForStream() could be satisfied by
    // this one.
    ASSERT_TRUE(spinUntil([&] { return state().stream(kServerEvents).openCount() == 0; }));
  }
}

TEST_F(ServersStateTest, RetriesWaitOneThenTwoSecondsOnTheSchedulerAndNotAfterTheThird) {
  make();
  refuse(kListServers, 3);
  bool done = false;
  // Spawned by hand because load() would pass the very waits that are measured here.
  spawn([](ServersNotifier& n, bool& done) -> QCoro::Task<> {
    co_await n.loadServers();
    done = true;
  }(*notifier, done));
  ASSERT_TRUE(spinUntil([&] { return scheduler.pendingCount() == 1; }));
  EXPECT_EQ(state().callCount(kListServers), 1);
  EXPECT_EQ(scheduler.nextDelay(), 1000);
  // One millisecond short of the 1000 ms wait: still one call. The single millisecond after it
  // triggers the second.
  scheduler.advance(999);
  settle();
  EXPECT_EQ(state().callCount(kListServers), 1);
  scheduler.advance(1);
  // The server counts a call before the client has seen it fail, so the count alone is not enough:
  // nextDelay() is meaningful only once the next wait is pending.
  ASSERT_TRUE(spinUntil(
      [&] { return state().callCount(kListServers) == 2 && scheduler.pendingCount() == 1; }));
  EXPECT_EQ(scheduler.nextDelay(), 2000);
  scheduler.advance(2000);
  // The third failure ends the load without a further wait.
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_EQ(state().callCount(kListServers), 3);
  EXPECT_TRUE(now().hasError());
}

TEST_F(ServersStateTest, ASecondAttemptThatSucceedsClearsTheError) {
  make();
  refuse(kListServers, 1);
  setServers({wireServer("a", "Alpha")});
  load();
  EXPECT_EQ(state().callCount(kListServers), 2);
  EXPECT_EQ(idsOf(now()), QStringList{"a"});
  EXPECT_FALSE(now().hasError());
  EXPECT_FALSE(now().isLoading);
  // The refused attempt writes nothing; only the list that arrived is stored.
  EXPECT_EQ(cacheWrites, 1);
  EXPECT_EQ(cache.size(), 1);
}

TEST_F(ServersStateTest, MergeKeepsKnownPlacesAndPublishesOnlyChanges) {
  make();
  setServers({wireServer("a", "Alpha"), wireServer("b", "Beta"), wireServer("c", "Gamma")});
  load();
  ASSERT_EQ(idsOf(now()), (QStringList{"a", "b", "c"}));
  ASSERT_EQ(cacheWrites, 1);

  // Another order: nothing is published or written.
  setServers({wireServer("c", "Gamma"), wireServer("a", "Alpha"), wireServer("b", "Beta")});
  int before = publishes;
  // A reload over an existing list does not show loading either, so publishes can stay exactly the
  // same.
  load();
  EXPECT_EQ(publishes, before);
  EXPECT_EQ(cacheWrites, 1);
  EXPECT_EQ(idsOf(now()), (QStringList{"a", "b", "c"}));

  // A renamed server takes the old one's place; a new one goes last; a
  // later duplicate wins in the first one's place.
  setServers({wireServer("d", "Delta"), wireServer("c", "Gamma"), wireServer("b", "Bravo"),
              wireServer("a", "Alpha"), wireServer("d", "Delta 2")});
  // The reply has five entries but four ids. a, b and c keep places 0, 1 and 2 although they
  // arrive in reverse, and d lands at 3 with its later name. The whole change costs one write,
  // from 1 to 2.
  load();
  EXPECT_EQ(idsOf(now()), (QStringList{"a", "b", "c", "d"}));
  EXPECT_EQ(now().servers[1].name, QStringLiteral("Bravo"));
  EXPECT_EQ(now().servers[3].name, QStringLiteral("Delta 2"));
  EXPECT_EQ(cacheWrites, 2);
  EXPECT_EQ(cache.size(), 4);

  // The selected server vanishing keeps the selection; selectedServer is none.
  notifier->selectServer(QStringLiteral("b"));
  ASSERT_TRUE(now().selectedServer().has_value());
  setServers({wireServer("a", "Alpha")});
  // A server absent from the reply leaves the list, yet the selected id stays. removeServer()
  // differs: it clears the selection too.
  load();
  EXPECT_EQ(idsOf(now()), QStringList{"a"});
  EXPECT_EQ(now().selectedServerId, QStringLiteral("b"));
  EXPECT_FALSE(now().selectedServer().has_value());
}

TEST_F(ServersStateTest, CopiesNeverCarryTheErrorAndClearingWinsOverAnId) {
  ServersState s;
  s.error = QStringLiteral("boom");
  s.selectedServerId = QStringLiteral("a");
  s.kickedFromServer = QStringLiteral("Den");
  // An empty change drops the error but keeps kickedFromServer, so an error survives a copy only
  // when it is passed in again.
  EXPECT_FALSE(s.copyWith({}).error.has_value());
  EXPECT_EQ(s.copyWith({}).kickedFromServer, QStringLiteral("Den"));
  EXPECT_EQ(s.copyWith({.error = QStringLiteral("x")}).error, QStringLiteral("x"));
  EXPECT_FALSE(s.copyWith({.selectedServerId = QStringLiteral("b"), .clearSelectedServer = true})
                   .selectedServerId.has_value());

  // selectServer is a copy too: it clears a load's error.
  make();
  refuse(kListServers, 3);
  load();
  ASSERT_TRUE(now().hasError());
  notifier->selectServer(QStringLiteral("x"));
  EXPECT_FALSE(now().hasError());
  EXPECT_EQ(now().selectedServerId, QStringLiteral("x"));
  notifier->selectServer(std::nullopt);
  EXPECT_FALSE(now().selectedServerId.has_value());
}

TEST_F(ServersStateTest, AddAndRemoveWriteTheCache) {
  make({cachedServer("a", "Alpha")});
  // addServer() is no update: for a listed id the old entry stays, name included, and nothing is
  // written.
  notifier->addServer(cachedServer("a", "Again"));
  EXPECT_EQ(cacheWrites, 0);
  EXPECT_EQ(now().servers[0].name, QStringLiteral("Alpha"));
  notifier->addServer(cachedServer("b", "Beta"));
  EXPECT_EQ(idsOf(now()), (QStringList{"a", "b"}));
  EXPECT_EQ(cacheWrites, 1);
  notifier->selectServer(QStringLiteral("b"));
  // Removing the selected server clears the selection and adds one write, from 1 to 2.
  notifier->removeServer(QStringLiteral("b"));
  EXPECT_EQ(idsOf(now()), QStringList{"a"});
  EXPECT_FALSE(now().selectedServerId.has_value());
  EXPECT_EQ(cacheWrites, 2);
  EXPECT_EQ(cache.size(), 1);
}

TEST_F(ServersStateTest, ServerEventsFollowTheTable) {
  make();
  setServers({wireServer("a", "Alpha", 3), wireServer("b", "Beta", 5)});
  load();
  ASSERT_TRUE(waitForStream());
  const int writesAfterLoad = cacheWrites;

  // A created event for a listed server changes nothing.
  push(R"(event_type: SERVER_EVENT_TYPE_CREATED server { id: "a" name: "Other" })");
  roundTrip();
  EXPECT_EQ(now().servers[0].name, QStringLiteral("Alpha"));
  const int writesAfterMarker = cacheWrites;  // the marker itself was added and written
  EXPECT_EQ(writesAfterMarker, writesAfterLoad + 1);

  // Others joining and leaving: the count moves, the member list is
  // fetched anew, the cache is not written.
  push(R"(event_type: SERVER_EVENT_TYPE_MEMBER_JOINED server_id: "a" member { user_id: "u2" })");
  // An event without a member cannot be about the current user, so it counts as somebody else's.
  push(R"(event_type: SERVER_EVENT_TYPE_MEMBER_JOINED server_id: "a")");
  push(R"(event_type: SERVER_EVENT_TYPE_MEMBER_LEFT server_id: "b" member { user_id: "u3" })");
  push(R"(event_type: SERVER_EVENT_TYPE_MEMBER_LEFT server_id: "b")");
  push(R"(event_type: SERVER_EVENT_TYPE_MEMBER_UPDATED server_id: "b")");
  push(R"(event_type: SERVER_EVENT_TYPE_MEMBER_JOINED)");
  roundTrip();
  // a goes from 3 to 5 through two joins, b from 5 to 3 through two leaves. The member update
  // leaves b's count alone but invalidates its members a third time, and the join without a server
  // id touches nothing.
  EXPECT_EQ(now().servers[0].memberCount, 5);
  EXPECT_EQ(now().servers[1].memberCount, 3);
  EXPECT_EQ(invalidated, (QStringList{"a", "a", "b", "b", "b"}));
  EXPECT_EQ(cacheWrites, writesAfterMarker + 1);  // only the second marker

  // An update replaces the server and writes the list; a delete removes it.
  push(R"(event_type: SERVER_EVENT_TYPE_UPDATED server { id: "b" name: "Bravo" member_count: 9 })");
  roundTrip();
  EXPECT_EQ(now().servers[1].name, QStringLiteral("Bravo"));
  EXPECT_EQ(cache[1].name, QStringLiteral("Bravo"));
  push(R"(event_type: SERVER_EVENT_TYPE_DELETED server_id: "b")");
  // This and the next event lack the data they refer to. They must not stop the stream either: the
  // marker behind them still has to arrive.
  push(R"(event_type: SERVER_EVENT_TYPE_DELETED)");
  push(R"(event_type: SERVER_EVENT_TYPE_UPDATED)");
  roundTrip();
  EXPECT_FALSE(idsOf(now()).contains(QStringLiteral("b")));
  for (const auto& cached : cache) EXPECT_NE(cached.id, QStringLiteral("b"));
}

TEST_F(ServersStateTest, TheCurrentUserLeavingRemovesTheServerAndNamesIt) {
  make();
  setServers({wireServer("a", "Alpha", 3), wireServer("b", "Beta", 5)});
  load();
  ASSERT_TRUE(waitForStream());
  // Selected so that the removal also has a selection to clear.
  notifier->selectServer(QStringLiteral("a"));

  // Without a server id nothing happens.
  push(R"(event_type: SERVER_EVENT_TYPE_MEMBER_LEFT member { user_id: "me" })");
  roundTrip();
  EXPECT_TRUE(idsOf(now()).contains(QStringLiteral("a")));
  EXPECT_FALSE(now().kickedFromServer.has_value());

  push(R"(event_type: SERVER_EVENT_TYPE_MEMBER_LEFT server_id: "a" member { user_id: "me" })");
  roundTrip();
  EXPECT_FALSE(idsOf(now()).contains(QStringLiteral("a")));
  EXPECT_FALSE(now().selectedServerId.has_value());
  EXPECT_EQ(now().kickedFromServer, QStringLiteral("Alpha"));
  // With a gone, b has moved up to index 0, its count of 5 untouched by the other server's event.
  EXPECT_EQ(now().servers[0].memberCount, 5);
  EXPECT_TRUE(invalidated.isEmpty());

  // A server not in the list is "a server".
  push(R"(event_type: SERVER_EVENT_TYPE_MEMBER_LEFT server_id: "zz" member { user_id: "me" })");
  roundTrip();
  EXPECT_EQ(now().kickedFromServer, QStringLiteral("a server"));

  // Signed out, nobody is the current user: a count change.
  userId.reset();
  push(R"(event_type: SERVER_EVENT_TYPE_MEMBER_LEFT server_id: "b" member { user_id: "me" })");
  roundTrip();
  EXPECT_EQ(now().servers[0].memberCount, 4);
  EXPECT_EQ(invalidated, QStringList{"b"});
}

TEST_F(ServersStateTest, EndAndErrorOfTheStreamEachGiveOneReload) {
  struct Case {
    const char* name;
    grpc::Status status;
  };
  const std::vector<Case> cases = {
      {"end", grpc::Status::OK},
      {"error", grpc::Status(grpc::StatusCode::INTERNAL, "stream broke")},
  };
  // One notifier serves both cases, so the second breaks the stream that the first one reopened.
  make();
  setServers({wireServer("a", "Alpha")});
  load();
  ASSERT_TRUE(waitForStream());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int loads = state().callCount(kListServers);
    // callCount() adds up every opening of the stream, unlike openCount(), so a reconnect shows as
    // a rise.
    const int opened = state().callCount(kServerEvents);
    state().stream(kServerEvents).finish(c.status);
    // The reconnect waits for its backoff on the scheduler; pass it.
    ASSERT_TRUE(spinUntil([&] {
      if (scheduler.pendingCount() > 0) scheduler.advance(scheduler.nextDelay());
      return state().callCount(kServerEvents) > opened;
    }));
    EXPECT_EQ(state().callCount(kListServers), loads + 1);
    ASSERT_TRUE(waitForStream());
    // Proves that the new stream delivers, and gives a surplus reload or reconnect time to show in
    // the counts below. Markers are not in the fake store, so the next case's reload drops this
    // one.
    roundTrip();
    EXPECT_EQ(state().callCount(kListServers), loads + 1);
    EXPECT_EQ(state().callCount(kServerEvents), opened + 1);
  }
}

TEST_F(ServersStateTest, ResyncReloads) {
  make();
  setServers({wireServer("a", "Alpha")});
  EXPECT_EQ(notifier->debugLabel(), QStringLiteral("ServersNotifier"));
  await(notifier->resync());
  EXPECT_EQ(idsOf(now()), QStringList{"a"});
  EXPECT_EQ(state().callCount(kListServers), 1);
}

TEST_F(ServersStateTest, TheListModelFollowsTheState) {
  make({cachedServer("a", "Alpha")});
  auto* model = notifier->serversModel();
  // The spy starts after the build, so the cached row is not counted and the single insert is
  // Beta's.
  QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
  notifier->addServer(cachedServer("b", "Beta"));
  EXPECT_EQ(model->rowCount(), 2);
  EXPECT_EQ(inserted.count(), 1);
}

TEST_F(ServersStateTest, TheViewsFormsAnswerAndChangeTheSameState) {
  make();
  setServers({servers_testing::wireServer("a", "Alpha")});
  ServersQmlOperations& views = *notifier;
  // A synchronous form has settled when it returns (the answer goes on the next turn).
  Answer* selected = views.selectServer(QStringLiteral("a"));
  EXPECT_TRUE(selected->settled());
  EXPECT_FALSE(selected->failed());
  EXPECT_EQ(now().selectedServerId, QStringLiteral("a"));
  // In this form an empty id clears the selection, as std::nullopt does in the notifier's own.
  EXPECT_TRUE(views.selectServer(QString())->settled());
  EXPECT_FALSE(now().selectedServerId.has_value());
  bool settled = false;
  // Starts as true, so the check below passes only if the handler really read a successful answer.
  bool failed = true;
  Answer* loaded = views.loadServers();
  QObject::connect(loaded, &Answer::settledChanged, [&settled, &failed, loaded] {
    settled = true;
    failed = loaded->failed();
  });
  ASSERT_TRUE(spinUntil([&] { return settled; }));
  EXPECT_FALSE(failed);
  EXPECT_EQ(idsOf(now()), QStringList{"a"});
}

}  // namespace
}  // namespace marlune
