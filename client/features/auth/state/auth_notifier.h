#pragma once

#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "core/models/account/account_models.h"
#include "core/models/friends/friend_models.h"
#include "core/models/user.h"
#include "core/services/api/session_lifecycle_guard.h"
#include "core/state/answer.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/scheduler.h"
#include "core/utils/secret_bytes.h"
#include "features/auth/state/auth_state.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace marlune {

namespace api {
class GrpcClient;
}
class CryptoFFI;
class DeviceIdentityService;
class SettingsStore;
class SignInCrypto;
class TokenStorage;

// The QML forms of AuthNotifier's operations, under the same names: each
// answers an Answer (synchronous ones settled at once), so nothing throws into
// the QML engine. Absent texts are passed as "", a null description leaves it
// unchanged, moods and statuses go by name ("happy", "away"). Registration is
// `registerAccount` (`register` is a C++ keyword).
class AuthQmlOperations : public state::Notifier<AuthState> {
  Q_OBJECT
  Q_PROPERTY(marlune::AuthState state READ state NOTIFY changed)
 public:
  using Notifier::Notifier;

  Q_INVOKABLE marlune::Answer* clearError();
  Q_INVOKABLE marlune::Answer* cancelExtraPasswordPrompt();

  Q_INVOKABLE marlune::Answer* login(const QString& email, const QString& password);
  Q_INVOKABLE marlune::Answer* verifyTwoFactor(const QString& totpCode, const QString& backupCode,
                                               bool trustThisDevice);
  Q_INVOKABLE marlune::Answer* completeExtraPasswordUnlock(const QString& extraPassword);
  Q_INVOKABLE marlune::Answer* signOutForKeyUnlock();
  Q_INVOKABLE marlune::Answer* logout();
  Q_INVOKABLE marlune::Answer* markOnboardingDone();
  Q_INVOKABLE marlune::Answer* markOnboardingDismissed();
  Q_INVOKABLE marlune::Answer* registerAccount(const QString& username, const QString& email,
                                               const QString& password);
  Q_INVOKABLE marlune::Answer* requestPasswordReset(const QString& email);
  Q_INVOKABLE marlune::Answer* resetPasswordViaRecovery(const QString& email,
                                                        const QString& newPassword,
                                                        const QString& recoveryPhrase);
  Q_INVOKABLE marlune::Answer* resendVerificationEmail();
  Q_INVOKABLE marlune::Answer* updateProfile(const QString& username,
                                             const QVariant& description = QVariant());
  Q_INVOKABLE marlune::Answer* updateAvatar(const QByteArray& imageBytes);
  Q_INVOKABLE marlune::Answer* setMood(const QString& mood, const QString& label = QString());
  Q_INVOKABLE marlune::Answer* updateStatus(const QString& status);
  Q_INVOKABLE marlune::Answer* setupTotp();
  Q_INVOKABLE marlune::Answer* confirmTotp(const QString& code);
  Q_INVOKABLE marlune::Answer* disableTotp(const QString& totpCode);
  Q_INVOKABLE marlune::Answer* regenerateBackupCodes(const QString& password);
  Q_INVOKABLE marlune::Answer* getTwoFactorStatus();
  Q_INVOKABLE marlune::Answer* listTrustedDevices();
  Q_INVOKABLE marlune::Answer* revokeTrustedDevice(const QString& deviceId);
  Q_INVOKABLE marlune::Answer* revokeAllTrustedDevices();
  Q_INVOKABLE marlune::Answer* requestDataExport();
  Q_INVOKABLE marlune::Answer* getExportStatus(const QString& exportId);
  Q_INVOKABLE marlune::Answer* downloadExport(const QString& exportId);
  Q_INVOKABLE marlune::Answer* nominateBetaUser(const QString& email);
  Q_INVOKABLE marlune::Answer* getBetaNominationStatus();
  Q_INVOKABLE marlune::Answer* deleteAccount(const QString& password);
  // The change-password dialog's call; a null code sends none, a null extra
  // password means none was typed.
  Q_INVOKABLE marlune::Answer* changePassword(const QString& currentPassword,
                                              const QString& newPassword,
                                              const QVariant& totpCode = QVariant(),
                                              const QVariant& extraPassword = QVariant());
};

