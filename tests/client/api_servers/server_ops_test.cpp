/*
 * Checks the client's server, role, folder, moderation, invite, audit-log and report calls from
 * both ends: the requests they send, and the models or errors they hand back. One table of request
 * cases feeds two tests, one for the exact request and one for the refresh and retry. The others
 * plant a canned reply, push stream events or fill a fake store, then await the call and compare
 * the result. Store fields are touched under the store's mutex, in a scope that ends before the
 * next client call. A failed call surfaces as GrpcError, whose code is the numeric gRPC status.
 */
#include "api_ops_test_support.h"

#include "fake_channel_store.h"
#include "fake_server_store.h"

#include "marlune/auth.pb.h"
#include "marlune/moderation.pb.h"
#include "marlune/servers.pb.h"

#include <limits>

namespace marlune::api {
namespace {

using test::ApiOpsTest;
using test::parsed;
using test::RequestCase;
using test::wire;
using testing::await;

// Formats in the machine's own zone, without milliseconds or an offset. The expected texts
// therefore fix the zone: 1700000000 is 22:13:20 UTC on 14 November 2023, and the tests expect
// 03:43:20 on the 15th, so they need a local zone of UTC+05:30.
QString localText(const QDateTime& t) {
  return t.toLocalTime().toString(Qt::ISODate);
}

// Every server, role, organisation, moderation, invite, audit-log and report
// operation with the request it sends.
std::vector<RequestCase> serverRequestCases() {
  using namespace ::marlune;
  // A row holds a label, a coroutine that makes the call, the full gRPC method path and the
  // expected request written as protobuf text. The coroutines return a plain QCoro::Task<> and
  // drop the call's result, which lets operations with different result types share one table.
  return {
      {"listUserServers", [](GrpcClient& c) -> QCoro::Task<> { co_await c.listUserServers(); },
       "/marlune.ServerService/ListUserServers", wire<ListUserServersRequest>("")},
      {"getServer", [](GrpcClient& c) -> QCoro::Task<> { co_await c.getServer("s1"); },
       "/marlune.ServerService/GetServer", wire<GetServerRequest>(R"(server_id: "s1")")},
      {"createServer with an empty description",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.createServer("Den", "", false); },
       "/marlune.ServerService/CreateServer",
       wire<CreateServerRequest>(R"(name: "Den" description: "" is_public: false)")},
      {"updateServer with only a name",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.updateServer("s1", QString("New")); },
       "/marlune.ServerService/UpdateServer",
       wire<UpdateServerRequest>(R"(server_id: "s1" name: "New")")},
      {"updateServer with empty icon bytes",
       [](GrpcClient& c) -> QCoro::Task<> {
         // Only the name is nullopt, so only the name is left out: the empty description and the
         // false flag still belong to the request. Empty icon bytes count as no icon, and the
         // content type is then dropped with them although it was passed.
         co_await c.updateServer("s1", std::nullopt, QString(""), false, QByteArray(),
                                 QString("image/jpeg"));
       },
       "/marlune.ServerService/UpdateServer",
       wire<UpdateServerRequest>(R"(server_id: "s1" description: "" is_public: false)")},
      {"updateServer with an icon",
       [](GrpcClient& c) -> QCoro::Task<> {
         // The protobuf text writes the same bytes in octal: 0xff is \377 and 0xd8 is \330. The
         // hex escape ends by itself at the letter j, which is no hex digit.
         co_await c.updateServer("s1", std::nullopt, std::nullopt, std::nullopt,
                                 QByteArray("\xff\xd8jpg"), QString("image/jpeg"));
       },
       "/marlune.ServerService/UpdateServer",
       wire<UpdateServerRequest>(
           R"(server_id: "s1" icon_data: "\377\330jpg" icon_content_type: "image/jpeg")")},
      {"deleteServer", [](GrpcClient& c) -> QCoro::Task<> { co_await c.deleteServer("s1"); },
       "/marlune.ServerService/DeleteServer", wire<DeleteServerRequest>(R"(server_id: "s1")")},
      {"leaveServer", [](GrpcClient& c) -> QCoro::Task<> { co_await c.leaveServer("s1"); },
       "/marlune.ServerService/LeaveServer", wire<LeaveServerRequest>(R"(server_id: "s1")")},
      {"joinServer", [](GrpcClient& c) -> QCoro::Task<> { co_await c.joinServer("s1"); },
       "/marlune.ServerService/JoinServer", wire<JoinServerRequest>(R"(server_id: "s1")")},
      {"transferOwnership",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.transferOwnership("s1", "u2"); },
       "/marlune.ServerService/TransferOwnership",
       wire<TransferOwnershipRequest>(R"(server_id: "s1" new_owner_id: "u2")")},
      {"getServerMembers never sends a limit or cursor",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.getServerMembers("s1"); },
       "/marlune.ServerService/GetServerMembers",
       wire<GetServerMembersRequest>(R"(server_id: "s1")")},
      {"listPublicServers asks for 20",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.listPublicServers("", 0); },
       "/marlune.ServerService/ListPublicServers",
       wire<ListPublicServersRequest>(R"(query: "" limit: 20 offset: 0)")},
      {"listRoles", [](GrpcClient& c) -> QCoro::Task<> { co_await c.listRoles("s1"); },
       "/marlune.RoleService/ListRoles", wire<ListRolesRequest>(R"(server_id: "s1")")},
      {"createRole with the top permission bit",
       [](GrpcClient& c) -> QCoro::Task<> {
         // The minimum qint64 has only bit 63 set, so with 5 added the value is negative in C++.
         // The request must carry the same 64 bits unsigned: 9223372036854775808 + 5 =
         // 9223372036854775813. Colour 0 is passed on as 0 here, although a reply with colour 0
         // reads back as no colour.
         co_await c.createRole("s1", "Mods", 0, std::numeric_limits<qint64>::min() | 5);
       },
       "/marlune.RoleService/CreateRole",
       wire<CreateRoleRequest>(
           R"(server_id: "s1" name: "Mods" color: 0 permissions: 9223372036854775813)")},
      {"updateRole never sends a position",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.updateRole("r1", "Mods", 0xFF112233, -1); },
       "/marlune.RoleService/UpdateRole",
       wire<UpdateRoleRequest>(
           R"(role_id: "r1" name: "Mods" color: 4279312947 permissions: 18446744073709551615)")},
      {"deleteRole", [](GrpcClient& c) -> QCoro::Task<> { co_await c.deleteRole("r1"); },
       "/marlune.RoleService/DeleteRole", wire<DeleteRoleRequest>(R"(role_id: "r1")")},
      {"assignRole",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.assignRole("s1", "u1", "r1"); },
       "/marlune.RoleService/AssignRole",
       wire<AssignRoleRequest>(R"(server_id: "s1" user_id: "u1" role_id: "r1")")},
      {"removeRole",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.removeRole("s1", "u1", "r1"); },
       "/marlune.RoleService/RemoveRole",
       wire<RemoveRoleRequest>(R"(server_id: "s1" user_id: "u1" role_id: "r1")")},
      {"getServerOrganization",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.getServerOrganization(); },
       "/marlune.ServerOrganizationService/GetServerOrganization", wire<Empty>("")},
      {"createFolder",
       [](GrpcClient& c) -> QCoro::Task<> {
         // The position comes before the server ids in the call but after them in the message.
         // Each id becomes its own server_ids entry, in list order.
         co_await c.createFolder("Games", 2,
                                 QStringList() << "s1"
                                               << "s2");
       },
       "/marlune.ServerOrganizationService/CreateFolder",
       wire<CreateFolderRequest>(R"(name: "Games" server_ids: "s1" server_ids: "s2" position: 2)")},
      {"updateFolder after a rename sends the whole folder",
       [](GrpcClient& c) -> QCoro::Task<> {
         // Unlike updateServer, which can leave fields unset, this call takes name, position and
         // ids together. A caller that only renames a folder must pass its current position and
         // ids as well.
         co_await c.updateFolder("f1", "Play", 0,
                                 QStringList() << "s1"
                                               << "s2");
       },
       "/marlune.ServerOrganizationService/UpdateFolder",
       wire<UpdateFolderRequest>(
           R"(folder_id: "f1" name: "Play" server_ids: "s1" server_ids: "s2" position: 0)")},
      {"deleteFolder", [](GrpcClient& c) -> QCoro::Task<> { co_await c.deleteFolder("f1"); },
       "/marlune.ServerOrganizationService/DeleteFolder",
       wire<DeleteFolderRequest>(R"(folder_id: "f1")")},
      {"setServerFavorite",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.setServerFavorite("s1", false); },
       "/marlune.ServerOrganizationService/SetServerFavorite",
       wire<SetServerFavoriteRequest>(R"(server_id: "s1" is_favorite: false)")},
      {"setServerPosition",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.setServerPosition("s1", 3); },
       "/marlune.ServerOrganizationService/SetServerPosition",
       wire<SetServerPositionRequest>(R"(server_id: "s1" position: 3)")},
      {"getBanList", [](GrpcClient& c) -> QCoro::Task<> { co_await c.getBanList("s1"); },
       "/marlune.ModerationService/GetBanList", wire<GetBanListRequest>(R"(server_id: "s1")")},
      {"banMember",
       [](GrpcClient& c) -> QCoro::Task<> {
         co_await c.banMember("s1", "u1", "Banned by moderator");
       },
       "/marlune.ModerationService/BanMember",
       wire<BanMemberRequest>(R"(server_id: "s1" user_id: "u1" reason: "Banned by moderator")")},
      {"unbanMember", [](GrpcClient& c) -> QCoro::Task<> { co_await c.unbanMember("s1", "u1"); },
       "/marlune.ModerationService/UnbanMember",
       wire<UnbanMemberRequest>(R"(server_id: "s1" user_id: "u1")")},
      {"kickMember with an empty reason",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.kickMember("s1", "u1", ""); },
       "/marlune.ModerationService/KickMember",
       wire<KickMemberRequest>(R"(server_id: "s1" user_id: "u1" reason: "")")},
      {"getMuteList", [](GrpcClient& c) -> QCoro::Task<> { co_await c.getMuteList("s1"); },
       "/marlune.ModerationService/GetMuteList", wire<GetMuteListRequest>(R"(server_id: "s1")")},
      {"muteMember without a duration",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.muteMember("s1", "u1", "Muted"); },
       "/marlune.ModerationService/MuteMember",
       wire<MuteMemberRequest>(R"(server_id: "s1" user_id: "u1" reason: "Muted")")},
      {"muteMember for an hour",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.muteMember("s1", "u1", "Muted", 3600); },
       "/marlune.ModerationService/MuteMember",
       wire<MuteMemberRequest>(
           R"(server_id: "s1" user_id: "u1" reason: "Muted" duration_seconds: 3600)")},
      {"unmuteMember", [](GrpcClient& c) -> QCoro::Task<> { co_await c.unmuteMember("s1", "u1"); },
       "/marlune.ModerationService/UnmuteMember",
       wire<UnmuteMemberRequest>(R"(server_id: "s1" user_id: "u1")")},
      {"createInvite without limits",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.createInvite("s1"); },
       "/marlune.InviteService/CreateInvite", wire<CreateInviteRequest>(R"(server_id: "s1")")},
      {"createInvite for one use in a day",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.createInvite("s1", 1, 86400); },
       "/marlune.InviteService/CreateInvite",
       wire<CreateInviteRequest>(R"(server_id: "s1" max_uses: 1 expires_in_seconds: 86400)")},
      {"getInvite", [](GrpcClient& c) -> QCoro::Task<> { co_await c.getInvite("abc"); },
       "/marlune.InviteService/GetInvite", wire<GetInviteRequest>(R"(code: "abc")")},
      {"listInvites", [](GrpcClient& c) -> QCoro::Task<> { co_await c.listInvites("s1"); },
       "/marlune.InviteService/ListInvites", wire<ListInvitesRequest>(R"(server_id: "s1")")},
      {"deleteInvite", [](GrpcClient& c) -> QCoro::Task<> { co_await c.deleteInvite("abc"); },
       "/marlune.InviteService/DeleteInvite", wire<DeleteInviteRequest>(R"(code: "abc")")},
      {"joinServerByInvite",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.joinServerByInvite("abc"); },
       "/marlune.InviteService/JoinServerByInvite",
       wire<JoinServerByInviteRequest>(R"(invite_code: "abc")")},
      {"getAuditLog, first page",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.getAuditLog("s1"); },
       "/marlune.AuditLogService/GetAuditLog",
       wire<GetAuditLogRequest>(
           R"(server_id: "s1" limit: 50 before_id: "" action_filter: AUDIT_ACTION_UNSPECIFIED
              actor_id_filter: "")")},
      {"getAuditLog after a cursor",
       [](GrpcClient& c) -> QCoro::Task<> { co_await c.getAuditLog("s1", QString("e9")); },
       "/marlune.AuditLogService/GetAuditLog",
       wire<GetAuditLogRequest>(
           R"(server_id: "s1" limit: 50 before_id: "e9" action_filter: AUDIT_ACTION_UNSPECIFIED
              actor_id_filter: "")")},
      {"submitReport about a user without a message",
       [](GrpcClient& c) -> QCoro::Task<> {
         // The three missing message details become empty strings in the request, and the empty
         // list adds no attachment_file_ids entry.
         co_await c.submitReport("u1", REPORT_REASON_SPAM, "spam", std::nullopt, std::nullopt,
                                 std::nullopt, QStringList());
       },
       "/marlune.ReportService/SubmitReport",
       wire<SubmitReportRequest>(
           R"(reported_user_id: "u1" message_id: "" channel_id: "" message_content_snapshot: ""
              reason: REPORT_REASON_SPAM description: "spam")")},
      {"submitReport about a message",
       [](GrpcClient& c) -> QCoro::Task<> {
         // The call takes user, reason and description first and the message details after them,
         // so the arguments do not follow the field order of the request. An empty description is
         // accepted here with REPORT_REASON_OTHER.
         co_await c.submitReport("u1", REPORT_REASON_OTHER, "", QString("m1"), QString("c1"),
                                 QString("hi"),
                                 QStringList() << "f1"
                                               << "f2");
       },
       "/marlune.ReportService/SubmitReport",
       wire<SubmitReportRequest>(
           R"(reported_user_id: "u1" message_id: "m1" channel_id: "c1"
              message_content_snapshot: "hi" attachment_file_ids: "f1" attachment_file_ids: "f2"
              reason: REPORT_REASON_OTHER description: "")")},
  };
}

// Compares the requests with the table, so a field sent by mistake matters as much as one left
// out. A new operation needs only a new row.
TEST_F(ApiOpsTest, ServerOperationsSendExactlyTheirRequests) {
  expectRequests(serverRequestCases());
}

// Runs the same rows through the token refresh path, so a row added to serverRequestCases is
// covered here too. Streams behave differently, as AStreamRejectedAsUnauthenticatedIsNotRefreshed
// shows.
TEST_F(ApiOpsTest, ServerOperationsRefreshOnceAndRetry) {
  expectRefreshAndRetry(serverRequestCases());
}

// Nothing in the test opens the gate, so the fake never answers and the client has to end the call
// itself. The test waits out that deadline in real time.
TEST_F(ApiOpsTest, ListUserServersHasATenSecondDeadline) {
  // Held until the client gives up: only the deadline can end the call.
  state().script("/marlune.ServerService/ListUserServers",
                 {.hold = std::make_shared<fake::CallGate>()});
  // The await rethrows the call's failure as GrpcError. Any other exception type would escape this
  // handler and fail the test.
  try {
    await(client->listUserServers());
    // Reached only if the call returned normally; FAIL also leaves the test at once.
    FAIL() << "the call outlived its deadline";
  } catch (const GrpcError& e) {
    EXPECT_EQ(e.code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  }
}

TEST_F(ApiOpsTest, ServersConvertWithDefaultsForMissingFields) {
  state().setReply("/marlune.ServerService/GetServer",
                   parsed<::marlune::Server>(
                       R"(id: "s1" name: "Den" icon_url: "" owner_id: "u1" is_public: true
                          member_count: 7 created_at { seconds: 1700000000 nanos: 999000000 })"));
  // The reply has no description and an empty icon_url, and the two are treated differently: the
  // missing text becomes an empty string, while the empty URL becomes an absent optional.
  const models::ServerInfo s = await(client->getServer("s1"));
  EXPECT_EQ(s.id, "s1");
  EXPECT_EQ(s.name, "Den");
  EXPECT_EQ(s.description, "");
  EXPECT_FALSE(s.iconUrl.has_value());
  EXPECT_EQ(s.ownerId, "u1");
  EXPECT_TRUE(s.isPublic);
  EXPECT_EQ(s.memberCount, 7);
  EXPECT_EQ(s.createdAt.toMSecsSinceEpoch(), 1'700'000'000'000LL);  // nanos dropped
  // The instant alone would not show this: the model must carry local time, not UTC, because views
  // can format it without converting.
  EXPECT_EQ(s.createdAt.timeSpec(), Qt::LocalTime);
  EXPECT_EQ(localText(s.createdAt), "2023-11-15T03:43:20");

  // joinServer without a server in its reply: empty texts, no members, the epoch.
  state().setReply("/marlune.ServerService/JoinServer", ::marlune::JoinServerResponse());
  // A default reply has no server at all. The call must still return a ServerInfo built from
  // defaults instead of throwing, so a caller cannot take a returned model as proof that the reply
  // named a server.
  const models::ServerInfo joined = await(client->joinServer("s2"));
  EXPECT_EQ(joined.id, "");
  EXPECT_EQ(joined.memberCount, 0);
  EXPECT_EQ(joined.createdAt.toMSecsSinceEpoch(), 0);
  EXPECT_EQ(joined.createdAt.timeSpec(), Qt::LocalTime);
}

// Covers both list calls. The ids b and a are stored out of alphabetical order, so a client that
// sorted them would fail.
TEST_F(ApiOpsTest, ServerListsKeepTheReplyOrder) {
  auto& store = state().extension<fake::FakeServerStore>();
  {
    // The lock covers only the filling of the store. It is released before the awaits below, since
    // a handler needing the same mutex could not answer while the test held it.
    std::lock_guard lock(store.mutex);
    store.servers = {parsed<::marlune::Server>(R"(id: "b")"),
                     parsed<::marlune::Server>(R"(id: "a" icon_url: "https://i/a.png")")};
    // 25 entries are more than one page of 20, which gives a full first page and a short last one.
    for (int i = 0; i < 25; ++i) {
      store.publicServers.push_back(
          parsed<::marlune::Server>("id: \"p" + std::to_string(i) + "\" name: \"pub\""));
    }
  }
  const auto mine = await(client->listUserServers());
  ASSERT_EQ(mine.size(), 2);
  EXPECT_EQ(mine[0].id, "b");
  EXPECT_EQ(mine[1].iconUrl, "https://i/a.png");

  // The second argument is an offset in entries, not a page number. Skipping 20 of 25 leaves p20
  // to p24, five servers.
  const auto page = await(client->listPublicServers("pub", 20));
  EXPECT_EQ(page.servers.size(), 5);
  EXPECT_EQ(page.servers.front().id, "p20");
  // The total counts all matches, not the five on this page.
  EXPECT_EQ(page.totalCount, 25);
  // 20 skipped plus 5 returned reaches the total of 25, so nothing is left. The first page below
  // stops at 20 of 25 and must report more.
  EXPECT_FALSE(page.hasMore);
  const auto first = await(client->listPublicServers("pub", 0));
  EXPECT_EQ(first.servers.size(), 20);
  EXPECT_TRUE(first.hasMore);
}

// Three members cover the cases: a full user with an empty avatar, no user at all, and a user with
// an avatar but no description or roles.
TEST_F(ApiOpsTest, MembersWithoutTheirUserAreNamedByTheirId) {
  state().setReply("/marlune.ServerService/GetServerMembers",
                   parsed<::marlune::ServerMemberList>(R"(
        members { user_id: "u1" role_ids: "r2" role_ids: "r1"
                  user { username: "ann" avatar_url: "" description: "hi" role: USER_ROLE_ADMIN } }
        members { user_id: "u2" }
        members { user_id: "u3" user { username: "cy" avatar_url: "https://a/c.png" } })"));
  const auto members = await(client->getServerMembers("s1"));
  ASSERT_EQ(members.size(), 3);
  EXPECT_EQ(members[0].username, "ann");
  // The avatar URL was sent as an empty string, which reads as no avatar.
  EXPECT_FALSE(members[0].avatarUrl.has_value());
  EXPECT_EQ(members[0].description, "hi");
  // The ids stay in reply order, r2 before r1; they are neither sorted nor ranked by role.
  EXPECT_EQ(members[0].roleIds, QStringList({"r2", "r1"}));
  // Without a user message the id stands in for the name, so a member list never shows this row
  // blank. Ban and mute lists do the same.
  EXPECT_EQ(members[1].username, "u2");
  EXPECT_FALSE(members[1].avatarUrl.has_value());
  EXPECT_EQ(members[1].description, "");
  EXPECT_TRUE(members[1].roleIds.isEmpty());
  EXPECT_EQ(members[2].avatarUrl, "https://a/c.png");
}

// Permissions are a signed qint64 in the client but unsigned in the request, so a value with bit
// 63 set is the one that would show a lossy conversion. Colour is unsigned 32-bit and may use its
// top byte.
TEST_F(ApiOpsTest, RolesKeepTheirColourAndAllSixtyFourPermissionBits) {
  // The fake stores what it is sent and returns it, so the bits make the round trip.
  // Roles are managed by the server's owner.
  ::marlune::User me;
  // The calling user's id must equal the owner_id set on the server below, or the role calls would
  // not come from the owner.
  me.set_id("me");
  state().setUserBytes(me.SerializeAsString());
  {
    auto& store = state().extension<fake::FakeServerStore>();
    std::lock_guard lock(store.mutex);
    auto& s = store.servers.emplace_back();
    s.set_id("s1");
    s.set_owner_id("me");
  }
  // Bits 63, 4 and 0. The high bit makes the number negative, and the low bits show that the rest
  // of the value survives beside it.
  const qint64 topBit = std::numeric_limits<qint64>::min() | 0x11;
  const models::ServerRoleInfo created = await(client->createRole("s1", "Mods", 0, topBit));
  // Colour 0 was sent, and it comes back as no colour. Black with a zero alpha byte therefore
  // cannot be told apart from an unset colour.
  EXPECT_FALSE(created.color.has_value());
  EXPECT_EQ(created.permissions, topBit);
  // Flipping bit 0 leaves bits 63 and 4, so the check tells the updated permissions from the
  // created ones. The id comes from the create reply, which ties the update to the stored role.
  const models::ServerRoleInfo updated =
      await(client->updateRole(created.id, "Mods", 0x80FF0000u, topBit ^ 1));
  EXPECT_EQ(updated.color, 0x80FF0000u);  // the alpha byte included
  EXPECT_EQ(updated.permissions, topBit ^ 1);
  // updateRole sends no position, so the stored one stays at 0.
  EXPECT_EQ(updated.position, 0);

  state().setReply("/marlune.RoleService/ListRoles", parsed<::marlune::RoleList>(R"(
        roles { id: "r2" name: "everyone" position: 0 is_default: true server_id: "s1" }
        roles { id: "r1" color: 1 position: 4 })"));
  // The canned reply replaces the fake's own answer, which lets the test list roles that were
  // never stored.
  const auto roles = await(client->listRoles("s1"));
  ASSERT_EQ(roles.size(), 2);
  EXPECT_EQ(roles[0].id, "r2");
  EXPECT_TRUE(roles[0].isDefault);
  // This role has no colour in the reply and reads as none, while the smallest non-zero colour, 1,
  // is kept for the next role.
  EXPECT_FALSE(roles[0].color.has_value());
  EXPECT_EQ(roles[1].color, 1u);
  EXPECT_EQ(roles[1].position, 4);
}

// Pushes three events through one stream: one with a member, one with an unknown type and one with
// a server. Each must arrive converted, in order, followed by an end without an error.
TEST_F(ApiOpsTest, ServerEventsArriveConvertedThenTheEnd) {
  const std::string method = "/marlune.ServerService/StreamServerEvents";
  test::StreamLog<models::ServerEvent> log;
  auto stream = client->streamServerEvents(log.onItem(), log.onDone());
  // Opening is asynchronous, so the test waits for the stream before pushing anything into it.
  // ASSERT stops the test here if it never opens.
  ASSERT_TRUE(state().stream(method).waitUntilOpen(::marlune::testing::kStreamOpenBound));

  auto& source = state().stream(method);
  source.push(parsed<::marlune::ServerEvent>(R"(event_type: SERVER_EVENT_TYPE_MEMBER_LEFT
      server_id: "s1" member { user_id: "u9" role_ids: "r1" })")
                  .SerializeAsString());
  // Writes 42 as a raw varint into field 1, the event type, because the text form used for the
  // other events takes names the schema knows. It stands for a server that is newer than the
  // client.
  source.push(test::withVarint(::marlune::ServerEvent(), 1, 42).SerializeAsString());
  source.push(parsed<::marlune::ServerEvent>(R"(event_type: SERVER_EVENT_TYPE_UPDATED
      server { id: "s1" name: "Renamed" })")
                  .SerializeAsString());
  source.finish();
  // Events reach the log through callbacks, so the test keeps spinning until the end is reported.
  // The items may be read only after that.
  ASSERT_TRUE(testing::spinUntil([&] { return log.done; }));

  ASSERT_EQ(log.items.size(), 3u);
  EXPECT_EQ(log.items[0].type, models::ServerEventType::memberLeft);
  EXPECT_EQ(log.items[0].serverId, "s1");
  // The event carried a member but no server, and the absent part stays an empty optional, not a
  // default model.
  EXPECT_FALSE(log.items[0].server.has_value());
  ASSERT_TRUE(log.items[0].member.has_value());
  EXPECT_EQ(log.items[0].member->username, "");  // not the id, unlike the member list
  EXPECT_EQ(log.items[0].member->roleIds, QStringList({"r1"}));
  // An unrecognised number falls back to created and is not dropped, so a handler of created
  // events must cope with one that has no server id, no server and no member.
  EXPECT_EQ(log.items[1].type, models::ServerEventType::created);  // unknown number
  EXPECT_FALSE(log.items[1].serverId.has_value());
  EXPECT_FALSE(log.items[1].member.has_value());
  EXPECT_EQ(log.items[2].type, models::ServerEventType::updated);
  EXPECT_EQ(log.items[2].server->name, "Renamed");
  // A normal finish reports done with no error; the rejected stream in the next test ends with
  // one.
  EXPECT_FALSE(log.error.has_value());

  const auto calls = state().calls(method);
  ASSERT_EQ(calls.size(), 1u);
  // The stream must send the access token in its own metadata, as it is a separate call from the
  // unary ones.
  EXPECT_EQ(calls[0].header("authorization"), "Bearer " + client->accessToken->toStdString());
}

// Unary calls refresh the token and retry, but a stream hands the rejection to its caller, who has
// to refresh and reopen it.
TEST_F(ApiOpsTest, AStreamRejectedAsUnauthenticatedIsNotRefreshed) {
  const std::string method = "/marlune.ServerService/StreamServerEvents";
  state().script(method, {.code = grpc::StatusCode::UNAUTHENTICATED, .message = "expired"});
  test::StreamLog<models::ServerEvent> log;
  auto stream = client->streamServerEvents(log.onItem(), log.onDone());
  // The failure comes through the done callback, not as an exception, so waiting for done covers
  // both endings.
  ASSERT_TRUE(testing::spinUntil([&] { return log.done; }));
  ASSERT_TRUE(log.error.has_value());
  // 16 is the gRPC status UNAUTHENTICATED.
  EXPECT_EQ(log.error->code(), 16);
  // One call and no RefreshToken request together show that there was neither a quiet retry nor a
  // refresh without one.
  EXPECT_EQ(state().callCount(method), 1);
  EXPECT_EQ(state().callCount("/marlune.AuthService/RefreshToken"), 0);
}

// Works against the fake's stored state instead of canned replies, so the later steps rely on the
// earlier ones: the folder created first is the one renamed, listed and deleted.
TEST_F(ApiOpsTest, OrganisationConvertsFoldersAndPreferences) {
  const auto folder = await(client->createFolder("Games", 1, QStringList{"s2", "s1"}));
  EXPECT_FALSE(folder.id.isEmpty());
  // The ids were given as s2, s1 and must keep that order, since it is the order of the servers
  // inside the folder.
  EXPECT_EQ(folder.serverIds, QStringList({"s2", "s1"}));
  EXPECT_EQ(folder.position, 1);
  const auto renamed = await(client->updateFolder(folder.id, "Play", 1, QStringList{"s2", "s1"}));
  // Renaming must not give the folder a new id, or ids held elsewhere in the client would go
  // stale.
  EXPECT_EQ(renamed.id, folder.id);
  EXPECT_EQ(renamed.name, "Play");

  // Sets one preference per server, so s1 ends up with a favourite mark but no position, and s2
  // with a position but no favourite mark.
  await(client->setServerFavorite("s1", true));
  await(client->setServerPosition("s2", 4));
  {
    auto& store = state().extension<fake::FakeServerStore>();
    std::lock_guard lock(store.mutex);
    // Planted directly in the store, because both client calls set a value and neither can create
    // a preference with only a server id.
    store.organization.add_preferences()->set_server_id("s3");  // no position
  }
  const auto org = await(client->getServerOrganization());
  ASSERT_EQ(org.folders.size(), 1);
  EXPECT_EQ(org.folders[0].name, "Play");
  // Preferences come back in the order they were made: s1 and s2 through the client, then s3 from
  // the store.
  ASSERT_EQ(org.preferences.size(), 3);
  EXPECT_EQ(org.preferences[0].serverId, "s1");
  EXPECT_TRUE(org.preferences[0].isFavorite);
  // A missing position stays absent and does not turn into 0, which would read as a real first
  // place.
  EXPECT_FALSE(org.preferences[0].position.has_value());
  EXPECT_EQ(org.preferences[1].position, 4);
  EXPECT_FALSE(org.preferences[2].position.has_value());

  await(client->deleteFolder(folder.id));
  EXPECT_TRUE(await(client->getServerOrganization()).folders.isEmpty());
}

// Bans carry their time as a Timestamp message and mutes as plain seconds, so the two conversions
// are checked separately.
TEST_F(ApiOpsTest, BansAndMutesConvertUsersTimesAndExpiry) {
  state().setReply("/marlune.ModerationService/GetBanList", parsed<::marlune::BanList>(R"(
        bans { user_id: "u1" reason: "spam" banned_at { seconds: 1700000000 }
               user { username: "ann" avatar_url: "https://a/1.png" } }
        bans { user_id: "u2" })"));
  const auto bans = await(client->getBanList("s1"));
  ASSERT_EQ(bans.size(), 2);
  EXPECT_EQ(bans[0].username, "ann");
  EXPECT_EQ(bans[0].avatarUrl, "https://a/1.png");
  EXPECT_EQ(bans[0].reason, "spam");
  EXPECT_EQ(localText(bans[0].bannedAt), "2023-11-15T03:43:20");
  EXPECT_EQ(bans[1].username, "u2");  // no user in the reply
  EXPECT_FALSE(bans[1].avatarUrl.has_value());
  // A ban without a time becomes the epoch, not an invalid date, so a view would show a date in
  // 1970 unless it checks for that.
  EXPECT_EQ(bans[1].bannedAt.toMSecsSinceEpoch(), 0);

  state().setReply("/marlune.ModerationService/GetMuteList", parsed<::marlune::MuteList>(R"(
        mutes { user_id: "u1" muted_at: 1700000000 expires_at: 1700003600 }
        mutes { user_id: "u2" muted_at: 1700000000 expires_at: 0 user { username: "bo" } }
        mutes { user_id: "u3" })"));
  const auto mutes = await(client->getMuteList("s1"));
  ASSERT_EQ(mutes.size(), 3);
  EXPECT_EQ(mutes[0].mutedAt.toSecsSinceEpoch(), 1'700'000'000);
  ASSERT_TRUE(mutes[0].expiresAt.has_value());
  // One hour after the mute began: 1700000000 + 3600 = 1700003600.
  EXPECT_EQ(mutes[0].expiresAt->toSecsSinceEpoch(), 1'700'003'600);
  EXPECT_EQ(mutes[1].username, "bo");
  EXPECT_FALSE(mutes[1].expiresAt.has_value());  // 0 means no end
  // A mute that leaves expires_at out reads like one that sends 0: both are permanent.
  EXPECT_FALSE(mutes[2].expiresAt.has_value());
  EXPECT_EQ(mutes[2].username, "u3");
}

// Uses the fake's store for the life of an invite, from creation through joining to deletion, and
// a canned empty reply at the end for the defaults.
TEST_F(ApiOpsTest, InvitesConvertLimitsExpiryAndServer) {
  ::marlune::User me;
  me.set_id("me");
  state().setUserBytes(me.SerializeAsString());
  {
    auto& store = state().extension<fake::FakeServerStore>();
    std::lock_guard lock(store.mutex);
    // The caller owns s1, which gives the right to create and list invites without any role. The
    // name is needed for the server summary checked on the invite.
    store.servers.push_back(parsed<::marlune::Server>(R"(id: "s1" name: "Den" owner_id: "me")"));
  }
  const auto open = await(client->createInvite("s1"));
  EXPECT_FALSE(open.maxUses.has_value());
  EXPECT_FALSE(open.expiresAt.has_value());
  // An invite without an expiry must not expire at any moment asked about; this one lies in the
  // year 2096.
  EXPECT_FALSE(open.isExpired(QDateTime::fromSecsSinceEpoch(4'000'000'000LL)));
  ASSERT_TRUE(open.server.has_value());
  EXPECT_EQ(open.server->name, "Den");

  const auto once = await(client->createInvite("s1", 1, 86400));
  EXPECT_EQ(once.maxUses, 1);
  ASSERT_TRUE(once.expiresAt.has_value());
  // isExpired takes the moment to compare with, so no clock is involved. The limit itself still
  // counts as valid: false at expiresAt, true one second later.
  EXPECT_TRUE(once.isExpired(once.expiresAt->addSecs(1)));
  EXPECT_FALSE(once.isExpired(*once.expiresAt));

  EXPECT_EQ(await(client->joinServerByInvite(once.code)).id, "s1");
  // Joining raised the count to 1, which is also the maximum. The used-up invite can still be
  // fetched, and it still appears in the list below.
  EXPECT_EQ(await(client->getInvite(once.code)).uses, 1);
  EXPECT_EQ(await(client->listInvites("s1")).size(), 2);
  await(client->deleteInvite(open.code));
  // Only the deleted invite is gone; the remaining one is the invite whose single use is spent.
  EXPECT_EQ(await(client->listInvites("s1")).size(), 1);

  state().setReply("/marlune.InviteService/GetInvite", ::marlune::Invite());
  const auto bare = await(client->getInvite("x"));
  // An empty reply gives an invite with an empty code instead of an error, so callers cannot take
  // a successful call as proof that the invite exists.
  EXPECT_EQ(bare.code, "");
  EXPECT_EQ(bare.uses, 0);
  EXPECT_FALSE(bare.server.has_value());
}

// The model keeps the action as a number and derives the text from it in actionName, so an action
// without a known name can still be stored and shown.
TEST_F(ApiOpsTest, AuditEntriesKeepTheActionNumberAndName) {
  state().setReply("/marlune.AuditLogService/GetAuditLog", parsed<::marlune::AuditLogResponse>(R"(
        entries { id: "e2" actor_name: "ann" action: MESSAGE_UNPIN target_id: "m1"
                  target_type: "message" reason: "" created_at: 1700000000 details_json: "{}" }
        entries { id: "e1" action: MEMBER_BAN }
        entries { id: "e0" })"));
  const auto entries = await(client->getAuditLog("s1"));
  // The entries keep the reply order, e2 before e1 before e0.
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0].id, "e2");
  EXPECT_EQ(entries[0].action, 82);
  EXPECT_EQ(entries[0].actionName(), "Message Unpinned");
  EXPECT_EQ(entries[0].targetType, "message");
  EXPECT_EQ(entries[0].createdAt, 1'700'000'000);
  EXPECT_EQ(entries[1].actionName(), "Member Banned");
  EXPECT_EQ(entries[2].action, 0);
  // The third entry has no action, which reads as 0. The fallback text includes the number, so an
  // unnamed action can still be identified.
  EXPECT_EQ(entries[2].actionName(), "Unknown (0)");
}

// Checks both ends: the caller gets an id that is not empty, and the store holds one report with
// the reason that was sent.
TEST_F(ApiOpsTest, AReportReturnsItsId) {
  const QString id =
      await(client->submitReport("u1", ::marlune::REPORT_REASON_HARASSMENT, "rude", std::nullopt,
                                 std::nullopt, std::nullopt, QStringList()));
  EXPECT_FALSE(id.isEmpty());
  auto& store = state().extension<fake::FakeServerStore>();
  // Taken after the await, so the call is over before the test holds the mutex.
  std::lock_guard lock(store.mutex);
  ASSERT_EQ(store.reports.size(), 1u);
  EXPECT_EQ(store.reports[0].reason(), ::marlune::REPORT_REASON_HARASSMENT);
}

// The server decides who may make and list invites and read the audit log,
// whatever a view hid: Create Invite and View Audit Log, or the owner.
TEST_F(ApiOpsTest, InviteAndAuditCallsNeedTheirRights) {
  ::marlune::User me;
  // The server below belongs to boss, so this user cannot pass as owner and has to rely on roles.
  me.set_id("me");
  state().setUserBytes(me.SerializeAsString());
  {
    auto& store = state().extension<fake::FakeServerStore>();
    std::lock_guard lock(store.mutex);
    store.servers.push_back(parsed<::marlune::Server>(R"(id: "s1" owner_id: "boss")"));
    // The role exists from the start but is not yet given to anyone. The first three calls
    // therefore test plain membership. 4096 is bit 12 alone.
    store.roles["s1"].push_back(parsed<::marlune::Role>(R"(id: "r1" permissions: 4096)"));
    store.members["s1"].push_back(parsed<::marlune::ServerMember>(R"(user_id: "me")"));
    store.members["s1"].push_back(parsed<::marlune::ServerMember>(R"(user_id: "boss")"));
  }
  // Turns an outcome into one number: 0 for success, otherwise the gRPC status. It takes a
  // callable because the calls return different task types, and await must run inside the try to
  // catch the failure.
  const auto code = [&](auto&& call) {
    try {
      await(call());
      return 0;
    } catch (const GrpcError& e) {
      return e.code();
    }
  };
  // 7 is the gRPC status PERMISSION_DENIED. Being a member of the server is not enough.
  EXPECT_EQ(code([&] { return client->createInvite("s1"); }), 7);
  EXPECT_EQ(code([&] { return client->listInvites("s1"); }), 7);
  EXPECT_EQ(code([&] { return client->getAuditLog("s1"); }), 7);
  {
    auto& store = state().extension<fake::FakeServerStore>();
    std::lock_guard lock(store.mutex);
    // Index 0 is "me", added before boss. Assigning the role is the only change, so the different
    // results below come from it alone.
    store.members["s1"][0].add_role_ids("r1");
  }
  EXPECT_EQ(code([&] { return client->createInvite("s1"); }), 0);
  EXPECT_EQ(code([&] { return client->listInvites("s1"); }), 0);
  // Still refused: the role's single bit opens invites but not the audit log, so the two rights
  // are separate.
  EXPECT_EQ(code([&] { return client->getAuditLog("s1"); }), 7);
  // 5 is the gRPC status NOT_FOUND. An unknown server is reported as missing, not as forbidden.
  EXPECT_EQ(code([&] { return client->getAuditLog("missing"); }), 5);
}

// Channel settings, channel overrides and emoji need their rights at the
// server too: Manage Channels, Manage Roles and Manage Emojis of the channel's
// (or the emoji's) server, through any role, or Administrator, or the owner.
// A refused call leaves the channel store as it was.
TEST_F(ApiOpsTest, ChannelOverrideAndEmojiCallsNeedTheirRights) {
  ::marlune::User me;
  me.set_id("me");
  state().setUserBytes(me.SerializeAsString());
  // Bits 0 to 17. The refused cases are built from this mask by taking bits away.
  constexpr std::uint64_t kEveryBit = 0x3FFFF;
  constexpr std::uint64_t kAdministrator = 0x80;
  // Server s1 of channel c1 and emoji e1, with an override of r-mine on c1;
  // server s2 beside it. "me" holds `mine` through r-mine in s1 and
  // `elsewhere` in s2; everyone in s1 holds `everyone`.
  const auto seed = [&](const std::string& owner, std::uint64_t mine, std::uint64_t everyone,
                        std::uint64_t elsewhere) {
    auto& store = state().extension<fake::FakeServerStore>();
    {
      // Ends before the channel store is touched, so the server store's lock is not held while the
      // other store is filled.
      std::lock_guard lock(store.mutex);
      // The lists are assigned, not appended to, so each run starts from the same state whatever
      // the previous call changed.
      store.servers = {parsed<::marlune::Server>("id: \"s1\" owner_id: \"" + owner + "\""),
                       parsed<::marlune::Server>(R"(id: "s2" owner_id: "boss")")};
      store.roles["s1"] = {
          parsed<::marlune::Role>("id: \"r-everyone\" is_default: true permissions: " +
                                  std::to_string(everyone)),
          parsed<::marlune::Role>("id: \"r-mine\" permissions: " + std::to_string(mine))};
      store.roles["s2"] = {
          parsed<::marlune::Role>("id: \"r-there\" permissions: " + std::to_string(elsewhere))};
      store.members["s1"] = {parsed<::marlune::ServerMember>(R"(user_id: "me" role_ids: "r-mine")"),
                             parsed<::marlune::ServerMember>(R"(user_id: "boss")")};
      store.members["s2"] = {
          parsed<::marlune::ServerMember>(R"(user_id: "me" role_ids: "r-there")")};
    }
    state().extension<fake::FakeChannelStore>().with([](fake::FakeChannelStore::Data& d) {
      d.channels = {parsed<::marlune::Channel>(R"(id: "c1" name: "lounge" server_id: "s1")")};
      d.emojis = {parsed<::marlune::CustomEmoji>(R"(id: "e1" server_id: "s1" name: "cat")")};
      // The override starts with allow_bits 1. The setChannelPermission case sends 3, so a
      // successful call leaves a visible difference, and the delete case has something to remove.
      d.overrides = {parsed<::marlune::ChannelPermissionOverride>(
          R"(id: "o1" channel_id: "c1" target_type: ROLE_TARGET target_id: "r-mine" allow_bits: 1)")};
    });
  };
  // Joins the serialised channels, emojis and overrides into one string, so a single comparison
  // notices a change in any of them. It is only compared with another snapshot, never parsed.
  const auto snapshot = [&] {
    return state().extension<fake::FakeChannelStore>().with([](fake::FakeChannelStore::Data& d) {
      std::string out;
      for (const auto& c : d.channels) out += c.SerializeAsString();
      for (const auto& e : d.emojis) out += e.SerializeAsString();
      for (const auto& o : d.overrides) out += o.SerializeAsString();
      return out;
    });
  };
  // Same idea as in the invite test, but the client is passed in, so the table below can hold its
  // calls without capturing anything.
  const auto code = [&](const std::function<QCoro::Task<>(GrpcClient&)>& call) {
    try {
      await(call(*client));
      return 0;
    } catch (const GrpcError& e) {
      return e.code();
    }
  };
  using models::PermissionTargetType;
  // Pairs a call with the one permission bit it needs. The two override calls share a bit, as do
  // the two emoji calls.
  const struct {
    const char* name;
    std::uint64_t bit;
    std::function<QCoro::Task<>(GrpcClient&)> run;
  } calls[] = {
      {"updateChannel", 0x8,
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.updateChannel("c1", {.name = QString("x")});
         co_await call;
       }},
      {"setChannelPermission", 0x10,
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.setChannelPermission("c1", "r-mine", PermissionTargetType::role, 3, 0);
         co_await call;
       }},
      {"deleteChannelPermission", 0x10,
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.deleteChannelPermission("c1", "r-mine", PermissionTargetType::role);
         co_await call;
       }},
      {"uploadEmoji", 0x100,
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.uploadEmoji("s1", "party", QByteArray("png"), "image/png");
         co_await call;
       }},
      {"deleteEmoji", 0x100,
       [](GrpcClient& c) -> QCoro::Task<> {
         auto call = c.deleteEmoji("s1", "e1");
         co_await call;
       }},
  };
  for (const auto& call : calls) {
    // Everything except the needed bit and Administrator, which would open the call by itself. For
    // updateChannel this is 0x3FFFF without 0x8 and 0x80, that is 0x3FF77.
    const std::uint64_t others = kEveryBit & ~call.bit & ~kAdministrator;
    // The rows give the owner, then the bits held through r-mine, through r-everyone and in s2,
    // then the expected status. The first four callers must succeed by different routes; the last
    // two must be refused, even with the full mask in the wrong server.
    const struct {
      const char* who;
      std::string owner;
      std::uint64_t mine, everyone, elsewhere;
      int expected;
    } callers[] = {
        {"the owner", "me", 0, 0, 0, 0},
        {"a holder of the bit", "boss", call.bit, 0, 0, 0},
        {"everyone holding the bit", "boss", 0, call.bit, 0, 0},
        {"a holder of Administrator", "boss", kAdministrator, 0, 0, 0},
        {"a member with every other right", "boss", others, others, 0, 7},
        {"a holder of the bit in another server", "boss", 0, 0, kEveryBit, 7},
    };
    for (const auto& c : callers) {
      // Five calls with six callers make 30 runs through the same lines, so the trace names the
      // pair that failed.
      SCOPED_TRACE(std::string(call.name) + ", " + c.who);
      seed(c.owner, c.mine, c.everyone, c.elsewhere);
      // Must follow seed, which rewrites the store, and come before the call, or the comparison
      // would show the wrong change.
      const std::string before = snapshot();
      EXPECT_EQ(code(call.run), c.expected);
      if (c.expected != 0) {
        // The status alone would not show a handler that changes the store first and refuses
        // afterwards.
        EXPECT_EQ(snapshot(), before);
      } else {
        // Guards against a call that reports success without doing anything. Each of the five
        // calls is chosen to alter the seeded state, such as renaming lounge to x.
        EXPECT_NE(snapshot(), before);
      }
    }
  }
}

// Uses a scripted refusal to show that status and message pass through the client as the server
// sent them.
TEST_F(ApiOpsTest, FailuresReachTheCallerUnchanged) {
  state().script("/marlune.ModerationService/KickMember",
                 {.code = grpc::StatusCode::PERMISSION_DENIED, .message = "not a moderator"});
  try {
    await(client->kickMember("s1", "u1", "Kicked by moderator"));
    // Reached only if the scripted refusal was swallowed and the call returned normally.
    FAIL() << "the kick succeeded";
  } catch (const GrpcError& e) {
    EXPECT_EQ(e.code(), 7);
    EXPECT_EQ(e.message(), "not a moderator");
  }
  // PERMISSION_DENIED is not a token problem, so it must not set off the refresh that
  // UNAUTHENTICATED does for unary calls.
  EXPECT_EQ(state().callCount("/marlune.AuthService/RefreshToken"), 0);
}

}  // namespace
}  // namespace marlune::api
