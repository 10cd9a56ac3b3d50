// Password sign-in end to end against the fake server: SRP, the legacy
// sign-in with its migration, two factors, trusted devices, the extra password.
#include "auth_test_support.h"
#include "core/utils/error_messages.h"

#include "marlune/auth.pb.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace marlune {
namespace {

using auth_testing::enrolSrp;
using auth_testing::lastRequest;
using auth_testing::Profile;
using testing::await;
using testing::LogCapture;
using testing::spinUntil;

// Full gRPC method paths, as the fake server records them. Tests use them to count calls, to
// script an answer for a method and to fetch its last request, so they must match the proto
// package, service and method names exactly.
const std::string kLogin = "/marlune.AuthService/Login";
const std::string kStart = "/marlune.AuthService/StartLogin";
const std::string kFinish = "/marlune.AuthService/FinishLogin";
const std::string kMigrate = "/marlune.AuthService/MigrateAccount";
const std::string kVerify = "/marlune.AuthService/VerifyTwoFactor";
// Written in lower case on purpose: the enrolled SRP identity is this form, and some tests type
// the same address with capitals to check that the client folds it before use.
const QString kSignInEmail = QStringLiteral("ada@example.test");
const QString kSignInPassword = QStringLiteral("correct horse");

// Each test gets one fake server with one account on it and one device profile. Tests play a
// second device by building another Profile over the same server, which keeps the accounts while
// the device starts empty.
class SignInTest : public ::testing::Test {
 protected:
  // The order matters: accounts() reads from the server's state, and Profile is built over a
  // reference to the server, so the server must exist before both.
  void SetUp() override {
    server = std::make_unique<fake::FakeApiServer>();
    userId =
        accounts().addAccount(kSignInEmail.toStdString(), kSignInPassword.toStdString(), "ada");
    profile = std::make_unique<Profile>(*server);
  }
  // The reverse of SetUp: the profile refers to the server, so it has to be gone before the server
  // is destroyed.
  void TearDown() override {
    profile.reset();
    server.reset();
  }
  // Looked up on each call rather than cached, because one test replaces the whole server and a
  // kept reference would then dangle.
  fake::FakeAuthAccounts& accounts() { return server->state().extension<fake::FakeAuthAccounts>(); }
  // The notifier is made on first use, so a test can still set keys, stored entries or settings on
  // the profile beforehand. Call this again after replacing the profile instead of holding on to
  // the returned reference.
  AuthNotifier& auth() { return profile->notifier ? *profile->notifier : profile->make(); }
  // Gives the account SRP material whose wrapped key is the given text. A later sign-in that opens
  // the wrap should leave exactly this text in profile->keys.key, which is how tests tell whose
  // key was opened.
  void enrol(const std::string& key = "key-1") {
    enrolSrp(*server, *profile, kSignInEmail.toStdString(), kSignInPassword.toStdString(), key);
  }
  // With this set, a correct password alone makes login() return false and leaves the state
  // waiting for a code.
  void withTotp() {
    accounts().withAccount(kSignInEmail.toStdString(),
                           [](fake::FakeAccount& a) { a.totpEnabled = true; });
  }

