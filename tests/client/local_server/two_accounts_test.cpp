// Two real sessions against one server: every answer and every fan-out is
// the caller's own, resolved from the bearer token of the call.
#include "local_server_test_support.h"

#include "fake_key_store.h"

namespace marlune::local::test {
namespace {

using testing::await;
using testing::configFor;
using testing::spinUntil;

// Each test gets a fresh server loaded with the same seed, so keys and messages left by one test
// can't reach the next. Only clients held in ada, bob or cy are disposed of in TearDown; a test
// that keeps a client in a local has to dispose of it itself.
class TwoAccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<fake::FakeApiServer>();
    loadSeedText(server->state(), kSeed, QStringLiteral("seed"));
  }
  void TearDown() override {
    // A test may sign in any subset of the three, and the rest stay null. Each dispose is awaited
    // before the server goes, so no client shuts down against a destroyed server.
    for (auto* c : {ada.get(), bob.get(), cy.get()}) {
      if (c != nullptr) await(c->dispose());
    }
    ada.reset();
    bob.reset();
    cy.reset();
    server.reset();
  }
  std::unique_ptr<api::GrpcClient> login(const char* email, const char* password) {
    return signedIn(configFor(*server), QString::fromLatin1(email), QString::fromLatin1(password));
  }
  // Reads and writes the server's key store directly, so a test can check under which account a
  // key was filed without trusting a second client call.
  fake::FakeKeyStore& keys() { return server->state().extension<fake::FakeKeyStore>(); }

  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<api::GrpcClient> ada, bob, cy;
};

TEST_F(TwoAccountsTest, EachSessionSeesItsOwnFriendsServersAndKeys) {
  struct Case {
    const char* email;
    const char* password;
    const char* userId;
    std::vector<const char*> friends;
    QStringList servers;
  };
  // Any two rows differ in at least one list: ada and bob share s-shared but have different
  // friends, while ada and cy both have only bob as a friend but sit in different servers. An
  // answer given to the wrong session therefore fails somewhere.
  const std::vector<Case> cases = {
      {"ada@example.test", "ada pass", "u-ada", {"u-bob"}, {"s-shared"}},
      {"bob@example.test", "bob pass", "u-bob", {"u-ada", "u-cy"}, {"s-shared"}},
      {"cy@example.test", "cy pass", "u-cy", {"u-bob"}, {"s-cy"}},
  };
  // Every session is open at once, so an answer for "the last one signed in" shows.
  std::vector<std::unique_ptr<api::GrpcClient>> clients;
  for (const auto& c : cases) clients.push_back(login(c.email, c.password));
  // Only ada has a backup, so has_backup must come out true for the first row and false for the
  // other two.
  keys().setBackup(fake::FakeKeyStore::Backup{"ada's backup"}, idOf("u-ada"));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.email);
    api::GrpcClient& client = *clients[i];
    EXPECT_EQ(idsOf(await(client.listFriends())), qidsOf(c.friends));
    EXPECT_EQ(idsOf(await(client.listUserServers())), c.servers);
    const std::string key = std::string("key of ") + c.userId;
    // Every seeded account has published an identity already.
    EXPECT_EQ(keys().publicKey(idOf(c.userId))->bytes.size(), 1216U);
    // The new key is short text, for example the 12 bytes of "key of u-ada", so it can't be
    // mistaken for the seeded 1216-byte one.
    await(client.setPublicKey(Bytes(key.begin(), key.end())));
    const auto backup = await(client.getKeyBackup());
    EXPECT_EQ(backup.has_backup(), std::string(c.userId) == "u-ada");
  }
  // The keys are read again only after all three uploads. Checked inside the loop above, an upload
  // that overwrote an earlier account's key would go unnoticed.
  for (const auto& c : cases) {
    ASSERT_TRUE(keys().publicKey(idOf(c.userId))) << c.userId;
    EXPECT_EQ(keys().publicKey(idOf(c.userId))->bytes, std::string("key of ") + c.userId);
  }
  // These clients are locals, which TearDown doesn't know about.
  for (auto& client : clients) await(client->dispose());
}

TEST_F(TwoAccountsTest, AnswersFollowTheTokenOfTheCallNotTheClient) {
  ada = login("ada@example.test", "ada pass");
  bob = login("bob@example.test", "bob pass");
  // Bob's client calling with ada's token gets ada's data: the server tells
  // sessions apart, so a client that sends the wrong session is caught.
  bob->accessToken = ada->accessToken;
  // Both tokens are replaced, so nothing of bob's own session is left in his client.
  bob->refreshToken = ada->refreshToken;
  // Bob's own answer would be u-ada and u-cy, so a list with just u-bob can't come from his
  // session.
  EXPECT_EQ(idsOf(await(bob->listFriends())), qidsOf({"u-bob"}));

  // A key published after an account switch on one client is the new account's.
  auto client = login("ada@example.test", "ada pass");
  // The second login runs on the same client object without a sign-out in between, so the token of
  // the first account must not linger for the next call.
  await(client->login(QStringLiteral("cy@example.test"), QStringLiteral("cy pass")));
  const std::string key = "published after the switch";
  await(client->setPublicKey(Bytes(key.begin(), key.end())));
  ASSERT_TRUE(keys().publicKey(idOf("u-cy")));
  EXPECT_EQ(keys().publicKey(idOf("u-cy"))->bytes, key);
  // Ada still has her seeded key. Checking that it exists and differs from the new one shows that
  // the upload neither removed nor replaced it.
  ASSERT_TRUE(keys().publicKey(idOf("u-ada")));
  EXPECT_NE(keys().publicKey(idOf("u-ada"))->bytes, key);
  await(client->dispose());
}

