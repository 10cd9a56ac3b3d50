/*
 * Tests CryptoService end to end on the real crypto library, with secrets held in memory and
 * settings in a temporary file of each fixture's own. The tests mint or load an identity first,
 * then check what the service reports together with what reached the secret store and the
 * settings, and in places the log text. Channel-key tests fill the service's key cache by hand and
 * seal some payloads directly through the library, to reach versions and contents the service
 * would not produce itself. The wrap tests derive from a fixture that mints an identity first,
 * because those calls need the secret key.
 */
#include "core/models/chat/chat_models.h"
#include "crypto_test_support.h"
#include "net_test_support.h"

#include <QThread>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marlune {
namespace {

using crypto_testing::base64Of;
using crypto_testing::realLibrary;
using crypto_testing::ServiceFixture;
using testing::await;
using testing::LogCapture;

// ----- identity -----

class IdentityTest : public ::testing::Test, public ServiceFixture {
 protected:
  // Dereferences the fixture's owning pointer, so it is valid only while service is still set.
  CryptoService& crypto() { return *service; }
};

TEST_F(IdentityTest, MintStoresBothHalvesAndIsReady) {
  await(crypto().generateAndPersistIdentity());
  ASSERT_TRUE(crypto().isReady());
  EXPECT_EQ(crypto().publicKey()->size(), CryptoFFI::kHybridPublicSize);
  // The two flags answer different questions: right after minting, the pair does not count as
  // existing material, yet a prior identity is already on record.
  EXPECT_FALSE(crypto().identityFromExistingMaterial());
  EXPECT_TRUE(crypto().hadPriorIdentity());
  EXPECT_EQ(settings.getString(CryptoService::kPublicKeyKey), base64Of(*crypto().publicKey()));
  EXPECT_TRUE(secrets.entries.contains(CryptoService::kSecretKeyKey));
}

TEST_F(IdentityTest, LoadWritesAMissingPublicKeyBack) {
  const HybridKeypair pair = realLibrary().generateHybridKeypair();
  // Only the secret half is planted, so the public key that initialize() ends up with, and writes
  // back to the settings, has to be derived from it.
  secrets.entries[CryptoService::kSecretKeyKey] = base64Of(pair.secretKey);
  LogCapture log;
  await(crypto().initialize());
  ASSERT_TRUE(crypto().isReady());
  EXPECT_EQ(*crypto().publicKey(), pair.publicKey);
  EXPECT_TRUE(crypto().identityFromExistingMaterial());
  EXPECT_TRUE(crypto().hadPriorIdentity());
  EXPECT_EQ(settings.getString(CryptoService::kPublicKeyKey), base64Of(pair.publicKey));
  // The logged false describes what was found before the load, when the settings held no public
  // key. The getter above is already true because the load has finished by then.
  EXPECT_TRUE(log.text().contains(
      "[KEY-RESTORE] secretRead=present hadPriorIdentity=false protectedData=true"));
  EXPECT_TRUE(log.text().contains("Loaded hybrid identity keypair from storage"));
}

TEST_F(IdentityTest, WrongSizedSecretLeavesTheIdentityUnloaded) {
  // One byte either side of 2432, so a check that rejected only short or only long secrets would
  // fail one of the passes. The first pass leaves the service unloaded, which is why initialize()
  // can run again on the same object.
  for (const std::size_t size : {std::size_t{2431}, std::size_t{2433}}) {
    SCOPED_TRACE(size);
    secrets.entries[CryptoService::kSecretKeyKey] = base64Of(Bytes(size, 7));
    LogCapture log;
    await(crypto().initialize());
    EXPECT_FALSE(crypto().isReady());
    EXPECT_FALSE(crypto().identityFromExistingMaterial());
    EXPECT_TRUE(log.text().contains(
        QStringLiteral("Stored secret key wrong size (%1B) — needs unlock").arg(size)));
    // A secret of the wrong size is refused but not deleted: loading must never destroy stored key
    // material.
    EXPECT_TRUE(secrets.entries.contains(CryptoService::kSecretKeyKey));
  }
}

TEST_F(IdentityTest, StoreFaultIsUnavailableButAbsentIsNot) {
  // Makes read() throw, which is a different answer from an empty result. The service has to keep
  // the two apart, since a store that cannot be read says nothing about whether an identity
  // exists.
  secrets.failReads = true;
  await(crypto().initialize());
  EXPECT_TRUE(crypto().secretStorageUnavailable());
  EXPECT_FALSE(crypto().isReady());

  secrets.failReads = false;
  // Only the public half is present now. The read succeeds and finds no secret, so the entry in
  // the settings makes this a prior identity with its secret gone, not a storage fault.
  settings.setString(CryptoService::kPublicKeyKey, QStringLiteral("AAAA"));
  LogCapture log;
  await(crypto().initialize());
  EXPECT_FALSE(crypto().secretStorageUnavailable());
  EXPECT_TRUE(crypto().hadPriorIdentity());
  EXPECT_TRUE(log.text().contains("No identity secret in storage (hadPriorIdentity=true)"));
}

TEST_F(IdentityTest, ProtectedDataUnavailableTurnsAbsentIntoUnavailable) {
  // A second service on the same stores, whose protected-data check answers false. The store is
  // empty and its read would not fail, so the unavailable result can come only from that check.
  CryptoService guarded(realLibrary(), secrets, settings,
                        []() -> QCoro::Task<bool> { co_return false; });
  await(guarded.initialize());
  EXPECT_TRUE(guarded.secretStorageUnavailable());
}

TEST_F(IdentityTest, SecondInitializeKeepsTheIdentityInMemory) {
  await(crypto().generateAndPersistIdentity());
  const Bytes before = *crypto().publicKey();
  // The store counts a read before it throws, so the unchanged counter below shows that no read
  // was even tried, not merely that a failed one was swallowed.
  secrets.failReads = true;
  const int reads = secrets.reads;
  LogCapture log;
  await(crypto().initialize());
  EXPECT_EQ(secrets.reads, reads);
  EXPECT_EQ(*crypto().publicKey(), before);
  // This was false straight after minting; a second initialize() that finds the identity in memory
  // turns it true.
  EXPECT_TRUE(crypto().identityFromExistingMaterial());
  EXPECT_FALSE(crypto().secretStorageUnavailable());
  EXPECT_TRUE(log.text().contains("Identity already loaded in memory — keeping it"));
}

TEST_F(IdentityTest, ClearDropsIdentityAndCacheButKeepsFlagAndSalt) {
  await(crypto().generateAndPersistIdentity());
  await(crypto().setPubKeyUploadPending(true));
  await(crypto().cacheSrpSaltEnc(Bytes(32, 1)));
  crypto().cacheChannelKey("c", Bytes(32, 9), 1);
  await(crypto().clear());
  EXPECT_FALSE(crypto().isReady());
  EXPECT_FALSE(crypto().hasChannelKey("c"));
  EXPECT_FALSE(secrets.entries.contains(CryptoService::kSecretKeyKey));
  EXPECT_FALSE(settings.contains(CryptoService::kPublicKeyKey));
  // The upload flag and the salt outlive clear(); only the key pair and the cached channel keys
  // go. Code that calls clear() must not expect a full wipe of the settings.
  EXPECT_TRUE(await(crypto().isPubKeyUploadPending()));
  EXPECT_TRUE(settings.contains(CryptoService::kSaltEncKey));
}

TEST_F(IdentityTest, UploadPendingFalseRemovesTheKey) {
  await(crypto().setPubKeyUploadPending(true));
  EXPECT_TRUE(settings.getBool(CryptoService::kUploadPendingKey));
  // False is stored as the absence of the key, and a missing key reads back as false.
  await(crypto().setPubKeyUploadPending(false));
  EXPECT_FALSE(settings.contains(CryptoService::kUploadPendingKey));
  EXPECT_FALSE(await(crypto().isPubKeyUploadPending()));
}

// ----- channel-key cache and payloads -----

class ChannelKeyTest : public IdentityTest {};

TEST_F(ChannelKeyTest, OlderVersionNeverLowersTheCurrentOne) {
  const SecretBytes v2 = crypto().generateChannelKey();
  const SecretBytes v1 = crypto().generateChannelKey();
  crypto().cacheChannelKey("c", v2, 2);
  // Arrives late with a lower version: it is added beside version 2 and stays usable for old
  // messages, but does not become the key for new ones.
  crypto().cacheChannelKey("c", v1, 1);
  EXPECT_EQ(crypto().getChannelKeyVersion("c"), 2);
  const auto sealed = crypto().encryptMessage("c", "hello");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->keyVersion, 2);
  EXPECT_EQ(sealed->nonce.size(), 24u);