  // Declared before the profile, so that C++'s reverse order of destruction also removes the
  // profile first.
  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<Profile> profile;
  // The id given to the account in SetUp. It belongs to that server only, so it means nothing once
  // a test has created a new one.
  std::string userId;
};

TEST_F(SignInTest, SrpSignInUnlocksTheKeyWithoutSendingThePassword) {
  enrol("key-1");
  ASSERT_TRUE(await(auth().login(kSignInEmail, kSignInPassword)));
  const AuthState& s = auth().state();
  EXPECT_TRUE(s.isAuthenticated);
  EXPECT_FALSE(s.isLoading);
  EXPECT_EQ(s.user->id, QString::fromStdString(userId));
  EXPECT_TRUE(s.isNewReg);  // the onboarding has not been done or dismissed
  EXPECT_EQ(profile->keys.key, "key-1");
  EXPECT_EQ(profile->keys.initializes, 1);
  // One entry with the value false: this sign-in realigns exactly once. Comparing the whole list
  // also catches a second call.
  EXPECT_EQ(profile->keys.realigns, QList<bool>{false});
  // The same token must end up in three places: the state, the client that attaches it to
  // requests, and the store that outlives the process.
  EXPECT_EQ(profile->client.accessToken, s.accessToken);
  EXPECT_EQ(profile->store.entries.value(QStringLiteral("auth_access_token")), *s.accessToken);
  EXPECT_EQ(profile->store.entries.value(QStringLiteral("auth_last_account_id")),
            QString::fromStdString(userId));
  EXPECT_EQ(server->state().callCount(kLogin), 0);
  // Protobuf writes string and bytes fields verbatim, so a plain substring search over the raw
  // request bytes finds the password in whichever field it might have been put. The method name is
  // printed to show which call leaked it.
  for (const auto& call : server->state().calls()) {
    EXPECT_EQ(call.requestBytes.find(kSignInPassword.toStdString()), std::string::npos)
        << call.method;
  }
}

TEST_F(SignInTest, ATypedCapitalLetterStillMatchesTheSrpIdentity) {
  enrol("key-1");
  EXPECT_TRUE(await(auth().login(QStringLiteral("Ada@Example.test"), kSignInPassword)));
}

TEST_F(SignInTest, AWrongPasswordOrAFalseServerProofNeverSendsThePassword) {
  enrol();
  // The two cases fail on opposite sides: in the first the server rejects the client's proof, in
  // the second the password is right and the client has to reject the server's proof.
  struct Case {
    QString password;
    bool corruptProof;
    QString error;
    QString line;
  };
  const Case cases[] = {
      {QStringLiteral("wrong"), false, QStringLiteral("invalid credentials"),
       QStringLiteral("[Auth] Login failed: ")},
      {kSignInPassword, true,
       QStringLiteral("Login failed: server identity could not be verified."),
       QStringLiteral("[Auth] SRP server M2 verification FAILED — possible MITM")},
  };
  // Both cases run on the same notifier, so the second also shows that an earlier error text is
  // replaced. LogCapture is created inside the loop so that a line from the first case cannot
  // satisfy the second.
  for (const Case& c : cases) {
    accounts().corruptServerProof = c.corruptProof;
    LogCapture log;
    EXPECT_FALSE(await(auth().login(kSignInEmail, c.password)));
    EXPECT_EQ(auth().state().errorText(), c.error);
    EXPECT_FALSE(auth().state().isAuthenticated);
    EXPECT_FALSE(auth().state().isLoading);
    EXPECT_TRUE(log.text().contains(c.line)) << c.line.toStdString();
    // Neither failure may be taken for an account without SRP, as the legacy Login would hand over
    // the very password that SRP keeps private.
    EXPECT_EQ(server->state().callCount(kLogin), 0);
    EXPECT_FALSE(profile->client.accessToken);
    // A failed proof must stop the flow before any wrapped key is opened, even when the typed
    // password could open it.
    EXPECT_EQ(profile->keys.unlocks, 0);
  }
}

// Once this device has seen the account use SRP, a StartLogin refusal is a
// broken or hostile server asking for the password: it is never sent.
TEST_F(SignInTest, AnAccountKnownHereToUseSrpNeverSendsItsPasswordInTheClear) {
  // Each case supplies a different way for the device to learn that the account uses SRP. The
  // closure runs after the loop has rebuilt server and profile, and reaches them through the
  // fixture.
  struct Case {
    const char* name;
    std::function<void()> signInOnce;
  };
  const Case cases[] = {
      {"signed in with SRP",
       [&] {
         enrol();
         ASSERT_TRUE(await(auth().login(kSignInEmail, kSignInPassword)));
       }},
      {"migrated to SRP from this device",
       [&] {
         // No enrol() here, so this sign-in goes through the legacy Login and starts the
         // migration. The migration is still running when login() returns, so the test waits for
         // the cached salt before it goes on.
         ASSERT_TRUE(await(auth().login(kSignInEmail, kSignInPassword)));
         ASSERT_TRUE(spinUntil([&] { return !profile->keys.cachedSaltEnc.empty(); }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old profile must go before its server is replaced. A new server per case also sets the
    // call counts back to zero.
    profile.reset();
    server = std::make_unique<fake::FakeApiServer>();
    accounts().addAccount(kSignInEmail.toStdString(), kSignInPassword.toStdString(), "ada");
    profile = std::make_unique<Profile>(*server);
    // The migration needs a key already on the device to wrap for the account; a fresh profile has
    // none.
    profile->keys.key = "key-on-device";
    c.signInOnce();
    // Zero in the SRP case and one in the migration case, whose first sign-in used the legacy
    // Login. The later check therefore compares against this count instead of zero.
    const int legacyBefore = server->state().callCount(kLogin);
    // What the device has learned about the account must survive a logout, since the next sign-in
    // depends on it.
    await(auth().logout());
    // Without a verifier the server refuses StartLogin just as it does for an account that never
    // had SRP, so only the device's own memory can tell the two apart.
    accounts().withAccount(kSignInEmail.toStdString(),
                           [](fake::FakeAccount& a) { a.srpVerifier.clear(); });

    // Marks where the second attempt begins. The migration case has already sent the password once
    // in its legitimate legacy sign-in, and scanning those earlier calls would fail the test.
    const std::size_t callsBefore = server->state().calls().size();
    LogCapture log;
    EXPECT_FALSE(await(auth().login(kSignInEmail, kSignInPassword)));
    EXPECT_FALSE(auth().state().isAuthenticated);
    EXPECT_FALSE(auth().state().isLoading);
    // The server's refusal is shown as it came, instead of being swallowed and followed by the
    // legacy attempt.
    EXPECT_EQ(auth().state().errorText(), QStringLiteral("account has no SRP material"));
    EXPECT_TRUE(log.text().contains(QStringLiteral("[Auth] Login failed: ")));
    EXPECT_EQ(server->state().callCount(kLogin), legacyBefore);
    const auto calls = server->state().calls();
    for (std::size_t i = callsBefore; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].requestBytes.find(kSignInPassword.toStdString()), std::string::npos)
          << calls[i].method;
    }
  }
  // A device that never saw the account use SRP still takes the password path.
  Profile other(*server);
  // This device has its own store and no record of the account, so the refusal leads it to the
  // legacy path.
  other.keys.key = "key-on-device";
  EXPECT_TRUE(await(other.make().login(kSignInEmail, kSignInPassword)));
  // The server is the one left from the migration case: one Login from that case's first sign-in
  // and one from this device make two. The refused attempt in between added none.
  EXPECT_EQ(server->state().callCount(kLogin), 2);
}

// The status name reaches the friendly-text table: an unknown host is a
// connection failure, not a missing item.
TEST_F(SignInTest, AnUnreachableOrSilentServerReadsAsAConnectionOrTimeOutFailure) {
  enrol();
  struct Case {
    grpc::StatusCode code;
    const char* message;
    const char* shown;
  };
  const Case cases[] = {
      {grpc::StatusCode::UNAVAILABLE,
       "DNS resolution failed for api.example.invalid:50051: C-ares status is not ARES_SUCCESS "
       "qtype=A name=api.example.invalid is_balancer=0: Domain name not found",
       "Can't connect to server. Please check your internet connection and try again."},
      {grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded",
       "Request timed out. The server might be busy, please try again."},
  };
  for (const Case& c : cases) {
    // Scripts the answer to StartLogin with this status and message, so the sign-in fails at its
    // first step.
    server->state().script(kStart, {c.code, c.message, {}});
    EXPECT_FALSE(await(auth().login(kSignInEmail, kSignInPassword)));
    EXPECT_EQ(ErrorMessages::forOperation(QStringLiteral("login"), auth().state().errorText()),
              QString::fromUtf8(c.shown))
        << c.message;
    // Only a refusal for missing SRP material may lead to the legacy Login; a connection failure
    // or a timeout must not.
    EXPECT_EQ(server->state().callCount(kLogin), 0);
  }
}

TEST_F(SignInTest, ASettingsFileThatCannotBeWrittenShowsTheStoreNotTheCredentials) {
  enrol();
  // Connects the fake key store to the real settings file, so that keeping the unlocked key now
  // needs a write that can fail.
  profile->keys.settings = &profile->settings;
  // The settings file's directory gives way to a plain file: nothing can be
  // written there, whoever runs the test.
  const QString home = profile->dir.path();
  ASSERT_TRUE(QDir().rename(home, home + ".moved"));
  {
    // The inner scope closes the file again; only its presence at the directory's path is needed.
    QFile blocker(home);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  // The credentials are correct, so a text about a wrong password would mislead the user. The
  // failure has to be reported as one of saving.
  EXPECT_FALSE(await(auth().login(kSignInEmail, kSignInPassword)));
  EXPECT_EQ(ErrorMessages::forOperation(QStringLiteral("login"), auth().state().errorText()),
            QStringLiteral("Your settings could not be saved. Please check that the settings "
                           "file can be written."));

  // Writable again: the next sign-in goes through and keeps the key there.
  ASSERT_TRUE(QFile::remove(home));
  // The blocking file has to be removed first, because the rename back needs the path to be free.
  ASSERT_TRUE(QDir().rename(home + ".moved", home));
  ASSERT_TRUE(await(auth().login(kSignInEmail, kSignInPassword)));
  EXPECT_TRUE(auth().state().isAuthenticated);
  // A second store is opened on the same path so that the value is read from disk, not from the
  // memory of the store that wrote it.
  EXPECT_EQ(SettingsStore(profile->settings.filePath()).getString("crypto_public_key"), "key-1");
}

TEST_F(SignInTest, AnAccountWithoutSrpMaterialSignsInWithItsPasswordAndIsMigrated) {
  profile->keys.key = "key-on-device";
  // Must exist before the sign-in: the fallback line is logged during it, and the migration's line
  // only later.
  LogCapture log;
  ASSERT_TRUE(await(auth().login(QStringLiteral("ADA@example.test"), kSignInPassword)));
  // The expected path in numbers: one StartLogin that is refused, so no FinishLogin, then one
  // legacy Login.
  EXPECT_EQ(server->state().callCount(kStart), 1);
  EXPECT_EQ(server->state().callCount(kFinish), 0);
  EXPECT_EQ(server->state().callCount(kLogin), 1);
  EXPECT_TRUE(log.text().contains(
      QStringLiteral("[Auth] SRP login returned Unauthenticated; trying legacy + migration path")));
  // login() reports success without waiting for the migration, so the checks on its results have
  // to wait for its closing log line.
  ASSERT_TRUE(spinUntil([&] { return log.text().contains(QStringLiteral("migrated=true")); }));
  EXPECT_EQ(profile->keys.identities, QStringList{QStringLiteral("ada@example.test")});
  EXPECT_FALSE(profile->keys.cachedSaltEnc.empty());
  EXPECT_FALSE(accounts().account(kSignInEmail.toStdString())->srpVerifier.empty());

  // A fresh profile now signs in with SRP and gets the device's key back.
  profile = std::make_unique<Profile>(*server);
  // The new profile starts without a key, so the one it ends up with can only have come from the
  // wrap that the migration uploaded.
  ASSERT_TRUE(await(auth().login(kSignInEmail, kSignInPassword)));
  EXPECT_EQ(profile->keys.key, "key-on-device");
  // Still one: the second sign-in went through SRP and added no legacy Login.
  EXPECT_EQ(server->state().callCount(kLogin), 1);
}

TEST_F(SignInTest, WithoutTheLibrarysSrpGroupTheLegacySignInRunsAndNothingMigrates) {
  profile = std::make_unique<Profile>(*server, MARLUNE_CRYPTO_VARIANT_NO_SRP_GROUP);
  // The library is otherwise usable, so the overall status cannot stand in for SRP support; the
  // sign-in has to look at the group itself.
  ASSERT_EQ(profile->ffi.status(), CryptoInitStatus::ready);
  profile->keys.key = "key-on-device";
  ASSERT_TRUE(await(auth().login(kSignInEmail, kSignInPassword)));
  // The condition never holds, so this simply lets events run for 200 ms. A migration would start
  // in the background after login() returns, and counting at once could miss it.
  spinUntil([] { return false; }, 200);
  EXPECT_EQ(server->state().callCount(kStart), 0);
  EXPECT_EQ(server->state().callCount(kLogin), 1);
  EXPECT_EQ(server->state().callCount(kMigrate), 0);
}

TEST_F(SignInTest, KeyMaterialComesFromTheStartAnswerWhenTheFinishAnswerHasNone) {
  enrol("key-from-start");
  // The finish answer now carries no wrap, so the client has to keep the one from StartLogin until
  // the proof is done and open that.
  accounts().keyMaterialInStartOnly = true;
  ASSERT_TRUE(await(auth().login(kSignInEmail, kSignInPassword)));
  EXPECT_EQ(profile->keys.key, "key-from-start");
}

TEST_F(SignInTest, TwoFactorsThenTheExtraPasswordThenSignedIn) {
  enrol("key-1");
  withTotp();
  // Read before the account is changed, because the extra password's wrap is built around it:
  // "spare" opens the outer layer, and the login password then opens the wrap inside.
  const std::string loginWrap = accounts().account(kSignInEmail.toStdString())->wrappedSkPw;
  accounts().withAccount(kSignInEmail.toStdString(), [&](fake::FakeAccount& a) {
    a.hasExtraPw = true;
    a.extraPwSalt = "extra-salt";
    a.extraPwWrap = auth_testing::FakeSignInCrypto::extraWrapFor("spare", "extra-salt", loginWrap);
  });

  // False here does not mean failure: login() returns true only once the sign-in is complete, and
  // the state says which step comes next.
  EXPECT_FALSE(await(auth().login(kSignInEmail, kSignInPassword)));
  EXPECT_TRUE(auth().state().requiresTwoFactor);
  EXPECT_FALSE(auth().state().isAuthenticated);
  EXPECT_EQ(auth().state().allowedMethods,
            (QStringList{QStringLiteral("totp"), QStringLiteral("backup_code")}));
  EXPECT_EQ(auth().state().user->id, QString::fromStdString(userId));
  // The extra password's wrap arrives with the login but is needed two steps later, so the pending
  // state has to carry it past the second factor.
  EXPECT_TRUE(auth().state().pendingExtraPwWrap);

  // The code is right, yet the result is false again because the extra password is still
  // outstanding. The final true asks for this device to be trusted, which explains the stored
  // token checked below.
  EXPECT_FALSE(await(auth().verifyTwoFactor(QStringLiteral("123456"), std::nullopt, true)));
  const auto verify = lastRequest<::marlune::VerifyTwoFactorRequest>(*server, kVerify);
  EXPECT_EQ(verify.device_name(), "Marlune on Linux");
  EXPECT_FALSE(verify.device_id().empty());
  EXPECT_FALSE(profile->store.entries.value(QStringLiteral("auth_trusted_device_token")).isEmpty());
  EXPECT_TRUE(auth().state().requiresExtraPassword);
  EXPECT_FALSE(auth().state().isAuthenticated);
  // The client gets the access token only when the last step has succeeded, so no request can run
  // as the user while the keys are still locked.
  EXPECT_FALSE(profile->client.accessToken);

  // A wrong extra password must leave the pending state in place; otherwise the correct attempt
  // that follows would have nothing to open.
  EXPECT_FALSE(await(auth().completeExtraPasswordUnlock(QStringLiteral("not it"))));
  EXPECT_EQ(auth().state().errorText(), QStringLiteral("Wrong Extra Password."));
  EXPECT_TRUE(auth().state().requiresExtraPassword);

  ASSERT_TRUE(await(auth().completeExtraPasswordUnlock(QStringLiteral("spare"))));
  EXPECT_TRUE(auth().state().isAuthenticated);
  EXPECT_FALSE(auth().state().requiresExtraPassword);
  // The pending wrap is dropped once it has been used, so no later prompt can pick it up.
  EXPECT_FALSE(auth().state().pendingExtraPwWrap);
  EXPECT_FALSE(auth().state().isNewReg);
  EXPECT_EQ(profile->keys.key, "key-1");
  EXPECT_EQ(profile->client.accessToken, auth().state().accessToken);
  EXPECT_EQ(profile->store.entries.value(QStringLiteral("auth_access_token")),
            *auth().state().accessToken);
}

TEST_F(SignInTest, ATrustedDeviceSkipsTheSecondFactorUntilAllDevicesAreRevoked) {
  enrol();
  withTotp();
  EXPECT_FALSE(await(auth().login(kSignInEmail, kSignInPassword)));
  ASSERT_TRUE(await(auth().verifyTwoFactor(QStringLiteral("123456"), std::nullopt, true)));
  EXPECT_EQ(profile->keys.key, "key-1");  // the pending SRP wrap opened after the code

  // No code is given this time: the token stored by the previous step goes out with FinishLogin,
  // together with the device id, and takes the place of the second factor.
  ASSERT_TRUE(await(auth().login(kSignInEmail, kSignInPassword)));
  const auto finish = lastRequest<::marlune::FinishLoginRequest>(*server, kFinish);
  EXPECT_FALSE(finish.trusted_device_token().empty());
  EXPECT_FALSE(finish.device_id().empty());

  // One device was trusted above, so one is revoked. The local token must go as well, and the next
  // sign-in asks for a code again.
  EXPECT_EQ(await(auth().revokeAllTrustedDevices()), 1);
  EXPECT_FALSE(profile->store.entries.contains(QStringLiteral("auth_trusted_device_token")));
  EXPECT_FALSE(await(auth().login(kSignInEmail, kSignInPassword)));
  EXPECT_TRUE(auth().state().requiresTwoFactor);
}

TEST_F(SignInTest, AStoredTrustedTokenTheServerNoLongerHonoursIsDeleted) {
  enrol();
  withTotp();
  // A token this server never issued. The server still asks for a code, and the client takes that
  // as a sign to drop the token instead of sending it each time.
  profile->store.entries.insert(QStringLiteral("auth_trusted_device_token"),
                                QStringLiteral("trusted-stale"));
  EXPECT_FALSE(await(auth().login(kSignInEmail, kSignInPassword)));
  EXPECT_TRUE(auth().state().requiresTwoFactor);
  EXPECT_FALSE(profile->store.entries.contains(QStringLiteral("auth_trusted_device_token")));
}

TEST_F(SignInTest, TrustingWithAnEmptyReturnedTokenKeepsTheStoredOne) {
  enrol();
  withTotp();
  EXPECT_FALSE(await(auth().login(kSignInEmail, kSignInPassword)));
  // Inserted after login(), not before: a login that presents an unknown token and is still asked
  // for a code deletes it, as the test above shows.
  profile->store.entries.insert(QStringLiteral("auth_trusted_device_token"),
                                QStringLiteral("trusted-earlier"));
  ASSERT_TRUE(await(auth().verifyTwoFactor(QStringLiteral("123456"), std::nullopt, false)));
  EXPECT_EQ(profile->store.entries.value(QStringLiteral("auth_trusted_device_token")),
            QStringLiteral("trusted-earlier"));
}

TEST_F(SignInTest, SecondFactorStepsWithoutOrWithAWrongCode) {
  // With no login waiting for a code there is nothing to verify, so the call must return false,
  // leave the state untouched and send no request.
  EXPECT_FALSE(await(auth().verifyTwoFactor(QStringLiteral("123456"), std::nullopt)));
  EXPECT_EQ(auth().state(), AuthState::signedOut());
  EXPECT_EQ(server->state().callCount(kVerify), 0);

  enrol();
  withTotp();
  EXPECT_FALSE(await(auth().login(kSignInEmail, kSignInPassword)));
  EXPECT_FALSE(await(auth().verifyTwoFactor(QStringLiteral("000000"), std::nullopt)));
  EXPECT_EQ(auth().state().errorText(), QStringLiteral("invalid code"));
  EXPECT_TRUE(auth().state().requiresTwoFactor);  // another code can be tried
  EXPECT_TRUE(await(auth().verifyTwoFactor(QStringLiteral("123456"), std::nullopt)));
  EXPECT_EQ(profile->keys.key, "key-1");
}

TEST_F(SignInTest, AWrapThatDoesNotOpenAfterTheSecondFactorEndsTheSession) {
  enrol();
  withTotp();
  // Only the wrap is damaged; the verifier stays intact. Password and code are therefore both
  // accepted, and the failure appears where the key is opened.
  accounts().withAccount(kSignInEmail.toStdString(),
                         [](fake::FakeAccount& a) { a.wrappedSkPw = "damaged"; });
  EXPECT_FALSE(await(auth().login(kSignInEmail, kSignInPassword)));
  EXPECT_FALSE(await(auth().verifyTwoFactor(QStringLiteral("123456"), std::nullopt)));
  EXPECT_EQ(auth().state().errorText(),
            QStringLiteral("Failed to unlock encryption keys after 2FA."));
  EXPECT_FALSE(auth().state().isAuthenticated);
  // The server had already granted a session at this point. It must not remain in the client or
  // the store, or the user would be signed in without usable keys.
  EXPECT_FALSE(profile->client.accessToken);
  EXPECT_FALSE(profile->store.entries.contains(QStringLiteral("auth_access_token")));
}

TEST_F(SignInTest, TheExtraPasswordStepWithoutPendingStateAndItsCancel) {
  EXPECT_FALSE(await(auth().completeExtraPasswordUnlock(QStringLiteral("spare"))));
  EXPECT_EQ(
      auth().state().errorText(),
      QStringLiteral("Extra Password prompt fired without pending state. Please log in again."));
  // Puts the state into the prompt directly, without a real sign-in, so that cancelling is tested
  // on its own.
  auth().update(AuthState::signedOut().copyWith({.requiresExtraPassword = true}));
  auth().cancelExtraPasswordPrompt();
  EXPECT_EQ(auth().state(), AuthState::signedOut());
}

TEST_F(SignInTest, AnotherAccountSigningInWipesTheCacheAndResetsTheAccountScope) {
  enrol();
  // Any id other than this account's makes the sign-in count as a change of account.
  profile->store.entries.insert(QStringLiteral("auth_last_account_id"), QStringLiteral("user-x"));
  ASSERT_TRUE(await(auth().login(kSignInEmail, kSignInPassword)));
  EXPECT_EQ(profile->cacheWipes, 1);
  EXPECT_EQ(profile->scopeResets, 1);
  EXPECT_EQ(profile->store.entries.value(QStringLiteral("auth_last_account_id")),
            QString::fromStdString(userId));
  ASSERT_TRUE(await(auth().login(kSignInEmail, kSignInPassword)));
  EXPECT_EQ(profile->cacheWipes, 1);  // the same account again wipes nothing
  // Counted over both sign-ins: the first cleared the other account's keys, the second had nothing
  // to clear.
  EXPECT_EQ(profile->keys.clears, 1);
}

// Two real accounts on one device: after the switch the client's session is
// the new account's and opens its key; the old token is still ada's.
TEST_F(SignInTest, ASwitchBetweenTwoRealAccountsGivesEachSessionItsOwnAccount) {
  enrol("key-1");
  const std::string bobEmail = "bob@example.test";
  const std::string bob = accounts().addAccount(bobEmail, "bob password", "bob");
  enrolSrp(*server, *profile, bobEmail, "bob password", "key-2");
  ASSERT_TRUE(await(auth().login(kSignInEmail, kSignInPassword)));
  EXPECT_EQ(profile->keys.key, "key-1");
  // Copied out now, because the next sign-in puts bob's token in its place.
  const std::string adaToken = profile->client.accessToken->toStdString();
  // Taken as a baseline so that only the wipe caused by the switch is counted. There is no logout
  // in between; signing in as bob is the switch.
  const int wipes = profile->cacheWipes;

  ASSERT_TRUE(
      await(auth().login(QString::fromStdString(bobEmail), QStringLiteral("bob password"))));
  EXPECT_EQ(auth().state().user->id, QString::fromStdString(bob));
  EXPECT_EQ(profile->keys.key, "key-2");
  EXPECT_EQ(profile->cacheWipes, wipes + 1);

  const std::string kFriends = "/marlune.FriendService/ListFriends";
  // The answer itself is ignored. What counts is the account the server resolved from the token
  // and recorded with the call.
  await(profile->client.listFriends());
  EXPECT_EQ(server->state().calls(kFriends).back().account, bob);
  // Puts ada's token back by hand to show that the server still resolves it to her, so the two
  // sessions have not been mixed up.
  profile->client.accessToken = QString::fromStdString(adaToken);
  await(profile->client.listFriends());
  EXPECT_EQ(server->state().calls(kFriends).back().account, userId);
}

// The previous account's identity key must not stay in place of the login
// wrap's: its keys are cleared before the wrap is opened, on every path that
// opens one.
TEST_F(SignInTest, AnotherAccountsKeysAreClearedBeforeTheLoginWrapIsOpened) {
  // The three points at which a login wrap can be opened: directly after SRP, after the code, and
  // after the extra password.
  enum class Path { srp, secondFactor, extraPassword };
  for (const Path path : {Path::srp, Path::secondFactor, Path::extraPassword}) {
    SCOPED_TRACE(static_cast<int>(path));
    profile = std::make_unique<Profile>(*server);
    enrol("key-1");
    const std::string loginWrap = accounts().account(kSignInEmail.toStdString())->wrappedSkPw;
    // The server and its account are shared by all three rounds, so both flags are assigned in
    // each round, false included; otherwise the second factor from one round would still be on in
    // the next.
    accounts().withAccount(kSignInEmail.toStdString(), [&](fake::FakeAccount& a) {
      a.totpEnabled = path == Path::secondFactor;
      a.hasExtraPw = path == Path::extraPassword;
      a.extraPwSalt = "extra-salt";
      a.extraPwWrap =
          auth_testing::FakeSignInCrypto::extraWrapFor("spare", "extra-salt", loginWrap);
    });
    profile->store.entries.insert(QStringLiteral("auth_last_account_id"), QStringLiteral("user-x"));
    // Stands for the key left behind by the earlier account. If it were not cleared, the check for
    // "key-1" at the end could find this text instead.
    profile->keys.key = "previous-accounts-key";

    bool signedIn = await(auth().login(kSignInEmail, kSignInPassword));
    if (path == Path::secondFactor) {
      EXPECT_FALSE(signedIn);
      EXPECT_EQ(profile->keys.clears, 0);  // nothing is opened before the second factor
      signedIn = await(auth().verifyTwoFactor(QStringLiteral("123456"), std::nullopt));
    } else if (path == Path::extraPassword) {
      EXPECT_FALSE(signedIn);
      // As with the second factor, the old keys stay until the step that really opens the wrap, so
      // an abandoned prompt has cleared nothing.
      EXPECT_EQ(profile->keys.clears, 0);
      signedIn = await(auth().completeExtraPasswordUnlock(QStringLiteral("spare")));
    }
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(profile->keys.clears, 1);
    EXPECT_EQ(profile->keys.clearedAtUnlock, 0);  // before the one unlock
    EXPECT_EQ(profile->keys.unlocks, 1);
    EXPECT_EQ(profile->keys.key, "key-1");
    EXPECT_EQ(profile->cacheWipes, 1);
    EXPECT_EQ(profile->scopeResets, 1);
  }
}

}  // namespace
}  // namespace marlune
