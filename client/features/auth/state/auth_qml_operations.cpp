// The QML forms of AuthNotifier's operations.
#include "core/services/api/grpc_client.h"
#include "features/auth/state/auth_notifier.h"

#include <QVariantList>
#include <QVariantMap>

namespace marlune {
namespace {

AuthNotifier& self(AuthQmlOperations* base) {
  return *static_cast<AuthNotifier*>(base);
}

std::optional<QString> given(const QString& text) {
  return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

template <typename T>
QVariant orNull(const std::optional<T>& value, const std::function<QVariant(const T&)>& convert) {
  return value ? convert(*value) : QVariant();
}

QVariant boolean(const bool& value) {
  return value;
}

QVariant totp(const models::TotpSetupResult& r) {
  return QVariantMap{{QStringLiteral("secret"), r.secret},
                     {QStringLiteral("uri"), r.uri},
                     {QStringLiteral("backupCodes"), r.backupCodes}};
}

QVariant twoFactor(const models::TwoFactorStatusResult& r) {
  return QVariantMap{{QStringLiteral("totpEnabled"), r.totpEnabled},
                     {QStringLiteral("backupCodesRemaining"), r.backupCodesRemaining}};
}

QVariant device(const models::TrustedDeviceInfo& d) {
  return QVariantMap{{QStringLiteral("id"), d.id},
                     {QStringLiteral("deviceName"), d.deviceName},
                     {QStringLiteral("lastUsedAt"), d.lastUsedAt},
                     {QStringLiteral("expiresAt"), d.expiresAt},
                     {QStringLiteral("ipAddressHint"), d.ipAddressHint},
                     {QStringLiteral("isCurrent"), d.isCurrent}};
}

QVariant exportStatus(const models::ExportStatus& s) {
  return QVariantMap{{QStringLiteral("status"), s.status},
                     {QStringLiteral("fileSize"), s.fileSize},
                     {QStringLiteral("isPending"), s.isPending()},
                     {QStringLiteral("isProcessing"), s.isProcessing()},
                     {QStringLiteral("isReady"), s.isReady()},
                     {QStringLiteral("isFailed"), s.isFailed()},
                     {QStringLiteral("isInProgress"), s.isInProgress()}};
}

models::Mood moodNamed(const QString& name) {
  if (name == QLatin1String("happy")) return models::Mood::happy;
  if (name == QLatin1String("focused")) return models::Mood::focused;
  if (name == QLatin1String("deeplyFocused")) return models::Mood::deeplyFocused;
  return models::Mood::none;
}

models::UserStatus statusNamed(const QString& name) {
  if (name == QLatin1String("online")) return models::UserStatus::online;
  if (name == QLatin1String("away")) return models::UserStatus::away;
  if (name == QLatin1String("busy")) return models::UserStatus::busy;
  return models::UserStatus::offline;
}

}  // namespace

QmlAnswer* AuthQmlOperations::login(const QString& email, const QString& password) {
  return QmlAnswer::start<bool>(self(this).login(email, password), boolean);
}

QmlAnswer* AuthQmlOperations::verifyTwoFactor(const QString& totpCode, const QString& backupCode,
                                              bool trustThisDevice) {
  return QmlAnswer::start<bool>(
      self(this).verifyTwoFactor(given(totpCode), given(backupCode), trustThisDevice), boolean);
}

QmlAnswer* AuthQmlOperations::completeExtraPasswordUnlock(const QString& extraPassword) {
  return QmlAnswer::start<bool>(self(this).completeExtraPasswordUnlock(extraPassword), boolean);
}

QmlAnswer* AuthQmlOperations::signOutForKeyUnlock() {
  return QmlAnswer::start(self(this).signOutForKeyUnlock());
}

QmlAnswer* AuthQmlOperations::logout() {
  return QmlAnswer::start(self(this).logout());
}

QmlAnswer* AuthQmlOperations::markOnboardingDone() {
  return QmlAnswer::start(self(this).markOnboardingDone());
}

QmlAnswer* AuthQmlOperations::markOnboardingDismissed() {
  return QmlAnswer::start(self(this).markOnboardingDismissed());
}

QmlAnswer* AuthQmlOperations::registerAccount(const QString& username, const QString& email,
                                              const QString& password) {
  return QmlAnswer::start<bool>(self(this).registerAccount(username, email, password), boolean);
}

QmlAnswer* AuthQmlOperations::requestPasswordReset(const QString& email) {
  return QmlAnswer::start<bool>(self(this).requestPasswordReset(email), boolean);
}

QmlAnswer* AuthQmlOperations::resetPasswordViaRecovery(const QString& email,
                                                       const QString& newPassword,
                                                       const QString& recoveryPhrase) {
  return QmlAnswer::start<bool>(
      self(this).resetPasswordViaRecovery(email, newPassword, recoveryPhrase), boolean);
}

QmlAnswer* AuthQmlOperations::resendVerificationEmail() {
  return QmlAnswer::start<bool>(self(this).resendVerificationEmail(), boolean);
}

QmlAnswer* AuthQmlOperations::updateProfile(const QString& username, const QVariant& description) {
  std::optional<QString> text;
  if (!description.isNull() && description.isValid()) {
    text = description.toString();
  }
  return QmlAnswer::start<bool>(self(this).updateProfile(username, text), boolean);
}

QmlAnswer* AuthQmlOperations::updateAvatar(const QByteArray& imageBytes) {
  return QmlAnswer::start<std::optional<QString>>(
      self(this).updateAvatar(imageBytes),
      [](const std::optional<QString>& url) { return url ? QVariant(*url) : QVariant(); });
}

QmlAnswer* AuthQmlOperations::setMood(const QString& mood, const QString& label) {
  return QmlAnswer::start<bool>(self(this).setMood(moodNamed(mood), given(label)), boolean);
}

QmlAnswer* AuthQmlOperations::updateStatus(const QString& status) {
  return QmlAnswer::start<bool>(self(this).updateStatus(statusNamed(status)), boolean);
}

QmlAnswer* AuthQmlOperations::setupTotp() {
  return QmlAnswer::start<std::optional<models::TotpSetupResult>>(
      self(this).setupTotp(), [](const std::optional<models::TotpSetupResult>& r) {
        return orNull<models::TotpSetupResult>(r, totp);
      });
}

QmlAnswer* AuthQmlOperations::confirmTotp(const QString& code) {
  return QmlAnswer::start<bool>(self(this).confirmTotp(code), boolean);
}

QmlAnswer* AuthQmlOperations::disableTotp(const QString& totpCode) {
  return QmlAnswer::start<bool>(self(this).disableTotp(totpCode), boolean);
}

QmlAnswer* AuthQmlOperations::regenerateBackupCodes(const QString& password) {
  return QmlAnswer::start<std::optional<QStringList>>(
      self(this).regenerateBackupCodes(password), [](const std::optional<QStringList>& codes) {
        return codes ? QVariant(*codes) : QVariant();
      });
}

QmlAnswer* AuthQmlOperations::getTwoFactorStatus() {
  return QmlAnswer::start<std::optional<models::TwoFactorStatusResult>>(
      self(this).getTwoFactorStatus(), [](const std::optional<models::TwoFactorStatusResult>& r) {
        return orNull<models::TwoFactorStatusResult>(r, twoFactor);
      });
}

QmlAnswer* AuthQmlOperations::listTrustedDevices() {
  return QmlAnswer::start<QList<models::TrustedDeviceInfo>>(
      self(this).listTrustedDevices(), [](const QList<models::TrustedDeviceInfo>& devices) {
        QVariantList list;
        for (const auto& d : devices) {
          list.append(device(d));
        }
        return QVariant(list);
      });
}

QmlAnswer* AuthQmlOperations::revokeTrustedDevice(const QString& deviceId) {
  return QmlAnswer::start<bool>(self(this).revokeTrustedDevice(deviceId), boolean);
}

QmlAnswer* AuthQmlOperations::revokeAllTrustedDevices() {
  return QmlAnswer::start<int>(self(this).revokeAllTrustedDevices(),
                               [](const int& count) { return QVariant(count); });
}

QmlAnswer* AuthQmlOperations::requestDataExport() {
  return QmlAnswer::start<std::optional<QString>>(
      self(this).requestDataExport(),
      [](const std::optional<QString>& id) { return id ? QVariant(*id) : QVariant(); });
}

QmlAnswer* AuthQmlOperations::getExportStatus(const QString& exportId) {
  return QmlAnswer::start<std::optional<models::ExportStatus>>(
      self(this).getExportStatus(exportId), [](const std::optional<models::ExportStatus>& s) {
        return orNull<models::ExportStatus>(s, exportStatus);
      });
}

QmlAnswer* AuthQmlOperations::downloadExport(const QString& exportId) {
  return QmlAnswer::start<std::optional<QByteArray>>(
      self(this).downloadExport(exportId),
      [](const std::optional<QByteArray>& data) { return data ? QVariant(*data) : QVariant(); });
}

QmlAnswer* AuthQmlOperations::nominateBetaUser(const QString& email) {
  return QmlAnswer::start<std::optional<models::NominationResult>>(
      self(this).nominateBetaUser(email), [](const std::optional<models::NominationResult>& r) {
        return r ? QVariant(QVariantMap{{QStringLiteral("success"), r->success}}) : QVariant();
      });
}

QmlAnswer* AuthQmlOperations::getBetaNominationStatus() {
  return QmlAnswer::start<std::optional<models::NominationStatus>>(
      self(this).getBetaNominationStatus(), [](const std::optional<models::NominationStatus>& r) {
        return r ? QVariant(QVariantMap{
                       {QStringLiteral("nominationsEnabled"), r->nominationsEnabled},
                       {QStringLiteral("nominationsRemaining"), r->nominationsRemaining}})
                 : QVariant();
      });
}

QmlAnswer* AuthQmlOperations::deleteAccount(const QString& password) {
  return QmlAnswer::start<bool>(self(this).deleteAccount(password), boolean);
}

QmlAnswer* AuthQmlOperations::changePassword(const QString& currentPassword,
                                             const QString& newPassword, const QVariant& totpCode,
                                             const QVariant& extraPassword) {
  const auto text = [](const QVariant& v) -> std::optional<QString> {
    if (v.isNull() || !v.isValid()) {
      return std::nullopt;
    }
    return v.toString();
  };
  return QmlAnswer::start(
      self(this).changePassword(currentPassword, newPassword, text(totpCode), text(extraPassword)));
}

}  // namespace marlune
