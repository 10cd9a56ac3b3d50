// Registration, the recovery reset, account deletion and the account
// operations with their failure behaviour, against the fake server.
#include "auth_test_support.h"

#include "marlune/auth.pb.h"

#include <gtest/gtest.h>

#include <functional>

namespace marlune {
namespace {

using auth_testing::enrolSrp;
using auth_testing::lastRequest;
using auth_testing::Profile;
using testing::await;
using testing::LogCapture;

// Kept in lower case and without spaces. The recovery test types the same address with a leading
// space and capitals, and expects this exact form to reach the key code.
const QString kEmail = QStringLiteral("ada@example.test");
const QString kPassword = QStringLiteral("correct horse");

// Every test gets its own fake server and one device profile on it, so call counts, stored entries
// and key counters start afresh. Tests play a second device by replacing the profile while the
// server stays.
class AccountTest : public ::testing::Test {
 protected:
  // The server comes first because the profile is built on it. make() runs here so that auth(),
  // which dereferences the profile's notifier, can be used from a test's first line.
  void SetUp() override {
    server = std::make_unique<fake::FakeApiServer>();
    profile = std::make_unique<Profile>(*server);
    profile->make();
  }
  // Torn down in the reverse order: the profile was given a reference to the server, so it must be
  // gone before the server is.
  void TearDown() override {
    profile.reset();
    server.reset();
  }
  // Returns a reference into the server's own state, so an account added or edited here is the one
  // the next request meets.
  fake::FakeAuthAccounts& accounts() { return server->state().extension<fake::FakeAuthAccounts>(); }
  AuthNotifier& auth() { return *profile->notifier; }
  // Brings the test to a signed-in state in three ordered steps. The account must exist before the
  // SRP enrolment, which names it by e-mail, and the enrolment precedes the sign-in so that the
  // login meets an enrolled account whose key is "key-1".
  void signedInAccount() {
    accounts().addAccount(kEmail.toStdString(), kPassword.toStdString(), "ada");
    enrolSrp(*server, *profile, kEmail.toStdString(), kPassword.toStdString(), "key-1");
    ASSERT_TRUE(await(auth().login(kEmail, kPassword)));
  }

  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<Profile> profile;
};

// Follows one key through its life: minted by the registration, wrapped on the server, dropped by
// the sign-out, and recovered on a second device with nothing but the password.
TEST_F(AccountTest, ANewAccountsKeyIsOnTheServerBeforeItCanBeSignedOut) {
  ASSERT_TRUE(await(auth().registerAccount(QStringLiteral("ada"), kEmail, kPassword)));
  EXPECT_TRUE(auth().state().isAuthenticated);
  EXPECT_TRUE(auth().state().isNewReg);
  EXPECT_EQ(profile->keys.initializes, 1);
  ASSERT_TRUE(profile->keys.key);
  // Copied now, because the sign-out below empties the profile's key and the later checks still
  // need the value.
  const std::string minted = *profile->keys.key;
  const auto account = accounts().account(kEmail.toStdString());
  EXPECT_FALSE(account->srpVerifier.empty());
  // The fake wrap carries the key as plain text, so finding the minted key in it shows that this
  // very key was stored and not merely some wrap.
  EXPECT_NE(account->wrappedSkPw.find(minted), std::string::npos);
  EXPECT_EQ(profile->store.entries.value(QStringLiteral("auth_last_account_id")),
            QString::fromStdString(account->user.id()));

  // The sign-out may drop the device's copy here only because the server already holds the wrap.
  // The tests below cover the case where it does not.
  await(auth().logout());
  EXPECT_FALSE(profile->keys.key);

  // Sign in on a fresh profile: the key comes back from the server's wrap.
  profile = std::make_unique<Profile>(*server);
  AuthNotifier& fresh = profile->make();
  ASSERT_TRUE(await(fresh.login(kEmail, kPassword)));
  EXPECT_EQ(profile->keys.key, minted);
  // Counted over the whole test: neither the registration nor the sign-in on the fresh profile
  // went through the plain Login call, as the account has an SRP verifier by then.
  EXPECT_EQ(server->state().callCount("/marlune.AuthService/Login"), 0);
}

// The change itself is one request; what follows it re-protects the key.
// A refused change sends nothing more; a change whose new wrap could not be
// stored is reported as such, not as a success.
// Until the server holds the new key's login wrap, the device's copy is the
// only one: it is stored again with a growing wait, the state says it is not
// backed up, and a sign-out keeps it for the next sign-in to store.
TEST_F(AccountTest, ANewAccountsKeyIsStoredAgainUntilTheServerHoldsItsWrap) {
  const std::string kMigrate = "/marlune.AuthService/MigrateAccount";
  // Exactly two calls fail. The first is the one made during the registration, the second is the
  // first retry, and the third goes through.
  server->state().script(kMigrate, {grpc::StatusCode::UNAVAILABLE, "down", {}}, 2);
  LogCapture log;
  // The registration still succeeds, since the account exists and the session works. The failed
  // backup shows only in keyBackupPending and in the log, and must not appear as an error.
  ASSERT_TRUE(await(auth().registerAccount(QStringLiteral("ada"), kEmail, kPassword)));
  EXPECT_TRUE(auth().state().isAuthenticated);
  EXPECT_TRUE(auth().state().keyBackupPending);
  EXPECT_FALSE(auth().state().error);
  EXPECT_TRUE(
      log.text().contains(QStringLiteral("[Auth] The new account's key could not be backed up: ")));
  // The refused call left nothing behind on the server, so at this point the device really has the
  // only copy of the key.
  EXPECT_TRUE(accounts().account(kEmail.toStdString())->srpVerifier.empty());
  ASSERT_TRUE(profile->keys.key);
  const std::string minted = *profile->keys.key;

  // The fake scheduler moves only when told to, so the waits can be read exactly: 1000 before the
  // first retry, then 2000 after it fails.
  ASSERT_EQ(profile->scheduler.nextDelay(), 1000);
  profile->scheduler.advance(1000);  // refused once more
  // Both conditions are needed. The server counts the call before the client has seen the refusal,
  // so the count alone could be 2 while the next retry is not yet scheduled and nextDelay() below
  // has nothing to report.
  ASSERT_TRUE(testing::spinUntil([&] {
    return server->state().callCount(kMigrate) == 2 && profile->scheduler.pendingCount() == 1;
  }));
  EXPECT_EQ(profile->scheduler.nextDelay(), 2000);
  EXPECT_TRUE(auth().state().keyBackupPending);
  profile->scheduler.advance(2000);
  // The third call is no longer scripted to fail. The flag clears only after the reply has come
  // back, hence the wait and not a direct check.
  ASSERT_TRUE(testing::spinUntil([&] { return !auth().state().keyBackupPending; }));
  EXPECT_NE(accounts().account(kEmail.toStdString())->wrappedSkPw.find(minted), std::string::npos);
  // No timer is left behind, so a stored wrap ends the retries for good.
  EXPECT_EQ(profile->scheduler.pendingCount(), 0u);
  await(auth().logout());
  // The same sign-out that has to keep a key without a backup drops this one, because its wrap is
  // now on the server.
  EXPECT_FALSE(profile->keys.key);
}

// One failed backup followed by a sign-out before any retry. Clearing the key here would lose it
// for good, so the sign-out must leave it on the device and the next sign-in must finish the work.
TEST_F(AccountTest, ASignOutKeepsAKeyTheServerHasNoWrapOfAndTheNextSignInStoresIt) {
  const std::string kMigrate = "/marlune.AuthService/MigrateAccount";
  server->state().script(kMigrate, {grpc::StatusCode::UNAVAILABLE, "down", {}});
  ASSERT_TRUE(await(auth().registerAccount(QStringLiteral("ada"), kEmail, kPassword)));
  ASSERT_TRUE(auth().state().keyBackupPending);
  // The key and the user's id are both read before the sign-out, as the values that must survive
  // it.
  const std::string minted = *profile->keys.key;
  const QString id = auth().state().user->id;

  await(auth().logout());
  EXPECT_FALSE(auth().state().isAuthenticated);
  EXPECT_EQ(profile->keys.key, minted);
  // A count of zero is stricter than finding the key still there: it also rules out a clear
  // followed by putting the key back.
  EXPECT_EQ(profile->keys.clears, 0);
  // The id has to stay along with the key, since it tells the next sign-in whose key is on the
  // device. A different id makes the keys go, as the recovery test shows.
  EXPECT_EQ(profile->store.entries.value(QStringLiteral("auth_last_account_id")), id);
  // Signed out, nothing is retried.
  profile->scheduler.advance(profile->scheduler.nextDelay());
  // Only gives a possible retry the time to run, so the result is not looked at. The check that
  // matters is the call count that follows.
  testing::spinUntil([&] { return profile->scheduler.pendingCount() == 0; });
  // The single call is the failed one from the registration. The timer that was due after the
  // sign-out sent nothing.
  EXPECT_EQ(server->state().callCount(kMigrate), 1);

  // The server has no SRP material yet: the password sign-in stores the wrap.
  ASSERT_TRUE(await(auth().login(kEmail, kPassword)));
  EXPECT_EQ(profile->keys.key, minted);
  // The wrap may still be on its way when the login returns, so the flag is waited for before the
  // server's copy is read.
  ASSERT_TRUE(testing::spinUntil([&] { return !auth().state().keyBackupPending; }));
  EXPECT_NE(accounts().account(kEmail.toStdString())->wrappedSkPw.find(minted), std::string::npos);
  await(auth().logout());
  // With the wrap stored, the key follows the usual rule again and a sign-out removes it.
  EXPECT_FALSE(profile->keys.key);
}

// Covers the three outcomes in turn: the server refuses the change, it takes the change but not
// the new wrap, and it takes both. The steps build on each other, because each one starts from the
// password the previous one left.
TEST_F(AccountTest, APasswordChangeReportsWhatTheServerDidNotTake) {
  signedInAccount();
  const QString next = QStringLiteral("new and longer");
  const std::string kMigrate = "/marlune.AuthService/MigrateAccount";

  // A wrong current password surfaces as the server's own error, and nothing may be re-wrapped for
  // a change that did not happen. The zero count below also shows that enrolment and sign-in made
  // no such call.
  EXPECT_THROW(await(auth().changePassword(QStringLiteral("not it"), next, std::nullopt)),
               api::GrpcError);
  EXPECT_EQ(server->state().callCount(kMigrate), 0);
  EXPECT_EQ(accounts().account(kEmail.toStdString())->password, kPassword.toStdString());

  // Fails the next MigrateAccount only. ChangePassword itself is not scripted and goes through,
  // which leaves the new password on the server without a matching wrap.
  server->state().script(kMigrate, {grpc::StatusCode::UNAVAILABLE, "down", {}});
  LogCapture log;
  // Caught by hand because the exact text matters: it must tell the user that the password did
  // change. Without ADD_FAILURE a call that returns normally would pass unnoticed.
  try {
    await(auth().changePassword(kPassword, next, std::nullopt));
    ADD_FAILURE() << "reported as done";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "Your password was changed, but your encryption keys could not be protected "
                 "with it. Change your password again to retry.");
  }
  EXPECT_TRUE(log.text().contains(
      QStringLiteral("[Auth] Password changed but the key was not re-wrapped: ")));
  // The failure is logged, but the new password must not end up in the log with it.
  EXPECT_FALSE(log.text().contains(next));

