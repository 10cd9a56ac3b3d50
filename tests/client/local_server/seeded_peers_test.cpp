// The demo seed's accounts as the client meets them: each signs in with SRP
// on a fresh profile and adopts the identity it has published; a direct
// message to a seeded peer sets up its keys and sends; the answering peer
// reads an encrypted message and answers it encrypted, and the server's
// record of calls holds neither text.
#include "answering_peer.h"
#include "fake_api_server.h"
#include "fake_chat_store.h"
#include "fake_key_store.h"
#include "key_profile.h"
#include "local_server.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <memory>

namespace marlune::local::test {
namespace {

using auth_testing::KeyProfile;
using testing::await;
using testing::spinUntil;

// The demo, tomas and mei accounts are signed in with this one password, because signIn takes only
// an email. The seed has to give it to all three, or their logins fail.
const QString kDemoPassword = QStringLiteral("marlune-demo");
const QString kInesDm = QStringLiteral("c-dm-ines");

QString idOf(const char* alias) {
  return QString::fromStdString(accountIdOf(alias));
}

// The server is built anew and seeded for each test, so messages and call counts from one test
// can't leak into another. The peer stays null unless a test calls startPeer.
class SeededPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<fake::FakeApiServer>();
    loadSeed(server->state(),
             QString::fromUtf8(::marlune::testing::sourceFile(MARLUNE_DEMO_SEED_PATH)));
  }
  void TearDown() override {
    // The peer was built on the server's state and endpoint, so it has to go first. Resetting the
    // server before it would leave a live peer holding a destroyed state.
    peer.reset();
    server.reset();
  }
  fake::FakeKeyStore& keyStore() { return server->state().extension<fake::FakeKeyStore>(); }
  // An account with no published key gives an empty string instead of failing here, so the
  // mismatch shows up in the caller's comparison with the profile's own key.
  std::string publishedKeyOf(const QString& id) {
    const auto key = keyStore().publicKey(id.toStdString());
    return key ? key->bytes : std::string();
  }
  // Each call builds a new KeyProfile, so no keys carry over from an earlier sign-in. The check is
  // an EXPECT because ASSERT macros can't be used in a function that returns a value. Callers
  // therefore assert on the auth or key state before they rely on the profile.
  std::unique_ptr<KeyProfile> signIn(const char* email) {
    auto profile = std::make_unique<KeyProfile>(*server);
    EXPECT_TRUE(await(profile->auth->login(QString::fromLatin1(email), kDemoPassword)))
        << email << ": " << profile->auth->state().errorText().toStdString();
    return profile;
  }
  // Returns once the server sees one open StreamAllMessages stream from Ines's account, or fails
  // after 60 seconds. Building the peer doesn't prove that it is listening, so a test that sent
  // its question without this wait could be ahead of the stream.
  void startPeer() {
    peer = std::make_unique<AnsweringPeer>(
        server->state(),
        AnsweringPeer::Endpoint{server->host(), server->port(), server->rootCertificate()},
        accountIdOf("u-ines"));
    const std::string ines = accountIdOf("u-ines");
    ASSERT_TRUE(server->state()
                    .stream("/marlune.ChatService/StreamAllMessages")
                    .waitUntilOpen([&](const fake::StreamCaller& c) { return c.account == ines; },
                                   1, std::chrono::seconds(60)));
  }

  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<AnsweringPeer> peer;
};

TEST_F(SeededPeersTest, EachAccountSignsInWithSrpAndAdoptsItsPublishedIdentity) {
  struct Case {
    const char* email;
    const char* alias;
  };
  for (const Case& c : {Case{"demo@marlune.test", "u-demo"}, Case{"tomas@marlune.test", "u-tomas"},
                        Case{"mei@marlune.test", "u-mei"}}) {
    SCOPED_TRACE(c.email);
    auto profile = signIn(c.email);
    ASSERT_TRUE(profile->auth->state().isAuthenticated);
    EXPECT_EQ(profile->userId(), idOf(c.alias));
    ASSERT_TRUE(profile->keys->state().isReady);
    // Being ready isn't enough here: the keys must also have opened with the password sign-in
    // alone, with no separate unlock step left over.
    EXPECT_FALSE(profile->keys->state().requiresKeyUnlock);
    const auto own = profile->service.publicKey();
    ASSERT_TRUE(own);
    // A profile that had made itself a new identity would also be ready and hold a public key.
    // Comparing the bytes with the key store's copy tells adoption apart from that.
    EXPECT_EQ(std::string(own->begin(), own->end()), publishedKeyOf(idOf(c.alias)));
  }
  // Every sign-in went through SRP; the password never went to the server.
  EXPECT_EQ(server->state().callCount("/marlune.AuthService/Login"), 0);
  // Three cases ran and each finished one SRP login, so the count is 3. The zero for
  // MigrateAccount shows that none of them needed moving over from a password login.
  EXPECT_EQ(server->state().callCount("/marlune.AuthService/FinishLogin"), 3);
  EXPECT_EQ(server->state().callCount("/marlune.AuthService/MigrateAccount"), 0);
}

