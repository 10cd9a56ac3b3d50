// Server settings against the fake server: the load of five requests at once,
// the update's fields and saving flag, and actions that change the lists only
// once the server accepted them.
#include "server_content_test_support.h"

#include "fake_server_store.h"
#include "features/servers/state/server_settings_state.h"

#include "marlune/moderation.pb.h"
#include "marlune/servers.pb.h"

namespace marlune {
namespace {

using test::await;
using test::rpc;
using test::spinUntil;

class ServerSettingsTest : public test::ServerContentTest {
 protected:
  // s1 "Home" with roles r1 and r2, members u2 (role r1) and u3, a ban of u4 and a mute of u5.
  void SetUp() override {
    ServerContentTest::SetUp();
    auto& store = state().extension<fake::FakeServerStore>();
    std::lock_guard lock(store.mutex);
    auto& s = store.servers.emplace_back();
    s.set_id("s1");
    s.set_name("Home");
    s.set_owner_id("me");  // the signed-in user: the fake checks the rights of each action
    for (const char* id : {"r1", "r2"}) {
      auto& r = store.roles["s1"].emplace_back();
      r.set_id(id);
      r.set_server_id("s1");
      r.set_name(id);
    }
    for (const char* id : {"u2", "u3"}) {
      auto& m = store.members["s1"].emplace_back();
      m.set_user_id(id);
      m.set_server_id("s1");
      m.mutable_user()->set_id(id);
      m.mutable_user()->set_username(id);
      m.mutable_user()->set_description(std::string("about ") + id);
    }
    store.members["s1"][0].add_role_ids("r1");
    store.bans["s1"].emplace_back().set_user_id("u4");
    store.mutes["s1"].emplace_back().set_user_id("u5");
  }
  static std::string moderation(const char* m) { return rpc("ModerationService", m); }
};

TEST_F(ServerSettingsTest, FiveRequestsAtOnceAndARefusedBanListStillLoads) {
  ServerSettingsNotifier notifier(*client);
  auto gate = holdNext(rpc("ServerService", "GetServer"));
  refuse(moderation("GetBanList"), "not a moderator", grpc::StatusCode::PERMISSION_DENIED);
  auto load = notifier.loadServerDetails("s1");
  EXPECT_TRUE(notifier.state().isLoading);
  // All five reach the server while the first is still held.
  for (const auto& method :
       {rpc("RoleService", "ListRoles"), rpc("ServerService", "GetServerMembers"),
        moderation("GetBanList"), moderation("GetMuteList")}) {
    ASSERT_TRUE(waitForCalls(method, 1)) << method;
  }
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  gate->open();
  await(load);
  const auto& s = notifier.state();
  EXPECT_FALSE(s.isLoading);
  EXPECT_FALSE(s.error.has_value());
  ASSERT_TRUE(s.server.has_value());
  EXPECT_EQ(s.server->name, "Home");
  EXPECT_EQ(s.roles.size(), 2);
  EXPECT_EQ(s.members.size(), 2);
  EXPECT_TRUE(s.bans.isEmpty());
  EXPECT_EQ(s.mutes.size(), 1);

  // A refused member list fails the load and keeps the previous lists.
  refuse(rpc("ServerService", "GetServerMembers"), "members down", grpc::StatusCode::UNAVAILABLE);
  await(notifier.loadServerDetails("s1"));
  EXPECT_TRUE(notifier.state().error.has_value());
  EXPECT_EQ(notifier.state().members.size(), 2);
  EXPECT_FALSE(notifier.state().isLoading);
}

TEST_F(ServerSettingsTest, AnUpdateSendsOnlyItsFieldsAndAFailedOneEndsSaving) {
  ServerSettingsNotifier notifier(*client);
  await(notifier.loadServerDetails("s1"));
  ServerUpdate update;
  update.name = "Renamed";
  update.iconData = QByteArray();
  update.iconContentType = "image/png";
  auto saving = notifier.updateServer("s1", update);
  EXPECT_TRUE(notifier.state().isSaving);
  EXPECT_TRUE(await(saving));
  EXPECT_FALSE(notifier.state().isSaving);
  EXPECT_EQ(notifier.state().server->name, "Renamed");
  const auto calls = state().calls(rpc("ServerService", "UpdateServer"));
  ASSERT_EQ(calls.size(), 1u);
  ::marlune::UpdateServerRequest sent;
  ASSERT_TRUE(sent.ParseFromString(calls[0].requestBytes));
  EXPECT_EQ(sent.server_id(), "s1");
  EXPECT_EQ(sent.name(), "Renamed");
  EXPECT_FALSE(sent.has_description());
  EXPECT_FALSE(sent.has_is_public());
  EXPECT_FALSE(sent.has_icon_data());
  EXPECT_FALSE(sent.has_icon_content_type());

  refuse(rpc("ServerService", "UpdateServer"), "name taken");
  ServerUpdate again;
  again.name = "Other";
  EXPECT_FALSE(await(notifier.updateServer("s1", again)));
  EXPECT_FALSE(notifier.state().isSaving);
  EXPECT_EQ(notifier.state().server->name, "Renamed");
}

TEST_F(ServerSettingsTest, ActionsChangeTheListsOnlyWhenAccepted) {
  ServerSettingsNotifier notifier(*client);
  await(notifier.loadServerDetails("s1"));
  EXPECT_TRUE(await(notifier.assignRole("s1", "u3", "r2")));
  EXPECT_EQ(notifier.state().members[1].roleIds, QStringList{"r2"});
  EXPECT_EQ(notifier.state().members[1].description, "about u3");
  EXPECT_TRUE(await(notifier.removeRole("s1", "u2", "r1")));
  EXPECT_TRUE(notifier.state().members[0].roleIds.isEmpty());
  EXPECT_TRUE(await(notifier.createRole("s1", "Mods", 0xff00ff00, 8)));
  ASSERT_EQ(notifier.state().roles.size(), 3);
  EXPECT_EQ(notifier.state().roles.last().name, "Mods");
  // Deleting a role leaves the members' role ids alone.
  EXPECT_TRUE(await(notifier.deleteRole("r2")));
  EXPECT_EQ(notifier.state().roles.size(), 2);
  EXPECT_EQ(notifier.state().members[1].roleIds, QStringList{"r2"});
  EXPECT_TRUE(await(notifier.kickMember("s1", "u3")));
  EXPECT_EQ(notifier.state().members.size(), 1);
  EXPECT_TRUE(await(notifier.unmuteMember("s1", "u5")));
  EXPECT_TRUE(notifier.state().mutes.isEmpty());

  // A refused action returns false and changes nothing.
  const auto before = notifier.state().bans.size();
  refuse(moderation("UnbanMember"), "no");
  EXPECT_FALSE(await(notifier.unbanMember("s1", "u4")));
  EXPECT_EQ(notifier.state().bans.size(), before);
  refuse(moderation("BanMember"), "no");
  EXPECT_FALSE(await(notifier.banMember("s1", "u2")));
  EXPECT_EQ(notifier.state().members.size(), 1);
}

}  // namespace
}  // namespace marlune