  // Changing it again (from the new one) stores the wrap.
  const QString last = QStringLiteral("newest of all");
  // The old password given here is the one from the half-finished change, since the server already
  // accepted it.
  await(auth().changePassword(next, last, std::nullopt));
  const auto account = accounts().account(kEmail.toStdString());
  EXPECT_EQ(account->password, last.toStdString());
  // rfind with position 0 is a starts-with test: the wrap must begin with "pw|newest of all|", so
  // it was made with the latest password and not with either earlier one.
  EXPECT_EQ(account->wrappedSkPw.rfind("pw|" + last.toStdString() + "|", 0), 0u);
  // The salt cached on the device must be the one stored beside the new wrap. With an older one
  // the device would derive a key that does not open it.
  EXPECT_EQ(profile->keys.cachedSaltEnc, account->saltEnc);
  EXPECT_FALSE(account->srpVerifier.empty());
}

// The home view shows as soon as the session is in use, before the sign-in
// has started the key state; a change typed then waits for that key.
TEST_F(AccountTest, APasswordChangeDuringTheSignInWaitsForItsKey) {
  // No SRP enrolment here, unlike signedInAccount(), so this account begins with a password alone.
  accounts().addAccount(kEmail.toStdString(), kPassword.toStdString(), "ada");
  profile->keys.recoverAtInitialize = 1;  // the sign-in's start of the keys finds it
  // With hold set, a store operation stays open and the sign-in stalls in it. That stretches the
  // short moment in which the session is already in use but the key is not there yet.
  profile->store.hold.emplace();
  bool signedIn = false;
  // The lambda captures nothing and takes what it needs as parameters, because those live in the
  // coroutine's frame. Captures would sit in the temporary lambda, which is gone once this
  // statement ends while the coroutine is still suspended.
  spawn([](AuthNotifier& a, bool& done) -> QCoro::Task<> {
    co_await a.login(kEmail, kPassword);
    done = true;
  }(auth(), signedIn));
  ASSERT_TRUE(testing::spinUntil([&] { return auth().state().isAuthenticated; }));
  // Confirms the window is really open: signed in, but without a key. Without this check the test
  // could pass with no waiting at all.
  ASSERT_FALSE(profile->keys.key);

  bool changed = false;
  spawn([](AuthNotifier& a, bool& done) -> QCoro::Task<> {
    co_await a.changePassword(kPassword, QStringLiteral("new and longer"), std::nullopt);
    done = true;
  }(auth(), changed));
  // The condition is never true, so this simply keeps the event loop running for the full limit of
  // 100. A change that did not wait would have sent its request by then.
  testing::spinUntil([] { return false; }, 100);
  EXPECT_EQ(server->state().callCount("/marlune.AuthService/ChangePassword"), 0);
  // Completes the stalled operation, then removes the hold so that the store operations after it
  // are not stopped as well.
  profile->store.hold->complete(true);
  profile->store.hold.reset();
  // Waiting for both flags also keeps the two locals alive for as long as the coroutines refer to
  // them.
  ASSERT_TRUE(testing::spinUntil([&] { return signedIn && changed; }));
  const auto account = accounts().account(kEmail.toStdString());
  EXPECT_EQ(account->password, "new and longer");
  EXPECT_EQ(account->wrappedSkPw.rfind("pw|new and longer|", 0), 0u);
  // The wrap ends up holding the key that the sign-in found, so the change used that key and did
  // not mint or wrap another.
  EXPECT_NE(account->wrappedSkPw.find("|recovered"), std::string::npos);
}

// The address is already taken by an account with another password, so the server refuses. The
// state must carry the server's own message and leave the loading phase.
TEST_F(AccountTest, AFailedRegistrationReportsItsError) {
  accounts().addAccount(kEmail.toStdString(), "other");
  LogCapture log;
  EXPECT_FALSE(await(auth().registerAccount(QStringLiteral("ada"), kEmail, kPassword)));
  EXPECT_EQ(auth().state().errorText(), QStringLiteral("email already registered"));
  EXPECT_FALSE(auth().state().isLoading);
  EXPECT_FALSE(auth().state().isAuthenticated);
  EXPECT_TRUE(log.text().contains(QStringLiteral("[Auth] Register failed: ")));
}

// A device that last belonged to user-1 recovers the account of user-42. The old account's data
// must be gone before the new key arrives, and a later failed recovery must only report its error.
TEST_F(AccountTest, TheRecoveryResetUsesTheOneIdentityAndIsolatesTheAccount) {
  auto [access, refresh] = server->state().issueTokens();
  models::User user;
  user.id = QStringLiteral("user-42");
  user.email = kEmail;
  // The answer the fake key code gives to the recovery. The tokens come from the server itself, so
  // the session that results is one it knows.
  profile->keys.recoveryReset =
      SignInRecoveryReset{QString::fromStdString(access), QString::fromStdString(refresh), user};
  // Leaves an id and a key of another account on the device, which gives the isolation something
  // to remove.
  profile->store.entries.insert(QStringLiteral("auth_last_account_id"), QStringLiteral("user-1"));
  profile->keys.key = "key-of-user-1";
  ASSERT_TRUE(await(auth().resetPasswordViaRecovery(QStringLiteral(" Ada@Example.TEST"),
                                                    QStringLiteral("new password"),
                                                    QStringLiteral("twelve words"))));
  EXPECT_EQ(profile->keys.recoveryEmails, QStringList{kEmail});
  // The last account's keys went before the recovered key came in, and the
  // recovered key stays.
  EXPECT_EQ(profile->keys.clearsBeforeRecovery, 1);
  // Together with the count before the recovery, this fixes the order: one clear in all, and it
  // came first. A second clear afterwards would have thrown away the recovered key.
  EXPECT_EQ(profile->keys.clears, 1);
  EXPECT_EQ(profile->keys.key, "from-recovery-phrase");
  EXPECT_TRUE(auth().state().isAuthenticated);
  EXPECT_FALSE(auth().state().isNewReg);
  EXPECT_EQ(profile->client.accessToken, QString::fromStdString(access));
  EXPECT_EQ(profile->store.entries.value(QStringLiteral("auth_access_token")),
            QString::fromStdString(access));
  // One call in all, and it was given true.
  EXPECT_EQ(profile->keys.realigns, QList<bool>{true});
  EXPECT_EQ(profile->cacheWipes, 1);
  EXPECT_EQ(profile->scopeResets, 1);
  EXPECT_EQ(profile->store.entries.value(QStringLiteral("auth_last_account_id")),
            QStringLiteral("user-42"));

  // Without a prepared answer the fake rejects the phrase, which gives the failing half of the
  // test.
  profile->keys.recoveryReset.reset();
  LogCapture log;
  EXPECT_FALSE(await(
      auth().resetPasswordViaRecovery(kEmail, QStringLiteral("x"), QStringLiteral("wrong words"))));
  EXPECT_EQ(auth().state().errorText(), QStringLiteral("Recovery phrase is not valid"));
  EXPECT_FALSE(auth().state().isLoading);
  EXPECT_TRUE(
      log.text().contains(QStringLiteral("[Auth] Recovery-phrase password reset failed: ")));
}

// Tries a wrong password first to show that a refusal removes nothing, then deletes for real and
// checks each place where the account left traces.
TEST_F(AccountTest, DeletingTheAccountLeavesNothingOfItOnTheDevice) {
  signedInAccount();
  EXPECT_FALSE(await(auth().deleteAccount(QStringLiteral("wrong"))));
  EXPECT_TRUE(auth().state().isAuthenticated);
  EXPECT_FALSE(auth().state().isLoading);
  EXPECT_EQ(auth().state().errorText(), QStringLiteral("password is wrong"));

  ASSERT_TRUE(await(auth().deleteAccount(kPassword)));
  // Compares the whole state, so the error text from the refused attempt has to be gone too.
  EXPECT_EQ(auth().state(), AuthState::signedOut());
  EXPECT_FALSE(profile->client.accessToken);
  EXPECT_FALSE(profile->store.entries.contains(QStringLiteral("auth_access_token")));
  // The id goes as well, unlike in the sign-out that keeps a key without a backup: no later
  // sign-in can return to this account.
  EXPECT_FALSE(profile->store.entries.contains(QStringLiteral("auth_last_account_id")));
  // These counts cover both attempts, so a value of 1 also shows that the refused one cleared,
  // wiped and reset nothing.
  EXPECT_EQ(profile->keys.clears, 1);
  EXPECT_EQ(profile->cacheWipes, 1);
  EXPECT_EQ(profile->scopeResets, 1);
  EXPECT_FALSE(accounts().account(kEmail.toStdString()));
}

// Runs each operation once against a server fault. Seven of them must put the message into the
// state; the others must leave the state as it was and write a log line.
TEST_F(AccountTest, FailedAccountOperationsSetTheErrorOnlyWhereTheyShould) {
  signedInAccount();
  // One row per operation: the RPC to break, how to call it, and where its failure must show. An
  // empty line means that no log text is checked.
  struct Case {
    std::string method;
    // The operations answer with either a bool or an optional, so each runner negates its result
    // to give all rows the same meaning.
    std::function<QCoro::Task<bool>(AuthNotifier&)> run;  // true: the call's "none/false"
    bool setsError;
    QString line;
  };
  using A = AuthNotifier;
  const Case cases[] = {
      {"UpdateProfile",
       [](A& a) -> QCoro::Task<bool> {
         co_return !co_await a.updateProfile(QStringLiteral("n"), std::nullopt);
       },
       true,
       {}},
      {"UpdateAvatar",
       [](A& a) -> QCoro::Task<bool> { co_return !(co_await a.updateAvatar(QByteArray("x"))); },
       true,
       {}},
      {"SetMood",
       [](A& a) -> QCoro::Task<bool> { co_return !co_await a.setMood(models::Mood::happy); },
       true,
       {}},
      {"UpdateStatus",
       [](A& a) -> QCoro::Task<bool> {
         co_return !co_await a.updateStatus(models::UserStatus::busy);
       },
       true,
       {}},
      {"RequestDataExport",
       [](A& a) -> QCoro::Task<bool> { co_return !(co_await a.requestDataExport()); },
       true,
       {}},
      {"DownloadExport",
       [](A& a) -> QCoro::Task<bool> {
         co_return !(co_await a.downloadExport(QStringLiteral("e")));
       },
       true,
       {}},
      {"NominateBetaUser",
       [](A& a) -> QCoro::Task<bool> {
         co_return !(co_await a.nominateBetaUser(QStringLiteral("f@example.test")));
       },
       true,
       {}},
      {"GetExportStatus",
       [](A& a) -> QCoro::Task<bool> {
         co_return !(co_await a.getExportStatus(QStringLiteral("e")));
       },
       false, QStringLiteral("[Auth] Export status failed: ")},
      {"GetBetaNominationStatus",
       [](A& a) -> QCoro::Task<bool> { co_return !(co_await a.getBetaNominationStatus()); }, false,
       QStringLiteral("[Auth] Beta nomination status failed: ")},
      {"SetupTotp", [](A& a) -> QCoro::Task<bool> { co_return !(co_await a.setupTotp()); }, false,
       QStringLiteral("[Auth] TOTP setup failed: ")},
      {"ConfirmTotp",
       [](A& a) -> QCoro::Task<bool> { co_return !co_await a.confirmTotp(QStringLiteral("1")); },
       false, QStringLiteral("[Auth] TOTP confirm failed: ")},
      {"DisableTotp",
       [](A& a) -> QCoro::Task<bool> { co_return !co_await a.disableTotp(QStringLiteral("1")); },
       false, QStringLiteral("[Auth] TOTP disable failed: ")},
      {"RegenerateBackupCodes",
       [](A& a) -> QCoro::Task<bool> {
         co_return !(co_await a.regenerateBackupCodes(QStringLiteral("pw")));
       },
       false, QStringLiteral("[Auth] Backup code regen failed: ")},
      {"GetTwoFactorStatus",
       [](A& a) -> QCoro::Task<bool> { co_return !(co_await a.getTwoFactorStatus()); }, false,
       QStringLiteral("[Auth] 2FA status failed: ")},
      {"ResendVerificationEmail",
       [](A& a) -> QCoro::Task<bool> { co_return !co_await a.resendVerificationEmail(); }, false,
       QStringLiteral("[Auth] Resend verification email failed: ")},
      {"RequestPasswordReset",
       [](A& a) -> QCoro::Task<bool> {
         co_return !co_await a.requestPasswordReset(QStringLiteral("ada@example.test"));
       },
       false, QStringLiteral("[Auth] Password reset request failed: ")},
  };
  for (const Case& c : cases) {
    // Nothing is swallowed: a failure reaches the state or the log.
    EXPECT_TRUE(c.setsError || !c.line.isEmpty()) << c.method;
    // Clears the error of the previous row, which could otherwise be mistaken for the one expected
    // now.
    auth().clearError();
    const AuthState before = auth().state();
    // The method name is part of the message, for example "server fault SetMood", so a text left
    // over from another row cannot match.
    server->state().script("/marlune.AuthService/" + c.method,
                           {grpc::StatusCode::INTERNAL, "server fault " + c.method, {}});
    // A new capture for each row, so that only lines logged by this call can satisfy the check.
    LogCapture log;
    EXPECT_TRUE(await(c.run(auth()))) << c.method;
    if (c.setsError) {
      EXPECT_EQ(auth().state().errorText(),
                QStringLiteral("server fault ") + QString::fromStdString(c.method))
          << c.method;
    } else {
      // The full comparison catches more than an error text, such as a loading flag that was left
      // on.
      EXPECT_EQ(auth().state(), before) << c.method;
    }
    if (!c.line.isEmpty()) {
      EXPECT_TRUE(log.text().contains(c.line)) << c.method;
    }
  }
}

// Here the caller gets the exception itself, unlike the operations in the table above, which turn
// a failure into an empty or false result.
TEST_F(AccountTest, TrustedDeviceFailuresReachTheCaller) {
  signedInAccount();
  server->state().script("/marlune.AuthService/ListTrustedDevices",
                         {grpc::StatusCode::UNAVAILABLE, "offline", {}});
  EXPECT_THROW(await(auth().listTrustedDevices()), api::GrpcError);
}

TEST_F(AccountTest, ProfileAvatarAndStatusUpdateTheUserAndRefreshMemberLists) {
  signedInAccount();
  ASSERT_TRUE(await(auth().updateProfile(QStringLiteral("ada lovelace"), QStringLiteral("hi"))));
  EXPECT_EQ(auth().state().user->username, QStringLiteral("ada lovelace"));
  EXPECT_EQ(auth().state().user->description, QStringLiteral("hi"));
  const auto url = await(auth().updateAvatar(QByteArray("jpeg")));
  ASSERT_TRUE(url);
  EXPECT_EQ(auth().state().user->avatarUrl, url);
  // One refresh for the profile and one for the avatar. The count is read before the status
  // update, so it says nothing about that one.
  EXPECT_EQ(profile->memberRefreshes, 2);
  ASSERT_TRUE(await(auth().updateStatus(models::UserStatus::away)));
  EXPECT_EQ(auth().state().user->status, models::UserStatus::away);
}

// A successful SetMood must not touch the local user. The mood changes only when the server's
// presence stream reports it, and only if the report is about the signed-in user.
TEST_F(AccountTest, OnlyTheServersIdentityUpdateChangesTheOwnMood) {
  signedInAccount();
  auth().startPresenceStream();
  ASSERT_TRUE(profile->presence);
  ASSERT_TRUE(await(auth().setMood(models::Mood::focused, QStringLiteral("deep work"))));
  // The server accepted the request, yet the mood is still none because no update has arrived on
  // the stream.
  EXPECT_EQ(auth().state().user->mood, models::Mood::none);
  EXPECT_EQ(
      lastRequest<::marlune::SetMoodRequest>(*server, "/marlune.AuthService/SetMood").mood_label(),
      "deep work");

  models::PresenceUpdate other;
  other.type = models::PresenceUpdateType::identityUpdated;
  other.userId = QStringLiteral("someone-else");
  other.mood = models::Mood::happy;
  const AuthState before = auth().state();
  // Hands the update to the listener directly, as if it had come from the stream. It names another
  // user, so the own state must stay equal in every field.
  profile->presence(other);
  EXPECT_EQ(auth().state(), before);

  // Starts as a copy of the ignored update and keeps its type, so what decides is the user id.
  models::PresenceUpdate mine = other;
  mine.userId = auth().state().user->id;
  mine.mood = models::Mood::focused;
  mine.moodLabel = QStringLiteral("deep work");
  profile->presence(mine);
  EXPECT_EQ(auth().state().user->mood, models::Mood::focused);
  EXPECT_EQ(auth().state().user->moodLabel, QStringLiteral("deep work"));

  auth().startPresenceStream();  // the earlier listener goes
  ASSERT_TRUE(profile->presence);
}

// A reply that arrives counts as done even when its success flag is false. Only a failed call
// gives false, as the RequestPasswordReset row of the table shows.
TEST_F(AccountTest, APasswordResetRequestCountsTheCallNotTheFlag) {
  ::marlune::RequestPasswordResetResponse refused;
  refused.set_success(false);
  server->state().setReply("/marlune.AuthService/RequestPasswordReset", refused, 1);
  EXPECT_TRUE(await(auth().requestPasswordReset(kEmail)));
}

}  // namespace
}  // namespace marlune
