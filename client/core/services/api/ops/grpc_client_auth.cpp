// GrpcClient operations: Sign-in and tokens.
#include "core/services/api/ops/ops_support.h"

#include "core/models/wire_values.h"
#include "core/services/api/user_conversion.h"

#include "marlune/auth.grpc.pb.h"

namespace marlune::api {
namespace {

using AuthApi = AsyncApi<::marlune::AuthService>;

// Builds the result for a completed sign-in from an AuthResponse. It has no access to the client,
// so each caller stores the token pair in the client's members itself. The two-factor and
// trusted-device fields keep their defaults; verifyTwoFactor adds the device token afterwards.
models::AuthResult signedInResult(const ::marlune::AuthResponse& reply) {
  models::AuthResult result;
  result.accessToken = models::wire::text(reply.access_token());
  result.refreshToken = models::wire::text(reply.refresh_token());
  result.user = api::convertAuthUser(reply.user());
  return result;
}

}  // namespace

QCoro::Task<models::AuthResult> GrpcClient::login(QString email, QString password, QString deviceId,
                                                  QString trustedDeviceToken) {
  ::marlune::LoginRequest request;
  request.set_email(email.toStdString());
  request.set_password(password.toStdString());
  // Here an empty string stands for "not given", since the parameters default to {}. The field is
  // then left unset rather than set to "".
  if (!trustedDeviceToken.isEmpty()) {
    request.set_trusted_device_token(trustedDeviceToken.toStdString());
  }
  if (!deviceId.isEmpty()) {
    request.set_device_id(deviceId.toStdString());
  }
  auto call =
      singleCall<::marlune::AuthService>(&AuthApi::Login, std::move(request), CallOptions{});
  const ::marlune::AuthResponse reply = co_await call;
  // Has to be decided before the tokens are stored. A reply that asks for a second factor has not
  // signed anyone in, and going on would overwrite the client's current pair with whatever that
  // reply holds.
  if (reply.requires_two_factor()) {
    models::AuthResult result;
    result.user = api::convertAuthUser(reply.user());
    result.requiresTwoFactor = true;
    // The caller passes this token to verifyTwoFactor, which ties the second step to this sign-in.
    // The access and refresh tokens of the result stay at their defaults on this path.
    result.challengeToken = models::wire::text(reply.challenge_token());
    result.allowedMethods = models::wire::texts(reply.allowed_methods());
    co_return result;
  }
  // Reached only after the await has returned normally, so a failed call leaves the previous pair
  // in place. Later calls that use a bearer depend on these members, while the returned result is
  // the caller's own copy.
  accessToken = QString::fromStdString(reply.access_token());
  refreshToken = QString::fromStdString(reply.refresh_token());
  co_return signedInResult(reply);
}

// Hands the raw protobuf reply to the caller, who needs its fields to compute the next SRP step
// before calling finishLogin.
QCoro::Task<::marlune::StartLoginResponse> GrpcClient::startLogin(QString email, QByteArray aPub) {
  ::marlune::StartLoginRequest request;
  request.set_email(email.toStdString());
  // A raw binary value that need not be valid UTF-8, so it goes through bytes() and not through a
  // QString.
  request.set_a_pub(opsupport::bytes(aPub));
  auto call =
      singleCall<::marlune::AuthService>(&AuthApi::StartLogin, std::move(request), CallOptions{});
  co_return co_await call;
}

// Sends the same optional device fields as login(), under the same non-empty rule, but returns the
// raw reply. A change to how the device is identified at sign-in belongs in both methods.
QCoro::Task<::marlune::FinishLoginResponse> GrpcClient::finishLogin(QString srpSessionId,
                                                                    QByteArray m1, QString deviceId,
                                                                    QString trustedDeviceToken) {
  ::marlune::FinishLoginRequest request;
  request.set_srp_session_id(srpSessionId.toStdString());
  request.set_m1(opsupport::bytes(m1));
  if (!trustedDeviceToken.isEmpty()) {
    request.set_trusted_device_token(trustedDeviceToken.toStdString());
  }
  if (!deviceId.isEmpty()) {
    request.set_device_id(deviceId.toStdString());
  }
  auto call =
      singleCall<::marlune::AuthService>(&AuthApi::FinishLogin, std::move(request), CallOptions{});
  co_return co_await call;
}

// Stores and returns the pair exactly as the last part of login() does, but does not look at
// requires_two_factor, so a normal reply is taken as a finished sign-in.
QCoro::Task<models::AuthResult> GrpcClient::registerAccount(QString username, QString email,
                                                            QString password) {
  ::marlune::RegisterRequest request;
  request.set_username(username.toStdString());
  request.set_email(email.toStdString());
  request.set_password(password.toStdString());
  auto call =
      singleCall<::marlune::AuthService>(&AuthApi::Register, std::move(request), CallOptions{});
  const ::marlune::AuthResponse reply = co_await call;
  accessToken = QString::fromStdString(reply.access_token());
  refreshToken = QString::fromStdString(reply.refresh_token());
  co_return signedInResult(reply);
}

QCoro::Task<models::AuthResult> GrpcClient::verifyTwoFactor(
    QString challengeToken, std::optional<QString> totpCode, std::optional<QString> backupCode,
    bool trustThisDevice, std::optional<QString> deviceId, std::optional<QString> deviceName) {
  ::marlune::VerifyTwoFactorRequest request;
  request.set_challenge_token(challengeToken.toStdString());
  // Exactly one of the two codes is set. A TOTP code that is present wins even when it is empty;
  // with neither given, an empty backup code is sent and the decision is left to the server.
  if (totpCode) {
    request.set_totp_code(totpCode->toStdString());
  } else {
    request.set_backup_code(backupCode.value_or(QString()).toStdString());
  }
  // Without the flag, a device id or name passed by the caller is dropped. With the flag and no
  // name, for example, the request holds the flag and the id alone.
  if (trustThisDevice) {
    request.set_trust_this_device(true);
    if (deviceId) {
      request.set_device_id(deviceId->toStdString());
    }
    if (deviceName) {
      request.set_device_name(deviceName->toStdString());
    }
  }
  auto call = singleCall<::marlune::AuthService>(&AuthApi::VerifyTwoFactor, std::move(request),
                                                 CallOptions{});
  const ::marlune::AuthResponse reply = co_await call;
  accessToken = QString::fromStdString(reply.access_token());
  refreshToken = QString::fromStdString(reply.refresh_token());
  models::AuthResult result = signedInResult(reply);
  // Added after signedInResult because only this reply's token is read. login() and finishLogin()
  // take such a token as an argument on a later sign-in.
  result.trustedDeviceToken = models::wire::text(reply.trusted_device_token());
  co_return result;
}

QCoro::Task<::marlune::MigrateAccountResponse> GrpcClient::migrateAccount(QString password,
                                                                          QByteArray saltAuth,
                                                                          QByteArray saltEnc,
                                                                          QByteArray srpVerifier,
                                                                          QByteArray wrappedSkPw) {
  ::marlune::MigrateAccountRequest request;
  request.set_password(password.toStdString());
  request.set_salt_auth(opsupport::bytes(saltAuth));
  request.set_salt_enc(opsupport::bytes(saltEnc));
  request.set_srp_verifier(opsupport::bytes(srpVerifier));
  request.set_wrapped_sk_pw(opsupport::bytes(wrappedSkPw));
  // Runs as the signed-in user, hence refreshingCall where the sign-in steps around it use
  // singleCall with empty options. The reply goes back unconverted and the stored tokens are not
  // set here.
  auto call = refreshingCall<::marlune::AuthService>(&AuthApi::MigrateAccount, std::move(request));
  co_return co_await call;
}

QCoro::Task<bool> GrpcClient::requestPasswordReset(QString email) {
  ::marlune::RequestPasswordResetRequest request;
  request.set_email(email.toStdString());
  auto call = singleCall<::marlune::AuthService>(&AuthApi::RequestPasswordReset, std::move(request),
                                                 CallOptions{});
  const auto reply = co_await call;
  co_return reply.success();
}

QCoro::Task<RecoveryResetStart> GrpcClient::startRecoveryReset(QString email) {
  ::marlune::StartRecoveryResetRequest request;
  request.set_email(email.toStdString());
  auto call = singleCall<::marlune::AuthService>(&AuthApi::StartRecoveryReset, std::move(request),
                                                 CallOptions{});
  const auto reply = co_await call;
  // Aggregate initialisation goes by the order of the fields in RecoveryResetStart. Three of the
  // four are QByteArray, so reordering the struct could swap, say, the salt and the wrapped key
  // without a compile error.
  co_return RecoveryResetStart{
      models::wire::bytes(reply.challenge()), models::wire::text(reply.recovery_session_id()),
      models::wire::bytes(reply.salt_recov()), models::wire::bytes(reply.wrapped_sk_recov())};
}

// Five of the six arguments are QByteArray, so the compiler cannot catch two passed in the wrong
// order. The recovery session id comes from startRecoveryReset.
QCoro::Task<models::AuthResult> GrpcClient::finishRecoveryReset(
    QString recoverySessionId, QByteArray proof, QByteArray newSaltAuth, QByteArray newSaltEnc,
    QByteArray newSrpVerifier, QByteArray newWrappedSkPw) {
  ::marlune::FinishRecoveryResetRequest request;
  request.set_recovery_session_id(recoverySessionId.toStdString());
  request.set_proof(opsupport::bytes(proof));
  request.set_new_salt_auth(opsupport::bytes(newSaltAuth));
  request.set_new_salt_enc(opsupport::bytes(newSaltEnc));
  request.set_new_srp_verifier(opsupport::bytes(newSrpVerifier));
  request.set_new_wrapped_sk_pw(opsupport::bytes(newWrappedSkPw));
  request.set_new_wrapped_sk_recov(std::string());
  request.set_new_salt_recov(std::string());
  auto call = singleCall<::marlune::AuthService>(&AuthApi::FinishRecoveryReset, std::move(request),
                                                 CallOptions{});
  const auto reply = co_await call;
  // The pair is nested one level deeper than in the other sign-in replies, so auth() is what gets
  // stored and passed to signedInResult.
  accessToken = QString::fromStdString(reply.auth().access_token());
  refreshToken = QString::fromStdString(reply.auth().refresh_token());
  co_return signedInResult(reply.auth());
}

// The order matters: authOptions() is read while the tokens still exist, and they are cleared only
// after the await. Clearing first would send the request without the session it is meant to end.
QCoro::Task<bool> GrpcClient::logout() {
  bool success = false;
  try {
    auto call = singleCall<::marlune::AuthService>(&AuthApi::Logout, ::marlune::LogoutRequest{},
                                                   authOptions());
    const auto reply = co_await call;
    success = reply.success();
  } catch (...) {
    success = false;
  }
  // Placed after the try block, so it runs whether the server agreed, refused or could not be
  // reached. A result of false still means this client has no session left.
  clearSessionTokens();
  co_return success;
}

}  // namespace marlune::api
