// GrpcClient operations: The account.
#include "core/services/api/ops/ops_support.h"

#include "core/models/account/account_conversion.h"
#include "core/models/wire_values.h"
#include "core/services/api/user_conversion.h"

#include "marlune/auth.grpc.pb.h"

namespace marlune::api {
namespace {

using AuthApi = AsyncApi<::marlune::AuthService>;

}  // namespace

// Plain function, not a coroutine: it fills the request at once and returns the task that
// converted() makes, with convertAuthUser as the step from reply to model. Adding a co_await here
// would turn the body into a coroutine, and the plain return would no longer compile.
QCoro::Task<models::User> GrpcClient::updateProfile(QString username,
                                                    std::optional<QString> description) {
  ::marlune::UpdateProfileRequest request;
  request.set_username(username.toStdString());
  // The text field cannot tell "leave it" from "clear it", so the flag on the next line carries
  // that. With no description the request holds "" and false; with a given empty description it
  // holds "" and true. The two setters must stay in step.
  request.set_description(description.value_or(QString()).toStdString());
  request.set_set_description(description.has_value());
  return converted<::marlune::AuthService>(&AuthApi::UpdateProfile, std::move(request),
                                           api::convertAuthUser);
}

QCoro::Task<QString> GrpcClient::updateAvatar(QByteArray imageData) {
  ::marlune::UpdateAvatarRequest request;
  // toStdString copies by length, so zero bytes inside the image survive.
  request.set_image_data(imageData.toStdString());
  // The type is fixed and the bytes are not examined, so the caller has to encode the picture as
  // JPEG first.
  request.set_content_type("image/jpeg");
  return converted<::marlune::AuthService>(
      &AuthApi::UpdateAvatar, std::move(request),
      [](const auto& reply) { return models::wire::text(reply.avatar_url()); });
}

QCoro::Task<> GrpcClient::setUserRole(QString userId, models::UserRole role) {
  ::marlune::SetRoleRequest request;
  request.set_user_id(userId.toStdString());
  // The model enum goes through userRoleToProto rather than a cast, so the numbering of the two
  // enums need not agree.
  request.set_role(api::userRoleToProto(role));
  return acknowledged<::marlune::AuthService>(&AuthApi::SetRole, std::move(request));
}

QCoro::Task<> GrpcClient::changePassword(QString currentPassword, QString newPassword,
                                         std::optional<QString> totpCode) {
  ::marlune::ChangePasswordRequest request;
  request.set_old_password(currentPassword.toStdString());
  request.set_new_password(newPassword.toStdString());
  // The test is on the optional, not on the text: nullopt leaves the field untouched, while a
  // given "" still sets it. login() differs, as it drops empty strings.
  if (totpCode) {
    request.set_totp_code(totpCode->toStdString());
  }
  return acknowledged<::marlune::AuthService>(&AuthApi::ChangePassword, std::move(request));
}

// The flag comes out of the server's reply, so false is an answer to the request and not the sign
// of a call that broke off.
QCoro::Task<bool> GrpcClient::resendVerificationEmail() {
  return converted<::marlune::AuthService>(&AuthApi::ResendVerificationEmail,
                                           ::marlune::ResendVerificationEmailRequest(),
                                           [](const auto& reply) { return reply.success(); });
}

// A coroutine, unlike the methods built on converted(): it makes one singleCall with the current
// bearer and converts the reply itself once the await resumes. The task sits in a named local, so
// it lives in the coroutine frame across the suspension.
QCoro::Task<models::TotpSetupResult> GrpcClient::setupTotp() {
  auto call = singleCall<::marlune::AuthService>(&AuthApi::SetupTotp, ::marlune::SetupTotpRequest{},
                                                 authOptions());
  const auto reply = co_await call;
  co_return models::convertTotpSetup(reply);
}

// Follows the same path as setupTotp but hands back just the success flag. A code the server turns
// down with a normal reply therefore shows up as false, and the caller must check the result.
QCoro::Task<bool> GrpcClient::confirmTotp(QString code) {
  ::marlune::ConfirmTotpRequest request;
  request.set_code(code.toStdString());
  auto call =
      singleCall<::marlune::AuthService>(&AuthApi::ConfirmTotp, std::move(request), authOptions());
  const auto reply = co_await call;
  co_return reply.success();
}

QCoro::Task<bool> GrpcClient::disableTotp(QString totpCode) {
  ::marlune::DisableTotpRequest request;
  request.set_totp_code(totpCode.toStdString());
  auto call =
      singleCall<::marlune::AuthService>(&AuthApi::DisableTotp, std::move(request), authOptions());
  const auto reply = co_await call;
  co_return reply.success();
}

// Only reads state. The whole reply goes to convertTwoFactorStatus, so a new field in the status
// is added there and in the model, not here.
QCoro::Task<models::TwoFactorStatusResult> GrpcClient::getTwoFactorStatus() {
  auto call = singleCall<::marlune::AuthService>(
      &AuthApi::GetTwoFactorStatus, ::marlune::GetTwoFactorStatusRequest{}, authOptions());
  const auto reply = co_await call;
  co_return models::convertTwoFactorStatus(reply);
}

QCoro::Task<QStringList> GrpcClient::regenerateBackupCodes(QString password) {
  ::marlune::RegenerateBackupCodesRequest request;
  request.set_password(password.toStdString());
  auto call = singleCall<::marlune::AuthService>(&AuthApi::RegenerateBackupCodes,
                                                 std::move(request), authOptions());
  const auto reply = co_await call;
  // texts() turns the repeated field into a QStringList. The codes are only returned, not kept in
  // the client, so the caller has to show or store them.
  co_return models::wire::texts(reply.backup_codes());
}

QCoro::Task<QList<models::TrustedDeviceInfo>> GrpcClient::listTrustedDevices() {
  auto call = singleCall<::marlune::AuthService>(
      &AuthApi::ListTrustedDevices, ::marlune::ListTrustedDevicesRequest{}, authOptions());
  const auto reply = co_await call;
  QList<models::TrustedDeviceInfo> devices;
  // The count is known from the reply, so the list allocates once. Zero devices give an empty
  // list, not an error, and the server's order is kept.
  devices.reserve(reply.devices_size());
  for (const auto& device : reply.devices()) {
    devices.append(models::convertTrustedDevice(device));
  }
  co_return devices;
}

QCoro::Task<bool> GrpcClient::revokeTrustedDevice(QString deviceId) {
  ::marlune::RevokeTrustedDeviceRequest request;
  request.set_device_id(deviceId.toStdString());
  auto call = singleCall<::marlune::AuthService>(&AuthApi::RevokeTrustedDevice, std::move(request),
                                                 authOptions());
  const auto reply = co_await call;
  co_return reply.success();
}

// Returns the count the server reports, so 0 is a normal result and not a failure.
QCoro::Task<int> GrpcClient::revokeAllTrustedDevices() {
  auto call = singleCall<::marlune::AuthService>(&AuthApi::RevokeAllTrustedDevices,
                                                 ::marlune::RevokeAllTrustedDevicesRequest{},
                                                 authOptions());
  const auto reply = co_await call;
  co_return reply.revoked_count();
}

QCoro::Task<QString> GrpcClient::requestDataExport() {
  return converted<::marlune::AuthService>(
      &AuthApi::RequestDataExport, ::marlune::RequestDataExportRequest(),
      [](const auto& reply) { return models::wire::text(reply.export_id()); });
}

QCoro::Task<models::ExportStatus> GrpcClient::getExportStatus(QString exportId) {
  ::marlune::GetExportStatusRequest request;
  request.set_export_id(exportId.toStdString());
  return converted<::marlune::AuthService>(&AuthApi::GetExportStatus, std::move(request),
                                           models::convertExportStatus);
}

// Turns a callback stream into one awaited result. The chunk handler appends to a shared buffer,
// the end handler completes `finished`, and this coroutine sleeps until then. The whole export is
// held in memory, as nothing is written out along the way.
QCoro::Task<QByteArray> GrpcClient::downloadExport(QString exportId) {
  ::marlune::DownloadExportRequest request;
  request.set_export_id(exportId.toStdString());
  // Shared with the chunk handler, which keeps its own reference, so the buffer exists for as long
  // as the handler does, whatever happens to this coroutine.
  auto received = std::make_shared<QByteArray>();
  Completion<std::optional<GrpcError>> finished;
  // The returned handle must stay in this local while the coroutine waits, because it owns the
  // open stream.
  auto stream = openStream<::marlune::AuthService>(
      &AuthApi::DownloadExport, std::move(request),
      [received](const ::marlune::ExportDataChunk& chunk) {
        // The length is passed explicitly, so binary data with zero bytes is kept whole: chunks of
        // 3 and 2 bytes give a buffer of 5.
        received->append(chunk.data().data(), static_cast<qsizetype>(chunk.data().size()));
      },
      [finished](const std::optional<GrpcError>& error) mutable { finished.complete(error); });
  auto waiting = finished.wait();
  const std::optional<GrpcError> error = co_await waiting;
  // Let go of the stream once its end is reported and before the buffer is moved out or the error
  // thrown, so both exits leave with the stream already released.
  stream.reset();
  if (error) {
    throw *error;
  }
  // The buffer is reached through a pointer, so co_return would copy it without the explicit move.
  co_return std::move(*received);
}

QCoro::Task<models::NominationResult> GrpcClient::nominateBetaUser(QString email) {
  ::marlune::NominateBetaUserRequest request;
  request.set_email(email.toStdString());
  return converted<::marlune::AuthService>(&AuthApi::NominateBetaUser, std::move(request),
                                           models::convertNominationResult);
}

QCoro::Task<models::NominationStatus> GrpcClient::getBetaNominationStatus() {
  return converted<::marlune::AuthService>(&AuthApi::GetBetaNominationStatus,
                                           ::marlune::GetBetaNominationStatusRequest(),
                                           models::convertNominationStatus);
}

// This body leaves the stored token pair alone; logout() is the method that forgets it.
QCoro::Task<> GrpcClient::deleteAccount(QString password) {
  ::marlune::DeleteAccountRequest request;
  request.set_password(password.toStdString());
  return acknowledged<::marlune::AuthService>(&AuthApi::DeleteAccount, std::move(request));
}

}  // namespace marlune::api
