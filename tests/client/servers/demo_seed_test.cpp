// The local server's demo seed as the demo account's rail and permissions
// show it: the states of this folder over the seeded fake server.

#include "core/async/task.h"
#include "core/permissions/permissions.h"
#include "features/servers/state/server_organization_state.h"
#include "features/servers/state/server_rail_layout.h"
#include "features/servers/state/servers_state.h"
#include "local_server.h"
#include "servers_test_support.h"
#include "test_paths.h"

#include <memory>
#include <string>

namespace marlune {
namespace {

using namespace servers_testing;

// Loads the demo seed into a fake server, signs in as the demo account and checks what the
// client's own state and permission code make of it. One test runs the server list and its
// organization through the rail layout; the other feeds members, roles and owner into the
// permission calculation. The expected values name entries of the seed, so a change to the seed
// file has to be matched here.
class DemoSeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<fake::FakeApiServer>();
    // The seed comes before the login, because it brings the account that the login uses.
    local::loadSeed(server->state(),
                    QString::fromUtf8(::marlune::testing::sourceFile(MARLUNE_DEMO_SEED_PATH)));
    client = std::make_unique<api::GrpcClient>(testing::configFor(*server));
    await(client->login(QStringLiteral("demo@marlune.test"), QStringLiteral("marlune-demo")));
  }
  void TearDown() override {
    // The client finishes its work while the server is still there to answer; only then are the
    // two destroyed, in that order.
    await(client->dispose());
    client.reset();
    server.reset();
  }
  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<api::GrpcClient> client;
  FakeScheduler scheduler;
};

TEST_F(DemoSeedTest, TheDemoAccountsRailHasAFavouriteFoldersAndAnUngroupedServer) {
  ServersNotifier::Services s;
  s.client = client.get();
  s.scheduler = &scheduler;
  ServersNotifier servers(std::move(s));
  await(servers.loadServers());
  // The five are the ones named in the rail below: one favourite, two and one in the folders, and
  // one on its own.
  ASSERT_EQ(servers.state().count(), 5);

  ServerOrganizationNotifier::Services o;
  o.client = client.get();
  o.scheduler = &scheduler;
  ServerOrganizationNotifier organization(std::move(o));
  // The organization loads without being asked to. Both conditions are needed, because it is not
  // loading before it starts either, and then has no folders.
  ASSERT_TRUE(spinUntil(
      [&] { return organization.state().folderCount() == 2 && !organization.state().isLoading; }));

  QStringList kinds;
  for (const auto& section : computeRailLayout(servers.state().servers, organization.state())) {
    const RailItemRow row = RailItemRow::from(section);
    // Writes a row as its key and its servers, such as "favorites=s-studio", so that one
    // comparison covers order, grouping and content.
    kinds << row.itemKey + QLatin1Char('=') + row.serverIds.join(QLatin1Char(','));
  }
  EXPECT_EQ(kinds.join(QLatin1Char(' ')).toStdString(),
            "favorites=s-studio folder:f-demo-fun=s-hikers,s-book folder:f-demo-learning=s-lang "
            "server:s-synth=s-synth");
}

// Three standings of one account: a moderator who may open the settings without owning the server,
// a plain member who may not, and the owner. mustHave lists rights that have to be there; further
// rights do not fail the test.
TEST_F(DemoSeedTest, TheDemoAccountsPermissionsDifferByServer) {
  struct Case {
    const char* server;
    bool isOwner;
    bool canOpenSettings;
    qint64 mustHave;
  };
  const std::vector<Case> cases = {
      {"s-studio", false, true, Permission::kickMembers | Permission::sendMessages},  // moderator
      {"s-hikers", false, false, Permission::sendMessages | Permission::connect},
      {"s-book", true, true, Permission::sendMessages},  // the owner
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    const QString id = QString::fromLatin1(c.server);
    auto getMembers = client->getServerMembers(id);
    const auto members = await(getMembers);
    auto getRoles = client->listRoles(id);
    const auto roles = await(getRoles);
    auto getServer = client->getServer(id);
    const auto info = await(getServer);
    PermissionInputs inputs;
    // The seed's name for the account is turned into the id that the server gave it, since members
    // and owner are compared by that id.
    inputs.userId = QString::fromStdString(local::accountIdOf("u-demo"));
    inputs.serverOwnerId = info.ownerId;
    // Handed over as pointers, so members and roles must live until the permissions are computed.
    inputs.members = &members;
    inputs.roles = &roles;
    const ServerPermissions p = computeServerPermissions(inputs);
    EXPECT_EQ(p.isOwner, c.isOwner);
    EXPECT_EQ(p.canOpenSettings(), c.canOpenSettings);
    EXPECT_TRUE(p.has(c.mustHave));
  }
}

}  // namespace
}  // namespace marlune