// Performs every sign-in and account operation and owns the one AuthState of
// the container. The operations below are the C++ forms (tasks); QML reaches
// the same names through AuthQmlOperations.
// (The base is named in full so the QML type registration finds it.)
class AuthNotifier : public marlune::AuthQmlOperations, public api::SessionParticipant {
  Q_OBJECT
  Q_PROPERTY(marlune::AuthState state READ state NOTIFY changed)
 public:
  // What the notifier works with; set once, by the provider or a test.
  struct Services {
    api::GrpcClient* client = nullptr;
    TokenStorage* tokenStorage = nullptr;
    SettingsStore* settings = nullptr;  // onboarding flags
    DeviceIdentityService* deviceIdentity = nullptr;
    const CryptoFFI* ffi = nullptr;  // SRP availability and arithmetic
    // The key state and wraps; found when needed (it is built after sign-in starts).
    std::function<SignInCrypto*()> crypto;
    // Empties the local message cache.
    std::function<void()> wipeLocalCache;
    // Resets the account-scoped providers.
    std::function<void()> resetAccountScopedState;
    // The account's servers' ids, for refreshing their member lists.
    std::function<void()> invalidateOwnMemberCaches;
    // Subscribes to the shared presence stream's updates.
    std::function<state::Subscription(std::function<void(const models::PresenceUpdate&)>)>
        subscribePresence;
    Scheduler* scheduler = nullptr;
    api::SessionLifecycleParticipants* participants = nullptr;
  };

  // The state only (views' tests drive it through update()).
  AuthNotifier();
  // build: stores the services, installs the API client's two callbacks,
  // binds the lifecycle participant; signed-out.
  explicit AuthNotifier(Services services);
  ~AuthNotifier() override;

  // Replaces the whole state (views' tests).
  void update(AuthState next) { setState(std::move(next)); }

  void clearError();

  // ----- password sign-in -----
  QCoro::Task<bool> login(QString email, QString password);
  QCoro::Task<bool> verifyTwoFactor(std::optional<QString> totpCode,
                                    std::optional<QString> backupCode,
                                    bool trustThisDevice = false);
  QCoro::Task<bool> completeExtraPasswordUnlock(QString extraPassword);
  void cancelExtraPasswordPrompt();

  // ----- session -----
  QCoro::Task<bool> primeOptimisticSession() override;
  QCoro::Task<> restoreSessionInBackground() override;
  QCoro::Task<bool> tryRestoreSession();
  void markRestoreDeferred();
  QCoro::Task<> signOutForKeyUnlock();
  QCoro::Task<> flushPendingPersistence() override;
  void enableTokenPersistence();
  void disableTokenPersistence();
  QCoro::Task<> logout();
  QCoro::Task<> markOnboardingDone();
  QCoro::Task<> markOnboardingDismissed();
  bool isAuthenticated() const override { return state().isAuthenticated; }
  api::GrpcClient& client() const { return *services_.client; }
  bool isLoading() const override { return state().isLoading; }

  // ----- registration, recovery and the account -----
  QCoro::Task<bool> registerAccount(QString username, QString email, QString password);
  QCoro::Task<bool> requestPasswordReset(QString email);
  QCoro::Task<bool> resetPasswordViaRecovery(QString email, QString newPassword,
                                             QString recoveryPhrase);
  QCoro::Task<bool> resendVerificationEmail();
  QCoro::Task<bool> updateProfile(QString username, std::optional<QString> description);
  QCoro::Task<std::optional<QString>> updateAvatar(QByteArray imageBytes);
  QCoro::Task<bool> setMood(models::Mood mood, std::optional<QString> label = std::nullopt);
  QCoro::Task<bool> updateStatus(models::UserStatus status);
  QCoro::Task<std::optional<models::TotpSetupResult>> setupTotp();
  QCoro::Task<bool> confirmTotp(QString code);
  QCoro::Task<bool> disableTotp(QString totpCode);
  QCoro::Task<std::optional<QStringList>> regenerateBackupCodes(QString password);
  QCoro::Task<std::optional<models::TwoFactorStatusResult>> getTwoFactorStatus();
  // These three pass failures on.
  QCoro::Task<QList<models::TrustedDeviceInfo>> listTrustedDevices();
  QCoro::Task<bool> revokeTrustedDevice(QString deviceId);
  QCoro::Task<int> revokeAllTrustedDevices();
  QCoro::Task<std::optional<QString>> requestDataExport();
  QCoro::Task<std::optional<models::ExportStatus>> getExportStatus(QString exportId);
  QCoro::Task<std::optional<QByteArray>> downloadExport(QString exportId);
  QCoro::Task<std::optional<models::NominationResult>> nominateBetaUser(QString email);
  QCoro::Task<std::optional<models::NominationStatus>> getBetaNominationStatus();
  QCoro::Task<bool> deleteAccount(QString password);
  void startPresenceStream();
  // Changes the login password and re-protects the identity key under it: a
  // fresh SRP verifier and login wrap (MigrateAccount with the new password)
  // and, when the account has an extra password, its layer rebuilt around the
  // new login wrap (which needs that extra password). Refuses before the
  // server is asked when the key is not loaded, or the account's extra
  // password is missing or wrong. Throws on any failure.
  QCoro::Task<> changePassword(QString currentPassword, QString newPassword,
                               std::optional<QString> totpCode,
                               std::optional<QString> extraPassword = std::nullopt);

