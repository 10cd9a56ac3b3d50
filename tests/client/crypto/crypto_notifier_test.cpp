/*
 * Drives CryptoNotifier against a fake API server while doing the cryptography with the real
 * library. It covers identity start-up and publishing, channel keys and their rotation, backups,
 * recovery, and the prompt about old backups. NotifierTest connects server, client, fake scheduler
 * and notifier; ChannelKeysTest and BackupTest add a peer and a backed-up identity. A test
 * arranges the server's data or failures first, passes a task to run(), which moves fake time
 * along, and then compares notifier state, local settings and the server's call counts.
 */
#include "core/services/api/grpc_client.h"
#include "crypto_test_support.h"
#include "fake_api_server.h"
#include "fake_auth_accounts.h"
#include "fake_key_store.h"
#include "features/crypto/legacy_backup_migration.h"
#include "features/crypto/state/crypto_state.h"
#include "marlune/crypto_server.hpp"
#include "marlune/marlune_crypto.h"
#include "net_test_support.h"

#include "marlune/common.pb.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

using crypto_testing::base64Of;
using crypto_testing::realLibrary;
using crypto_testing::ServiceFixture;
using fake::FakeKeyStore;
using testing::await;
using testing::LogCapture;
using testing::spinUntil;

const char* const kSetPublicKey = "/marlune.KeyExchangeService/SetPublicKey";
const char* const kGetKeys = "/marlune.KeyExchangeService/GetMultiplePublicKeys";
const char* const kGetBackup = "/marlune.KeyExchangeService/GetKeyBackup";
const char* const kReport = "/marlune.KeyExchangeService/ReportBackupAttempt";
const char* const kGetChannelKeys = "/marlune.ChannelKeyService/GetChannelKeys";
const char* const kSetChannelKeys = "/marlune.ChannelKeyService/SetChannelKeys";
const char* const kRotate = "/marlune.ChannelKeyService/RotateChannelKey";
const char* const kStreamRotations = "/marlune.ChannelKeyService/StreamKeyRotations";

