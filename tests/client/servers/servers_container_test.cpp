// The servers providers in a provider container against one fake server:
// member events refetching member lists, and another account signing in
// leaving nothing of the first one's servers, folders or favourites.

#include "auth_test_support.h"
#include "core/database/message_database.h"
#include "core/providers/api/api_providers.h"
#include "features/auth/services/account_scope.h"
#include "features/servers/state/server_organization_state.h"
#include "features/servers/state/server_permissions.h"
#include "features/servers/state/server_rail_layout.h"
#include "features/servers/state/servers_state.h"
#include "process_api_server.h"
#include "servers_test_support.h"

#include <QTemporaryDir>

#include <memory>
#include <string>

namespace marlune {
namespace {

using namespace servers_testing;

// The tests run the real providers in a new container per test and check both ends: the state read
// from the container and the calls counted at the server. The server is shared by the whole
// process, so the tests clear its counts and put their own servers into its store before loading.
// The container's client gets its session by setting the tokens directly. The account test adds a
// sign-in state on a second client, whose hooks reach back into the container; a login there thus
// clears the state held here.
fake::FakeApiServer& sharedServer() {
  return testing::processApiServer();
}

fake::FakeApiState& shared() {
  return sharedServer().state();
}

fake::FakeServerStore& sharedStore() {
  return shared().extension<fake::FakeServerStore>();
}

::marlune::ServerMember wireMember(const std::string& userId) {
  ::marlune::ServerMember m;
  m.set_user_id(userId);
  return m;
}

class ServersContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sharedServer();
    // The tests compare exact numbers of calls, and the server still has those of earlier tests.
    shared().clearCalls();
    container = std::make_unique<state::ProviderContainer>();
  }
  void TearDown() override {
    container.reset();
    // Events the container left behind run now and not in the middle of the next test.
    QCoreApplication::processEvents();
  }
  // The container's API client with the session of `from`.
  void takeSession(const api::GrpcClient& from) {
    auto& client = container->read(grpcClientProvider);
    client.accessToken = from.accessToken;
    client.refreshToken = from.refreshToken;
  }
  void pushEvent(const std::string& text) {
    shared().stream(kServerEvents).push(parsed<::marlune::ServerEvent>(text).SerializeAsString());
  }

  std::unique_ptr<state::ProviderContainer> container;
};

TEST_F(ServersContainerTest, MemberEventsRefetchTheServersMemberListOnce) {
  {
    std::lock_guard lock(sharedStore().mutex);
    // The assignment drops servers stored by earlier tests. The last argument is the member count,
    // which the event below raises.
    sharedStore().servers = {wireServer("s1", "One", 2)};
    sharedStore().members["s1"] = {wireMember("u1"), wireMember("u2")};
  }
  // Tokens straight from the fake server stand in for a login, which this test does not need.
  auto [access, refresh] = shared().issueTokens();
  auto& client = container->read(grpcClientProvider);
  client.accessToken = QString::fromStdString(access);
  client.refreshToken = QString::fromStdString(refresh);

  // Listening starts the first fetch. The subscription is held through the test so that the
  // provider stays followed while refetches are counted.
  auto members = container->listen(serverMembersProvider(QStringLiteral("s1")),
                                   [](const auto&, const auto&) {});
  ASSERT_TRUE(spinUntil([] { return shared().callCount(kMembers) == 1; }));
  // The call is counted before its answer has arrived, so the value is waited for separately.
  ASSERT_TRUE(spinUntil([&] {
    return container->read(serverMembersProvider(QStringLiteral("s1"))).state().hasValue();
  }));
  EXPECT_EQ(container->read(serverMembersProvider(QStringLiteral("s1"))).state().value().size(), 2);

  auto& servers = container->read(serversProvider);
  // Loading the list also opens the server event stream, and the test must see it open before it
  // pushes.
  await(servers.loadServers());
  ASSERT_TRUE(spinUntil([] { return shared().stream(kServerEvents).openCount() == 1; }));

  pushEvent(
      R"(event_type: SERVER_EVENT_TYPE_MEMBER_JOINED server_id: "s1" member { user_id: "u3" })");
  ASSERT_TRUE(spinUntil([] { return shared().callCount(kMembers) == 2; }));
  // A later event proves the first was handled once: one refetch for it.
  pushEvent(R"(event_type: SERVER_EVENT_TYPE_CREATED server { id: "marker" name: "m" })");
  ASSERT_TRUE(spinUntil([&] { return container->read(serversProvider).state().count() == 2; }));
  // The stored count is still 2; the 3 comes from applying the join event to the list.
  EXPECT_EQ(container->read(serversProvider).state().servers[0].memberCount, 3);
  // Gives a surplus refetch time to arrive before the count is checked again.
  settle();
  EXPECT_EQ(shared().callCount(kMembers), 2);

  // A change of the user's own profile refreshes the member list of every server listed.
  AccountScope::invalidateOwnMemberCaches(*container);
  ASSERT_TRUE(spinUntil([] { return shared().callCount(kMembers) == 3; }));
  members.reset();
  shared().stream(kServerEvents).finish();
}

