// The media-key session against the fake MLS service: the founder's and the
// joiner's event order, a third member and a leave moving the group on, the
// watchdog, scripted messages and the failures that end the agreement.
#include "core/services/voice/voice_mls_session.h"
#include "core/services/api/grpc_client.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/services/crypto/voice_proof.h"
#include "fake_api_server.h"
#include "fake_entry.h"
#include "marlune_crypto_variants.h"
#include "net_test_support.h"

#include "marlune/keys.pb.h"
#include "marlune/transport/frame_protector.h"

#include <gtest/gtest.h>

#include <map>

namespace marlune::voice {
namespace {

using testing::spinUntil;

const std::string kStream = "/marlune.MlsService/StreamMlsMessages";
const std::string kKeyPackage = "/marlune.MlsService/SubmitKeyPackage";
const std::string kCommit = "/marlune.MlsService/SubmitCommit";
const std::string kNotifyLeave = "/marlune.MlsService/NotifyLeave";
const QString kChannel = QStringLiteral("voice-1");

QString userId(int n) {
  return QStringLiteral("0b6f5a4e-1c2d-4e3f-8a4b-%1").arg(n, 12, 10, QLatin1Char('0'));
}

const CryptoFFI& crypto() {
  static CryptoFFI ffi(std::vector<std::string>{MARLUNE_CRYPTO_LIBRARY});
  return ffi;
}

// One member: its own signed-in client, its session and what it reported.
struct Member {
  std::unique_ptr<api::GrpcClient> client;
  std::unique_ptr<VoiceMlsSession> session;
  QStringList events;
  QStringList console;
  std::vector<std::pair<SecretBytes, std::uint64_t>> keys;

  std::optional<std::uint64_t> epoch() const {
    return keys.empty() ? std::nullopt : std::optional(keys.back().second);
  }
  QString fingerprint() const {
    return keys.empty() ? QString() : voiceKeyFingerprint(keys.back().first);
  }
};

// What one member's engines are keyed with at one epoch: the epoch key and the
// per-sender base secrets of the members it knows.
struct MediaKeys {
  SecretBytes epochKey;
  std::map<QString, std::pair<Bytes, SecretBytes>> seeds;
};

MediaKeys mediaKeysOf(Member& m, const QStringList& roster) {
  MediaKeys k{m.keys.back().first, {}};
  for (const QString& id : roster) {
    if (auto seed = m.session->senderRatchetSeed(id)) {
      k.seeds.emplace(id, std::move(*seed));
    }
  }
  return k;
}

// One member's audio path as the engines key it (the transport's frame
// protection), on a clock the test moves past the old key's grace.
class MediaPath {
 public:
  MediaPath(const QString& user, bool perSender, const std::chrono::steady_clock::time_point* now)
      : perSender_(perSender),
        protector_(transport::MediaKind::Audio, transport::senderIdForUser(user.toStdString()),
                   {.clock = [now] { return *now; }}) {}
  // The key handler's order: the epoch key, then the gate's seeds.
  void install(const MediaKeys& k) {
    protector_.setKey(ByteView(k.epochKey));
    if (perSender_) {
      for (const auto& [id, seed] : k.seeds) {
        protector_.seedSenderRatchet(seed.first, seed.second);
      }
      protector_.setPerSender(true);
    }
  }
  std::vector<std::uint8_t> seal(const std::string& text) {
    std::vector<std::uint8_t> frame;
    EXPECT_TRUE(protector_.seal(
        ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0, true, frame));
    return frame;
  }
  std::optional<std::string> open(const std::vector<std::uint8_t>& frame) {
    std::vector<std::uint8_t> payload;
    if (!protector_.open(frame, payload)) {
      return std::nullopt;
    }
    return std::string(payload.begin(), payload.end());
  }