  // Sealed through the library because the service encrypts only under its current version, which
  // is 2 here.
  const EncryptedBytes old = realLibrary().encryptPayload(v1, crypto_testing::bytesOf("old"));
  EXPECT_EQ(crypto().decryptMessage("c", old.ciphertext, old.nonce, 1).text, "old");
  // Version 0 means the current key.
  EXPECT_EQ(crypto().decryptMessage("c", sealed->ciphertext, sealed->nonce, 0).text, "hello");
  EXPECT_EQ(crypto().getChannelKeyFingerprint("c"), channelKeyFingerprint(v2));
}

TEST_F(ChannelKeyTest, NoKeyMeansNoPayload) {
  EXPECT_FALSE(crypto().encryptMessage("none", "x"));
  EXPECT_FALSE(crypto().encryptRawPayload("none", crypto_testing::bytesOf("x")));
  // With no key cached the version is 0, the same number that decryptMessage takes to mean the
  // current key, so 0 must not be used for a real version.
  EXPECT_EQ(crypto().getChannelKeyVersion("none"), 0);
  EXPECT_FALSE(crypto().getChannelKeyFingerprint("none"));
}

TEST_F(ChannelKeyTest, RawPayloadsRoundTripAndFailQuietly) {
  crypto().cacheChannelKey("c", crypto().generateChannelKey(), 3);
  const Bytes data = {0, 1, 2, 255};
  const auto sealed = crypto().encryptRawPayload("c", data);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(crypto().decryptRawPayload("c", sealed->ciphertext, sealed->nonce), data);
  EXPECT_EQ(crypto().decryptRawPayload("c", sealed->ciphertext, sealed->nonce, 3), data);
  // Version 4 was never cached. The result is empty; there is no fallback to the current key,
  // version 3, which would have opened the payload.
  EXPECT_FALSE(crypto().decryptRawPayload("c", sealed->ciphertext, sealed->nonce, 4));
  Bytes flipped = sealed->ciphertext;
  // A single changed bit fails authentication, and the caller gets an empty result, not an
  // exception or altered bytes.
  flipped[0] ^= 1;
  EXPECT_FALSE(crypto().decryptRawPayload("c", flipped, sealed->nonce));
}

