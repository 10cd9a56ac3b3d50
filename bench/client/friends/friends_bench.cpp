// The friends state's two heavy paths: a full load of 5,000 friends and 200
// requests from the fake server over TLS (list calls, split, cache write,
// rows), and a burst of 20,000 presence updates, half of them for users who
// are not friends, with the rows the list model signals per update.
#include "bench_support.h"
#include "core/database/message_database.h"
#include "core/services/api/grpc_client.h"
#include "core/utils/scheduler.h"
#include "fake_api_server.h"
#include "fake_people_store.h"
#include "features/friends/state/friends_notifier.h"
#include "net_test_support.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace {

using namespace marlune;

// Data set-up, the load's check and the rates all use these sizes, so a change to one carries
// through. With kUpdates above twice kFriends, the burst comes round to some friends more than
// once.
constexpr int kFriends = 5'000;
constexpr int kRequests = 200;
constexpr int kUpdates = 20'000;

// The default user "me" with kFriends friends and kRequests open requests.
struct Server {
  Server() {
    ::marlune::User self;
    self.set_id("me");
    self.set_username("alice");
    server.state().setUserBytes(self.SerializeAsString());
    auto& people = server.state().extension<fake::FakePeopleStore>();
    // The server is already constructed at this point, so its store is filled under the store's
    // own mutex, held until the constructor returns.
    std::lock_guard lock(people.mutex);
    for (int i = 0; i < kFriends; ++i) {
      ::marlune::User u;
      u.set_id("f" + std::to_string(i));
      u.set_username("friend" + std::to_string(i));
      u.set_discriminator("0001");
      // f0, f3, f6 and so on are online, 1,667 of the 5,000; the close friends picked below by
      // sevenths number 715.
      u.set_status(i % 3 == 0 ? ::marlune::USER_STATUS_ONLINE : ::marlune::USER_STATUS_OFFLINE);
      people.friends.push_back(u);
      if (i % 7 == 0) people.closeFriendIds.insert(u.id());
    }
    for (int i = 0; i < kRequests; ++i) {
      ::marlune::FriendRequest r;
      r.set_id("r" + std::to_string(i));
      // Even requests go out from "me" and odd ones come in, 100 each way: r0 runs from me to s0,
      // r1 from s1 to me.
      r.set_from_user_id(i % 2 == 0 ? "me" : "s" + std::to_string(i));
      r.set_to_user_id(i % 2 == 0 ? "s" + std::to_string(i) : "me");
      people.requests.push_back(r);
    }
  }
  fake::FakeApiServer server;
};

// Wires a notifier to a real client, cache and fake server. It is handed raw pointers to the
// client, scheduler and cache, so these are declared before it and outlive it; the folder likewise
// outlives the cache opened inside it.
struct Fixture {
  Fixture() {
    bench::app("bench_friends");
    client = std::make_unique<api::GrpcClient>(testing::configFor(server.server));
    auto [access, refresh] = server.server.state().issueTokens();
    client->accessToken = QString::fromStdString(access);
    client->refreshToken = QString::fromStdString(refresh);
    cache.openAtPath(dir.path(), QString(64, QLatin1Char('7')));
    FriendsNotifier::Services s;
    s.client = client.get();
    s.scheduler = &scheduler;
    s.cache = &cache;
    s.currentUserId = QStringLiteral("me");
    s.windowFocused = [] { return true; };
    s.toast = [this](const FriendNotice&) { ++notices; };
    s.randomSeed = 1;
    notifier = std::make_unique<FriendsNotifier>(std::move(s));
  }
  // The notifier goes first because it points at the client; the client is then disposed while the
  // server member still exists.
  ~Fixture() {
    notifier.reset();
    testing::await(client->dispose());
  }
  Server server;
  FakeScheduler scheduler;
  QTemporaryDir dir;
  MessageDatabase cache;
  std::unique_ptr<api::GrpcClient> client;
  std::unique_ptr<FriendsNotifier> notifier;
  int notices = 0;
};

// Each iteration reloads into the same notifier and cache, so only the first starts from an empty
// state.
void BM_FullLoad(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    testing::await(f.notifier->loadFriends());
  }
  // Checked once, after timing, against the last load. Incoming and outgoing requests are summed
  // because the server's 200 are split between the two lists.
  if (f.notifier->state().friends.size() != kFriends ||
      f.notifier->state().pendingRequests.size() + f.notifier->state().outgoingRequests.size() !=
          kRequests) {
    state.SkipWithError("the load did not give every friend and request");
  }
  // A rate over wall time, as UseRealTime is set: 10 loads in 2 s would give 25,000 friends/s.
  state.counters["friends/s"] = benchmark::Counter(double(kFriends) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// Loads the friends before timing, so the burst meets a filled list, and builds the updates up
// front to keep their string formatting out of the figure.
void BM_PresenceBurst(benchmark::State& state) {
  Fixture f;
  testing::await(f.notifier->loadFriends());
  QList<models::PresenceUpdate> burst;
  burst.reserve(kUpdates);
  for (int i = 0; i < kUpdates; ++i) {
    models::PresenceUpdate u;
    u.type = models::PresenceUpdateType::updated;
    const bool isFriend = i % 2 == 0;
    // Even i gives a friend: i = 0 and i = 10,000 both name f0. Because 5,000 divides by 4, both
    // carry the same status, so the second pass over the friends repeats the first.
    u.userId =
        isFriend ? QStringLiteral("f%1").arg((i / 2) % kFriends) : QStringLiteral("x%1").arg(i);
    u.status = (i / 2) % 4 == 0 ? models::UserStatus::online : models::UserStatus::away;
    burst.append(u);
  }
  std::int64_t rows = 0;
  // Connected after the load, so only the burst's signals count. The range is inclusive: top 3 and
  // bottom 5 add 3 rows.
  QObject::connect(f.notifier->friendRows(), &QAbstractItemModel::dataChanged,
                   [&rows](const QModelIndex& top, const QModelIndex& bottom) {
                     rows += bottom.row() - top.row() + 1;
                   });
  for (auto _ : state) {
    for (const auto& u : burst) {
      f.notifier->handlePresenceUpdate(u);
    }
  }
  const double updates = double(kUpdates) * double(state.iterations());
  state.counters["updates/s"] = benchmark::Counter(updates, benchmark::Counter::kIsRate);
  state.counters["rows/update"] = double(rows) / updates;
}
BENCHMARK(BM_PresenceBurst)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
