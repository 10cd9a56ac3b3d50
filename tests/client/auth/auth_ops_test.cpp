// The API client's sign-in and account operations: requests, token handling
// and reply conversions, against the fake server.
#include "auth_test_support.h"
#include "fake_file_store.h"

#include "marlune/auth.pb.h"

#include <gtest/gtest.h>

namespace marlune::api {
namespace {

using auth_testing::lastRequest;
using testing::await;
using testing::configFor;

// The gRPC path in the form /package.Service/Method. The fake server files its recorded calls,
// canned replies and scripted failures under this string.
const std::string kLogin = "/marlune.AuthService/Login";
const std::string kVerify = "/marlune.AuthService/VerifyTwoFactor";

// Works on the API client directly, without the notifier, key store or scheduler of the account
// tests. What is checked is the request on the wire, the converted reply and the two tokens the
// client holds.
class AuthOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<fake::FakeApiServer>();
    client = std::make_unique<GrpcClient>(configFor(*server));
    accounts().addAccount("ada@example.test", "correct horse", "ada");
  }
  // dispose() is asynchronous and has to finish while the client still exists. The server goes
  // last, after its only client.
  void TearDown() override {
    await(client->dispose());
    client.reset();
    server.reset();
  }
  fake::FakeAuthAccounts& accounts() { return server->state().extension<fake::FakeAuthAccounts>(); }
  // Leaves the access and refresh tokens in the client, which the operations after it rely on. It
  // suits accounts without a second factor; with one, a login yields only a challenge.
  void signIn() {
    await(client->login(QStringLiteral("ada@example.test"), QStringLiteral("correct horse")));
  }
  // Edits the stored account in place. From then on a password login asks for a second factor, and
  // "backup-1" is accepted as well as a TOTP code.
  void enableTotp() {
    accounts().withAccount("ada@example.test", [](fake::FakeAccount& a) {
      a.totpEnabled = true;
      a.backupCodes = {"backup-1"};
    });
  }
  // Turns the outcome of a call into a number: 0 when it succeeds, which is also gRPC's OK, or
  // else the status code of the error. Other exceptions are not caught and fail the test.
  int failureCode(QCoro::Task<> task) {
    try {
      await(task);
      return 0;
    } catch (const GrpcError& e) {
      return e.code();
    }
  }

  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<GrpcClient> client;
};

// Runs all four combinations of device id and trusted-device token. An empty string must leave the
// field out of the request, not send it empty.
TEST_F(AuthOpsTest, LoginStoresThePairAndSendsTrustFieldsOnlyWhenNonEmpty) {
  struct Case {
    QString deviceId;
    QString trusted;
    bool sendsDevice;
    bool sendsTrusted;
  };
  const Case cases[] = {
      {{}, {}, false, false},
      {QStringLiteral("dev-1"), {}, true, false},
      {{}, QStringLiteral("trusted-x"), false, true},
      {QStringLiteral("dev-1"), QStringLiteral("trusted-x"), true, true},
  };
  for (const Case& c : cases) {
    // Removes the pair from the previous round, so the comparisons below can only hold if this
    // login stored its own.
    client->clearSessionTokens();
    const models::AuthResult result =
        await(client->login(QStringLiteral("ada@example.test"), QStringLiteral("correct horse"),
                            c.deviceId, c.trusted));
    const auto request = lastRequest<::marlune::LoginRequest>(*server, kLogin);
    // The has_ accessors tell a missing field from one that was sent empty, which comparing the
    // values could not do.
    EXPECT_EQ(request.has_device_id(), c.sendsDevice);
    EXPECT_EQ(request.has_trusted_device_token(), c.sendsTrusted);
    EXPECT_FALSE(result.requiresTwoFactor);
    EXPECT_EQ(result.user.username, QStringLiteral("ada"));
    EXPECT_EQ(client->accessToken, result.accessToken);
    EXPECT_EQ(client->refreshToken, result.refreshToken);
    EXPECT_FALSE(server->state().calls(kLogin).back().header("authorization"));
  }
}

