// The rich-presence sync in a provider container with the real game
// providers, over the fake server and TLS: which changes of the detected
// games reach SetGameActivity, and what the requests hold.
#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "core/services/api/grpc_bridge.h"
#include "core/services/api/grpc_client.h"
#include "core/storage/settings_store.h"
#include "features/auth/state/auth_providers.h"
#include "features/games/state/game_providers.h"
#include "features/games/state/rich_presence_sync.h"
#include "process_api_server.h"
#include "spin_until.h"

#include <gtest/gtest.h>

#include "marlune/friends.pb.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace marlune::games {
namespace {

using testing::spinUntil;

const std::string kSetGameActivity = "/marlune.PresenceService/SetGameActivity";
const QDateTime kBase = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

fake::FakeApiServer& server() {
  return testing::processApiServer();
}

// One request as text: "id|name|start ms|streaming", or "none" without an activity.
std::string describe(const fake::RecordedCall& call) {
  ::marlune::SetGameActivityRequest request;
  EXPECT_TRUE(request.ParseFromString(call.requestBytes));
  if (!request.has_game_activity()) {
    return "none";
  }
  const auto& a = request.game_activity();
  EXPECT_FALSE(a.has_is_streaming());  // false is the default, not written
  return a.game_id() + "|" + a.game_name() + "|" +
         std::to_string(a.started_at_unix_ms() - kBase.toMSecsSinceEpoch()) + "|" +
         (a.is_streaming() ? "streaming" : "playing");
}

class RichPresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    server().state().clearCalls();
    container = std::make_unique<state::ProviderContainer>();
    container->read(schedulerProvider).scheduler = &clock;
    container->read(settingsStoreProvider) = SettingsStore(dir.filePath(QStringLiteral("s.ini")));
    QFile asset(dir.filePath(QStringLiteral("games.json")));
    ASSERT_TRUE(asset.open(QIODevice::WriteOnly));
    asset.write(R"([
      {"id": "emberfall", "name": "Emberfall", "executables": [{"name": "emberfall", "os": "linux"}]},
      {"id": "tidewright", "name": "Tidewright", "executables": [{"name": "tidewright", "os": "linux"}]}
    ])");
    asset.close();
    auto& sources = container->read(gameSourcesProvider);
    sources.assetPath = asset.fileName();
    sources.listProcesses = [this] { return running; };
    sources.listWindows = [this] { return windows; };
    sources.clock = [this] { return kBase.addMSecs(clock.nowMs()); };
    auto [access, refresh] = server().state().issueTokens();
    auto& client = container->read(grpcClientProvider);
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
  }
  void TearDown() override {
    sync.reset();
    // Sends are not awaited: let the last answers land before the client goes.
    const auto& calls = container->read(grpcClientProvider).calls();
    EXPECT_TRUE(spinUntil([&] { return calls->unaryInFlight() == 0; }));
    container.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void setSignedIn(bool signedIn) {
    AuthState next;
    next.isAuthenticated = signedIn;
    if (signedIn) {
      models::User user;
      user.id = QStringLiteral("me");
      user.username = QStringLiteral("alice");
      next.user = user;
    }
    container->read(authStateProvider).update(next);
  }
  void run(std::vector<const char*> names) {
    running.clear();
    for (std::size_t i = 0; i < names.size(); ++i) {
      running.push_back({static_cast<std::int64_t>(100 + i), QString::fromUtf8(names[i]),
                         QStringLiteral("/opt/") + QString::fromUtf8(names[i])});
    }
  }
  void polls(int n) {
    clock.advance(static_cast<std::int64_t>(n) * GameDetectionService::kPollIntervalMs);
  }
  // Waits for the server to have `n` calls, then gives them as text.
  std::vector<std::string> calls(std::size_t n) {
    EXPECT_TRUE(spinUntil([&] { return server().state().calls(kSetGameActivity).size() >= n; }));
    std::vector<std::string> out;
    for (const auto& call : server().state().calls(kSetGameActivity)) {
      out.push_back(describe(call));
    }
    return out;
  }

  QTemporaryDir dir;
  FakeScheduler clock;
  std::vector<voice::ProcessInfo> running;
  std::vector<voice::WindowInfo> windows;
  std::unique_ptr<state::ProviderContainer> container;
  state::Subscription sync;
};

