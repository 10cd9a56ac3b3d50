// The friends providers in a provider container against the fake server:
// the shared presence stream as the one subscription of every presence
// listener, and the account reset building the friends state afresh.

#include "core/database/message_database.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/presence/presence_stream.h"
#include "core/providers/scheduler_provider.h"
#include "features/auth/services/account_scope.h"
#include "features/friends/state/friends_providers.h"
#include "process_api_server.h"
#include "servers_test_support.h"

#include "marlune/friends.pb.h"

#include <QTemporaryDir>

#include <memory>
#include <string>

namespace marlune {
namespace {

using namespace servers_testing;

// Reads the friends state through a provider container wired to the shared fake server, a fake
// scheduler and a temporary message database. One test attaches three presence listeners and
// counts the subscriptions the server sees; the other resets the account state and reads the
// friends notifier again. SetUp provides the scheduler, the opened database and the tokens before
// a test reads the friends state, which takes its first friends from that database.
const std::string kPresence = "/marlune.PresenceService/SubscribeToPresence";

fake::FakeApiServer& sharedServer() {
  return testing::processApiServer();
}

class FriendsContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server is shared between tests, so calls left from an earlier one would spoil the exact
    // subscription count.
    sharedServer().state().clearCalls();
    container = std::make_unique<state::ProviderContainer>();
    container->read(schedulerProvider).scheduler = &scheduler;
    ASSERT_TRUE(cacheDir.isValid());
    container->read(messageDatabaseProvider)
        .openAtPath(cacheDir.path(), QString(64, QLatin1Char('f')));
    auto [access, refresh] = sharedServer().state().issueTokens();
    auto& client = container->read(grpcClientProvider);
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
  }
  void TearDown() override {
    container.reset();
    // Lets events queued by the container's end run while the scheduler and the cache directory
    // still exist.
    QCoreApplication::processEvents();
  }
  // Declared before the container, which holds a pointer to it: members are destroyed in reverse
  // order, so the scheduler outlives its user.
  FakeScheduler scheduler;
  QTemporaryDir cacheDir;
  std::unique_ptr<state::ProviderContainer> container;
};

TEST_F(FriendsContainerTest, EveryPresenceListenerSharesOneServerSubscription) {
  int channelsSide = 0;
  int signInSide = 0;
  auto a = AccountScope::subscribePresence(*container,
                                           [&](const models::PresenceUpdate&) { ++channelsSide; });
  auto b = AccountScope::subscribePresence(*container,
                                           [&](const models::PresenceUpdate&) { ++signInSide; });
  auto& friends = container->read(friendsStateProvider);
  friends.startPresenceStream();
  EXPECT_TRUE(friends.presenceSubscribed());

  auto& stream = sharedServer().state().stream(kPresence);
  // The item is pushed only once the subscription has reached the server.
  ASSERT_TRUE(stream.waitUntilOpen(std::chrono::seconds(20)));
  ::marlune::PresenceUpdate item;
  // "stranger" is not a friend, so the notifier keeps the status in pendingStatuses. That is the
  // visible sign that the third listener got the item too.
  item.mutable_user_updated()->set_user_id("stranger");
  item.mutable_user_updated()->set_status(::marlune::PRESENCE_STATUS_ONLINE);
  stream.push(item.SerializeAsString());
  ASSERT_TRUE(spinUntil([&] {
    return channelsSide == 1 && signInSide == 1 &&
           friends.pendingStatuses().contains(QStringLiteral("stranger"));
  }));
  // Three listeners were attached, yet the server saw one call.
  EXPECT_EQ(sharedServer().state().callCount(kPresence), 1);
  a.reset();
  b.reset();
  stream.finish();
}

TEST_F(FriendsContainerTest, TheAccountResetBuildsTheFriendsStateAgainFromTheCache) {
  models::FriendInfo cached;
  cached.id = QStringLiteral("c1");
  cached.username = QStringLiteral("cached");
  // Written before the first read of the friends provider, because the notifier takes the cached
  // list when it is built.
  container->read(messageDatabaseProvider).replaceCachedFriends({cached});
  auto count = container->listen(pendingFriendRequestsCountProvider, [](int, int) {});
  FriendsNotifier* first = &container->read(friendsStateProvider);
  EXPECT_EQ(first->state().friends.size(), 1);
  resetAccountScopedState(*container);
  QCoreApplication::processEvents();
  // From here on the first pointer refers to a disposed notifier and must not be used.
  FriendsNotifier* second = &container->read(friendsStateProvider);
  EXPECT_TRUE(container->exists(friendsStateProvider));
  // No load was started, so this friend can only come from the cache.
  EXPECT_EQ(second->state().friends.size(), 1);
  EXPECT_EQ(container->read(pendingFriendRequestsCountProvider).value(), 0);
  // The old notifier was disposed: nothing of it is registered for recovery.
  EXPECT_EQ(container->read(connectionRecoveryServiceProvider).registeredCount(), 1u);
}

}  // namespace
}  // namespace marlune