TEST_F(ServersContainerTest, AnotherAccountSigningInLeavesNothingOfTheFirstOnesServers) {
  auto& accounts = shared().extension<fake::FakeAuthAccounts>();
  // The returned ids tie the memberships and arrangements below to each account. Both servers are
  // in the store, but each has a single member, so each account is to see just one.
  const std::string ada = accounts.addAccount("ada@example.test", "ada password", "ada");
  const std::string bob = accounts.addAccount("bob@example.test", "bob password", "bob");
  {
    std::lock_guard lock(sharedStore().mutex);
    sharedStore().servers = {wireServer("s-ada", "Ada's", 1), wireServer("s-bob", "Bob's", 1)};
    sharedStore().members["s-ada"] = {wireMember(ada)};
    sharedStore().members["s-bob"] = {wireMember(bob)};
    auto& adaOrg = sharedStore().organizationOf(ada);
    auto* folder = adaOrg.add_folders();
    folder->set_id("fa");
    folder->set_name("Ada's folder");
    folder->add_server_ids("s-ada");
    auto* pref = adaOrg.add_preferences();
    pref->set_server_id("s-ada");
    pref->set_is_favorite(true);
    auto* bobFolder = sharedStore().organizationOf(bob).add_folders();
    bobFolder->set_id("fb");
    bobFolder->set_name("Bob's folder");
  }

  // The local cache, open as after start-up.
  QTemporaryDir cacheDir;
  // The cache must be open before the first login, because the list loaded after it is stored
  // there and checked further down.
  container->read(messageDatabaseProvider)
      .openAtPath(cacheDir.path(), QString(64, QLatin1Char('c')));

  // A real sign-in state on the same server; its account isolation wipes
  // this container's cache and resets its account scope.
  auth_testing::Profile profile(sharedServer());
  // Both accounts are enrolled on the same profile, so one sign-in state can change from one to
  // the other as on a shared device.
  auth_testing::enrolSrp(sharedServer(), profile, "ada@example.test", "ada password", "key-a");
  auth_testing::enrolSrp(sharedServer(), profile, "bob@example.test", "bob password", "key-b");
  AuthNotifier::Services services;
  services.client = &profile.client;
  services.tokenStorage = &profile.tokens;
  services.settings = &profile.settings;
  services.deviceIdentity = &profile.device;
  services.ffi = &profile.ffi;
  services.crypto = [&profile] { return &profile.keys; };
  // The hooks work on this container and not on the profile. They are what makes a login on the
  // separate sign-in state wipe the cache and reset the providers here.
  state::ProviderContainer* c = container.get();
  services.wipeLocalCache = [c] { c->read(messageDatabaseProvider).deleteAll(); };
  services.resetAccountScopedState = [c] { resetAccountScopedState(*c); };
  services.invalidateOwnMemberCaches = [c] { AccountScope::invalidateOwnMemberCaches(*c); };
  // Presence plays no part in this test, so an empty subscription is enough.
  services.subscribePresence = [](std::function<void(const models::PresenceUpdate&)>) {
    return state::Subscription();
  };
  services.scheduler = &profile.scheduler;
  services.participants = &profile.participants;
  AuthNotifier auth(std::move(services));

  // The arrangement as the container's provider makes it, on this sign-in state.
  const state::Provider<ServerOrganizationNotifier> organizationProvider(
      QStringLiteral("testOrganization"), [&](state::Ref& ref) {
        ServerOrganizationNotifier::Services s;
        s.client = &profile.client;
        s.recovery = &ref.read(connectionRecoveryServiceProvider);
        s.scheduler = &profile.scheduler;
        s.settings = &profile.settings;
        return makeServerOrganization(ref, auth, std::move(s));
      });
  auto followOrganization =
      container->listen(organizationProvider, [](const auto&, const auto&) {});
  auto followMembers = container->listen(serverMembersProvider(QStringLiteral("s-ada")),
                                         [](const auto&, const auto&) {});
  // Reads through the container each time, because a reset may put a new notifier in place and a
  // kept reference would then point at the old one.
  const auto organization = [&]() -> const ServerOrganizationState& {
    return container->read(organizationProvider).state();
  };
  settle();
  EXPECT_EQ(shared().callCount(kOrg + "GetServerOrganization"), 0);  // nobody signed in

  ASSERT_TRUE(
      await(auth.login(QStringLiteral("ada@example.test"), QStringLiteral("ada password"))));
  takeSession(profile.client);
  // This load uses the container's own client, so it has to come after the session was taken over.
  await(container->read(serversProvider).loadServers());
  ASSERT_EQ(container->read(serversProvider).state().count(), 1);
  ASSERT_TRUE(
      spinUntil([&] { return organization().folderCount() == 1 && !organization().isLoading; }));
  ASSERT_EQ(organization().folders[0].id, QStringLiteral("fa"));
  ASSERT_TRUE(organization().isFavorite("s-ada"));
  ASSERT_EQ(container->read(messageDatabaseProvider).cachedServers().size(), 1);
  // Noted before the second login, so that a higher count afterwards can only come from the change
  // of account.
  const int memberFetches = shared().callCount(kMembers);

  ASSERT_TRUE(
      await(auth.login(QStringLiteral("bob@example.test"), QStringLiteral("bob password"))));
  // Nothing of ada's is left: the list, the cache, the folders and favourites.
  EXPECT_EQ(container->read(serversProvider).state().count(), 0);
  EXPECT_TRUE(container->read(messageDatabaseProvider).cachedServers().isEmpty());
  EXPECT_FALSE(organization().isFavorite("s-ada"));
  EXPECT_FALSE(organization().folderOf("s-ada").has_value());
  // The member lists are fetched again, for the new session.
  EXPECT_TRUE(spinUntil([&] { return shared().callCount(kMembers) > memberFetches; }));

  takeSession(profile.client);
  await(container->read(serversProvider).loadServers());
  ASSERT_EQ(container->read(serversProvider).state().count(), 1);
  EXPECT_EQ(container->read(serversProvider).state().servers[0].id, QStringLiteral("s-bob"));
  ASSERT_TRUE(
      spinUntil([&] { return organization().folderCount() == 1 && !organization().isLoading; }));
  EXPECT_EQ(organization().folders[0].id, QStringLiteral("fb"));

  // The order matters. The container's notifier uses the profile's client, scheduler and settings
  // and the local sign-in state, so the container has to go while these still exist; TearDown
  // would come too late.
  followMembers.reset();
  followOrganization.reset();
  container.reset();
}

