// Invites and the public server directory against the fake server.
#include "server_content_test_support.h"

#include "core/async/task.h"
#include "fake_server_store.h"
#include "features/discovery/state/discovery_state.h"
#include "features/invite/state/invite_state.h"
#include "features/servers/state/servers_state.h"

#include "marlune/servers.pb.h"

#include <QSet>

#include <algorithm>

#include <vector>

namespace marlune {
namespace {

using test::await;
using test::rpc;
using test::spinUntil;

// Checks how invite failures become user texts, and how the invite and directory notifiers keep
// their state in step with the fake server. Each fixture fills the FakeServerStore in SetUp(),
// before a test builds its notifier. The notifiers' failed calls tested here do not throw: they
// leave a text in state().error, and those with a result return false or an empty one. The
// directory tests also read back the recorded requests to see which pages were asked for, and hold
// one call at a gate to fix the order in which two answers arrive.
TEST(InviteErrorText, FirstMatchingKeywordInItsOrder) {
  const struct {
    const char* failure;
    const char* expected;
  } cases[] = {
      {"gRPC Error (code: 5, codeName: NOT_FOUND, message: invite not found)",
       "Invalid invite code"},
      {"INVALID code", "Invalid invite code"},
      {"this invite Expired", "This invite has expired"},
      {"max uses exceeded", "This invite has reached its maximum uses"},
      {"limit reached", "This invite has reached its maximum uses"},
      {"user is already a member", "You are already a member of this server"},
      {"already joined", "An error occurred. Please try again."},
      {"you are banned here", "You are banned from this server"},
      {"missing permission", "You do not have permission to manage invites"},
      // Two rows match: the earlier one wins.
      {"not found: it may have expired", "Invalid invite code"},
      {"banned: no permission", "You are banned from this server"},
      {"something else", "An error occurred. Please try again."},
      {"", "An error occurred. Please try again."},
  };
  // The rows show that case does not matter and that a keyword may stand anywhere in the text.
  // "already joined" gets the general text, so the word "already" alone is not enough for the
  // member message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    EXPECT_EQ(inviteErrorText(QString::fromUtf8(c.failure)), QString::fromUtf8(c.expected));
  }
}

// Fixture with two servers, s1 and s2, and one invite, old-s1, so the invite list of s1 starts
// with one entry and any other comes from the test.
class InviteTest : public test::ServerContentTest {
 protected:
  void SetUp() override {
    // The base goes first, because the lines below already use its state().
    ServerContentTest::SetUp();
    // The user owns both servers: invites need the Create Invite right.
    ::marlune::User me;
    // Must equal the owner id given to the servers below, or the user would not own them.
    me.set_id("me");
    state().setUserBytes(me.SerializeAsString());
    auto& store = state().extension<fake::FakeServerStore>();
    // Held until SetUp() returns, so all the writes to the shared store below are covered.
    std::lock_guard lock(store.mutex);
    for (const char* id : {"s1", "s2"}) {
      auto& s = store.servers.emplace_back();
      s.set_id(id);
      s.set_name(id);
      s.set_owner_id("me");
    }
    auto& invite = store.invites.emplace_back();
    invite.set_code("old-s1");
    invite.set_server_id("s1");
  }
};

TEST_F(InviteTest, ACreatedInviteJoinsOnlyTheListedServersInvites) {
  InviteNotifier notifier(*client);
  await(notifier.loadServerInvites("s1"));
  ASSERT_EQ(notifier.state().invites.size(), 1);
  EXPECT_EQ(notifier.state().currentServerId, QString("s1"));

  // s1 is the listed server, so an invite for s2 is returned and kept as createdInvite but stays
  // out of the list.
  const auto other = await(notifier.createInvite("s2", 3600, 5));
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(notifier.state().createdInvite.has_value());
  EXPECT_EQ(notifier.state().createdInvite->code, other->code);
  EXPECT_EQ(other->maxUses, 5);
  ASSERT_EQ(notifier.state().invites.size(), 1);
  EXPECT_EQ(notifier.state().invites[0].code, "old-s1");

  const auto mine = await(notifier.createInvite("s1"));
  ASSERT_TRUE(mine.has_value());
  ASSERT_EQ(notifier.state().invites.size(), 2);
  // A new invite goes to the front, before old-s1.
  EXPECT_EQ(notifier.state().invites[0].code, mine->code);
  // Without a limit argument maxUses stays empty; it does not become zero.
  EXPECT_FALSE(mine->maxUses.has_value());

  EXPECT_TRUE(await(notifier.deleteInvite(mine->code)));
  ASSERT_EQ(notifier.state().invites.size(), 1);
  EXPECT_FALSE(notifier.state().isLoading);
}

TEST_F(InviteTest, FailuresBecomeUserTextsAndNeverThrow) {
  InviteNotifier notifier(*client);
  // The store has no invite with this code, so the failure comes from the fake server itself and
  // not from a scripted refusal.
  const auto preview = await(notifier.previewInvite("nope"));
  EXPECT_FALSE(preview.has_value());
  EXPECT_FALSE(notifier.state().isLoading);
  EXPECT_EQ(notifier.state().error, QString("Invalid invite code"));
  notifier.clearError();
  EXPECT_FALSE(notifier.state().error.has_value());

  // Scripted for one call only: the same code joins successfully further down.
  refuse(rpc("InviteService", "JoinServerByInvite"), "user is already a member");
  EXPECT_FALSE(await(notifier.joinByInvite("old-s1")).has_value());
  EXPECT_EQ(notifier.state().error, QString("You are already a member of this server"));
  EXPECT_FALSE(await(notifier.deleteInvite("nope")));

  ASSERT_TRUE(await(notifier.previewInvite("old-s1")).has_value());
  // The successful preview also cleared the error left by the failed calls before it.
  EXPECT_FALSE(notifier.state().error.has_value());
  ASSERT_TRUE(notifier.state().previewInvite.has_value());
  const auto joined = await(notifier.joinByInvite("old-s1"));
  ASSERT_TRUE(joined.has_value());
  // Joining drops the preview, so the test has to load it again before it can check
  // clearPreview().
  EXPECT_FALSE(notifier.state().previewInvite.has_value());
  ASSERT_TRUE(await(notifier.previewInvite("old-s1")).has_value());
  notifier.clearPreview();
  EXPECT_FALSE(notifier.state().previewInvite.has_value());
}

// Fixture with a public directory of 45 servers, which makes two full pages of 20 and a last one
// of 5.
class DiscoveryTest : public test::ServerContentTest {
 protected:
  void SetUp() override {
    ServerContentTest::SetUp();
    auto& store = state().extension<fake::FakeServerStore>();
    std::lock_guard lock(store.mutex);
    store.seedPublicDirectory(45, "Guild");
  }
  static std::string publicServers() { return rpc("ServerService", "ListPublicServers"); }
  // The (offset, limit, query) of each directory request, in order.
  std::vector<std::tuple<int, int, std::string>> requests() {
    std::vector<std::tuple<int, int, std::string>> out;
    for (const auto& call : state().calls(publicServers())) {
      ::marlune::ListPublicServersRequest r;
      r.ParseFromString(call.requestBytes);
      out.emplace_back(r.offset(), r.limit(), r.query());
    }
    return out;
  }
  // Looks in the user's own server list, which ServersNotifier holds, and not in the directory
  // that DiscoveryNotifier shows.
  bool listsServer(const ServersNotifier& servers, const QString& id) {
    return std::any_of(servers.state().servers.cbegin(), servers.state().servers.cend(),
                       [&](const models::ServerInfo& s) { return s.id == id; });
  }
};

TEST_F(DiscoveryTest, PagesOfTwentyUntilTheServerHasNoMore) {
  // The second argument is the callback for a changed membership. This test neither joins nor
  // leaves, so it stays empty.
  DiscoveryNotifier notifier(*client, {});
  await(notifier.discoverServers());
  EXPECT_EQ(notifier.state().servers.size(), 20);
  EXPECT_TRUE(notifier.state().hasMore);
  EXPECT_EQ(notifier.state().totalCount, 45);
  await(notifier.loadMore());
  // A second loadMore while a page loads sends nothing.
  auto third = notifier.loadMore();
  // loadMore() sets the flag before it first suspends, so the next call can see it without waiting
  // for the server.
  EXPECT_TRUE(notifier.state().isLoading);
  auto ignored = notifier.loadMore();
  await(ignored);
  await(third);
  EXPECT_EQ(notifier.state().servers.size(), 45);
  EXPECT_FALSE(notifier.state().hasMore);
  EXPECT_EQ(notifier.state().servers.last().id, "pub-45");
  // The offset follows the rows received, 20 + 20 + 5 = 45, and not the number of pages times 20,
  // which would be 60.
  EXPECT_EQ(notifier.nextOffset(), 45);
  // After the last page nothing is asked.
  await(notifier.loadMore());
  using R = std::tuple<int, int, std::string>;
  // Five calls were made but only three requests went out: the call during loading and the one
  // after the last page sent nothing.
  EXPECT_EQ(requests(), (std::vector<R>{{0, 20, ""}, {20, 20, ""}, {40, 20, ""}}));
}

TEST_F(DiscoveryTest, ASlowSearchOvertakenByANewerOneChangesNothing) {
  DiscoveryNotifier notifier(*client, {});
  auto gate = holdNext(publicServers());
  auto slow = notifier.discoverServers(QString("Guild"));
  // The slow search must have reached the gate before the newer one starts, or the newer one could
  // be held in its place.
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  await(notifier.discoverServers(QString("Guild 4")));
  // "Guild 4" and "Guild 40" … "Guild 45".
  ASSERT_EQ(notifier.state().servers.size(), 7);
  // Only now does the older answer arrive, after the newer result is already shown.
  gate->open();
  await(slow);
  EXPECT_EQ(notifier.state().currentQuery, "Guild 4");
  EXPECT_EQ(notifier.state().servers.size(), 7);
  // "Guild" matches all 45 servers, so applying the late answer would change this total to 45 and
  // the offset below to 20.
  EXPECT_EQ(notifier.state().totalCount, 7);
  EXPECT_FALSE(notifier.state().isLoading);
  EXPECT_EQ(notifier.nextOffset(), 7);
}

TEST_F(DiscoveryTest, AFailedSearchShowsItsErrorUntilTheNextFreshLoad) {
  DiscoveryNotifier notifier(*client, {});
  // Applies to one request, so the load made by clearSearch() gets through.
  refuse(publicServers(), "directory down", grpc::StatusCode::UNAVAILABLE);
  await(notifier.discoverServers(QString("Guild")));
  EXPECT_TRUE(notifier.state().error.has_value());
  EXPECT_FALSE(notifier.state().isLoading);
  // The failed load does not move the offset, so paging would still begin at the first row.
  EXPECT_EQ(notifier.nextOffset(), 0);
  await(notifier.clearSearch());
  EXPECT_FALSE(notifier.state().error.has_value());
  EXPECT_EQ(notifier.state().currentQuery, "");
  EXPECT_EQ(notifier.state().servers.size(), 20);
}

TEST_F(DiscoveryTest, JoinAndLeaveMarkTheIdAndReloadTheUsersServers) {
  ServersNotifier::Services services;
  services.client = client.get();
  services.scheduler = &clock;
  ServersNotifier servers(services);
  // The callback only starts the reload and does not wait for it, so the checks below have to
  // poll. It refers to servers, which is declared first and therefore outlives the notifier.
  DiscoveryNotifier notifier(*client, [&servers] { spawn(servers.loadServers()); });
  await(notifier.loadUserServers());
  EXPECT_TRUE(notifier.state().joinedServerIds.isEmpty());
  const std::string userServers = rpc("ServerService", "ListUserServers");
  // From here the counts of 1 and 2 cover only the reloads after the join and the leave.
  state().clearCalls();
  EXPECT_TRUE(await(notifier.joinServer("pub-3")));
  EXPECT_TRUE(notifier.state().isJoined("pub-3"));
  ASSERT_TRUE(waitForCalls(userServers, 1));
  // The recorded call proves only that the request arrived; the list changes later, once the
  // answer is processed.
  ASSERT_TRUE(spinUntil([&] { return listsServer(servers, "pub-3"); }));
  EXPECT_TRUE(await(notifier.leaveServer("pub-3")));
  EXPECT_FALSE(notifier.state().isJoined("pub-3"));
  ASSERT_TRUE(waitForCalls(userServers, 2));
  ASSERT_TRUE(spinUntil([&] { return !listsServer(servers, "pub-3"); }));
  // A refused join reports itself and marks nothing.
  EXPECT_FALSE(await(notifier.joinServer("missing")));
  EXPECT_FALSE(notifier.state().isJoined("missing"));
  EXPECT_TRUE(notifier.state().error.has_value());
  // The refresh reloads the first page and the joined ids.
  EXPECT_TRUE(await(notifier.joinServer("pub-5")));
  await(notifier.refresh());
  // pub-3 was left and "missing" was never joined, so one id remains.
  EXPECT_EQ(notifier.state().joinedServerIds, QSet<QString>{"pub-5"});
  EXPECT_EQ(notifier.state().servers.size(), 20);
}

}  // namespace
}  // namespace marlune