TEST_F(ChannelKeyTest, ChatMessagePlaceholders) {
  const SecretBytes key = crypto().generateChannelKey();
  crypto().cacheChannelKey("c", key, 1);
  const EncryptedBytes good = realLibrary().encryptPayload(key, crypto_testing::bytesOf("hi"));
  EncryptedBytes flipped = good;
  // Index 3 is in range only because the ciphertext is longer than the two-byte plaintext.
  flipped.ciphertext[3] ^= 0x40;
  // Decryption succeeds here, since the bytes were sealed with the right key, but 0xff can never
  // occur in UTF-8. That separates decodeFailed from decryptFailed.
  const EncryptedBytes notUtf8 = realLibrary().encryptPayload(key, Bytes{0xff, 0xfe, 0x80});

  // One message and its expected outcome. payload points at the locals above, which must outlive
  // the table. lost holds the key versions known to be gone: with version 5 uncached, an empty set
  // gives the "fetching key" text and {5} gives "keys lost", while the failure stays noKey in
  // both.
  struct Case {
    const char* name;
    const EncryptedBytes* payload;
    int version;
    std::set<std::int64_t> lost;
    QString content;
    std::optional<DecryptFailure> failure;
  };
  const std::vector<Case> cases = {
      {"opens", &good, 1, {}, "hi", std::nullopt},
      {"missing version",
       &good,
       5,
       {},
       "[Encrypted message - fetching key...]",
       DecryptFailure::noKey},
      {"missing version known lost",
       &good,
       5,
       {5},
       "[Encrypted message - keys lost]",
       DecryptFailure::noKey},
      {"flipped byte",
       &flipped,
       1,
       {},
       "[Encrypted message - decryption failed]",
       DecryptFailure::decryptFailed},
      {"not UTF-8",
       &notUtf8,
       1,
       {},
       "[Encrypted message - corrupted]",
       DecryptFailure::decodeFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::ChatMessage message;
    message.id = "m";
    message.channelId = "c";
    message.encryptedContent =
        QByteArray(reinterpret_cast<const char*>(c.payload->ciphertext.data()),
                   qsizetype(c.payload->ciphertext.size()));
    message.nonce = QByteArray(reinterpret_cast<const char*>(c.payload->nonce.data()),
                               qsizetype(c.payload->nonce.size()));
    message.senderKeyVersion = c.version;
    const auto [shown, failure] = decryptChatMessageIfNeeded(message, crypto(), c.lost);
    EXPECT_EQ(shown.content, c.content);
    EXPECT_EQ(failure, c.failure);
    // The encrypted fields come back untouched even on failure, so a message shown as a
    // placeholder can still be decrypted once its key is there.
    EXPECT_EQ(shown.encryptedContent, message.encryptedContent);
    EXPECT_EQ(shown.senderKeyVersion, message.senderKeyVersion);
  }

  // A message without encrypted content passes through unchanged, with no failure, although
  // channel "c" has a key.
  models::ChatMessage plain;
  plain.channelId = "c";
  plain.content = "plain";
  const auto [same, none] = decryptChatMessageIfNeeded(plain, crypto());
  EXPECT_EQ(same.content, "plain");
  EXPECT_FALSE(none);
}

// The expected values are those of 64-bit FNV-1a: empty input leaves the offset basis
// cbf29ce484222325, and "a" is that basis xor 0x61, times the FNV prime, modulo 2^64. This is an
// identifier for comparing keys, not a cryptographic hash.
TEST(Fingerprint, SixteenLowerCaseHexDigits) {
  EXPECT_EQ(channelKeyFingerprint({}), "cbf29ce484222325");
  EXPECT_EQ(channelKeyFingerprint(Bytes(32, 0)).size(), 16);
  // "a" hashes to af63dc4c8601ec8c (top bit set).
  const Bytes a = {'a'};
  EXPECT_EQ(channelKeyFingerprint(a), "af63dc4c8601ec8c");
  // keysLost has a text of its own, though the chat cases above report a lost version as noKey.
  EXPECT_EQ(decryptFailureText(DecryptFailure::keysLost), "DecryptFailure.keysLost");
}

// ----- wraps -----

class WrapTest : public IdentityTest {
 protected:
  // Runs before each test, so the secret store already holds a key and has recorded writes when
  // the test body starts.
  void SetUp() override { await(crypto().generateAndPersistIdentity()); }
};

TEST_F(WrapTest, SrpMaterialIsFreshEachTimeAndEachLoginWrapOpens) {
  const Bytes ownPublic = *crypto().publicKey();
  const auto a = await(crypto().buildSrpAccountMaterial("me@example.org", "pw one"));
  const auto b = await(crypto().buildSrpAccountMaterial("me@example.org", "pw one"));
  EXPECT_EQ(a.saltAuth.size(), 32u);
  EXPECT_EQ(a.saltEnc.size(), 32u);
  EXPECT_NE(a.saltAuth, b.saltAuth);
  EXPECT_NE(a.saltEnc, b.saltEnc);
  // Email and password are the same in both calls; the results differ because each call draws new
  // salts.
  EXPECT_NE(a.srpVerifier, b.srpVerifier);
  EXPECT_NE(a.wrappedSkPw, b.wrappedSkPw);
  // Material a still opens after b was built, because the salt comes from the caller and not from
  // the cached one.
  EXPECT_EQ(await(crypto().unlockSecretKeyFromLogin("pw one", a.saltEnc, a.wrappedSkPw)),
            ownPublic);
  EXPECT_EQ(await(crypto().unlockSecretKeyFromLogin("pw one", b.saltEnc, b.wrappedSkPw)),
            ownPublic);
  // The unlock with b came last, so its salt is the one in the cache.
  EXPECT_EQ(await(crypto().readCachedSrpSaltEnc()), b.saltEnc);
  EXPECT_THROW(await(crypto().unlockSecretKeyFromLogin("wrong", a.saltEnc, a.wrappedSkPw)),
               CryptoStateError);
}

// The worker runs one job at a time, in the order given. A job handed over
// right after the material was started finishes before the material when the
// verifier takes its turn on the worker first; a verifier computed in place
// would have put the wrap's derivation ahead of the job.
TEST_F(WrapTest, TheSrpVerifierIsComputedOnTheWorker) {
  std::vector<std::string> finished;
  // The task and the name are taken by value so that they live in the coroutine frame. The capture
  // does not: it belongs to the lambda object, so track and finished must both outlive the awaits
  // below.
  auto track = [&finished](auto task, std::string name) -> QCoro::Task<> {
    co_await std::move(task);
    finished.push_back(std::move(name));
  };
  auto material = track(crypto().buildSrpAccountMaterial("me@example.org", "pw one"), "material");
  QThread* ranOn = nullptr;
  auto job = track(crypto().runOnWorker([&ranOn] { ranOn = QThread::currentThread(); }), "job");
  // The order of these two awaits does not decide the outcome, because each name is recorded when
  // its own task finishes.
  await(std::move(material));
  await(std::move(job));
  EXPECT_EQ(finished, (std::vector<std::string>{"job", "material"}));
  // Rules out a job that never ran, which would otherwise pass the thread comparison below.
  EXPECT_NE(ranOn, nullptr);
  EXPECT_NE(ranOn, QThread::currentThread());
}

TEST_F(WrapTest, AWorkerJobsFailureReachesItsCaller) {
  EXPECT_THROW(await(crypto().runOnWorker([] { throw CryptoStateError("on the worker"); })),
               CryptoStateError);
  int runs = 0;
  await(crypto().runOnWorker([&runs] { ++runs; }));
  EXPECT_EQ(runs, 1);  // the worker goes on after a failure
}

TEST_F(WrapTest, LoginUnwrapOfAnotherIdentityKeepsTheDeviceKey) {
  // A wrap made on another device for another identity.
  ServiceFixture other;
  await(other.service->generateAndPersistIdentity());
  const auto material = await(other.service->buildSrpAccountMaterial("me@example.org", "pw"));
  const Bytes device = *crypto().publicKey();
  // The store logs the key of each write, so comparing the lists would catch even a rewrite of the
  // same value.
  const QStringList writesBefore = secrets.writes;
  LogCapture log;
  EXPECT_EQ(await(crypto().unlockSecretKeyFromLogin("pw", material.saltEnc, material.wrappedSkPw)),
            device);
  EXPECT_EQ(*crypto().publicKey(), device);
  EXPECT_EQ(secrets.writes, writesBefore);
  // The salt is cached although the unwrapped identity was not adopted. The material was built by
  // the other service, so only this unlock can have put it here.
  EXPECT_EQ(await(crypto().readCachedSrpSaltEnc()), material.saltEnc);
  EXPECT_TRUE(log.text().contains("[KEY-TRIPWIRE] login unwrap diverged from the on-device"));

  // Without a stored key the unwrapped identity is adopted and stored.
  secrets.entries.clear();
  // Only the stored entries were cleared; the device identity is still in memory. What decides
  // between keeping and adopting is therefore the secret store, not isReady().
  EXPECT_EQ(await(crypto().unlockSecretKeyFromLogin("pw", material.saltEnc, material.wrappedSkPw)),
            *other.service->publicKey());
  EXPECT_TRUE(secrets.entries.contains(CryptoService::kSecretKeyKey));
}

TEST_F(WrapTest, ExtraPasswordLayerPeelsOnlyWithTheRightPassword) {
  const Bytes saltEnc(32, 3);
  // The inner layer is an ordinary password wrap; the extra layer encloses it under a second
  // password with its own salt. Peeling returns the inner wrap, not the secret key, which is why
  // the account password is still needed below.
  const Bytes inner = await(crypto().wrapSecretKeyForPassword("account", saltEnc));
  const auto extra = await(crypto().buildExtraPasswordWrap(inner, "spare"));
  EXPECT_EQ(extra.extraPwSalt.size(), 32u);
  EXPECT_THROW(await(crypto().peelExtraPasswordWrap("wrong", extra.extraPwSalt, extra.extraPwWrap)),
               CryptoStateError);
  const Bytes peeled =
      await(crypto().peelExtraPasswordWrap("spare", extra.extraPwSalt, extra.extraPwWrap));
  EXPECT_EQ(await(crypto().unlockSecretKeyFromLogin("account", saltEnc, peeled)),
            *crypto().publicKey());
}

TEST_F(WrapTest, RecoveryPhraseWrapOpensWithTheCanonicalPhrase) {
  const auto wrap = await(crypto().generateRecoveryPhraseAndWrap());
  // split() keeps empty parts, so a doubled or trailing space in the phrase would push the count
  // above 12.
  EXPECT_EQ(wrap.phrase.split(' ').size(), 12);
  // Upper case and surrounding spaces must not matter: the phrase is normalised before the key is
  // derived from it.
  const QString typed = "  " + wrap.phrase.toUpper() + " ";
  const SecretBytes secret =
      await(crypto().unwrapWithRecoveryPhrase(wrap.saltRecov, typed, wrap.wrappedSkRecov));
  EXPECT_EQ(realLibrary().hybridKeypairFromSecret(secret).publicKey, *crypto().publicKey());
}

TEST_F(WrapTest, RecoveryChallengeLengthRules) {
  // The length limit is 1088 + 32 = 1120: the post-quantum ciphertext and the sender's public key,
  // with nothing left over for the wrapped value. 1121 is thus the shortest length that gets past
  // it.
  EXPECT_THROW(
      {
        try {
          crypto().decapsulateRecoveryChallenge(Bytes(1120, 0));
        } catch (const std::exception& e) {
          // EXPECT_THROW looks only at the type, so the message is checked here and the exception
          // is thrown on for the outer check.
          EXPECT_STREQ(e.what(), "recovery challenge too short: 1120");
          throw;
        }
      },
      std::invalid_argument);
  // 1121 bytes pass the length rule and reach the unwrap, which refuses them.
  try {
    crypto().decapsulateRecoveryChallenge(Bytes(1121, 0));
    ADD_FAILURE() << "a zero challenge opened";
  } catch (const std::exception& e) {
    // The exception type is left open; what matters is that the refusal is not the length rule's.
    EXPECT_EQ(std::string(e.what()).find("too short"), std::string::npos) << e.what();
  }

  // A challenge built like the server builds it opens to the server's value.
  const SecretBytes value = realLibrary().generateChannelKey();
  const WrappedKeyParts parts = realLibrary().wrapKey(value, *crypto().publicKey());
  // The three parts are joined without separators or lengths, so this order is part of the format:
  // pqCiphertext, senderPublic, wrapped.
  Bytes challenge = parts.pqCiphertext;
  challenge.insert(challenge.end(), parts.senderPublic.begin(), parts.senderPublic.end());
  challenge.insert(challenge.end(), parts.wrapped.begin(), parts.wrapped.end());
  EXPECT_EQ(crypto().decapsulateRecoveryChallenge(challenge), value);
}

// Built on IdentityTest and not WrapTest, so no identity has been minted.
TEST_F(IdentityTest, OperationsNeedingTheSecretKeyRefuseWithoutOne) {
  EXPECT_THROW(await(crypto().buildSrpAccountMaterial("a", "b")), std::logic_error);
  EXPECT_THROW(await(crypto().wrapSecretKeyForPassword("a", Bytes(32))), std::logic_error);
  EXPECT_THROW(await(crypto().generateRecoveryPhraseAndWrap()), std::logic_error);
  // 2000 bytes clear the length rule on purpose. std::invalid_argument derives from
  // std::logic_error, so a challenge that was too short would satisfy this check without proving
  // anything about the missing key.
  EXPECT_THROW(crypto().decapsulateRecoveryChallenge(Bytes(2000)), std::logic_error);
  EXPECT_THROW(crypto().unwrapChannelKey(Bytes(72), Bytes(32), Bytes(1088)), std::logic_error);
}

}  // namespace
}  // namespace marlune