// A reply that asks for a second factor must not count as a session even if it carries tokens. The
// client drops them from the result and keeps the pair it had.
TEST_F(AuthOpsTest, LoginNeedingASecondFactorKeepsTheStoredTokensEvenWhenTheReplyHasSome) {
  enableTotp();
  ::marlune::AuthResponse canned;
  canned.set_requires_two_factor(true);
  canned.set_access_token("sneaky-access");
  canned.set_refresh_token("sneaky-refresh");
  canned.set_challenge_token("challenge-9");
  canned.add_allowed_methods("totp");
  canned.mutable_user()->set_id("user-1");
  // Replaces the server's own answer for one login, as a reply with both the two-factor flag and
  // tokens has to be made by hand.
  server->state().setReply(kLogin, canned, 1);
  // Set by hand to recognisable values, so an overwritten or cleared token would show at once.
  client->accessToken = QStringLiteral("old-access");
  client->refreshToken = QStringLiteral("old-refresh");

  const models::AuthResult result =
      await(client->login(QStringLiteral("ada@example.test"), QStringLiteral("correct horse")));
  EXPECT_TRUE(result.requiresTwoFactor);
  EXPECT_TRUE(result.accessToken.isEmpty());
  EXPECT_TRUE(result.refreshToken.isEmpty());
  EXPECT_EQ(result.challengeToken, QStringLiteral("challenge-9"));
  EXPECT_EQ(result.allowedMethods, QStringList{QStringLiteral("totp")});
  EXPECT_EQ(client->accessToken, QStringLiteral("old-access"));
  EXPECT_EQ(client->refreshToken, QStringLiteral("old-refresh"));
}

// The rows cover a TOTP code winning over a backup code when both are given, a backup code on its
// own, and a trusted device.
TEST_F(AuthOpsTest, VerifyTwoFactorSendsOneCodeAndTheDeviceOnlyWithTheTrustFlag) {
  struct Case {
    std::optional<QString> totp;
    std::optional<QString> backup;
    bool trust;
    bool expectTotp;
    bool expectDevice;
  };
  const Case cases[] = {
      {QStringLiteral("123456"), QStringLiteral("backup-1"), false, true, false},
      {std::nullopt, QStringLiteral("backup-1"), false, false, false},
      {QStringLiteral("123456"), std::nullopt, true, true, true},
  };
  enableTotp();
  for (const Case& c : cases) {
    // Put back before each round, so the result does not depend on whether an earlier round used
    // the code up.
    accounts().withAccount("ada@example.test",
                           [](fake::FakeAccount& a) { a.backupCodes.insert("backup-1"); });
    // Each round signs in again to get its own challenge token for the verification.
    const models::AuthResult first =
        await(client->login(QStringLiteral("ada@example.test"), QStringLiteral("correct horse")));
    ASSERT_TRUE(first.requiresTwoFactor);
    const models::AuthResult result =
        await(client->verifyTwoFactor(first.challengeToken, c.totp, c.backup, c.trust,
                                      QStringLiteral("dev-7"), QStringLiteral("Marlune on Linux")));
    const auto request = lastRequest<::marlune::VerifyTwoFactorRequest>(*server, kVerify);
    EXPECT_EQ(request.has_totp_code(), c.expectTotp);
    EXPECT_EQ(request.has_backup_code(), !c.expectTotp);
    // Without trust the flag is left out altogether and not sent as false.
    EXPECT_EQ(request.has_trust_this_device(), c.trust);
    // The device id and name are passed in every round, but they may leave the client only
    // together with the trust flag.
    EXPECT_EQ(request.has_device_id(), c.expectDevice);
    EXPECT_EQ(request.has_device_name(), c.expectDevice);
    if (c.expectDevice) {
      EXPECT_EQ(request.device_name(), "Marlune on Linux");
      EXPECT_FALSE(result.trustedDeviceToken.isEmpty());
    } else {
      EXPECT_TRUE(result.trustedDeviceToken.isEmpty());
    }
    // The tokens withheld at the first step are stored now, after the second factor was accepted.
    EXPECT_EQ(client->accessToken, result.accessToken);
    EXPECT_FALSE(result.accessToken.isEmpty());
  }
}