 private:
  bool perSender_;
  transport::FrameProtector protector_;
};

class VoiceMlsSessionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& m : members) {
      m->session.reset();
      testing::await(m->client->dispose());
    }
    members.clear();
    server.reset();
  }

  Member& add(int n, const CryptoFFI* ffi = &voice::crypto()) {
    auto m = std::make_unique<Member>();
    m->client = std::make_unique<api::GrpcClient>(testing::configFor(*server));
    auto [access, refresh] = server->state().issueTokens(userId(n).toStdString());
    m->client->accessToken = QString::fromStdString(access);
    m->client->refreshToken = QString::fromStdString(refresh);
    Member* raw = m.get();
    VoiceMlsSession::Params p;
    p.client = m->client.get();
    p.crypto = ffi;
    p.scheduler = &clock;
    p.channelId = kChannel;
    p.userId = userId(n);
    p.onEvent = [raw](const VoiceMlsEvent& e) { raw->events << e.text(); };
    p.onKey = [raw](ByteView key, std::uint64_t epoch) {
      raw->keys.emplace_back(SecretBytes(key.begin(), key.end()), epoch);
    };
    p.console = [raw](const QString& text, int) { raw->console << text; };
    m->session = std::make_unique<VoiceMlsSession>(std::move(p));
    members.push_back(std::move(m));
    return *raw;
  }
  // Starts a member and waits until its MLS stream is open. Its key package
  // is held until then: the welcome that answers it goes only to open streams.
  void start(Member& m) {
    const int before = server->state().stream(kStream).openCount();
    const auto gate = std::make_shared<fake::CallGate>();
    server->state().script(kKeyPackage, {.hold = gate});
    m.session->start();
    const bool opened =
        spinUntil([&] { return server->state().stream(kStream).openCount() > before; });
    gate->open();
    ASSERT_TRUE(opened);
  }
  std::optional<QString> code(const Member& m, const std::vector<Bytes>& identities) const {
    return computeVoiceProofCode(deriveVoiceProofSecret(m.keys.back().first), *m.epoch(),
                                 identities);
  }
  // To the shared queue, or only to the streams of `account`.
  void pushMessage(const std::string& field, const std::string& data,
                   const std::optional<QString>& account = std::nullopt) {
    ::marlune::MlsServerMessage message;
    message.set_channel_id(kChannel.toStdString());
    if (field == "welcome") {
      message.mutable_welcome()->set_data(data);
    } else if (field == "proposal") {
      message.mutable_proposal()->set_data(data);
    } else {
      message.mutable_commit()->set_data(data);
    }
    if (account) {
      server->state().stream(kStream).publish(fake::streamsOf(account->toStdString()),
                                              message.SerializeAsString());
    } else {
      server->state().stream(kStream).push(message.SerializeAsString());
    }
  }
  void answerAsJoiner() {
    ::marlune::SubmitMlsKeyPackageResponse reply;
    reply.set_you_are_founder(false);
    server->state().setReply(kKeyPackage, reply);
  }

  FakeScheduler clock;
  std::unique_ptr<fake::FakeApiServer> server = std::make_unique<fake::FakeApiServer>();
  std::vector<std::unique_ptr<Member>> members;
};