  // The user-facing text of a failure.
  static QString extractErrorMessage(const std::exception_ptr& error);
  // "Marlune on Linux"; "Marlune Client" when the system's name is unknown.
  static QString describeCurrentDevice();
  // The one form of the e-mail address SRP identities are computed from.
  static QString srpIdentity(const QString& email);

 private:
  bool srpAvailable() const;
  SignInCrypto* crypto() const;
  void patch(const AuthState::Changes& changes) { setState(state().copyWith(changes)); }
  // Holds the typed password for the pending second factor or extra password.
  void holdPendingPassword(const QString& password);
  void dropPendingPassword();
  QCoro::Task<bool> srpLogin(QString deviceId, QString email, QString password,
                             QString trustedDeviceToken);
  QCoro::Task<> migrateAccountSilently(QString email, QString password);
  void bindSessionTokens(const QString& accessToken, const QString& refreshToken);
  void failWith(const QString& prefix, const std::exception_ptr& error);
  // The one path of an operation's failure: the log line (`logPrefix` and the
  // error's text) unless the prefix is empty, and the user-facing text into
  // the state when `intoState`; the operation then answers null or false.
  // Every failure gets at least one of the two.
  void recordFailure(const QString& logPrefix, const std::exception_ptr& error,
                     bool intoState = false);
  QCoro::Task<bool> forceReloginIfKeyUnlockRequired();
  QCoro::Task<> handleAuthFailure();
  QCoro::Task<> handleTokensRefreshed(QString accessToken, QString refreshToken);
  QCoro::Task<> enforceAccountIsolation(QString userId, bool clearCrypto);
  // Clears the key state when another account than the last one signs in, so
  // that its identity key is not kept in place of the new account's.
  QCoro::Task<> clearKeysOfAnotherAccount(QString userId);
  // Whether this device has seen the account sign in with SRP or store its
  // SRP material; such an account never sends its password in the clear.
  bool knownSrpAccount(const QString& email) const;
  void rememberSrpAccount(const QString& email);
  // A new account's key whose login wrap the server does not hold yet, by
  // user id; while set, sign-out keeps the device's copy.
  bool keyBackupDue(const QString& userId) const;
  void markKeyBackupDue(const QString& userId, bool due);
  // Builds the key's SRP material for the password and stores it with
  // MigrateAccount; true when the server took it.
  QCoro::Task<bool> storeLoginWrap(QString email, QString password);
  // Stores the login wrap, trying again with a growing delay while the same
  // account stays signed in; ends once the server holds it. After
  // `triesSoFar` tries it waits before the next.
  QCoro::Task<> backUpKeyUntilStored(QString userId, QString email, QString password,
                                     std::size_t triesSoFar);
  // The account's extra-password layer as the server holds it, or none.
  QCoro::Task<std::optional<std::pair<Bytes, Bytes>>> currentExtraPasswordLayer(QString email);
  bool shouldShowOnboarding(const QString& userId) const;
  QCoro::Task<> delay(int ms);
  QCoro::Task<std::optional<models::User>> ownUserAfterRefresh(const models::AuthResult& result);

  Services services_;
  struct PendingPersist;
  struct SignInRun;
  struct RunningRestore;
  // The newest background restore; a second one waits for it while it runs.
  std::shared_ptr<RunningRestore> restore_;
  bool restoreRunning() const;
  // Marks a sign-in (or restore) as running until the returned object goes.
  std::shared_ptr<SignInRun> beginSignIn();
  // The newest sign-in still running, if any.
  std::weak_ptr<SignInRun> signInRun_;
  // The newest persistence of refreshed tokens, or none.
  std::shared_ptr<PendingPersist> pendingTokenPersist_;
  // A refreshed pair whose write failed; written again until it lands or a
  // newer pair replaces it.
  std::optional<std::pair<QString, QString>> unsavedTokens_;
  bool unsavedTokensRetrying_ = false;
  // Writes `unsavedTokens_` once; true when none is left unsaved.
  QCoro::Task<bool> saveUnsavedTokens();
  QCoro::Task<> retryUnsavedTokens();
  bool keyUnlockReloginTried_ = false;
  std::optional<state::Subscription> presenceSubscription_;
  // The typed login password while a later step needs it; zero-filled when dropped.
  std::optional<QString> pendingSrpPassword_;
  // Last member, so it ends first: no coroutine of this notifier resumes after.
  TaskScope tasks_;
};

}  // namespace marlune
