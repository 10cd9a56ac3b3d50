// The channels state built by its provider in a container, following the
// container's sign-in state: nothing opens while signed out, a sign-in loads
// the selected server (with its categories and emoji) and prefetches the
// others, and after a sign-out and a new sign-in they are prefetched again.

#include "channels_test_support.h"
#include "core/database/message_database.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/servers/state/emoji_state.h"
#include "features/servers/state/servers_state.h"
#include "server_content_test_support.h"

#include <QTemporaryDir>

#include <memory>

namespace marlune {
namespace {

using channels_testing::kListChannels;
using channels_testing::wireChannel;
using servers_testing::wireServer;
using test::processServer;
using test::rpc;

const std::string kChannelEvents = rpc("ChannelService", "StreamChannelEvents");
const std::string kAllMessages = rpc("ChatService", "StreamAllMessages");
const std::string kMentions = rpc("ChatService", "StreamMentions");
const std::string kListEmojis = rpc("EmojiService", "ListEmojis");
const std::string kEmojiEvents = rpc("EmojiService", "StreamEmojiEvents");
const std::string kListCategories = rpc("CategoryService", "ListCategories");

class ChannelsContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    processServer().state().clearCalls();
    container = std::make_unique<state::ProviderContainer>();
    container->read(schedulerProvider).scheduler = &clock;
    ASSERT_TRUE(dir.isValid());
    container->read(messageDatabaseProvider).openAtPath(dir.path(), channels_testing::kCacheKey);
    auto [access, refresh] = fake().issueTokens();
    auto& client = container->read(grpcClientProvider);
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
  }
  void TearDown() override {
    container.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  fake::FakeApiState& fake() { return processServer().state(); }
  void signIn() {
    AuthState next;
    next.isAuthenticated = true;
    next.user = models::User{};
    next.user->id = QStringLiteral("me");
    next.user->username = QStringLiteral("alice");
    container->read(authStateProvider).update(next);
  }
  void signOut() { container->read(authStateProvider).update(AuthState{}); }
  // The server ids of the ListChannels requests so far.
  std::multiset<std::string> listed() {
    std::multiset<std::string> ids;
    for (const auto& call : fake().calls(kListChannels)) {
      ::marlune::ListChannelsRequest request;
      request.ParseFromString(call.requestBytes);
      ids.insert(request.has_server_id() ? request.server_id() : "");
    }
    return ids;
  }
  // Lets the deferred first load and the prefetch groups run.
  void runLoads() {
    for (int i = 0; i < 10; ++i) {
      servers_testing::settle();
      if (clock.pendingCount() == 0) break;
      clock.advance(clock.nextDelay());
    }
  }

  FakeScheduler clock;
  QTemporaryDir dir;
  std::unique_ptr<state::ProviderContainer> container;
};

TEST_F(ChannelsContainerTest, FollowsSignInAndOutWithItsStreamsPrefetchAndPostLoadSteps) {
  {
    auto& store = fake().extension<fake::FakeServerStore>();
    std::lock_guard lock(store.mutex);
    store.servers = {wireServer("s1", "One"), wireServer("s2", "Two"), wireServer("s3", "Three"),
                     wireServer("s4", "Four"), wireServer("s5", "Five")};
  }
  fake().extension<fake::FakeChannelStore>().with([](fake::FakeChannelStore::Data& d) {
    d.channels = {wireChannel("c1", "text", "s1"), wireChannel("c2", "text", "s2"),
                  wireChannel("c3", "text", "s3"), wireChannel("c4", "text", "s4"),
                  wireChannel("c5", "text", "s5")};
  });
  auto& servers = container->read(serversProvider);
  auto& channels = container->read(channelsStateProvider);

  // Signed out: a focus gain's resync loads nothing and opens no stream.
  testing::await(channels.resync());
  runLoads();
  EXPECT_EQ(fake().callCount(kListChannels), 0);
  for (const auto& stream : {kChannelEvents, kAllMessages, kMentions}) {
    EXPECT_EQ(fake().callCount(stream), 0) << stream;
  }
  EXPECT_FALSE(channels.eventStreamOpen());

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    signIn();
    servers.selectServer(QStringLiteral("s1"));
    testing::await(servers.loadServers());
    runLoads();
    // The selected server once per round, every other one prefetched.
    ASSERT_TRUE(testing::spinUntil([&] {
      runLoads();
      return listed().count("s5") == static_cast<std::size_t>(round) &&
             channels.isPrefetched(QStringLiteral("s5"));
    }));
    EXPECT_GE(listed().count("s1"), static_cast<std::size_t>(round));
    for (const char* other : {"s2", "s3", "s4", "s5"}) {
      EXPECT_EQ(listed().count(other), static_cast<std::size_t>(round)) << other;
      EXPECT_TRUE(channels.isPrefetched(QString::fromLatin1(other))) << other;
    }
    EXPECT_FALSE(channels.isPrefetched(QStringLiteral("s1")));
    EXPECT_EQ(channels.state().channelsFor(QStringLiteral("s4")).size(), 1);
    EXPECT_TRUE(channels.eventStreamOpen());
    EXPECT_TRUE(channels.allMessagesOpen());
    // After the selected server's load: its categories and emoji, and the emoji stream.
    ASSERT_TRUE(testing::spinUntil([&] {
      return fake().callCount(kListCategories) >= round && fake().callCount(kListEmojis) >= round &&
             fake().callCount(kEmojiEvents) >= round;
    }));
    EXPECT_EQ(container->read(emojiProvider).subscribedServerId(), QStringLiteral("s1"));

    signOut();
    servers_testing::settle();
    EXPECT_FALSE(channels.eventStreamOpen());
    EXPECT_FALSE(channels.isPrefetched(QStringLiteral("s2")));
    EXPECT_TRUE(channels.state().channelsFor(QStringLiteral("s4")).isEmpty());
  }
}

}  // namespace
}  // namespace marlune
