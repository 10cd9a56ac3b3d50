// Included inside GrpcClient's class body (public section). Sign-in and tokens.

// Password sign-in, no bearer. The device id and trusted-device token are sent
// only when non-empty. Stores the reply's pair unless a second factor is required.
QCoro::Task<models::AuthResult> login(QString email, QString password, QString deviceId = {},
                                      QString trustedDeviceToken = {});
// First SRP step, no bearer; stores nothing.
QCoro::Task<::marlune::StartLoginResponse> startLogin(QString email, QByteArray aPub);
// Second SRP step, no bearer; stores nothing (the caller binds the tokens once
// the server's proof checked out).
QCoro::Task<::marlune::FinishLoginResponse> finishLogin(QString srpSessionId, QByteArray m1,
                                                        QString deviceId = {},
                                                        QString trustedDeviceToken = {});
// Creates an account, no bearer; stores the reply's pair.
QCoro::Task<models::AuthResult> registerAccount(QString username, QString email, QString password);
// The second factor, no bearer; the TOTP code wins over the backup code. The
// device id and name go only with the trust flag. Stores the reply's pair.
QCoro::Task<models::AuthResult> verifyTwoFactor(QString challengeToken,
                                                std::optional<QString> totpCode,
                                                std::optional<QString> backupCode,
                                                bool trustThisDevice = false,
                                                std::optional<QString> deviceId = std::nullopt,
                                                std::optional<QString> deviceName = std::nullopt);
// Gives a password account its SRP material; bearer with refresh.
QCoro::Task<::marlune::MigrateAccountResponse> migrateAccount(QString password, QByteArray saltAuth,
                                                              QByteArray saltEnc,
                                                              QByteArray srpVerifier,
                                                              QByteArray wrappedSkPw);
// The reply's success flag; no bearer.
QCoro::Task<bool> requestPasswordReset(QString email);
QCoro::Task<RecoveryResetStart> startRecoveryReset(QString email);
// Sends no new recovery wrap (both recovery fields empty); stores the reply's pair.
QCoro::Task<models::AuthResult> finishRecoveryReset(QString recoverySessionId, QByteArray proof,
                                                    QByteArray newSaltAuth, QByteArray newSaltEnc,
                                                    QByteArray newSrpVerifier,
                                                    QByteArray newWrappedSkPw);
// Never fails: false on any failure. Forgets both tokens in every case.
QCoro::Task<bool> logout();