TEST_F(TwoAccountsTest, ACallWithoutAValidTokenIsUnauthenticated) {
  struct Case {
    const char* name;
    QString token;
  };
  for (const Case& c : std::vector<Case>{{"none", {}}, {"unknown", QStringLiteral("access-999")}}) {
    SCOPED_TRACE(c.name);
    api::GrpcClient client(configFor(*server));
    // The empty token of the first case is never assigned, so that call goes out with the client's
    // initial state instead of an explicitly set empty token.
    if (!c.token.isEmpty()) client.accessToken = c.token;
    try {
      await(client.listFriends());
      // ADD_FAILURE records the failure without leaving the test, so the dispose below still runs.
      ADD_FAILURE() << "answered without a session";
    } catch (const api::GrpcError& e) {
      // 16 is gRPC's UNAUTHENTICATED status.
      EXPECT_EQ(e.code(), 16);
    }
    await(client.dispose());
  }
}

TEST_F(TwoAccountsTest, AMessageReachesEveryMembersStreamsAndNoOneElses) {
  ada = login("ada@example.test", "ada pass");
  bob = login("bob@example.test", "bob pass");
  cy = login("cy@example.test", "cy pass");
  Received bobChannel, bobAll, cyChannel, cyAll;
  auto s1 = collect(
      [&](auto item, auto done) {
        return bob->streamMessages(QStringLiteral("c-general"), 0, item, done);
      },
      bobChannel);
  auto s2 =
      collect([&](auto item, auto done) { return bob->streamAllMessages({}, item, done); }, bobAll);
  // Cy isn't a member of c-general, yet he opens its stream as bob does. The test expects that
  // stream to open and then to stay silent.
  auto s3 = collect(
      [&](auto item, auto done) {
        return cy->streamMessages(QStringLiteral("c-general"), 0, item, done);
      },
      cyChannel);
  auto s4 =
      collect([&](auto item, auto done) { return cy->streamAllMessages({}, item, done); }, cyAll);
  auto& state = server->state();
  // Two open calls per method means both bob's and cy's are in place. If ada sent earlier, bob
  // could miss the message and cy's silence would prove nothing.
  ASSERT_TRUE(state.stream("/marlune.ChatService/StreamMessages")
                  .waitUntilOpen([](const fake::StreamCaller&) { return true; }, 2,
                                 std::chrono::seconds(20)));
  ASSERT_TRUE(state.stream("/marlune.ChatService/StreamAllMessages")
                  .waitUntilOpen([](const fake::StreamCaller&) { return true; }, 2,
                                 std::chrono::seconds(20)));

  const auto sent = await(ada->sendMessage(QStringLiteral("c-general"), QStringLiteral("hi bob"),
                                           QStringLiteral("req-1")));
  // The two streams fill independently, so both must hold an item before front() is read on
  // either.
  ASSERT_TRUE(spinUntil([&] { return !bobChannel.items.empty() && !bobAll.items.empty(); }, 20000));
  EXPECT_EQ(bobChannel.items.front().id, sent.id);
  EXPECT_EQ(bobChannel.items.front().authorId, qidOf("u-ada"));
  EXPECT_EQ(bobAll.items.front().id, sent.id);

  // A non-member may not post there; his own server's message is the first
  // thing his streams carry, so ada's message never reached them.
  try {
    await(cy->sendMessage(QStringLiteral("c-general"), QStringLiteral("let me in"),
                          QStringLiteral("req-2")));
    ADD_FAILURE() << "a non-member posted";
  } catch (const api::GrpcError& e) {
    // 7 is gRPC's PERMISSION_DENIED: the server knows who cy is but refuses the post.
    EXPECT_EQ(e.code(), 7);
  }
  const auto own = await(
      cy->sendMessage(QStringLiteral("c-cy"), QStringLiteral("mine"), QStringLiteral("req-3")));
  // Waiting for cy's own message gives his silence a definite end point, with no need for a fixed
  // sleep.
  ASSERT_TRUE(spinUntil([&] { return !cyAll.items.empty(); }, 20000));
  EXPECT_EQ(cyAll.items.front().id, own.id);
  // Cy's own message went to c-cy, so his c-general stream has nothing to carry.
  EXPECT_TRUE(cyChannel.items.empty());
  EXPECT_EQ(bobAll.items.size(), 1u);  // cy's server is not bob's
}

}  // namespace
}  // namespace marlune::local::test