TEST_F(SeededPeersTest, TheSeededHistoryIsSealedAndANewDirectMessageSetsUpItsKeys) {
  auto demo = signIn("demo@marlune.test");
  ASSERT_TRUE(demo->keys->state().isReady);
  // The seeded thread is stored sealed and reads with the seeded channel key.
  server->state().extension<fake::FakeChatStore>().with([&](fake::FakeChatStore::Data& d) {
    int sealed = 0;
    for (const auto& m : d.messages) {
      // The store holds messages of every channel, so those outside Ines's thread are skipped and
      // not counted.
      if (m.channel_id() != kInesDm.toStdString()) continue;
      EXPECT_TRUE(m.content().empty()) << m.content();
      EXPECT_EQ(m.sender_key_version(), 1u);
      ++sealed;
    }
    // The exact count also keeps the loop honest: if no message matched the channel id, the checks
    // inside it would never run and would pass unnoticed.
    EXPECT_EQ(sealed, 22);
  });
  // The store has just been shown to hold empty content for these messages, so the text returned
  // here must come from decrypting them. The list runs from oldest to newest, which is why front
  // and back are the thread's first and last lines.
  const QStringList history = demo->readDirectMessages(kInesDm);
  ASSERT_EQ(history.size(), 22);
  EXPECT_EQ(history.front(), QStringLiteral("Did you see the build from last night?"));
  EXPECT_EQ(history.back(), QStringLiteral("Catching up on the art pass, part 20"));

  // A new direct message with a seeded account that never signed in.
  const models::ChannelInfo dm = await(demo->client.createDmChannel(idOf("u-tomas")));
  // The channel was created a line earlier, so unlike the seeded thread it has no seeded history.
  // Its id comes from the server's reply, and the later reads use that same id.
  demo->sendDirectMessage(idOf("u-tomas"), QStringLiteral("are we hiking on Saturday?"), dm.id);
  EXPECT_EQ(demo->readDirectMessages(dm.id),
            QStringList{QStringLiteral("are we hiking on Saturday?")});
  // Tomas reads it with his own copy of the key once he signs in.
  auto tomas = signIn("tomas@marlune.test");
  EXPECT_EQ(tomas->readDirectMessages(dm.id),
            QStringList{QStringLiteral("are we hiking on Saturday?")});
}

TEST_F(SeededPeersTest, TheAnsweringPeerAnswersEncryptedAndTheRecordHoldsNoPlaintext) {
  // The peer has to be listening before the question is sent, so it starts ahead of the sign-in.
  startPeer();
  auto demo = signIn("demo@marlune.test");
  ASSERT_TRUE(demo->keys->state().isReady);
  // The tag in brackets is there to be searched for: it is unlikely to occur by chance in a call
  // or a stored message, so finding it later would mean the question leaked.
  const QString question = QStringLiteral("Is the stand-up still at ten? (ask-7f3a)");
  demo->sendDirectMessage(idOf("u-ines"), question, kInesDm);
  ASSERT_TRUE(spinUntil([&] { return peer->answered() == 1; }, 60000));

  const QStringList shown = demo->readDirectMessages(kInesDm);
  // This guards the index below: with fewer than two messages, size() - 2 would be negative. The
  // seeded history comes first, so the question and its answer are the last two entries.
  ASSERT_GE(shown.size(), 2);
  EXPECT_EQ(shown[shown.size() - 2], question);
  // The expected text comes from the peer's own answerTo, so the test doesn't keep a second copy
  // of the wording.
  const QString answer = QString::fromStdString(AnsweringPeer::answerTo(question.toStdString()));
  EXPECT_EQ(shown.back(), answer);
  // This reads the same channel through the plain client, without the profile's decryption. The
  // newest message is Ines's and its content is empty, so the answer went out encrypted as well.
  const auto page = await(demo->client.getMessages(kInesDm)).messages;
  ASSERT_FALSE(page.isEmpty());
  EXPECT_EQ(page.back().authorId, idOf("u-ines"));
  EXPECT_TRUE(page.back().content.isEmpty());

  // Neither text is in any call the server recorded, nor in what it stores.
  const auto calls = server->state().calls();
  // The question and the answer take at least one SendMessage each. Requiring more than one shows
  // that the record covers both sides before it is searched.
  EXPECT_GT(server->state().callCount("/marlune.ChatService/SendMessage"), 1);
  for (const auto& call : calls) {
    // The call is searched in two forms, the printed record line and the raw request bytes, since
    // text could be missing from one and present in the other.
    const QByteArray line = CallRecord::lineFor(call);
    EXPECT_FALSE(line.contains("ask-7f3a")) << line.toStdString();
    EXPECT_FALSE(QByteArray::fromStdString(call.requestBytes).contains("ask-7f3a"));
    EXPECT_FALSE(line.contains("Got it, end to end")) << line.toStdString();
  }
  server->state().extension<fake::FakeChatStore>().with([](fake::FakeChatStore::Data& d) {
    for (const auto& m : d.messages) {
      EXPECT_EQ(m.content().find("ask-7f3a"), std::string::npos);
      EXPECT_EQ(m.encrypted_content().find("ask-7f3a"), std::string::npos);
    }
  });
}

}  // namespace
}  // namespace marlune::local::test

