// Included inside GrpcClient's class body (public section). The account.

// Bearer with refresh. The description (and setDescription) only when one is given.
QCoro::Task<models::User> updateProfile(QString username,
                                        std::optional<QString> description = std::nullopt);
// Bearer with refresh; sent as "image/jpeg". Returns the new avatar address.
QCoro::Task<QString> updateAvatar(QByteArray imageData);
// Bearer with refresh; the returned user is not read.
QCoro::Task<> setUserRole(QString userId, models::UserRole role);
// Bearer with refresh; totpCode only when given (an empty given code is sent).
QCoro::Task<> changePassword(QString currentPassword, QString newPassword,
                             std::optional<QString> totpCode = std::nullopt);
// Bearer with refresh.
QCoro::Task<bool> resendVerificationEmail();
// Bearer, no refresh.
QCoro::Task<models::TotpSetupResult> setupTotp();
QCoro::Task<bool> confirmTotp(QString code);
QCoro::Task<bool> disableTotp(QString totpCode);
QCoro::Task<models::TwoFactorStatusResult> getTwoFactorStatus();
QCoro::Task<QStringList> regenerateBackupCodes(QString password);
QCoro::Task<QList<models::TrustedDeviceInfo>> listTrustedDevices();
QCoro::Task<bool> revokeTrustedDevice(QString deviceId);
QCoro::Task<int> revokeAllTrustedDevices();
// Bearer with refresh.
QCoro::Task<QString> requestDataExport();
QCoro::Task<models::ExportStatus> getExportStatus(QString exportId);
// Every chunk of the export stream joined in order, until the stream ends
// (bearer when opened, no refresh). A failed stream drops what arrived.
QCoro::Task<QByteArray> downloadExport(QString exportId);
// Bearer with refresh.
QCoro::Task<models::NominationResult> nominateBetaUser(QString email);
QCoro::Task<models::NominationStatus> getBetaNominationStatus();
QCoro::Task<> deleteAccount(QString password);
