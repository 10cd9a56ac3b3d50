// The account-scoped reset reaches the servers' content, and the custom emoji
// are rebuilt when the signed-in user changes.
#include "server_content_test_support.h"

#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "features/auth/services/account_scope.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/forum_state.h"
#include "features/discovery/state/discovery_state.h"
#include "features/invite/state/invite_state.h"
#include "features/servers/state/emoji_state.h"
#include "features/servers/state/notification_preferences.h"
#include "features/servers/state/server_settings_state.h"

#include <QPointer>

#include <memory>

namespace marlune {
namespace {

// Checks which objects a provider container rebuilds when the account changes, comparing their
// identity before and after. A test reads providers to create them, then either runs the account
// reset or puts a new user into the auth state, and looks at what still exists. Reading a provider
// creates it when it is missing, so exists() is the way to ask without changing the answer.
// Sign-in here is just an update of the auth state, with no request to a server.
models::User userNamed(const QString& id) {
  models::User user;
  user.id = id;
  user.username = id;
  return user;
}

class AccountResetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::processServer();
    container = std::make_unique<state::ProviderContainer>();
    // Set before other providers are read, so that those using the scheduler get the test's clock
    // and not real time.
    container->read(schedulerProvider).scheduler = &clock;
  }
  void TearDown() override {
    container.reset();
    // Objects handed to deleteLater() wait for an event loop that these tests do not run, so their
    // deletion is carried out here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void signIn(const QString& userId) {
    AuthState next;
    next.isAuthenticated = true;
    next.user = userNamed(userId);
    container->read(authStateProvider).update(next);
  }

  // Declared before the container and so destroyed after it, because the container's providers
  // keep a pointer to this clock.
  FakeScheduler clock;
  std::unique_ptr<state::ProviderContainer> container;
};

TEST_F(AccountResetTest, TheResetRebuildsEveryContentProvider) {
  // QPointer turns null when its object is deleted, so a new object that happens to get the old
  // address is not mistaken for the old one.
  QPointer<QObject> before[] = {
      &container->read(forumProvider), &container->read(serverSettingsProvider),
      &container->read(notificationPreferencesProvider), &container->read(inviteProvider),
      &container->read(discoveryProvider)};
  // Read just to create it: the check after the reset needs something that can disappear.
  auto& posts = container->read(forumPostsProvider("f1"));
  (void)posts;
  resetAccountScopedState(*container);
  EXPECT_FALSE(container->exists(forumPostsProvider("f1")));
  // These reads build the new objects. The order must follow the one in before, as the two are
  // compared by index.
  QObject* after[] = {&container->read(forumProvider), &container->read(serverSettingsProvider),
                      &container->read(notificationPreferencesProvider),
                      &container->read(inviteProvider)};
  for (std::size_t i = 0; i < std::size(after); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(before[i].data(), after[i]);
  }
}

TEST_F(AccountResetTest, EmojiOfThePreviousAccountGoWithIt) {
  signIn("me");
  QPointer<EmojiNotifier> first = &container->read(emojiProvider);
  auto& recovery = container->read(connectionRecoveryServiceProvider);
  // The notifier registers itself for connection recovery. The count shows whether a replaced one
  // signs off: it stays at 1 after a switch and falls to 0 after signing out.
  EXPECT_EQ(recovery.registeredCount(), 1u);
  // The same user again keeps it; another one, or none, gets a fresh one.
  signIn("me");
  EXPECT_EQ(&container->read(emojiProvider), first.data());
  signIn("other");
  // The old notifier goes when the user changes, not at the next read.
  EXPECT_FALSE(container->exists(emojiProvider));
  QPointer<EmojiNotifier> second = &container->read(emojiProvider);
  EXPECT_NE(second.data(), first.data());
  EXPECT_EQ(recovery.registeredCount(), 1u);
  container->read(authStateProvider).update(AuthState{});
  EXPECT_FALSE(container->exists(emojiProvider));
  EXPECT_EQ(recovery.registeredCount(), 0u);
}

}  // namespace
}  // namespace marlune
