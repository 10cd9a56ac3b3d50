// Sign-in with the real key layer (CryptoService, CryptoNotifier and the
// native library) against the fake server: the identity key survives a
// sign-out and a fresh profile through the server's login wrap, also after a
// password change, and another account's key never stays in place of one's own.
#include "auth_test_support.h"
#include "key_profile.h"

#include "core/services/crypto/crypto_service.h"
#include "fake_key_store.h"
#include "features/crypto/state/crypto_state.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

using auth_testing::KeyProfile;
using auth_testing::kText;
using testing::await;

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<fake::FakeApiServer>();
    // The peer registers first: the fake server's key calls belong to the
    // account that signed in last.
    peer = std::make_unique<KeyProfile>(*server);
    ASSERT_TRUE(await(peer->auth->registerAccount(QStringLiteral("bob"), kPeerEmail, kPeerPw)));
    ASSERT_TRUE(peer->keys->state().isReady);
  }
  void TearDown() override {
    peer.reset();
    server.reset();
  }
  fake::FakeKeyStore& keyStore() { return server->state().extension<fake::FakeKeyStore>(); }
  // Keys are compared by their fingerprints, which failures can show.
  QString serverKeyOf(const QString& userId) {
    const auto key = keyStore().publicKey(userId.toStdString());
    return key ? channelKeyFingerprint(asBytes(key->bytes.data(), key->bytes.size())) : QString();
  }
  static QString str(const std::optional<Bytes>& bytes) {
    return bytes ? channelKeyFingerprint(*bytes) : QString();
  }

  // Registers the account, sends the direct message and signs out, which
  // deletes the device's copy of the key; answers the account's id.
  QString registerSendAndSignOut(KeyProfile& device) {
    EXPECT_TRUE(await(device.auth->registerAccount(QStringLiteral("ada"), kEmail, kPassword)));
    EXPECT_TRUE(device.keys->state().isReady);
    const QString id = device.userId();
    EXPECT_EQ(str(device.service.publicKey()), serverKeyOf(id));
    device.sendDirectMessage(peer->userId(), kText);
    EXPECT_EQ(device.readDirectMessages(), QStringList{kText});
    await(device.auth->logout());
    EXPECT_FALSE(device.store.entries.contains(CryptoService::kSecretKeyKey));
    EXPECT_FALSE(device.service.isReady());
    return id;
  }

  // A sign-in on a fresh profile; answers the profile once signed in with a usable key.
  std::unique_ptr<KeyProfile> signInFresh(const QString& password) {
    auto fresh = std::make_unique<KeyProfile>(*server);
    EXPECT_TRUE(await(fresh->auth->login(kEmail, password)))
        << fresh->auth->state().errorText().toStdString();
    return fresh;
  }

  const QString kEmail = QStringLiteral("ada@example.test");
  const QString kPassword = QStringLiteral("correct horse");
  const QString kPeerEmail = QStringLiteral("bob@example.test");
  const QString kPeerPw = QStringLiteral("battery staple");
  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<KeyProfile> peer;
};

TEST_F(EndToEndTest, TheKeyComesBackFromTheLoginWrapOnAFreshProfile) {
  KeyProfile first(*server);
  const QString id = registerSendAndSignOut(first);

  auto fresh = signInFresh(kPassword);
  ASSERT_TRUE(fresh->auth->state().isAuthenticated);
  EXPECT_EQ(fresh->userId(), id);
  EXPECT_TRUE(fresh->keys->state().isReady);
  EXPECT_FALSE(fresh->keys->state().requiresKeyUnlock);
  EXPECT_EQ(str(fresh->service.publicKey()), serverKeyOf(id));
  EXPECT_TRUE(fresh->store.entries.contains(CryptoService::kSecretKeyKey));
  EXPECT_EQ(fresh->readDirectMessages(), QStringList{kText});
  // The peer reads it with its own copy of the channel key.
  EXPECT_EQ(peer->readDirectMessages(), QStringList{kText});
}

TEST_F(EndToEndTest, APasswordChangeReWrapsTheKeyForTheNewPassword) {
  const QString newPassword = QStringLiteral("new and longer");
  KeyProfile first(*server);
  ASSERT_TRUE(await(first.auth->registerAccount(QStringLiteral("ada"), kEmail, kPassword)));
  first.sendDirectMessage(peer->userId(), kText);
  await(first.auth->changePassword(kPassword, newPassword, std::nullopt));
  const auto account =
      server->state().extension<fake::FakeAuthAccounts>().account(kEmail.toStdString());
  ASSERT_TRUE(account);
  EXPECT_EQ(account->password, newPassword.toStdString());
  EXPECT_EQ(first.settings.getString(CryptoService::kSaltEncKey),
            QString::fromLatin1(QByteArray::fromStdString(account->saltEnc).toBase64()));
  await(first.auth->logout());

  {
    KeyProfile stale(*server);
    EXPECT_FALSE(await(stale.auth->login(kEmail, kPassword)));
    EXPECT_FALSE(stale.auth->state().isAuthenticated);
    EXPECT_FALSE(stale.service.isReady());
  }
  auto fresh = signInFresh(newPassword);
  EXPECT_TRUE(fresh->keys->state().isReady);
  EXPECT_EQ(fresh->readDirectMessages(), QStringList{kText});
}

