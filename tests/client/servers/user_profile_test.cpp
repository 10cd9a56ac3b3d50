// Profiles by user id through the provider container: kept alive 300 s from
// the start of their fetch, then dropped once nothing watches them.
#include "features/profile/state/user_profile.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "server_content_test_support.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"

#include <memory>

namespace marlune {
namespace {

using ::marlune::testing::spinUntil;

// Checks how long a fetched user profile is reused, by counting GetUserProfile calls on a server
// shared by the whole process. Each test gets its own provider container with a fake clock, so it
// alone decides when the keep-alive ends. watchLoaded() holds a profile until it is loaded and
// hands the hold to the caller; dropping that subscription is what makes the profile unwatched.
const std::string kGetUserProfile = "/marlune.AuthService/GetUserProfile";

fake::FakeApiServer& sharedServer() {
  // The static initializer runs once per process, so the reply is set up only for the first test
  // that asks.
  static const bool canned = [] {
    ::marlune::UserProfile profile;
    profile.set_id("u2");
    profile.set_username("robin");
    test::processServer().state().setReply(kGetUserProfile, profile);
    return true;
  }();
  (void)canned;
  return test::processServer();
}

class UserProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& server = sharedServer();
    // The server outlives each test, so calls counted earlier would otherwise add to fetches().
    server.state().clearCalls();
    container = std::make_unique<state::ProviderContainer>();
    // Set before any profile is read, so that the keep-alive runs on the fake clock.
    container->read(schedulerProvider).scheduler = &clock;
    auto& client = container->read(grpcClientProvider);
    auto [access, refresh] = server.state().issueTokens();
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
  }
  void TearDown() override { container.reset(); }
  int fetches() { return sharedServer().state().callCount(kGetUserProfile); }
  // Watches the profile until it has its value.
  state::Subscription watchLoaded(const QString& userId) {
    // Held before it is read, so the profile has a watcher throughout its fetch.
    auto watch = container->hold(userProfileProvider(userId));
    auto& profile = container->read(userProfileProvider(userId));
    EXPECT_TRUE(spinUntil([&] { return !profile.state().isLoading(); }));
    EXPECT_EQ(profile.state().value().username, "robin");
    return watch;
  }

  FakeScheduler clock;
  std::unique_ptr<state::ProviderContainer> container;
};

TEST_F(UserProfileTest, WatchedAgainWithinItsKeepAliveIsNotFetchedAgain) {
  watchLoaded("u2").reset();
  // One millisecond before the limit the unwatched profile is still there, so the second watch
  // finds it and the count stays at 1.
  clock.advance(kUserProfileKeepAliveMs - 1);
  auto again = watchLoaded("u2");
  EXPECT_EQ(fetches(), 1);
  // Its time runs out while watched: it stays.
  clock.advance(1);
  EXPECT_TRUE(container->exists(userProfileProvider("u2")));
  EXPECT_EQ(fetches(), 1);
}

TEST_F(UserProfileTest, AfterItsKeepAliveAndUnwatchedItIsFetchedAgain) {
  auto watch = watchLoaded("u2");
  clock.advance(kUserProfileKeepAliveMs);
  EXPECT_TRUE(container->exists(userProfileProvider("u2")));
  // The time ran out while it was watched, so dropping the last watch removes it at once.
  watch.reset();
  EXPECT_FALSE(container->exists(userProfileProvider("u2")));
  watchLoaded("u2");
  EXPECT_EQ(fetches(), 2);
  // An invalidation forces a fetch too.
  auto held = container->hold(userProfileProvider("u2"));
  // The clock has not moved since the second fetch, so holding alone would reuse its result; the
  // invalidation takes the count from 2 to 3.
  container->invalidate(userProfileProvider("u2"));
  auto& fresh = container->read(userProfileProvider("u2"));
  ASSERT_TRUE(spinUntil([&] { return !fresh.state().isLoading(); }));
  EXPECT_EQ(fetches(), 3);
}

}  // namespace
}  // namespace marlune