// A client that already holds a session tries a bad login and a registration for a taken address.
// Neither failure may cost it the tokens it had.
TEST_F(AuthOpsTest, FailedSignInCallsLeaveTheTokensAlone) {
  client->accessToken = QStringLiteral("kept-access");
  client->refreshToken = QStringLiteral("kept-refresh");
  // A wrong password gives 16, gRPC's UNAUTHENTICATED.
  EXPECT_EQ(failureCode([](GrpcClient& c) -> QCoro::Task<> {
              co_await c.login(QStringLiteral("ada@example.test"), QStringLiteral("wrong"));
            }(*client)),
            16);
  // The fixture already added this address, so the registration gives 6, gRPC's ALREADY_EXISTS.
  EXPECT_EQ(failureCode([](GrpcClient& c) -> QCoro::Task<> {
              co_await c.registerAccount(QStringLiteral("x"), QStringLiteral("ada@example.test"),
                                         QStringLiteral("pw"));
            }(*client)),
            6);
  EXPECT_EQ(client->accessToken, QStringLiteral("kept-access"));
  EXPECT_EQ(client->refreshToken, QStringLiteral("kept-refresh"));
}

// Walks through both steps of the recovery: the start hands out the challenge with the stored wrap
// and salt, the finish sends the proof with the new password's material and ends in a session.
TEST_F(AuthOpsTest, RecoveryResetSendsNoRecoveryWrapAndStoresTheNestedPair) {
  // The server needs recovery material before the start can return any. The proof set here is the
  // one sent back in the finish below.
  accounts().withAccount("ada@example.test", [](fake::FakeAccount& a) {
    a.wrappedSkRecov = "recovery-wrap";
    a.saltRecov = "recovery-salt";
    a.recoveryChallenge = "challenge-bytes";
    a.recoveryProof = "proof-bytes";
  });
  const RecoveryResetStart start =
      await(client->startRecoveryReset(QStringLiteral("ada@example.test")));
  EXPECT_EQ(start.challenge, QByteArray("challenge-bytes"));
  EXPECT_EQ(start.saltRecov, QByteArray("recovery-salt"));
  EXPECT_EQ(start.wrappedSkRecov, QByteArray("recovery-wrap"));
  const models::AuthResult result = await(client->finishRecoveryReset(
      start.recoverySessionId, QByteArray("proof-bytes"), QByteArray("sa"), QByteArray("se"),
      QByteArray("verifier"), QByteArray("wrap")));
  const auto request = lastRequest<::marlune::FinishRecoveryResetRequest>(
      *server, "/marlune.AuthService/FinishRecoveryReset");
  // The two recovery fields are present but empty. Present and empty is a different message from
  // absent, so both halves are checked for each field.
  EXPECT_TRUE(request.has_new_wrapped_sk_recov());
  EXPECT_TRUE(request.new_wrapped_sk_recov().empty());
  EXPECT_TRUE(request.has_new_salt_recov());
  EXPECT_TRUE(request.new_salt_recov().empty());
  EXPECT_EQ(request.new_wrapped_sk_pw(), "wrap");
  EXPECT_EQ(client->accessToken, result.accessToken);
  EXPECT_EQ(result.user.email, QStringLiteral("ada@example.test"));
}

// The result says whether the server took part, while the tokens are forgotten either way. A user
// who is offline must still be able to sign out.
TEST_F(AuthOpsTest, LogoutForgetsTheTokensEvenWithoutAServer) {
  signIn();
  EXPECT_TRUE(await(client->logout()));
  EXPECT_FALSE(client->accessToken);
  // The first logout emptied the client, so a new session is needed for the offline half to have
  // something to forget.
  signIn();
  // With the server gone the call cannot succeed, which gives the false below.
  server.reset();
  EXPECT_FALSE(await(client->logout()));
  EXPECT_FALSE(client->accessToken);
  EXPECT_FALSE(client->refreshToken);
  server = std::make_unique<fake::FakeApiServer>();
}

// The access token is refused while the refresh token still works. The client must renew it and
// repeat the call by itself, so the caller sees just the success.
TEST_F(AuthOpsTest, MigrateAccountRefreshesOnceWhenTheAccessTokenExpired) {
  signIn();
  server->state().revokeAccessTokens();
  const auto reply =
      await(client->migrateAccount(QStringLiteral("correct horse"), QByteArray("a"),
                                   QByteArray("b"), QByteArray("c"), QByteArray("d")));
  EXPECT_TRUE(reply.migrated());
  // Two calls are the refused one and its repeat, with a single refresh between them.
  EXPECT_EQ(server->state().callCount("/marlune.AuthService/MigrateAccount"), 2);
  EXPECT_EQ(server->state().callCount("/marlune.AuthService/RefreshToken"), 1);
  // "c" is the third of the four byte arguments, so finding it as the verifier also catches
  // arguments passed on in the wrong order.
  EXPECT_EQ(accounts().account("ada@example.test")->srpVerifier, "c");
}

