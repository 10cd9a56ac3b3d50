// The QML forms of AuthNotifier's operations.
#include "core/services/api/grpc_client.h"
#include "features/auth/state/auth_notifier.h"

#include <QVariantList>
#include <QVariantMap>

namespace marlune {
namespace {

// The cast is unchecked and holds only because the QML forms serve as the base of AuthNotifier;
// calling it on any other object derived from the base would be undefined. It is needed because
// both classes use the same names: through the base pointer, login would mean the QML form again
// and call itself without end, while through AuthNotifier it means the task.
AuthNotifier& self(AuthQmlOperations* base) {
  return *static_cast<AuthNotifier*>(base);
}

// Turns the QML convention of "" for an absent text into an empty optional. Only a text without
// characters counts as absent: "" gives none, while " " is passed on as typed.
std::optional<QString> given(const QString& text) {
  return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// An empty optional becomes an invalid QVariant, and convert is not called. Callers must name T,
// because it cannot be deduced from a plain function passed where a std::function is expected.
template <typename T>
QVariant orNull(const std::optional<T>& value, const std::function<QVariant(const T&)>& convert) {
  return value ? convert(*value) : QVariant();
}

QVariant boolean(const bool& value) {
  return value;
}

// The keys are what QML reads, so renaming one here breaks views without a compile error. The same
// holds for the other maps below.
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

// The model's predicates are evaluated here, as a QML map carries values and not methods. They
// describe the moment of the answer; a view that follows an export has to ask again.
QVariant exportStatus(const models::ExportStatus& s) {
  return QVariantMap{{QStringLiteral("status"), s.status},
                     {QStringLiteral("fileSize"), s.fileSize},
                     {QStringLiteral("isPending"), s.isPending()},
                     {QStringLiteral("isProcessing"), s.isProcessing()},
                     {QStringLiteral("isReady"), s.isReady()},
                     {QStringLiteral("isFailed"), s.isFailed()},
                     {QStringLiteral("isInProgress"), s.isInProgress()}};
}

// Matching is exact and case-sensitive, and an unknown name is not an error: "Happy" gives none,
// which clears the mood just as "none" does.
models::Mood moodNamed(const QString& name) {
  if (name == QLatin1String("happy")) return models::Mood::happy;
  if (name == QLatin1String("focused")) return models::Mood::focused;
  if (name == QLatin1String("deeplyFocused")) return models::Mood::deeplyFocused;
  return models::Mood::none;
}

// Any name not listed falls to offline, so a misspelled "Away" would set the user offline and not
// be refused.
models::UserStatus statusNamed(const QString& name) {
  if (name == QLatin1String("online")) return models::UserStatus::online;
  if (name == QLatin1String("away")) return models::UserStatus::away;
  if (name == QLatin1String("busy")) return models::UserStatus::busy;
  return models::UserStatus::offline;
}

}  // namespace

Answer* AuthQmlOperations::clearError() {
  return Answer::now(this, [&] { self(this).clearError(); });
}

Answer* AuthQmlOperations::cancelExtraPasswordPrompt() {
  return Answer::now(this, [&] { self(this).cancelExtraPasswordPrompt(); });
}

// The lambda refers to the arguments by reference, which is valid only while this call is on the
// stack. The task takes its texts by value, so the coroutine has its own copies once it is
// started. The same pattern holds for the other operations here.
Answer* AuthQmlOperations::login(const QString& email, const QString& password) {
  return Answer::run(
      this, [&] { return self(this).login(email, password); }, boolean);
}

// A view passes the code it has and "" for the other: ("123456", "", true) gives a TOTP code, no
// backup code and a trusted device. Two empty texts reach the task as two absent codes.
Answer* AuthQmlOperations::verifyTwoFactor(const QString& totpCode, const QString& backupCode,
                                           bool trustThisDevice) {
  return Answer::run(
      this,
      [&] {
        return self(this).verifyTwoFactor(given(totpCode), given(backupCode), trustThisDevice);
      },
      boolean);
}

Answer* AuthQmlOperations::completeExtraPasswordUnlock(const QString& extraPassword) {
  return Answer::run(
      this, [&] { return self(this).completeExtraPasswordUnlock(extraPassword); }, boolean);
}

// The task carries no value, so no converter is given; the answer tells only that it ended or
// failed.
Answer* AuthQmlOperations::signOutForKeyUnlock() {
  return Answer::run(this, [&] { return self(this).signOutForKeyUnlock(); });
}

Answer* AuthQmlOperations::logout() {
  return Answer::run(this, [&] { return self(this).logout(); });
}

Answer* AuthQmlOperations::markOnboardingDone() {
  return Answer::run(this, [&] { return self(this).markOnboardingDone(); });
}

Answer* AuthQmlOperations::markOnboardingDismissed() {
  return Answer::run(this, [&] { return self(this).markOnboardingDismissed(); });
}

Answer* AuthQmlOperations::registerAccount(const QString& username, const QString& email,
                                           const QString& password) {
  return Answer::run(
      this, [&] { return self(this).registerAccount(username, email, password); }, boolean);
}

Answer* AuthQmlOperations::requestPasswordReset(const QString& email) {
  return Answer::run(
      this, [&] { return self(this).requestPasswordReset(email); }, boolean);
}

Answer* AuthQmlOperations::resetPasswordViaRecovery(const QString& email,
                                                    const QString& newPassword,
                                                    const QString& recoveryPhrase) {
  return Answer::run(
      this, [&] { return self(this).resetPasswordViaRecovery(email, newPassword, recoveryPhrase); },
      boolean);
}

Answer* AuthQmlOperations::resendVerificationEmail() {
  return Answer::run(
      this, [&] { return self(this).resendVerificationEmail(); }, boolean);
}

// Null and "" differ here, which is why given() is not used: null or undefined leaves the text
// absent and the description unchanged, while "" is passed on as a new, empty description.
Answer* AuthQmlOperations::updateProfile(const QString& username, const QVariant& description) {
  std::optional<QString> text;
  if (!description.isNull() && description.isValid()) {
    text = description.toString();
  }
  return Answer::run(
      this, [&] { return self(this).updateProfile(username, text); }, boolean);
}

Answer* AuthQmlOperations::updateAvatar(const QByteArray& imageBytes) {
  return Answer::run(
      this, [&] { return self(this).updateAvatar(imageBytes); },
      [](const std::optional<QString>& url) { return url ? QVariant(*url) : QVariant(); });
}

// An empty label counts as absent, so QML cannot ask for a label that is present but empty.
Answer* AuthQmlOperations::setMood(const QString& mood, const QString& label) {
  return Answer::run(
      this, [&] { return self(this).setMood(moodNamed(mood), given(label)); }, boolean);
}

Answer* AuthQmlOperations::updateStatus(const QString& status) {
  return Answer::run(
      this, [&] { return self(this).updateStatus(statusNamed(status)); }, boolean);
}

Answer* AuthQmlOperations::setupTotp() {
  return Answer::run(
      this, [&] { return self(this).setupTotp(); },
      [](const std::optional<models::TotpSetupResult>& r) {
        return orNull<models::TotpSetupResult>(r, totp);
      });
}

Answer* AuthQmlOperations::confirmTotp(const QString& code) {
  return Answer::run(
      this, [&] { return self(this).confirmTotp(code); }, boolean);
}

Answer* AuthQmlOperations::disableTotp(const QString& totpCode) {
  return Answer::run(
      this, [&] { return self(this).disableTotp(totpCode); }, boolean);
}

// Null stands for failure, as the task answers an empty optional then; a list, even an empty one,
// is a real result.
Answer* AuthQmlOperations::regenerateBackupCodes(const QString& password) {
  return Answer::run(
      this, [&] { return self(this).regenerateBackupCodes(password); },
      [](const std::optional<QStringList>& codes) {
        return codes ? QVariant(*codes) : QVariant();
      });
}

Answer* AuthQmlOperations::getTwoFactorStatus() {
  return Answer::run(
      this, [&] { return self(this).getTwoFactorStatus(); },
      [](const std::optional<models::TwoFactorStatusResult>& r) {
        return orNull<models::TwoFactorStatusResult>(r, twoFactor);
      });
}

// This task passes its failures on, so an empty list means that there are no trusted devices and
// cannot stand for a failed request.
Answer* AuthQmlOperations::listTrustedDevices() {
  return Answer::run(
      this, [&] { return self(this).listTrustedDevices(); },
      [](const QList<models::TrustedDeviceInfo>& devices) {
        QVariantList list;
        for (const auto& d : devices) {
          list.append(device(d));
        }
        return QVariant(list);
      });
}

Answer* AuthQmlOperations::revokeTrustedDevice(const QString& deviceId) {
  return Answer::run(
      this, [&] { return self(this).revokeTrustedDevice(deviceId); }, boolean);
}

// Zero is a proper count here and not a failure, so a view should not test the result for truth
// alone.
Answer* AuthQmlOperations::revokeAllTrustedDevices() {
  return Answer::run(
      this, [&] { return self(this).revokeAllTrustedDevices(); },
      [](const int& count) { return QVariant(count); });
}

Answer* AuthQmlOperations::requestDataExport() {
  return Answer::run(
      this, [&] { return self(this).requestDataExport(); },
      [](const std::optional<QString>& id) { return id ? QVariant(*id) : QVariant(); });
}

Answer* AuthQmlOperations::getExportStatus(const QString& exportId) {
  return Answer::run(
      this, [&] { return self(this).getExportStatus(exportId); },
      [](const std::optional<models::ExportStatus>& s) {
        return orNull<models::ExportStatus>(s, exportStatus);
      });
}

// The whole export is handed over as one byte array, so it is held in memory at once. An empty
// array stays distinct from the null of a failed download.
Answer* AuthQmlOperations::downloadExport(const QString& exportId) {
  return Answer::run(
      this, [&] { return self(this).downloadExport(exportId); },
      [](const std::optional<QByteArray>& data) { return data ? QVariant(*data) : QVariant(); });
}

// Two outcomes look alike but differ: null means the request itself failed, while a map with
// success false means the server answered without accepting the nomination.
Answer* AuthQmlOperations::nominateBetaUser(const QString& email) {
  return Answer::run(
      this, [&] { return self(this).nominateBetaUser(email); },
      [](const std::optional<models::NominationResult>& r) {
        return r ? QVariant(QVariantMap{{QStringLiteral("success"), r->success}}) : QVariant();
      });
}

Answer* AuthQmlOperations::getBetaNominationStatus() {
  return Answer::run(
      this, [&] { return self(this).getBetaNominationStatus(); },
      [](const std::optional<models::NominationStatus>& r) {
        return r ? QVariant(QVariantMap{
                       {QStringLiteral("nominationsEnabled"), r->nominationsEnabled},
                       {QStringLiteral("nominationsRemaining"), r->nominationsRemaining}})
                 : QVariant();
      });
}

Answer* AuthQmlOperations::deleteAccount(const QString& password) {
  return Answer::run(
      this, [&] { return self(this).deleteAccount(password); }, boolean);
}

Answer* AuthQmlOperations::changePassword(const QString& currentPassword,
                                          const QString& newPassword, const QVariant& totpCode,
                                          const QVariant& extraPassword) {
  // Keeps null apart from "", unlike given(): an empty text typed into the dialog still reaches
  // the task as a present value, and only null or undefined counts as not typed.
  const auto text = [](const QVariant& v) -> std::optional<QString> {
    if (v.isNull() || !v.isValid()) {
      return std::nullopt;
    }
    return v.toString();
  };
  // The task reports trouble only by throwing, so success has no value and a view must look at the
  // answer's failure to learn that the password was not changed.
  return Answer::run(this, [&] {
    return self(this).changePassword(currentPassword, newPassword, text(totpCode),
                                     text(extraPassword));
  });
}

}  // namespace marlune