TEST_F(EndToEndTest, APasswordChangeRebuildsTheExtraPasswordLayer) {
  const QString newPassword = QStringLiteral("new and longer");
  const QString extra = QStringLiteral("second lock");
  KeyProfile first(*server);
  ASSERT_TRUE(await(first.auth->registerAccount(QStringLiteral("ada"), kEmail, kPassword)));
  first.sendDirectMessage(peer->userId(), kText);
  await(first.keys->setupExtraPasswordTask(kPassword, extra));

  // Without the extra password, or with a wrong one, nothing changes.
  struct Refusal {
    std::optional<QString> extraPassword;
    const char* text;
  };
  for (const Refusal& refusal :
       {Refusal{std::nullopt,
                "This account has an Extra Password. Enter it to change your password."},
        Refusal{QStringLiteral("not it"), "Wrong Extra Password."}}) {
    try {
      await(
          first.auth->changePassword(kPassword, newPassword, std::nullopt, refusal.extraPassword));
      ADD_FAILURE() << "the change went through";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), refusal.text);
    }
  }
  EXPECT_EQ(server->state().callCount("/marlune.AuthService/ChangePassword"), 0);

  await(first.auth->changePassword(kPassword, newPassword, std::nullopt, extra));
  await(first.auth->logout());

  auto fresh = std::make_unique<KeyProfile>(*server);
  EXPECT_FALSE(await(fresh->auth->login(kEmail, newPassword)));
  ASSERT_TRUE(fresh->auth->state().requiresExtraPassword);
  ASSERT_TRUE(await(fresh->auth->completeExtraPasswordUnlock(extra)))
      << fresh->auth->state().errorText().toStdString();
  EXPECT_TRUE(fresh->keys->state().isReady);
  EXPECT_EQ(fresh->readDirectMessages(), QStringList{kText});
}

TEST_F(EndToEndTest, AnExtraPasswordIsOnlySetUpWithTheRightAccountPassword) {
  const QString extra = QStringLiteral("second lock");
  KeyProfile first(*server);
  ASSERT_TRUE(await(first.auth->registerAccount(QStringLiteral("ada"), kEmail, kPassword)));
  first.sendDirectMessage(peer->userId(), kText);
  try {
    await(first.keys->setupExtraPasswordTask(QStringLiteral("correct hrose"), extra));
    ADD_FAILURE() << "a mistyped account password was accepted";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Incorrect password. Please try again.");
  }
  EXPECT_FALSE(server->state()
                   .extension<fake::FakeAuthAccounts>()
                   .account(kEmail.toStdString())
                   ->hasExtraPw);
  await(first.keys->setupExtraPasswordTask(kPassword, extra));
  await(first.auth->logout());

  // A fresh device peels the layer and opens the login wrap inside it.
  auto fresh = std::make_unique<KeyProfile>(*server);
  EXPECT_FALSE(await(fresh->auth->login(kEmail, kPassword)));
  ASSERT_TRUE(fresh->auth->state().requiresExtraPassword);
  ASSERT_TRUE(await(fresh->auth->completeExtraPasswordUnlock(extra)))
      << fresh->auth->state().errorText().toStdString();
  EXPECT_TRUE(fresh->keys->state().isReady);
  EXPECT_EQ(fresh->readDirectMessages(), QStringList{kText});
}

TEST_F(EndToEndTest, APasswordChangeWithoutALoadedKeyChangesNothing) {
  KeyProfile first(*server);
  ASSERT_TRUE(await(first.auth->registerAccount(QStringLiteral("ada"), kEmail, kPassword)));
  await(first.service.clear());
  EXPECT_THROW(
      await(first.auth->changePassword(kPassword, QStringLiteral("new and longer"), std::nullopt)),
      std::exception);
  EXPECT_EQ(server->state().callCount("/marlune.AuthService/ChangePassword"), 0);
  EXPECT_EQ(
      server->state().extension<fake::FakeAuthAccounts>().account(kEmail.toStdString())->password,
      kPassword.toStdString());
}

TEST_F(EndToEndTest, AnotherAccountSigningInUsesItsOwnKeyNotTheDevicesStoredOne) {
  // Ada is signed in on this device when her session ends without a sign-out
  // (a rejected refresh): her key stays stored. Bob then signs in here.
  KeyProfile shared(*server);
  ASSERT_TRUE(await(shared.auth->registerAccount(QStringLiteral("ada"), kEmail, kPassword)));
  const QString adaKey = str(shared.service.publicKey());
  shared.auth->update(AuthState::signedOut());
  shared.client.clearSessionTokens();

  ASSERT_TRUE(await(shared.auth->login(kPeerEmail, kPeerPw)));
  EXPECT_EQ(str(shared.service.publicKey()), serverKeyOf(peer->userId()));
  EXPECT_NE(str(shared.service.publicKey()), adaKey);
  EXPECT_EQ(shared.cacheWipes, 1);
  EXPECT_EQ(shared.scopeResets, 1);
  EXPECT_TRUE(shared.keys->state().isReady);
}

}  // namespace
}  // namespace marlune