// An absent description means leave it alone, an empty one means clear it. On the wire both have
// the same empty text, so the separate flag has to carry the difference.
TEST_F(AuthOpsTest, UpdateProfileTellsAnUnchangedDescriptionApartFromAnEmptyOne) {
  signIn();
  struct Case {
    std::optional<QString> description;
    bool setDescription;
  };
  // The QString() in the second row makes an optional that holds an empty string, which is not the
  // same as nullopt in the first.
  const Case cases[] = {{std::nullopt, false}, {QString(), true}, {QStringLiteral("hi"), true}};
  for (const Case& c : cases) {
    const models::User user = await(client->updateProfile(QStringLiteral("ada2"), c.description));
    const auto request =
        lastRequest<::marlune::UpdateProfileRequest>(*server, "/marlune.AuthService/UpdateProfile");
    EXPECT_EQ(request.username(), "ada2");
    EXPECT_EQ(request.set_description(), c.setDescription);
    // For nullopt this expects an empty string, the same as for the second row, which is why the
    // flag above is checked too.
    EXPECT_EQ(request.description(), c.description.value_or(QString()).toStdString());
    EXPECT_EQ(user.username, QStringLiteral("ada2"));
  }
}

// One pass through the remaining operations on a single session. The order matters in the
// two-factor part: set up, confirm, read the status, renew the codes, then disable.
TEST_F(AuthOpsTest, AccountOperationsConvertTheirReplies) {
  signIn();
  const QString url = await(client->updateAvatar(QByteArray("jpegbytes")));
  // The address the server handed out for the stored picture, unchanged.
  const std::string base = server->state().extension<fake::FakeFileStore>().baseUrl();
  EXPECT_TRUE(url.startsWith(QString::fromStdString(base))) << url.toStdString();
  // Longer than the base address alone, so the result points to something under it.
  EXPECT_GT(url.size(), static_cast<qsizetype>(base.size()));
  // The caller gives only the bytes; the content type is filled in by the client.
  EXPECT_EQ(
      lastRequest<::marlune::UpdateAvatarRequest>(*server, "/marlune.AuthService/UpdateAvatar")
          .content_type(),
      "image/jpeg");

  const models::TotpSetupResult setup = await(client->setupTotp());
  EXPECT_EQ(setup.secret, QStringLiteral("JBFHX9CSUMMI2IFV"));
  EXPECT_EQ(setup.backupCodes.size(), 8);
  EXPECT_TRUE(await(client->confirmTotp(QStringLiteral("123456"))));
  const models::TwoFactorStatusResult status = await(client->getTwoFactorStatus());
  EXPECT_TRUE(status.totpEnabled);
  // All eight codes from the setup are still unused, because the confirmation was done with a TOTP
  // code.
  EXPECT_EQ(status.backupCodesRemaining, 8);
  EXPECT_EQ(await(client->regenerateBackupCodes(QStringLiteral("correct horse"))).size(), 8);
  // A wrong code is an ordinary false and not an exception. It also leaves the second factor on,
  // so the correct code in the next call still has something to disable.
  EXPECT_FALSE(await(client->disableTotp(QStringLiteral("000000"))));
  EXPECT_TRUE(await(client->disableTotp(QStringLiteral("123456"))));
  EXPECT_TRUE(await(client->resendVerificationEmail()));
  EXPECT_TRUE(await(client->requestPasswordReset(QStringLiteral("ada@example.test"))));

  const QString exportId = await(client->requestDataExport());
  EXPECT_FALSE(exportId.isEmpty());
  // Ten bytes, which the status must report as a size of 10 and the download must return
  // unchanged.
  accounts().exportData = "0123456789";
  const models::ExportStatus exportStatus = await(client->getExportStatus(exportId));
  EXPECT_TRUE(exportStatus.isReady());
  EXPECT_EQ(exportStatus.fileSize, 10);
  EXPECT_EQ(await(client->downloadExport(exportId)), QByteArray("0123456789"));

  const models::NominationStatus nominations = await(client->getBetaNominationStatus());
  EXPECT_TRUE(nominations.nominationsEnabled);
  EXPECT_EQ(nominations.nominationsRemaining, 3);
  EXPECT_TRUE(await(client->nominateBetaUser(QStringLiteral("friend@example.test"))).success);
}