// The length is passed explicitly, so zero bytes inside keys survive the conversion to a protobuf
// field.
std::string str(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A member of a conversation somewhere else, with an identity of its own.
struct Peer {
  // Each Peer mints its own pair, so a second Peer serves as a different or outdated identity
  // wherever a test needs one.
  HybridKeypair keys = realLibrary().generateHybridKeypair();
  // Opens a wrapped copy the way its recipient would and throws if it was made for another
  // identity. The secret is split after 32 bytes, as unwrapKey expects.
  SecretBytes open(const ::marlune::WrappedKey& copy) const {
    ByteView secret(keys.secretKey);
    return realLibrary().unwrapKey(
        asBytes(copy.encrypted_key().data(), copy.encrypted_key().size()),
        asBytes(copy.sender_public_key().data(), copy.sender_public_key().size()),
        asBytes(copy.pq_ciphertext().data(), copy.pq_ciphertext().size()), secret.first(32),
        secret.subspan(32));
  }
};

::marlune::WrappedKey copyFor(const std::string& userId, ByteView key, ByteView publicKey) {
  // The user id and the public key are independent here. Passing "me" with the key of another Peer
  // gives a copy that is addressed to this device but cannot be opened by it.
  const WrappedKeyParts parts = realLibrary().wrapKey(key, publicKey);
  ::marlune::WrappedKey copy;
  copy.set_user_id(userId);
  copy.set_encrypted_key(str(parts.wrapped));
  copy.set_sender_public_key(str(parts.senderPublic));
  copy.set_pq_ciphertext(str(parts.pqCiphertext));
  return copy;
}

class NotifierTest : public ::testing::Test, public ServiceFixture {
 public:
  NotifierTest() {
    ::marlune::User user;
    // The id and the email must equal those returned by the callbacks passed to the notifier
    // below. The tokens come from the server itself so that it recognises the client's calls.
    user.set_id("me");
    user.set_email("me@example.org");
    server.state().setUserBytes(user.SerializeAsString());
    auto [access, refresh] = server.state().issueTokens();
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
  }
  ~NotifierTest() override {
    // The notifier holds a reference to the client, so it goes first; the client's shutdown is
    // then awaited while the server still exists.
    notifier.reset();
    await(client.dispose());
  }

  FakeKeyStore& keys() { return server.state().extension<FakeKeyStore>(); }
  int calls(const char* method) { return server.state().callCount(method); }
  // Runs the task, moving fake time on whenever it waits for a timer.
  template <typename T>
  T run(QCoro::Task<T> task) {
    bool done = false;
    auto wrapped = [](QCoro::Task<T> t, bool& flag) -> QCoro::Task<T> {
      // The flag is set by a destructor, so it rises whether the task returns or throws. Setting
      // it after co_await would leave the loop below spinning forever on an exception.
      struct Finish {
        bool& flag;
        ~Finish() { flag = true; }
      } finish{flag};
      // The task and the flag are passed as parameters, not captured: parameters live in the
      // coroutine frame, while the closure object is gone after this statement.
      co_return co_await std::move(t);
    }(std::move(task), done);
    while (!done) {
      // Real work such as network replies proceeds while spinning. Fake time jumps only when a
      // timer is pending, so retry delays cost no real waiting.
      spinUntil([&] { return done || scheduler.pendingCount() > 0; }, 20000);
      if (!done && scheduler.pendingCount() > 0) {
        // Recorded before advancing, because advancing uses the timer up. The retry test reads the
        // waits from this list.
        advanced.push_back(scheduler.nextDelay());
        scheduler.advance(scheduler.nextDelay());
      }
    }
    // The task has finished by now, so this only fetches its result or rethrows its exception.
    // That is what lets tests wrap run() in EXPECT_THROW.
    return await(wrapped);
  }
  // Writes straight into the server's store without a SetPublicKey call, so the call counts in the
  // tests stay unaffected.
  void mintOnServer(const std::string& userId, const Bytes& publicKey) {
    keys().setPublicKey(userId, str(publicKey));
  }

  // Declaration order matters: the client is configured from the server, and the notifier refers
  // to client and scheduler. Destruction runs in reverse, so each object outlives its users.
  fake::FakeApiServer server;
  api::GrpcClient client{testing::configFor(server)};
  FakeScheduler scheduler;
  std::vector<std::int64_t> advanced;
  std::unique_ptr<CryptoNotifier> notifier = std::make_unique<CryptoNotifier>(
      client, *service, nullptr, [] { return std::optional<QString>("me"); }, scheduler,
      [] { return std::optional<QString>("me@example.org"); });
  const CryptoState& st() { return notifier->state(); }
};

// ----- start-up -----

TEST_F(NotifierTest, NewAccountMintsAndPublishesWithoutAskingTheServer) {
  // The argument true marks a new account. The notifier then mints at once, without looking up an
  // existing key on the server first.
  run(notifier->initialize(true));
  EXPECT_TRUE(st().isReady);
  EXPECT_TRUE(st().needsDmKeyRotation);
  EXPECT_TRUE(st().hasNoBackup);
  EXPECT_EQ(calls(kGetKeys), 0);
  EXPECT_EQ(calls(kSetPublicKey), 1);
  EXPECT_EQ(calls(kGetBackup), 1);
  EXPECT_EQ(keys().publicKey("me")->bytes, str(*service->publicKey()));
  // The pending flag may only go once the upload has succeeded; left behind, it would trigger
  // another publish at the next start.
  EXPECT_FALSE(settings.contains(CryptoService::kUploadPendingKey));
}

TEST_F(NotifierTest, StoredPublicKeyWithoutSecretNeverMints) {
  // A public key without its secret shows that this account had an identity here. Minting would
  // replace it, so start-up stops and asks the user: for an unlock when the server has no backup,
  // for recovery when it has one.
  settings.setString(CryptoService::kPublicKeyKey, "AAAA");
  run(notifier->initialize());
  EXPECT_TRUE(st().requiresKeyUnlock);
  EXPECT_FALSE(st().isReady);
  EXPECT_EQ(calls(kSetPublicKey), 0);

  keys().setBackup(FakeKeyStore::Backup{"blob"});
  run(notifier->clear());
  // Stored again so that the second start does not depend on what clear() leaves in the settings.
  settings.setString(CryptoService::kPublicKeyKey, "AAAA");
  run(notifier->initialize());
  EXPECT_TRUE(st().requiresKeyRecovery);
  EXPECT_FALSE(service->isReady());
}

TEST_F(NotifierTest, NothingStoredMintsOnlyWhenTheServerSurelyHasNoIdentity) {
  struct Case {
    const char* name;
    std::function<void(NotifierTest&)> arrange;
    bool mints;
  };
  // Minting is allowed only when the server's answer rules out an existing identity: no entry, or
  // an empty key at version 0. An empty key at version 3 hints at an earlier identity and a failed
  // call proves nothing, so both lead to the unlock state instead.
  const std::vector<Case> cases = {
      {"no entry", [](NotifierTest&) {}, true},
      {"empty key, version 0",
       [](NotifierTest& t) {
         ::marlune::GetMultiplePublicKeysResponse reply;
         reply.add_keys()->set_user_id("me");
         t.server.state().setReply(kGetKeys, reply, 1);
       },
       true},
      {"empty key, version 3",
       [](NotifierTest& t) {
         ::marlune::GetMultiplePublicKeysResponse reply;
         auto* entry = reply.add_keys();
         entry->set_user_id("me");
         entry->set_key_version(3);
         t.server.state().setReply(kGetKeys, reply, 1);
       },
       false},
      {"failed call",
       [](NotifierTest& t) {
         t.server.state().script(kGetKeys, {grpc::StatusCode::UNAVAILABLE, "down"});
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture. Without this reset, a key minted by an earlier row would decide
    // the outcome of the next.
    run(notifier->clear());
    keys().removePublicKey("me");
    settings.remove(CryptoService::kPublicKeyKey);
    c.arrange(*this);
    run(notifier->initialize());
    EXPECT_EQ(st().isReady, c.mints);
    EXPECT_EQ(st().requiresKeyUnlock, !c.mints);
    EXPECT_EQ(keys().publicKey("me").has_value(), c.mints);
  }
}

TEST_F(NotifierTest, PublishRetriesAfterOneAndTwoSeconds) {
  // Two scripted failures leave the third attempt to succeed, giving three calls with waits of
  // 1000 and 2000 ms between them.
  server.state().script(kSetPublicKey, {grpc::StatusCode::UNAVAILABLE, "down"}, 2);
  run(notifier->initialize(true));
  EXPECT_EQ(advanced, (std::vector<std::int64_t>{1000, 2000}));
  EXPECT_EQ(calls(kSetPublicKey), 3);
  EXPECT_TRUE(st().isReady);
}

TEST_F(NotifierTest, ThreeFailedPublishesLeaveThePendingFlag) {
  // Three failures use up every attempt. The identity is kept locally and the pending flag records
  // that the server does not have it yet.
  server.state().script(kSetPublicKey, {grpc::StatusCode::UNAVAILABLE, "down"}, 3);
  run(notifier->initialize(true));
  EXPECT_FALSE(st().isReady);
  EXPECT_EQ(st().error, "Failed to upload public key after 3 attempts");
  EXPECT_TRUE(settings.getBool(CryptoService::kUploadPendingKey));

  // The next start loads the identity and publishes it.
  run(notifier->initialize());
  EXPECT_TRUE(st().isReady);
  EXPECT_FALSE(st().error);
  EXPECT_FALSE(settings.contains(CryptoService::kUploadPendingKey));
  // Three failed calls plus the one from the second start. That start reuses the stored identity
  // rather than minting another.
  EXPECT_EQ(calls(kSetPublicKey), 4);
}

TEST_F(NotifierTest, RealignRefusesToOverwriteADivergingServerKey) {
  await(service->generateAndPersistIdentity());
  await(service->initialize());  // now counts as existing material
  mintOnServer("me", Peer().keys.publicKey);
  LogCapture log;
  // Without an argument, a differing key on the server is only logged and nothing is uploaded.
  run(notifier->realignServerIdentityToLocal());
  EXPECT_EQ(calls(kSetPublicKey), 0);
  EXPECT_TRUE(log.text().contains("[KEY-TRIPWIRE] realign: local identity diverges"));

  // Passing true overrides the refusal. Channel keys wrapped for the replaced server key cannot be
  // opened here, hence the rotation flag.
  run(notifier->realignServerIdentityToLocal(true));
  EXPECT_EQ(calls(kSetPublicKey), 1);
  EXPECT_TRUE(st().needsDmKeyRotation);
  EXPECT_EQ(keys().publicKey("me")->bytes, str(*service->publicKey()));
}

TEST_F(NotifierTest, RealignSkipsAFreshlyMintedKey) {
  await(service->generateAndPersistIdentity());
  LogCapture log;
  // Without the initialize() call of the previous test, the key still counts as freshly minted.
  // Even the override does not get past that, and the server is not asked at all.
  run(notifier->realignServerIdentityToLocal(true));
  EXPECT_EQ(calls(kGetKeys), 0);
  EXPECT_TRUE(log.text().contains("[KEY-TRIPWIRE] realign skipped"));
}

TEST_F(NotifierTest, StartFreshRefusesWhileTheServerHasAnIdentity) {
  mintOnServer("me", Peer().keys.publicKey);
  // Starting fresh would orphan whatever was wrapped for the existing identity, so it is refused
  // with an explanation and nothing is minted. Once the server's key is gone, the same call goes
  // through.
  run(notifier->skipRecoveryAndUploadNewKeysTask());
  EXPECT_TRUE(st().requiresKeyUnlock);
  EXPECT_FALSE(service->isReady());
  EXPECT_TRUE(st().error->startsWith("This account already has encryption set up."));

  keys().removePublicKey("me");
  run(notifier->skipRecoveryAndUploadNewKeysTask());
  EXPECT_TRUE(st().isReady);
  EXPECT_FALSE(st().requiresKeyUnlock);
  EXPECT_TRUE(st().needsDmKeyRotation);
  EXPECT_FALSE(st().error);
}

// ----- channel keys -----

class ChannelKeysTest : public NotifierTest {
 public:
  void SetUp() override {
    run(notifier->initialize(true));
    ASSERT_TRUE(st().isReady);
    mintOnServer("peer", peer.keys.publicKey);
    // Comes last so that the calls made during set-up are not counted in the tests.
    server.state().clearCalls();
  }
  // The counterpart of messageOf for tasks: run() rethrows the exception, and "(no error)" makes a
  // missing one visible.
  std::string errorOf(QCoro::Task<> task) {
    try {
      run(std::move(task));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }
  Peer peer;
};

TEST_F(ChannelKeysTest, CreatesTheFirstKeyForBothMembers) {
  run(notifier->fetchOrCreateChannelKeys("dm", {"me", "peer"}));
  ASSERT_TRUE(service->hasChannelKey("dm"));
  EXPECT_EQ(service->getChannelKeyVersion("dm"), 1);
  const auto bundles = keys().bundles("dm");
  ASSERT_EQ(bundles.size(), 1u);
  ASSERT_EQ(bundles[0].wrapped_keys_size(), 2);
  // Wrapped copies follow the order of the member list, so index 1 belongs to the peer. Opening it
  // must give the same key this device has cached.
  EXPECT_EQ(peer.open(bundles[0].wrapped_keys(1)), *service->getChannelKey("dm"));

  // A cached key is left alone.
  server.state().clearCalls();
  run(notifier->fetchOrCreateChannelKeys("dm", {"me", "peer"}));
  EXPECT_TRUE(server.state().calls().empty());
}

TEST_F(ChannelKeysTest, CreationRefusals) {
  EXPECT_EQ(errorOf(notifier->fetchOrCreateChannelKeys("dm", {"me"})),
            "Need at least 2 members for DM key, got 1");
  ::marlune::GetMultiplePublicKeysResponse reply;
  // An entry with an id but no key bytes means the account exists without encryption set up.
  reply.add_keys()->set_user_id("peer");
  server.state().setReply(kGetKeys, reply, 1);
  EXPECT_EQ(errorOf(notifier->fetchOrCreateChannelKeys("dm", {"me", "peer"})),
            "The other member has not set up encryption yet. They need to log in so their keys "
            "are generated.");
  // A refused creation must leave nothing behind: neither a bundle nor an attempt to store one.
  EXPECT_TRUE(keys().bundles("dm").empty());
  EXPECT_EQ(calls(kSetChannelKeys), 0);
}

TEST_F(ChannelKeysTest, KeysAreWrappedOnlyForTheMembersAskedFor) {
  Peer stranger;
  ::marlune::GetMultiplePublicKeysResponse reply;
  // The reply contains a third account nobody asked for. Wrapping for every entry returned would
  // hand the channel key to someone outside the conversation, so the request decides, not the
  // reply.
  for (auto [id, key] :
       {std::pair{"me", *service->publicKey()}, std::pair{"peer", peer.keys.publicKey},
        std::pair{"stranger", stranger.keys.publicKey}}) {
    auto* entry = reply.add_keys();
    entry->set_user_id(id);
    entry->set_public_key(str(key));
  }
  server.state().setReply(kGetKeys, reply, 2);
  LogCapture log;
  run(notifier->fetchOrCreateChannelKeys("dm", {"me", "peer"}));
  auto bundles = keys().bundles("dm");
  ASSERT_EQ(bundles.size(), 1u);
  ASSERT_EQ(bundles[0].wrapped_keys_size(), 2);
  EXPECT_EQ(bundles[0].wrapped_keys(0).user_id(), "me");
  EXPECT_EQ(bundles[0].wrapped_keys(1).user_id(), "peer");
  EXPECT_TRUE(log.text().contains("not a member: stranger"));

  // The same holds for a rotation.
  keys().clearBundles("dm");
  ::marlune::ChannelKeyBundle foreign;
  foreign.set_channel_id("dm");
  *foreign.add_wrapped_keys() =
      copyFor("peer", realLibrary().generateChannelKey(), peer.keys.publicKey);
  keys().addBundle(foreign);
  // With the key still cached, the next call would return early and never see the foreign bundle.
  // Without it, the bundle lacking a copy for this user forces a rotation, which adds a second
  // bundle.
  service->removeChannelKey("dm");
  run(notifier->fetchOrCreateChannelKeys("dm", {"me", "peer"}));
  bundles = keys().bundles("dm");
  ASSERT_EQ(bundles.size(), 2u);
  EXPECT_EQ(bundles[1].wrapped_keys_size(), 2);
}

TEST_F(ChannelKeysTest, BundleWithoutOwnCopyIsRotated) {
  ::marlune::ChannelKeyBundle bundle;
  bundle.set_channel_id("dm");
  *bundle.add_wrapped_keys() =
      copyFor("peer", realLibrary().generateChannelKey(), peer.keys.publicKey);
  // The server's only bundle has a copy for the peer and none for this user, so no key can be
  // obtained from it. A rotation then produces version 2 with copies for both members.
  keys().addBundle(bundle);
  LogCapture log;
  run(notifier->fetchOrCreateChannelKeys("dm", {"me", "peer"}));
  EXPECT_TRUE(log.text().contains("No wrapped_key for me in DM dm — forcing rotation"));
  EXPECT_EQ(calls(kRotate), 1);
  EXPECT_EQ(service->getChannelKeyVersion("dm"), 2);
  const auto stored = keys().bundles("dm");
  EXPECT_EQ(peer.open(stored[1].wrapped_keys(1)), *service->getChannelKey("dm"));
}

TEST_F(ChannelKeysTest, StaleVersionIsSkippedWithoutRotation) {
  const Peer oldMe;  // an identity this device no longer has
  const SecretBytes k1 = realLibrary().generateChannelKey();
  const SecretBytes k2 = realLibrary().generateChannelKey();
  // The first bundle becomes version 1 and is wrapped for the lost identity; the second becomes
  // version 2 and can be opened.
  for (const auto& [key, publicKey] :
       {std::pair{&k1, oldMe.keys.publicKey}, std::pair{&k2, *service->publicKey()}}) {
    ::marlune::ChannelKeyBundle bundle;
    bundle.set_channel_id("dm");
    *bundle.add_wrapped_keys() = copyFor("me", *key, publicKey);
    keys().addBundle(bundle);
  }
  LogCapture log;
  run(notifier->fetchOrCreateChannelKeys("dm", {"me", "peer"}));
  // One unreadable old version is no reason to rotate as long as the newest key opens. Version 1
  // simply stays absent from the cache.
  EXPECT_EQ(calls(kRotate), 0);
  EXPECT_EQ(service->getChannelKeyVersion("dm"), 2);
  EXPECT_FALSE(service->getChannelKeyForVersion("dm", 1));
  EXPECT_EQ(*service->getChannelKey("dm"), k2);
  EXPECT_TRUE(log.text().contains("Stale key bundle v1 for dm"));
}

TEST_F(ChannelKeysTest, FetchWithARequiredVersion) {
  // Three bundles give the server versions 1 to 3, while only version 1 is cached below.
  for (int i = 0; i < 3; ++i) {
    ::marlune::ChannelKeyBundle bundle;
    bundle.set_channel_id("dm");
    *bundle.add_wrapped_keys() =
        copyFor("me", realLibrary().generateChannelKey(), *service->publicKey());
    keys().addBundle(bundle);
  }
  service->cacheChannelKey("dm", Bytes(32, 1), 1);
  // Any cached key satisfies a fetch that names no version. Asking for 3 while holding 1 needs one
  // call, and repeating the request is answered from the cache again.
  run(notifier->fetchChannelKeys("dm"));
  EXPECT_EQ(calls(kGetChannelKeys), 0);
  run(notifier->fetchChannelKeys("dm", 3));
  EXPECT_EQ(calls(kGetChannelKeys), 1);
  EXPECT_EQ(service->getChannelKeyVersion("dm"), 3);
  run(notifier->fetchChannelKeys("dm", 3));
  EXPECT_EQ(calls(kGetChannelKeys), 1);
}

TEST_F(ChannelKeysTest, RotationStreamFollowsTheChannelSet) {
  auto& stream = server.state().stream(kStreamRotations);
  notifier->startKeyRotationStream({"a", "b"});
  ASSERT_TRUE(stream.waitUntilOpen(::marlune::testing::kStreamOpenBound));
  // The same set in another order and with a duplicate must not reopen the stream, so the call
  // count stays at 1. Adding "c" changes the set and opens a second stream; an empty set closes it
  // for good.
  notifier->startKeyRotationStream({"b", "a", "a"});
  EXPECT_EQ(calls(kStreamRotations), 1);
  notifier->startKeyRotationStream({"a", "b", "c"});
  ASSERT_TRUE(spinUntil([&] { return calls(kStreamRotations) == 2; }));
  notifier->startKeyRotationStream({});
  EXPECT_FALSE(notifier->keyRotationStreamLive());
  ASSERT_TRUE(spinUntil([&] { return stream.openCount() == 0; }));
}

TEST_F(ChannelKeysTest, RotationEventDropsAllVersionsAndRefetches) {
  const SecretBytes fresh = realLibrary().generateChannelKey();
  ::marlune::ChannelKeyBundle bundle;
  bundle.set_channel_id("dm");
  *bundle.add_wrapped_keys() = copyFor("me", fresh, *service->publicKey());
  keys().addBundle(bundle);
  // Two versions are cached although the server has just one. Version 2 therefore cannot return
  // through the refetch, which makes its absence proof that the event cleared everything.
  service->cacheChannelKey("dm", Bytes(32, 1), 1);
  service->cacheChannelKey("dm", Bytes(32, 2), 2);

  auto& stream = server.state().stream(kStreamRotations);
  notifier->startKeyRotationStream({"dm"});
  ASSERT_TRUE(stream.waitUntilOpen(::marlune::testing::kStreamOpenBound));
  stream.push(bundle.SerializeAsString());
  // Waits for both conditions, because the call is counted before its reply has been unwrapped and
  // cached.
  ASSERT_TRUE(
      spinUntil([&] { return calls(kGetChannelKeys) == 1 && service->hasChannelKey("dm"); }));
  EXPECT_FALSE(service->getChannelKeyForVersion("dm", 2));
  EXPECT_EQ(*service->getChannelKey("dm"), fresh);

  // An ended stream is reopened after the backoff.
  stream.finish();
  // The reopening depends on a fake timer, so the test waits for it to be scheduled and then
  // advances time by exactly that delay.
  ASSERT_TRUE(spinUntil([&] { return scheduler.pendingCount() > 0; }));
  scheduler.advance(scheduler.nextDelay());
  ASSERT_TRUE(spinUntil([&] { return calls(kStreamRotations) == 2; }));
}

TEST_F(ChannelKeysTest, ProactiveRotationReplacesKeysWrappedForAnOldIdentity) {
  const Peer oldMe;
  ::marlune::ChannelKeyBundle bundle;
  bundle.set_channel_id("dm");
  *bundle.add_wrapped_keys() =
      copyFor("me", realLibrary().generateChannelKey(), oldMe.keys.publicKey);
  keys().addBundle(bundle);
  // SetUp minted a new identity, which is what raised this flag.
  ASSERT_TRUE(st().needsDmKeyRotation);
  // The "bad" channel has a single member and cannot get a key. Its failure must neither keep "dm"
  // from being rotated nor leave the flag set.
  run(notifier->proactivelyRotateDmKeys({{"dm", {"me", "peer"}}, {"bad", {"me"}}}));
  EXPECT_FALSE(st().needsDmKeyRotation);
  EXPECT_EQ(service->getChannelKeyVersion("dm"), 2);
  EXPECT_EQ(calls(kRotate), 1);
}

// ----- backup, recovery phrase, extra password -----

class BackupTest : public NotifierTest {
 public:
  Bytes backupOf(const SecretBytes& secret, const std::string& passphrase) {
    std::uint8_t* out = nullptr;
    std::uint32_t len = 0;
    // Calls the C function directly to produce a backup the notifier can restore. The library
    // allocates the buffer, so it is copied and then released with the same length.
    EXPECT_TRUE(crypto_encrypt_key_backup(secret.data(), std::uint32_t(secret.size()),
                                          reinterpret_cast<const std::uint8_t*>(passphrase.data()),
                                          std::uint32_t(passphrase.size()), &out, &len));
    Bytes blob(out, out + len);
    crypto_free(out, len);
    return blob;
  }
  void storeBackup() {
    keys().setBackup(FakeKeyStore::Backup{str(backupOf(backed.keys.secretKey, "pass"))});
  }
  Peer backed;  // the identity in the backup
};

TEST_F(BackupTest, RestoreFromPassphraseAgainstTheServerKey) {
  struct Case {
    const char* name;
    std::optional<Bytes> serverKey;
    bool restored;
    bool rotates;
    int publishes;
  };
  const Peer other;
  // If the server's key matches the backup, nothing needs publishing. If there is none, the
  // restored key is published and channel keys are rotated. If it differs, the backup belongs to
  // an older identity and must not take effect.
  const std::vector<Case> cases = {
      {"match", backed.keys.publicKey, true, false, 0},
      {"empty", std::nullopt, true, true, 1},
      {"diverging", other.keys.publicKey, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Local state, call counts, backup and server key are all reset, so that each row starts
    // alike.
    run(notifier->clear());
    server.state().clearCalls();
    storeBackup();
    keys().removePublicKey("me");
    if (c.serverKey) {
      mintOnServer("me", *c.serverKey);
    }
    EXPECT_EQ(run(notifier->restoreFromPassphraseTask("pass")), c.restored);
    EXPECT_EQ(st().isReady, c.restored);
    EXPECT_EQ(st().needsDmKeyRotation, c.rotates);
    EXPECT_EQ(calls(kSetPublicKey), c.publishes);
    EXPECT_EQ(service->isReady(), c.restored);
    if (c.restored) {
      EXPECT_EQ(*service->publicKey(), backed.keys.publicKey);
    } else {
      EXPECT_TRUE(st().requiresKeyUnlock);
      EXPECT_EQ(st().error,
                "This backup is for an older set of encryption keys. Sign in again "
                "to recover your current keys instead.");
    }
  }
}

TEST_F(BackupTest, WrongPassphraseIsReportedOnceThenThrown) {
  storeBackup();
  // A wrong passphrase throws, whereas a backup for another identity returns false. The single
  // false entry below is the failed attempt as reported to the server.
  EXPECT_THROW(run(notifier->restoreFromPassphraseTask("nope")), CryptoStateError);
  EXPECT_EQ(keys().reportedAttempts(), std::vector<bool>{false});
  EXPECT_FALSE(service->isReady());
}

TEST_F(BackupTest, RestoreRefusesMissingAndLockedBackups) {
  EXPECT_FALSE(run(notifier->hasKeyBackup()));
  try {
    run(notifier->restoreFromPassphraseTask("pass"));
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "No key backup found on server");
  }
  keys().setBackup(FakeKeyStore::Backup{"x", true});
  // A locked backup still counts as existing; only restoring it is refused. The lock message shows
  // that it was never tried as a ciphertext, since "x" is no valid one.
  EXPECT_TRUE(run(notifier->hasKeyBackup()));
  try {
    run(notifier->restoreFromPassphraseTask("pass"));
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Key backup is permanently locked (too many failed attempts)");
  }
}

TEST_F(NotifierTest, RecoveryPhraseAndExtraPasswordSetUp) {
  try {
    run(notifier->setupRecoveryPhraseTask());
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Crypto not ready");
  }
  run(notifier->initialize(true));
  const QString phrase = run(notifier->setupRecoveryPhraseTask());
  const auto [wrap, salt] = keys().recoveryWrap();
  const SecretBytes secret = await(service->unwrapWithRecoveryPhrase(
      crypto_testing::bytesOf(salt), phrase, crypto_testing::bytesOf(wrap)));
  // The unwrapped secret must rebuild the published public key, which proves that the phrase
  // protects this very identity.
  EXPECT_EQ(realLibrary().hybridKeypairFromSecret(secret).publicKey, *service->publicKey());

  try {
    // No login salt is cached yet, so the set-up stops before contacting the login service and
    // stores nothing.
    run(notifier->setupExtraPasswordTask("account", "spare"));
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot set up Extra Password yet — sign in again first to cache the necessary "
                 "encryption salt.");
  }
  EXPECT_FALSE(keys().extraPasswordWrap());
  EXPECT_EQ(calls("/marlune.AuthService/StartLogin"), 0);

  // The server's account holds the login wrap of "account".
  const SrpAccountMaterial material =
      await(service->buildSrpAccountMaterial("me@example.org", "account"));
  auto& accounts = server.state().extension<fake::FakeAuthAccounts>();
  accounts.addAccount("me@example.org", "account");
  accounts.withAccount("me@example.org", [&](fake::FakeAccount& account) {
    account.saltAuth = str(material.saltAuth);
    account.saltEnc = str(material.saltEnc);
    account.srpVerifier = str(material.srpVerifier);
    account.wrappedSkPw = str(material.wrappedSkPw);
  });
  // From here on the salt check passes, so the refusals below come from the password itself.
  await(service->cacheSrpSaltEnc(material.saltEnc));

  // A mistyped account password is refused before anything is stored: its
  // inner wrap would never open at the next sign-in.
  for (const char* typo : {"acount", "Account", ""}) {
    try {
      run(notifier->setupExtraPasswordTask(typo, "spare"));
      ADD_FAILURE() << typo;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Incorrect password. Please try again.") << typo;
    }
    EXPECT_FALSE(keys().extraPasswordWrap()) << typo;
  }

  run(notifier->setupExtraPasswordTask("account", "spare"));
  const auto extra = keys().extraPasswordWrap();
  ASSERT_TRUE(extra);
  // The wrap has two layers: the extra password opens the outer one, and the account password with
  // its salt opens the inner one. Reaching the identity's public key shows that both are intact.
  const Bytes inner = await(service->peelExtraPasswordWrap(
      "spare", crypto_testing::bytesOf(extra->second), crypto_testing::bytesOf(extra->first)));
  EXPECT_EQ(await(service->unlockSecretKeyFromLogin("account", material.saltEnc, inner)),
            *service->publicKey());
}

TEST_F(NotifierTest, ServerRecoveryChallengeOpensWithTheIdentity) {
  run(notifier->initialize(true));
  const auto challenge = FakeKeyStore::makeRecoveryChallenge(str(*service->publicKey()));
  ASSERT_TRUE(challenge);
  // Only the holder of the secret key can derive this proof, so matching the expected value shows
  // that the server can verify an identity without a password.
  const SecretBytes proof =
      service->decapsulateRecoveryChallenge(crypto_testing::bytesOf(challenge->challenge));
  EXPECT_EQ(str(proof), challenge->expectedProof);
  const auto material = await(service->buildSrpAccountMaterial("me@example.org", "new"));
  EXPECT_TRUE(FakeKeyStore::isUsableSrpVerifier(str(material.srpVerifier)));
}

TEST_F(NotifierTest, PasswordResetWithTheRecoveryPhrase) {
  // The account's identity and its recovery wrap, made on another device.
  ServiceFixture origin;
  await(origin.service->generateAndPersistIdentity());
  const RecoveryPhraseWrap wrap = await(origin.service->generateRecoveryPhraseAndWrap());
  const auto challenge = FakeKeyStore::makeRecoveryChallenge(str(*origin.service->publicKey()));
  ASSERT_TRUE(challenge);
  auto& accounts = server.state().extension<fake::FakeAuthAccounts>();
  accounts.addAccount("me@example.org", "old password");
  // The challenge was made for the origin's public key, so only the secret inside the recovery
  // wrap can answer it. This device has no identity of its own yet.
  accounts.withAccount("me@example.org", [&](fake::FakeAccount& account) {
    account.saltRecov = str(wrap.saltRecov);
    account.wrappedSkRecov = str(wrap.wrappedSkRecov);
    account.recoveryChallenge = challenge->challenge;
    account.recoveryProof = challenge->expectedProof;
  });

  // A phrase that is not valid fails before the server is asked.
  EXPECT_THROW(run(notifier->resetPasswordViaRecovery("me@example.org", "new", "not a phrase")),
               CryptoStateError);
  EXPECT_EQ(calls("/marlune.AuthService/StartRecoveryReset"), 0);

  const RecoveryResetResult result =
      run(notifier->resetPasswordViaRecovery("me@example.org", "new password", wrap.phrase));
  EXPECT_FALSE(result.accessToken.isEmpty());
  EXPECT_FALSE(result.refreshToken.isEmpty());
  ASSERT_TRUE(result.user);
  // The reset must adopt the identity made on the other device instead of minting a new one, and
  // it has to count as existing material.
  EXPECT_EQ(*service->publicKey(), *origin.service->publicKey());
  EXPECT_TRUE(service->identityFromExistingMaterial());
  // The new login wrap is on the server and its salt is cached here.
  const auto account = accounts.account("me@example.org");
  ASSERT_TRUE(account);
  EXPECT_TRUE(FakeKeyStore::isUsableSrpVerifier(account->srpVerifier));
  const auto saltEnc = await(service->readCachedSrpSaltEnc());
  ASSERT_TRUE(saltEnc);
  // The cached salt and the wrap on the server must belong together: the new password opens the
  // wrap only with the matching salt.
  EXPECT_EQ(await(service->unlockSecretKeyFromLogin("new password", *saltEnc,
                                                    crypto_testing::bytesOf(account->wrappedSkPw))),
            *origin.service->publicKey());
}

// ----- old key-backup prompt -----

TEST_F(NotifierTest, LegacyBackupPromptIsAskedUntilHandled) {
  // The callback captures this variable by reference, so assigning to it later acts as a change of
  // user without building a new prompt object.
  std::optional<QString> user = "me";
  LegacyBackupMigrationService prompt(settings, *notifier, client, [&] { return user; });
  const char* const kRemove = "/marlune.KeyExchangeService/RemoveExtraPasswordWrap";

  // No backup: nothing to ask, and never again on this machine.
  EXPECT_FALSE(run(prompt.userToAsk()));
  EXPECT_TRUE(prompt.isHandled("me"));
  keys().setBackup(FakeKeyStore::Backup{"old"});
  // A backup that appears later does not bring the prompt back. The call count of 1 shows that a
  // handled user is not even looked up again.
  EXPECT_FALSE(run(prompt.userToAsk()));
  EXPECT_EQ(calls(kGetBackup), 1);

  // Another user on the same machine is asked independently; "not now" stores nothing.
  user = "other";
  EXPECT_EQ(run(prompt.userToAsk()), "other");
  EXPECT_EQ(run(prompt.userToAsk()), "other");
  EXPECT_FALSE(prompt.isHandled("other"));

  // A failed query shows nothing, is logged, and asks again next time.
  LogCapture log;
  server.state().script(kGetBackup, {grpc::StatusCode::UNAVAILABLE, "down"});
  // A failed query must not be taken for "no backup", as that would mark the user as handled and
  // silence the prompt for good.
  EXPECT_FALSE(run(prompt.userToAsk()));
  EXPECT_FALSE(prompt.isHandled("other"));
  EXPECT_TRUE(log.text().contains("Old key backup check failed")) << log.text().toStdString();

  // A failed delete leaves the flag unset; a good one sets it.
  server.state().script(kRemove, {grpc::StatusCode::UNAVAILABLE, "down"});
  EXPECT_THROW(run(prompt.deleteBackup("other")), api::GrpcError);
  EXPECT_FALSE(prompt.isHandled("other"));
  run(prompt.deleteBackup("other"));
  EXPECT_TRUE(prompt.isHandled("other"));
  // One failed and one successful delete; only the second may set the flag.
  EXPECT_EQ(calls(kRemove), 2);

  user.reset();
  // Without a signed-in user there is nobody to ask.
  EXPECT_FALSE(run(prompt.userToAsk()));
}

TEST(CryptoStateCopy, FlagsAreKeptAndErrorIsReplaced) {
  CryptoState start;
  start.isReady = true;
  start.error = "boom";
  // Flags that are not named keep their value, but the error is dropped unless it is given again,
  // so an old message does not linger through later changes.
  const CryptoState next = start.copyWith({.needsDmKeyRotation = true});
  EXPECT_TRUE(next.isReady);
  EXPECT_TRUE(next.needsDmKeyRotation);
  EXPECT_FALSE(next.error);
  // Order and duplicates are ignored, so {a, b, a} equals {b, a}. The rotation stream test expects
  // the same of channel lists.
  EXPECT_TRUE(channelIdSetsEqual({"a", "b", "a"}, {"b", "a"}));
  EXPECT_FALSE(channelIdSetsEqual({"a"}, {"a", "c"}));
}

}  // namespace
}  // namespace marlune