TEST_F(ServersContainerTest, TheRailFollowsTheServersListAndNobodySignedInHasNoArrangement) {
  {
    std::lock_guard lock(sharedStore().mutex);
    sharedStore().servers = {wireServer("a", "Alpha"), wireServer("b", "Beta")};
  }
  auto [access, refresh] = shared().issueTokens();
  // The client gets a session, so the server list can load, but the container's sign-in state has
  // no user. The arrangement goes by the latter, which is why it is not asked for below.
  auto& client = container->read(grpcClientProvider);
  client.accessToken = QString::fromStdString(access);
  client.refreshToken = QString::fromStdString(refresh);

  auto& rail = container->read(serverRailLayoutProvider);
  int publishes = 0;
  auto counting = rail.listen([&](const auto&, const auto&) { ++publishes; });
  await(container->read(serversProvider).loadServers());
  ASSERT_EQ(rail.items()->rowCount(), 2);
  // The whole list arrives as one change, not as one per server.
  EXPECT_EQ(publishes, 1);
  // A reload that changes nothing tells the rail nothing.
  await(container->read(serversProvider).loadServers());
  EXPECT_EQ(publishes, 1);
  models::ServerInfo c;
  c.id = QStringLiteral("c");
  // Added to the local list only. Without an arrangement the server stands on its own, as a third
  // row.
  container->read(serversProvider).addServer(c);
  EXPECT_EQ(rail.items()->rowCount(), 3);
  EXPECT_EQ(publishes, 2);

  // Signed out: no arrangement is asked for and no permission is granted.
  settle();
  EXPECT_EQ(shared().callCount(kOrg + "GetServerOrganization"), 0);
  EXPECT_EQ(shared().callCount(kUserEvents), 0);
  const ServerPermissions none =
      container->read(myServerPermissionsProvider(QStringLiteral("a"))).state();
  // Default-built permissions are the ones with nothing granted, although the list and its members
  // can be read.
  EXPECT_EQ(none, ServerPermissions{});
  // The member and role fetches that reading started end before the container goes.
  ASSERT_TRUE(spinUntil([&] {
    return !container->read(serverMembersProvider(QStringLiteral("a"))).state().isLoading() &&
           !container->read(serverRolesProvider(QStringLiteral("a"))).state().isLoading();
  }));
  // The listener writes to a local variable, while the container lives on until TearDown.
  counting.reset();
  shared().stream(kServerEvents).finish();
}

}  // namespace
}  // namespace marlune