// An optional that holds an empty string still counts as given, so the field is sent. Only leaving
// the argument out keeps it off the request.
TEST_F(AuthOpsTest, ChangePasswordSendsTheCodeOnlyWhenGiven) {
  signIn();
  await(client->changePassword(QStringLiteral("correct horse"), QStringLiteral("new one")));
  auto request =
      lastRequest<::marlune::ChangePasswordRequest>(*server, "/marlune.AuthService/ChangePassword");
  EXPECT_FALSE(request.has_totp_code());
  EXPECT_EQ(request.old_password(), "correct horse");
  EXPECT_EQ(request.new_password(), "new one");
  // The first change took effect on the server, so "new one" is the current password by now.
  await(client->changePassword(QStringLiteral("new one"), QStringLiteral("newer"), QString()));
  request =
      lastRequest<::marlune::ChangePasswordRequest>(*server, "/marlune.AuthService/ChangePassword");
  EXPECT_TRUE(request.has_totp_code());
}

// The counterpart to the MigrateAccount test: the same revoked token, but this call reports 16,
// UNAUTHENTICATED, at once and never asks for a new one.
TEST_F(AuthOpsTest, BearerOnlyOperationsDoNotRefresh) {
  signIn();
  server->state().revokeAccessTokens();
  EXPECT_EQ(
      failureCode([](GrpcClient& c) -> QCoro::Task<> { co_await c.listTrustedDevices(); }(*client)),
      16);
  EXPECT_EQ(server->state().callCount("/marlune.AuthService/RefreshToken"), 0);
}

// There is no signIn() here: with the second factor on, the session comes from verifyTwoFactor,
// and the trust flag registers a device each time.
TEST_F(AuthOpsTest, TrustedDevicesAreListedInTheServersOrderAndRevoked) {
  enableTotp();
  for (int i = 0; i < 2; ++i) {
    const auto first =
        await(client->login(QStringLiteral("ada@example.test"), QStringLiteral("correct horse")));
    // Gives dev-0 with the name "Laptop 0" and dev-1 with "Laptop 1", so the order of the list can
    // be read from the names.
    await(client->verifyTwoFactor(first.challengeToken, QStringLiteral("123456"), std::nullopt,
                                  true, QStringLiteral("dev-%1").arg(i),
                                  QStringLiteral("Laptop %1").arg(i)));
  }
  const auto devices = await(client->listTrustedDevices());
  ASSERT_EQ(devices.size(), 2);
  EXPECT_EQ(devices[0].deviceName, QStringLiteral("Laptop 0"));
  EXPECT_EQ(devices[1].deviceName, QStringLiteral("Laptop 1"));
  // The value is in milliseconds. A time converted with the wrong unit would be off by a factor of
  // 1000 and fail here.
  EXPECT_EQ(devices[0].lastUsedAt.toMSecsSinceEpoch(), 1'700'000'000'000);
  EXPECT_TRUE(await(client->revokeTrustedDevice(devices[0].id)));
  // The returned number is how many were revoked: two were registered and one is already gone,
  // which leaves 1.
  EXPECT_EQ(await(client->revokeAllTrustedDevices()), 1);
}

// The download ends in an exception with code 14, gRPC's UNAVAILABLE, so the caller gets no byte
// array that could pass for a complete export.
TEST_F(AuthOpsTest, AFailedExportDownloadDropsWhatArrived) {
  signIn();
  accounts().exportData = "0123456789";
  server->state().script("/marlune.AuthService/DownloadExport",
                         {grpc::StatusCode::UNAVAILABLE, "gone", {}});
  EXPECT_EQ(failureCode([](GrpcClient& c) -> QCoro::Task<> {
              co_await c.downloadExport(QStringLiteral("export-1"));
            }(*client)),
            14);
}

}  // namespace
}  // namespace marlune::api
