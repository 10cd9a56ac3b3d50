// GrpcClient operations: The account.
#include "core/services/api/grpc_client.h"

#include "core/models/account/account_conversion.h"
#include "core/models/wire_values.h"
#include "core/services/api/user_conversion.h"

namespace marlune::api {
namespace {

// The callback-interface opener of one AuthService method.
#define MARLUNE_ACCOUNT_START(Method, Req, Resp)                                                 \
  detail::UnaryStart<Req, Resp>(                                                                 \
      [stub = services().authServiceClient.get()](grpc::ClientContext* c, const Req* q, Resp* r, \
                                                  std::function<void(grpc::Status)> done) {      \
        stub->async()->Method(c, q, r, std::move(done));                                         \
      })

}  // namespace

// A bearer call with one refresh and one retry on UNAUTHENTICATED.
#define MARLUNE_ACCOUNT_REFRESHING(Method, Req, Resp, request)                             \
  withAutoRefresh<Resp>([calls = calls_, start = MARLUNE_ACCOUNT_START(Method, Req, Resp), \
                         request](CallOptions options) {                                   \
    return unaryCall<Req, Resp>(calls, start, request, std::move(options));                \
  })

// A bearer call without refresh.
#define MARLUNE_ACCOUNT_BEARER(Method, Req, Resp, request) \
  unaryCall<Req, Resp>(calls_, MARLUNE_ACCOUNT_START(Method, Req, Resp), request, authOptions())

QCoro::Task<models::User> GrpcClient::updateProfile(QString username,
                                                    std::optional<QString> description) {
  ::marlune::UpdateProfileRequest request;
  request.set_username(username.toStdString());
  request.set_description(description.value_or(QString()).toStdString());
  request.set_set_description(description.has_value());
  auto call = MARLUNE_ACCOUNT_REFRESHING(UpdateProfile, ::marlune::UpdateProfileRequest,
                                         ::marlune::User, request);
  const ::marlune::User reply = co_await call;
  co_return api::convertAuthUser(reply);
}

QCoro::Task<QString> GrpcClient::updateAvatar(QByteArray imageData) {
  ::marlune::UpdateAvatarRequest request;
  request.set_image_data(imageData.toStdString());
  request.set_content_type("image/jpeg");
  auto call = MARLUNE_ACCOUNT_REFRESHING(UpdateAvatar, ::marlune::UpdateAvatarRequest,
                                         ::marlune::UpdateAvatarResponse, request);
  const auto reply = co_await call;
  co_return models::wire::text(reply.avatar_url());
}

QCoro::Task<> GrpcClient::setUserRole(QString userId, models::UserRole role) {
  ::marlune::SetRoleRequest request;
  request.set_user_id(userId.toStdString());
  request.set_role(api::userRoleToProto(role));
  auto call =
      MARLUNE_ACCOUNT_REFRESHING(SetRole, ::marlune::SetRoleRequest, ::marlune::User, request);
  co_await call;
}

QCoro::Task<> GrpcClient::changePassword(QString currentPassword, QString newPassword,
                                         std::optional<QString> totpCode) {
  ::marlune::ChangePasswordRequest request;
  request.set_old_password(currentPassword.toStdString());
  request.set_new_password(newPassword.toStdString());
  if (totpCode) {
    request.set_totp_code(totpCode->toStdString());
  }
  auto call = MARLUNE_ACCOUNT_REFRESHING(ChangePassword, ::marlune::ChangePasswordRequest,
                                         ::marlune::ChangePasswordResponse, request);
  co_await call;
}

QCoro::Task<bool> GrpcClient::resendVerificationEmail() {
  const ::marlune::ResendVerificationEmailRequest request;
  auto call =
      MARLUNE_ACCOUNT_REFRESHING(ResendVerificationEmail, ::marlune::ResendVerificationEmailRequest,
                                 ::marlune::ResendVerificationEmailResponse, request);
  const auto reply = co_await call;
  co_return reply.success();
}

QCoro::Task<models::TotpSetupResult> GrpcClient::setupTotp() {
  auto call = MARLUNE_ACCOUNT_BEARER(SetupTotp, ::marlune::SetupTotpRequest,
                                     ::marlune::SetupTotpResponse, ::marlune::SetupTotpRequest{});
  const auto reply = co_await call;
  co_return models::convertTotpSetup(reply);
}

QCoro::Task<bool> GrpcClient::confirmTotp(QString code) {
  ::marlune::ConfirmTotpRequest request;
  request.set_code(code.toStdString());
  auto call = MARLUNE_ACCOUNT_BEARER(ConfirmTotp, ::marlune::ConfirmTotpRequest,
                                     ::marlune::ConfirmTotpResponse, std::move(request));
  const auto reply = co_await call;
  co_return reply.success();
}

QCoro::Task<bool> GrpcClient::disableTotp(QString totpCode) {
  ::marlune::DisableTotpRequest request;
  request.set_totp_code(totpCode.toStdString());
  auto call = MARLUNE_ACCOUNT_BEARER(DisableTotp, ::marlune::DisableTotpRequest,
                                     ::marlune::DisableTotpResponse, std::move(request));
  const auto reply = co_await call;
  co_return reply.success();
}

QCoro::Task<models::TwoFactorStatusResult> GrpcClient::getTwoFactorStatus() {
  auto call =
      MARLUNE_ACCOUNT_BEARER(GetTwoFactorStatus, ::marlune::GetTwoFactorStatusRequest,
                             ::marlune::TwoFactorStatus, ::marlune::GetTwoFactorStatusRequest{});
  const auto reply = co_await call;
  co_return models::convertTwoFactorStatus(reply);
}

QCoro::Task<QStringList> GrpcClient::regenerateBackupCodes(QString password) {
  ::marlune::RegenerateBackupCodesRequest request;
  request.set_password(password.toStdString());
  auto call = MARLUNE_ACCOUNT_BEARER(RegenerateBackupCodes, ::marlune::RegenerateBackupCodesRequest,
                                     ::marlune::RegenerateBackupCodesResponse, std::move(request));
  const auto reply = co_await call;
  co_return models::wire::texts(reply.backup_codes());
}

QCoro::Task<QList<models::TrustedDeviceInfo>> GrpcClient::listTrustedDevices() {
  auto call = MARLUNE_ACCOUNT_BEARER(ListTrustedDevices, ::marlune::ListTrustedDevicesRequest,
                                     ::marlune::ListTrustedDevicesResponse,
                                     ::marlune::ListTrustedDevicesRequest{});
  const auto reply = co_await call;
  QList<models::TrustedDeviceInfo> devices;
  devices.reserve(reply.devices_size());
  for (const auto& device : reply.devices()) {
    devices.append(models::convertTrustedDevice(device));
  }
  co_return devices;
}

QCoro::Task<bool> GrpcClient::revokeTrustedDevice(QString deviceId) {
  ::marlune::RevokeTrustedDeviceRequest request;
  request.set_device_id(deviceId.toStdString());
  auto call = MARLUNE_ACCOUNT_BEARER(RevokeTrustedDevice, ::marlune::RevokeTrustedDeviceRequest,
                                     ::marlune::RevokeTrustedDeviceResponse, std::move(request));
  const auto reply = co_await call;
  co_return reply.success();
}

QCoro::Task<int> GrpcClient::revokeAllTrustedDevices() {
  auto call = MARLUNE_ACCOUNT_BEARER(
      RevokeAllTrustedDevices, ::marlune::RevokeAllTrustedDevicesRequest,
      ::marlune::RevokeAllTrustedDevicesResponse, ::marlune::RevokeAllTrustedDevicesRequest{});
  const auto reply = co_await call;
  co_return reply.revoked_count();
}

QCoro::Task<QString> GrpcClient::requestDataExport() {
  const ::marlune::RequestDataExportRequest request;
  auto call = MARLUNE_ACCOUNT_REFRESHING(RequestDataExport, ::marlune::RequestDataExportRequest,
                                         ::marlune::RequestDataExportResponse, request);
  const auto reply = co_await call;
  co_return models::wire::text(reply.export_id());
}

QCoro::Task<models::ExportStatus> GrpcClient::getExportStatus(QString exportId) {
  ::marlune::GetExportStatusRequest request;
  request.set_export_id(exportId.toStdString());
  auto call = MARLUNE_ACCOUNT_REFRESHING(GetExportStatus, ::marlune::GetExportStatusRequest,
                                         ::marlune::GetExportStatusResponse, request);
  const auto reply = co_await call;
  co_return models::convertExportStatus(reply);
}

QCoro::Task<QByteArray> GrpcClient::downloadExport(QString exportId) {
  ::marlune::DownloadExportRequest request;
  request.set_export_id(exportId.toStdString());
  auto received = std::make_shared<QByteArray>();
  Completion<std::optional<GrpcError>> finished;
  auto* stub = services_.authServiceClient.get();
  auto stream = ServerStream<::marlune::ExportDataChunk>::open<::marlune::DownloadExportRequest>(
      calls_,
      [stub](grpc::ClientContext* c, const ::marlune::DownloadExportRequest* q,
             grpc::ClientReadReactor<::marlune::ExportDataChunk>* reactor) {
        stub->async()->DownloadExport(c, q, reactor);
      },
      std::move(request), authOptions(),
      [received](const ::marlune::ExportDataChunk& chunk) {
        received->append(chunk.data().data(), static_cast<qsizetype>(chunk.data().size()));
      },
      [finished](const std::optional<GrpcError>& error) mutable { finished.complete(error); });
  auto waiting = finished.wait();
  const std::optional<GrpcError> error = co_await waiting;
  stream.reset();
  if (error) {
    throw *error;
  }
  co_return std::move(*received);
}

QCoro::Task<models::NominationResult> GrpcClient::nominateBetaUser(QString email) {
  ::marlune::NominateBetaUserRequest request;
  request.set_email(email.toStdString());
  auto call = MARLUNE_ACCOUNT_REFRESHING(NominateBetaUser, ::marlune::NominateBetaUserRequest,
                                         ::marlune::NominateBetaUserResponse, request);
  const auto reply = co_await call;
  co_return models::convertNominationResult(reply);
}

QCoro::Task<models::NominationStatus> GrpcClient::getBetaNominationStatus() {
  const ::marlune::GetBetaNominationStatusRequest request;
  auto call =
      MARLUNE_ACCOUNT_REFRESHING(GetBetaNominationStatus, ::marlune::GetBetaNominationStatusRequest,
                                 ::marlune::GetBetaNominationStatusResponse, request);
  const auto reply = co_await call;
  co_return models::convertNominationStatus(reply);
}

QCoro::Task<> GrpcClient::deleteAccount(QString password) {
  ::marlune::DeleteAccountRequest request;
  request.set_password(password.toStdString());
  auto call = MARLUNE_ACCOUNT_REFRESHING(DeleteAccount, ::marlune::DeleteAccountRequest,
                                         ::marlune::DeleteAccountResponse, request);
  co_await call;
}

#undef MARLUNE_ACCOUNT_BEARER
#undef MARLUNE_ACCOUNT_REFRESHING
#undef MARLUNE_ACCOUNT_START

}  // namespace marlune::api