TEST_F(VoiceMlsSessionTest, FounderJoinerThirdMemberAndALeave) {
  Member& a = add(1);
  start(a);
  ASSERT_TRUE(spinUntil([&] { return a.epoch().has_value(); }));
  // The founder's first epoch needs no server message.
  ASSERT_GE(a.events.size(), 2);
  EXPECT_EQ(a.events[0], "role(VoiceMlsRole.founder)");
  EXPECT_TRUE(a.events[1].startsWith("epoch(")) << a.events[1].toStdString();
  EXPECT_TRUE(a.events[1].endsWith(", isFounder=true)"));
  EXPECT_EQ(a.console.first(), "[VoiceMls][voice-1] role(VoiceMlsRole.founder)");

  Member& b = add(2);
  start(b);
  ASSERT_TRUE(spinUntil([&] { return b.epoch().has_value() && a.epoch() == b.epoch(); }));
  EXPECT_EQ(b.events.first(), "role(VoiceMlsRole.joiner)");
  EXPECT_TRUE(b.events.last().endsWith(", isFounder=false)"));
  EXPECT_EQ(a.fingerprint(), b.fingerprint());
  const std::vector<Bytes> ab{Bytes{1, 1}, Bytes{2, 2}};
  ASSERT_TRUE(code(a, ab));
  EXPECT_EQ(code(a, ab), code(b, {Bytes{2, 2}, Bytes{1, 1}}));
  const auto twoEpoch = *a.epoch();

  // A third member moves everyone to a new epoch.
  Member& c = add(3);
  start(c);
  ASSERT_TRUE(spinUntil(
      [&] { return c.epoch().has_value() && a.epoch() == c.epoch() && b.epoch() == c.epoch(); }));
  EXPECT_GT(*c.epoch(), twoEpoch);
  EXPECT_EQ(a.fingerprint(), c.fingerprint());
  EXPECT_EQ(b.fingerprint(), c.fingerprint());

  // The keys each engine holds with three members.
  const QStringList all{userId(1), userId(2), userId(3)};
  const MediaKeys threeA = mediaKeysOf(a, all);
  const MediaKeys threeB = mediaKeysOf(b, all);
  const MediaKeys threeC = mediaKeysOf(c, all);
  EXPECT_EQ(threeA.seeds.size(), 3u);

  // A leave: NotifyLeave, then the others move on without the leaver's key.
  const auto threeEpoch = *a.epoch();
  const QString leaverKey = c.fingerprint();
  testing::await(c.session->dispose());
  EXPECT_EQ(server->state().callCount(kNotifyLeave), 1);
  ASSERT_TRUE(spinUntil([&] {
    return a.epoch() > threeEpoch && a.epoch() == b.epoch() && a.fingerprint() == b.fingerprint();
  }));
  EXPECT_NE(a.fingerprint(), leaverKey);
  EXPECT_EQ(c.epoch(), threeEpoch);
  // The gate seeds only the members still in the roster.
  const QStringList two{userId(1), userId(2)};
  const MediaKeys afterA = mediaKeysOf(a, two);
  const MediaKeys afterB = mediaKeysOf(b, two);

  // Frames through the engines' frame protection, for both keyings: before
  // the leave everyone reads C; after it, once the old key's grace is over,
  // what C seals with its last keys opens at neither A nor B, while A and B
  // still read each other and C cannot read them.
  for (const bool perSender : {false, true}) {
    SCOPED_TRACE(perSender ? "per-sender keys" : "epoch key");
    std::chrono::steady_clock::time_point now{};
    MediaPath pathA(userId(1), perSender, &now);
    MediaPath pathB(userId(2), perSender, &now);
    MediaPath pathC(userId(3), perSender, &now);
    pathA.install(threeA);
    pathB.install(threeB);
    pathC.install(threeC);
    EXPECT_EQ(pathA.open(pathC.seal("c1")), "c1");
    EXPECT_EQ(pathB.open(pathC.seal("c2")), "c2");
    EXPECT_EQ(pathC.open(pathA.seal("a1")), "a1");

    pathA.install(afterA);
    pathB.install(afterB);
    now += std::chrono::seconds(3);
    EXPECT_EQ(pathA.open(pathC.seal("c3")), std::nullopt);
    EXPECT_EQ(pathB.open(pathC.seal("c4")), std::nullopt);
    EXPECT_EQ(pathB.open(pathA.seal("a2")), "a2");
    EXPECT_EQ(pathA.open(pathB.seal("b2")), "b2");
    EXPECT_EQ(pathC.open(pathA.seal("a3")), std::nullopt);
    EXPECT_EQ(pathC.open(pathB.seal("b3")), std::nullopt);
  }
  // Per-sender secrets agree between the members, and none for a non-UUID.
  const auto seedA = a.session->senderRatchetSeed(userId(2));
  const auto seedB = b.session->senderRatchetSeed(userId(2));
  ASSERT_TRUE(seedA && seedB);
  EXPECT_EQ(seedA->first.size(), 16u);
  EXPECT_EQ(seedA->second, seedB->second);
  EXPECT_FALSE(a.session->senderRatchetSeed(QStringLiteral("me")));
}