TEST_F(RichPresenceTest, OnlyChangesOfTheFirstGameReachTheServer) {
  setSignedIn(true);
  run({"emberfall"});
  sync = container->hold(richPresenceSyncProvider);
  // The database loads on a worker: until then nothing is detected or sent
  // (the requests below are the only ones).
  auto& database = container->read(gameDatabaseProvider);
  ASSERT_TRUE(spinUntil([&] { return database.state().hasValue(); }));
  ASSERT_NE(container->read(gameDetectionServiceProvider).service(), nullptr);

  // No game yet at the first sightings: the game only counts from the second poll.
  run({});
  polls(2);
  run({"emberfall"});
  polls(1);  // pending
  EXPECT_TRUE(server().state().calls(kSetGameActivity).empty());
  polls(1);  // reported at 20 s
  std::vector<std::string> expected{"emberfall|Emberfall|20000|playing"};
  EXPECT_EQ(calls(1), expected);

  // The same first game, a window of its own and a second game after it send nothing.
  windows = {
      voice::WindowInfo{QStringLiteral("Emberfall"), QStringLiteral("emberfall"), 77, 800, 600}};
  polls(1);
  EXPECT_EQ(container->read(gameDetectionServiceProvider).service()->current().front().windowHandle,
            std::optional<std::int64_t>(77));
  run({"emberfall", "tidewright"});
  polls(3);  // tidewright reported at 35 s, second in the list

  // The first game closes: the second one is sent.
  run({"tidewright"});
  polls(1);
  expected.push_back("tidewright|Tidewright|35000|playing");
  EXPECT_EQ(calls(2), expected);

  // The last game closes: a request without an activity.
  run({});
  polls(1);
  expected.push_back("none");
  EXPECT_EQ(calls(3), expected);

  // Back after one missed poll: reported anew with a new start.
  run({"tidewright"});
  polls(2);
  expected.push_back("tidewright|Tidewright|60000|playing");
  EXPECT_EQ(calls(4), expected);

  // Signed out nothing is sent; signed in again the running game goes at once.
  setSignedIn(false);
  polls(1);
  run({"emberfall", "tidewright"});
  polls(2);
  setSignedIn(true);
  expected.push_back("emberfall|Emberfall|75000|playing");
  EXPECT_EQ(calls(5), expected);

  // Every request went for the signed-in session.
  for (const auto& call : server().state().calls(kSetGameActivity)) {
    EXPECT_TRUE(call.account.has_value());
  }
}

TEST_F(RichPresenceTest, SignedOutNothingIsWatchedOrSent) {
  run({"emberfall"});
  sync = container->hold(richPresenceSyncProvider);
  EXPECT_FALSE(container->exists(detectedGamesProvider));
  auto& database = container->read(gameDatabaseProvider);
  ASSERT_TRUE(spinUntil([&] { return database.state().hasValue(); }));
  polls(3);
  EXPECT_FALSE(container->exists(gameDetectionServiceProvider));
  // Signing in starts detection; the game goes once it is reported.
  setSignedIn(true);
  polls(1);
  EXPECT_EQ(calls(1), std::vector<std::string>{"emberfall|Emberfall|20000|playing"});
}

TEST(RichPresenceBytes, EqualityOfOptionalBytes) {
  const std::optional<QByteArray> none;
  const struct {
    std::optional<QByteArray> a, b;
    bool equal;
  } cases[] = {
      {none, none, true},
      {none, QByteArray(), false},
      {QByteArray(), QByteArray(), true},
      {QByteArray("ab"), QByteArray("ab"), true},
      {QByteArray("ab"), QByteArray("abc"), false},
      {QByteArray("ab"), QByteArray("ac"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bytesEqual(c.a, c.b), c.equal);
    EXPECT_EQ(bytesEqual(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace marlune::games