namespace marlune::local::test {
namespace {

// Two driven peers in one group conversation answer the person, never each
// other (they would answer without end).
TEST(AnsweringPeers, TwoPeersInOneConversationAnswerOnlyThePerson) {
  fake::FakeApiServer server;
  loadSeedText(
      server.state(),
      R"({"kind":"account","id":"u-ada","email":"ada@example.test","password":"pw ada","username":"ada"})"
      "\n"
      R"({"kind":"account","id":"u-bob","email":"bob@example.test","password":"pw bob","username":"bob"})"
      "\n"
      R"({"kind":"account","id":"u-cy","email":"cy@example.test","password":"pw cy","username":"cy"})"
      "\n"
      R"({"kind":"channel","id":"c-group","type":"dm","members":["u-ada","u-bob","u-cy"]})"
      "\n"
      R"({"kind":"peer","account":"u-bob"})"
      "\n"
      R"({"kind":"peer","account":"u-cy"})",
      QStringLiteral("seed"));
  const AnsweringPeer::Endpoint endpoint{server.host(), server.port(), server.rootCertificate()};
  AnsweringPeer bob(server.state(), endpoint, accountIdOf("u-bob"));
  AnsweringPeer cy(server.state(), endpoint, accountIdOf("u-cy"));
  // Ada hasn't signed in yet, so two open streams can only be those of bob and cy, and the match
  // can accept any caller.
  ASSERT_TRUE(server.state()
                  .stream("/marlune.ChatService/StreamAllMessages")
                  .waitUntilOpen([](const fake::StreamCaller&) { return true; }, 2,
                                 std::chrono::seconds(60)));
  KeyProfile ada(server);
  ASSERT_TRUE(await(ada.auth->login(QStringLiteral("ada@example.test"), QStringLiteral("pw ada"))));
  const QString group = QStringLiteral("c-group");
  // The recipient argument names bob, but the channel id is the group's, so cy's peer is expected
  // to answer as well.
  ada.sendDirectMessage(idOf("u-bob"), QStringLiteral("first"), group);
  ASSERT_TRUE(spinUntil([&] { return bob.answered() == 1 && cy.answered() == 1; }, 60000));
  // Each peer's stream carries the other's answer before the second message.
  ada.sendDirectMessage(idOf("u-bob"), QStringLiteral("second"), group);
  // The wait accepts 2 or more and the exact checks follow. If a peer answered too often, the test
  // would fail on the count straight away instead of spinning until the time runs out.
  ASSERT_TRUE(spinUntil([&] { return bob.answered() >= 2 && cy.answered() >= 2; }, 60000));
  EXPECT_EQ(bob.answered(), 2);
  EXPECT_EQ(cy.answered(), 2);
  const QStringList shown = ada.readDirectMessages(group);
  // Ada's two messages plus two answers from each of two peers make 2 + 2 * 2 = 6. A peer that had
  // answered the other would push the total higher.
  EXPECT_EQ(shown.size(), 6) << shown.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(shown.count(QString::fromStdString(AnsweringPeer::answerTo("second"))), 2);
}

}  // namespace
}  // namespace marlune::local::test