TEST_F(VoiceMlsSessionTest, JoinerWithoutWelcomeRetriesTwiceThenTimesOut) {
  answerAsJoiner();
  Member& m = add(1);
  start(m);
  ASSERT_TRUE(spinUntil([&] { return m.events.size() == 1; }));
  EXPECT_EQ(m.events, QStringList{"role(VoiceMlsRole.joiner)"});
  for (int retry = 1; retry <= 2; ++retry) {
    clock.advance(12'000);
    ASSERT_TRUE(spinUntil([&] { return server->state().callCount(kKeyPackage) == retry + 1; }));
    ASSERT_TRUE(spinUntil([&] { return m.events.size() == 1 + 2 * retry; }));
    EXPECT_EQ(m.events[1 + 2 * (retry - 1)],
              QStringLiteral("warning(MLS handshake retry %1/2)").arg(retry));
  }
  clock.advance(12'000);
  EXPECT_EQ(m.events.last(),
            "disabled(MLS handshake timed out: no epoch within 12s after 3 attempts "
            "(role=joiner))");
  EXPECT_TRUE(m.session->disposed());
  // Disposed by its failure: a later dispose tells the server nothing.
  testing::await(m.session->dispose());
  EXPECT_EQ(server->state().callCount(kNotifyLeave), 0);
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(VoiceMlsSessionTest, ScriptedMessagesBeforeAndInAGroup) {
  answerAsJoiner();
  Member& m = add(1);
  start(m);
  ASSERT_TRUE(spinUntil([&] { return m.events.size() == 1; }));
  // A proposal before any group warns and goes on.
  pushMessage("proposal", "junk");
  ASSERT_TRUE(spinUntil([&] { return m.events.size() == 2; }));
  EXPECT_EQ(m.events[1], "warning(received proposal before group attached)");
  // A welcome that is not for this member is only written to the console.
  pushMessage("welcome", "not-a-welcome");
  ASSERT_TRUE(spinUntil([&] {
    return !m.console.filter(QStringLiteral("joinGroup failed (welcome not for us")).isEmpty();
  }));
  EXPECT_FALSE(m.session->disposed());
  EXPECT_EQ(m.events.size(), 2);

  // In a group, a welcome is ignored without a try.
  server->state().clearReply(kKeyPackage);
  Member& f = add(2);
  start(f);
  ASSERT_TRUE(spinUntil([&] { return f.epoch().has_value(); }));
  const int consoleLines = static_cast<int>(f.console.size());
  const int events = static_cast<int>(f.events.size());
  pushMessage("welcome", "another", userId(2));
  pushMessage("commit", "garbage commit", userId(2));
  // A proposal the group cannot read after the first epoch only warns.
  pushMessage("proposal", "unreadable", userId(2));
  ASSERT_TRUE(spinUntil([&] { return f.events.size() > events; }));
  EXPECT_TRUE(f.events.last().startsWith("warning(ignored unprocessable proposal: "));
  EXPECT_FALSE(f.session->disposed());
  EXPECT_EQ(f.console.filter(QStringLiteral("joinGroup failed")).size(), 0);
  EXPECT_GE(f.console.size(), consoleLines);
}

TEST_F(VoiceMlsSessionTest, FounderBootstrapFailureEndsTheSession) {
  server->state().script("/marlune.MlsService/PublishGroupInfo",
                         {.code = grpc::StatusCode::UNAVAILABLE, .message = "down"});
  Member& m = add(1);
  start(m);
  ASSERT_TRUE(spinUntil([&] { return m.session->disposed(); }));
  EXPECT_TRUE(m.events.last().startsWith("disabled(founder bootstrap failed: "))
      << m.events.last().toStdString();
  testing::await(m.session->dispose());
  EXPECT_EQ(server->state().callCount(kNotifyLeave), 0);
}

TEST_F(VoiceMlsSessionTest, StreamEndEndsTheAgreement) {
  Member& a = add(1);
  start(a);
  ASSERT_TRUE(spinUntil([&] { return a.epoch().has_value(); }));
  server->state().stream(kStream).finish();
  ASSERT_TRUE(spinUntil([&] { return a.session->disposed(); }));
  EXPECT_EQ(
      a.events.mid(a.events.size() - 2),
      (QStringList{"streamClosed", "disabled(MLS stream closed: the server ended the stream)"}));
}

TEST_F(VoiceMlsSessionTest, RefusedOwnCommitEndsTheAgreement) {
  // The group here would move on alone.
  Member& x = add(2);
  start(x);
  ASSERT_TRUE(spinUntil([&] { return x.epoch().has_value(); }));
  server->state().script(kCommit,
                         {.code = grpc::StatusCode::FAILED_PRECONDITION, .message = "stale epoch"});
  Member& y = add(3);
  start(y);
  ASSERT_TRUE(spinUntil([&] { return x.session->disposed(); }));
  EXPECT_TRUE(x.events.last().startsWith("disabled(SubmitCommit failed: "))
      << x.events.last().toStdString();
}

TEST_F(VoiceMlsSessionTest, StartRefusals) {
  Member& bad = add(0);
  bad.session.reset();
  VoiceMlsSession::Params p;
  p.client = bad.client.get();
  p.crypto = &voice::crypto();
  p.scheduler = &clock;
  p.channelId = kChannel;
  p.userId = QStringLiteral("0b6f5a4e1c2d4e3f8a4b00000000000a");
  p.onEvent = [&](const VoiceMlsEvent& e) { bad.events << e.text(); };
  bad.session = std::make_unique<VoiceMlsSession>(std::move(p));
  bad.session->start();
  EXPECT_EQ(bad.events,
            QStringList{"disabled(user_id is not a UUID: 0b6f5a4e1c2d4e3f8a4b00000000000a)"});

  static CryptoFFI withoutMls(std::vector<std::string>{MARLUNE_CRYPTO_VARIANT_NO_MLS_GROUP});
  Member& old = add(4, &withoutMls);
  old.session->start();
  EXPECT_EQ(old.events, QStringList{"disabled(MLS symbols not available in DLL)"});
  EXPECT_EQ(server->state().callCount(kKeyPackage), 0);
}

}  // namespace
}  // namespace marlune::voice
