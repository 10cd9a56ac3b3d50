#include "features/auth/state/auth_notifier.h"

#include "features/auth/state/password_change_texts.h"

#include "core/models/wire_values.h"
#include "core/services/api/completion.h"
#include "core/services/api/grpc_client.h"
#include "core/services/api/user_conversion.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/storage/device_identity_service.h"
#include "core/storage/settings_store.h"
#include "core/storage/token_storage.h"
#include "core/utils/log.h"
#include "features/auth/services/sign_in_crypto.h"
#include "features/auth/services/srp_login_session.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDebug>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSysInfo>

#include <algorithm>
#include <stdexcept>

namespace marlune {

struct AuthNotifier::PendingPersist {
  api::Completion<bool> done;
};

// Completes when the sign-in that made it ends, however it ends.
struct AuthNotifier::SignInRun {
  ~SignInRun() { done.complete(true); }
  api::Completion<bool> done;
};

std::shared_ptr<AuthNotifier::SignInRun> AuthNotifier::beginSignIn() {
  auto run = std::make_shared<SignInRun>();
  signInRun_ = run;
  return run;
}

namespace {

// The developer console (and the log file once Qt's messages are copied there).
void print(const QString& line) {
  qDebug().noquote() << line;
}

QByteArray toQBytes(const Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

Bytes toBytes(const std::string& wire) {
  return Bytes(wire.begin(), wire.end());
}

Bytes toBytes(const QByteArray& data) {
  return Bytes(data.begin(), data.end());
}

void wipe(QString& text) {
  std::fill(text.begin(), text.end(), QChar(u'\0'));
  text.clear();
}

// StartLogin refused the exchange: the account has no SRP material yet.
class SrpNotEnrolled : public std::runtime_error {
 public:
  SrpNotEnrolled() : std::runtime_error("account has no SRP material") {}
};

// StartLogin's answer, or none when the server says the account has no SRP
// material yet (UNAUTHENTICATED); any other failure is thrown.
QCoro::Task<std::optional<::marlune::StartLoginResponse>> startLoginIfEnrolled(
    api::GrpcClient& client, QString email, QByteArray aPub) {
  std::optional<::marlune::StartLoginResponse> started;
  try {
    auto first = client.startLogin(email, aPub);
    started = co_await first;
  } catch (const api::GrpcError& e) {
    if (e.code() != grpc::StatusCode::UNAUTHENTICATED) {
      throw;
    }
  }
  co_return started;
}

// Per account (by a hash of its SRP identity, so the settings file names no
// e-mail address): this device has signed in with SRP or stored SRP material.
const QString kSrpAccount = QStringLiteral("auth_srp_account_");

// The SRP session's slow step on the key state's worker; the key state is
// found when the step runs, as at every other use.
CryptoWorkerRun onCryptoWorker(std::function<SignInCrypto*()> keys) {
  return [keys = std::move(keys)](std::function<void()> job) {
    return keys()->runOnCryptoWorker(std::move(job));
  };
}

// Per user id: the server does not hold the identity key's login wrap yet.
const QString kKeyBackupDue = QStringLiteral("auth_key_backup_due_");
// The waits between tries to store a new account's login wrap.
constexpr int kKeyBackupDelaysMs[] = {1000, 2000, 4000, 8000, 16000, 30000};

const QString kOnboardingDone = QStringLiteral("onboarding_done_");
const QString kOnboardingDismissCount = QStringLiteral("onboarding_dismiss_count_");

}  // namespace

AuthNotifier::AuthNotifier() = default;

AuthNotifier::AuthNotifier(Services services) : services_(std::move(services)) {
  if (services_.client) {
    services_.client->onAuthFailure = [this]() { return handleAuthFailure(); };
    enableTokenPersistence();
  }
  if (services_.participants) {
    services_.participants->bindSession(this);
  }
}

AuthNotifier::~AuthNotifier() {
  tasks_.close();
  dropPendingPassword();
  presenceSubscription_.reset();
  if (services_.client) {
    services_.client->onAuthFailure = nullptr;
    services_.client->onTokensRefreshed = nullptr;
  }
  if (services_.participants) {
    services_.participants->unbindSession(this);
  }
}

void AuthNotifier::clearError() {
  patch({});
}

bool AuthNotifier::srpAvailable() const {
  return services_.ffi && services_.ffi->status() == CryptoInitStatus::ready &&
         services_.ffi->srpAvailable();
}

SignInCrypto* AuthNotifier::crypto() const {
  SignInCrypto* crypto = services_.crypto ? services_.crypto() : nullptr;
  if (!crypto) {
    throw std::logic_error("the key state is not available");
  }
  return crypto;
}

void AuthNotifier::holdPendingPassword(const QString& password) {
  dropPendingPassword();
  pendingSrpPassword_ = password;
  pendingSrpPassword_->detach();
}

void AuthNotifier::dropPendingPassword() {
  if (pendingSrpPassword_) {
    wipe(*pendingSrpPassword_);
    pendingSrpPassword_.reset();
  }
}

QString AuthNotifier::srpIdentity(const QString& email) {
  return email.trimmed().toLower();
}

QString AuthNotifier::describeCurrentDevice() {
  const QString os = QSysInfo::kernelType();
  if (os.isEmpty() || os == QLatin1String("unknown")) {
    return QStringLiteral("Marlune Client");
  }
  return QStringLiteral("Marlune on ") + os.left(1).toUpper() + os.mid(1);
}

QString AuthNotifier::extractErrorMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const api::GrpcError& e) {
    const QString message = QString::fromStdString(e.message());
    // An unreachable or silent server says so by its status, not by its
    // message ("DNS resolution failed … not found" would read as a missing item).
    if (e.code() == grpc::StatusCode::UNAVAILABLE ||
        e.code() == grpc::StatusCode::DEADLINE_EXCEEDED) {
      return message.isEmpty() ? e.codeName() : e.codeName() + QStringLiteral(": ") + message;
    }
    return message.isEmpty() ? QStringLiteral("Unknown error") : message;
  } catch (...) {
  }
  const QString text = errorText(error);
  static const QRegularExpression pattern(QStringLiteral("message:\\s*(.+?)(?:\\)|$)"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (match.hasMatch() && match.capturedLength(1) > 0) {
    return match.captured(1).trimmed();
  }
  return text;
}

void AuthNotifier::failWith(const QString& prefix, const std::exception_ptr& error) {
  print(prefix + errorText(error));
  patch({.isLoading = false, .error = extractErrorMessage(error)});
}

void AuthNotifier::recordFailure(const QString& logPrefix, const std::exception_ptr& error,
                                 bool intoState) {
  if (!logPrefix.isEmpty()) {
    print(logPrefix + errorText(error));
  }
  if (intoState) {
    patch({.error = extractErrorMessage(error)});
  }
}

void AuthNotifier::bindSessionTokens(const QString& accessToken, const QString& refreshToken) {
  services_.client->accessToken = accessToken;
  services_.client->refreshToken = refreshToken;
}

QCoro::Task<> AuthNotifier::delay(int ms) {
  api::Completion<bool> fired;
  const Scheduler::TimerId id =
      services_.scheduler->schedule(ms, [fired]() mutable { fired.complete(true); });
  (void)id;
  auto waiting = fired.wait();
  co_await tasks_.guard(waiting);
}

// ----- password sign-in -----

QCoro::Task<bool> AuthNotifier::login(QString email, QString password) {
  const auto signingIn = beginSignIn();
  patch({.isLoading = true});
  try {
    auto readTrusted = services_.tokenStorage->loadTrustedDeviceToken();
    const QString trustedDeviceToken = (co_await tasks_.guard(readTrusted)).value_or(QString());
    QString deviceId;
    if (!trustedDeviceToken.isEmpty()) {
      auto readId = services_.deviceIdentity->deviceId();
      deviceId = co_await tasks_.guard(readId);
    }
    const bool srp = srpAvailable();
    if (srp) {
      bool notEnrolled = false;
      try {
        auto exchange = srpLogin(deviceId, email, password, trustedDeviceToken);
        const bool completed = co_await tasks_.guard(exchange);
        co_return completed;
      } catch (const SrpNotEnrolled&) {
        notEnrolled = true;
      }
      if (notEnrolled) {
        print(QStringLiteral(
            "[Auth] SRP login returned Unauthenticated; trying legacy + migration path"));
      }
    }

    auto legacy = services_.client->login(email, password, deviceId, trustedDeviceToken);
    const models::AuthResult result = co_await tasks_.guard(legacy);
    if (result.requiresTwoFactor) {
      if (!trustedDeviceToken.isEmpty()) {
        auto forget = services_.tokenStorage->clearTrustedDeviceToken();
        co_await tasks_.guard(forget);
      }
      patch({.isLoading = false,
             .user = result.user,
             .requiresTwoFactor = true,
             .challengeToken = result.challengeToken,
             .allowedMethods = result.allowedMethods});
      co_return false;
    }
    const QString userId = result.user.id;
    setState(AuthState::signedIn(result.user, result.accessToken, result.refreshToken));
    auto save = services_.tokenStorage->saveTokens(result.accessToken, result.refreshToken);
    co_await tasks_.guard(save);
    auto isolate = enforceAccountIsolation(userId, true);
    co_await tasks_.guard(isolate);
    auto start = crypto()->initialize(false);
    co_await tasks_.guard(start);
    auto relogin = forceReloginIfKeyUnlockRequired();
    if (co_await tasks_.guard(relogin)) {
      co_return false;
    }
    if (keyBackupDue(userId)) {
      patch({.keyBackupPending = true});
      spawn(backUpKeyUntilStored(userId, email, password, 0));
    } else if (srp) {
      spawn(migrateAccountSilently(email, password));
    }
    patch({.isNewReg = shouldShowOnboarding(userId)});
    co_return true;
  } catch (...) {
    failWith(QStringLiteral("[Auth] Login failed: "), std::current_exception());
  }
  co_return false;
}

QCoro::Task<bool> AuthNotifier::srpLogin(QString deviceId, QString email, QString password,
                                         QString trustedDeviceToken) {
  SrpLoginSession session = SrpLoginSession::start(srpIdentity(email), *services_.ffi, password,
                                                   onCryptoWorker([this] { return crypto(); }));

  std::optional<::marlune::StartLoginResponse> answer;
  try {
    auto first = services_.client->startLogin(email, toQBytes(session.aPub()));
    answer = co_await tasks_.guard(first);
  } catch (const api::GrpcError& e) {
    if (e.code() != grpc::StatusCode::UNAUTHENTICATED) {
      throw;
    }
    if (knownSrpAccount(email)) {
      // An account that has SRP material cannot lose it by a refusal; a
      // server that says so only asks for the password in the clear.
      print(QStringLiteral(
          "[Auth] StartLogin refused an account that signs in with SRP on this device; the "
          "password is not sent"));
      throw;
    }
  }
  if (!answer) {
    // Only this answer lets the password itself go to the server; never
    // after FinishLogin was sent or the server's proof failed.
    throw SrpNotEnrolled();
  }
  const ::marlune::StartLoginResponse& started = *answer;
  auto prove = session.process(toBytes(started.b_pub()), toBytes(started.salt_auth()));
  const Bytes m1 = co_await tasks_.guard(prove);
  auto second = services_.client->finishLogin(QString::fromStdString(started.srp_session_id()),
                                              toQBytes(m1), deviceId, trustedDeviceToken);
  const ::marlune::FinishLoginResponse finished = co_await tasks_.guard(second);
  if (!session.verifyServerProof(toBytes(finished.m2()))) {
    session.dispose();
    print(QStringLiteral("[Auth] SRP server M2 verification FAILED — possible MITM"));
    patch({.isLoading = false,
           .error = QStringLiteral("Login failed: server identity could not be verified.")});
    co_return false;
  }
  session.dispose();
  rememberSrpAccount(email);

  const bool fromFinish = !finished.wrapped_sk_pw().empty();
  const QByteArray wrappedSk =
      models::wire::bytes(fromFinish ? finished.wrapped_sk_pw() : started.wrapped_sk_pw());
  const bool hasExtraPw = fromFinish ? finished.has_extra_pw() : started.has_extra_pw();
  std::optional<QByteArray> extraPwWrap;
  std::optional<QByteArray> extraPwSalt;
  if (hasExtraPw) {
    extraPwWrap =
        models::wire::bytes(fromFinish ? finished.extra_pw_wrap() : started.extra_pw_wrap());
    extraPwSalt =
        models::wire::bytes(fromFinish ? finished.extra_pw_salt() : started.extra_pw_salt());
  }
  const QByteArray saltEnc = models::wire::bytes(started.salt_enc());
  const ::marlune::AuthResponse& auth = finished.auth();
  const models::User user = api::GrpcClient::convertAuthUser(auth.user());
  // The server proved it holds the account's SRP material and login wrap.
  markKeyBackupDue(user.id, false);

  if (auth.requires_two_factor()) {
    if (!trustedDeviceToken.isEmpty()) {
      auto forget = services_.tokenStorage->clearTrustedDeviceToken();
      co_await tasks_.guard(forget);
    }
    holdPendingPassword(password);
    patch({.isLoading = false,
           .user = user,
           .requiresTwoFactor = true,
           .challengeToken = QString::fromStdString(auth.challenge_token()),
           .allowedMethods = models::wire::texts(auth.allowed_methods()),
           .pendingSrpSaltEnc = saltEnc,
           .pendingSrpWrappedSk = wrappedSk,
           .pendingExtraPwWrap = extraPwWrap,
           .pendingExtraPwSalt = extraPwSalt});
    co_return false;
  }

  const QString accessToken = QString::fromStdString(auth.access_token());
  const QString refreshToken = QString::fromStdString(auth.refresh_token());
  if (hasExtraPw) {
    holdPendingPassword(password);
    patch({.isLoading = false,
           .requiresExtraPassword = true,
           .pendingSrpSaltEnc = saltEnc,
           .pendingSrpWrappedSk = wrappedSk,
           .pendingExtraPwWrap = extraPwWrap,
           .pendingExtraPwSalt = extraPwSalt,
           .pendingAccessToken = accessToken,
           .pendingRefreshToken = refreshToken,
           .pendingUser = user});
    co_return false;
  }

  SignInCrypto* keys = crypto();
  auto isolateKeys = clearKeysOfAnotherAccount(user.id);
  co_await tasks_.guard(isolateKeys);
  auto unlock = keys->unlockSecretKeyFromLogin(password, toBytes(saltEnc), toBytes(wrappedSk));
  co_await tasks_.guard(unlock);
  bindSessionTokens(accessToken, refreshToken);
  setState(AuthState::signedIn(user, accessToken, refreshToken));
  auto save = services_.tokenStorage->saveTokens(accessToken, refreshToken);
  co_await tasks_.guard(save);
  auto start = keys->initialize(false);
  co_await tasks_.guard(start);
  auto realign = keys->realignServerIdentityToLocal(false);
  co_await tasks_.guard(realign);
  auto isolate = enforceAccountIsolation(user.id, false);
  co_await tasks_.guard(isolate);
  patch({.isNewReg = shouldShowOnboarding(user.id)});
  co_return true;
}

QCoro::Task<> AuthNotifier::migrateAccountSilently(QString email, QString password) {
  try {
    SignInCrypto* keys = crypto();
    auto build = keys->buildSrpAccountMaterial(srpIdentity(email), password);
    const SignInSrpMaterial material = co_await tasks_.guard(build);
    auto migrate = services_.client->migrateAccount(
        password, toQBytes(material.saltAuth), toQBytes(material.saltEnc),
        toQBytes(material.srpVerifier), toQBytes(material.wrappedSkPw));
    const ::marlune::MigrateAccountResponse reply = co_await tasks_.guard(migrate);
    print(QStringLiteral("[Auth] Silent migration to SRP: migrated=") +
          (reply.migrated() ? QStringLiteral("true") : QStringLiteral("false")));
    if (reply.migrated()) {
      rememberSrpAccount(email);
      auto cache = keys->cacheSrpSaltEnc(material.saltEnc);
      co_await tasks_.guard(cache);
    }
  } catch (...) {
    recordFailure(QStringLiteral("[Auth] Silent SRP migration failed: "), std::current_exception());
  }
  wipe(password);
}

QCoro::Task<bool> AuthNotifier::verifyTwoFactor(std::optional<QString> totpCode,
                                                std::optional<QString> backupCode,
                                                bool trustThisDevice) {
  if (!state().challengeToken) {
    co_return false;
  }
  const QString challengeToken = *state().challengeToken;
  const auto signingIn = beginSignIn();
  patch({.isLoading = true});
  try {
    std::optional<QString> deviceId;
    std::optional<QString> deviceName;
    if (trustThisDevice) {
      auto readId = services_.deviceIdentity->deviceId();
      deviceId = co_await tasks_.guard(readId);
      deviceName = describeCurrentDevice();
    }
    auto verify = services_.client->verifyTwoFactor(challengeToken, totpCode, backupCode,
                                                    trustThisDevice, deviceId, deviceName);
    const models::AuthResult result = co_await tasks_.guard(verify);
    if (!result.trustedDeviceToken.isEmpty()) {
      auto keep = services_.tokenStorage->saveTrustedDeviceToken(result.trustedDeviceToken);
      co_await tasks_.guard(keep);
    }
    const AuthState pending = state();
    if (pending.pendingExtraPwWrap && pending.pendingExtraPwSalt) {
      // The tokens wait for the extra password, as after an SRP exchange.
      services_.client->clearSessionTokens();
      AuthState next = AuthState::signedOut();
      next.requiresExtraPassword = true;
      next.pendingSrpSaltEnc = pending.pendingSrpSaltEnc;
      next.pendingSrpWrappedSk = pending.pendingSrpWrappedSk;
      next.pendingExtraPwWrap = pending.pendingExtraPwWrap;
      next.pendingExtraPwSalt = pending.pendingExtraPwSalt;
      next.pendingAccessToken = result.accessToken;
      next.pendingRefreshToken = result.refreshToken;
      next.pendingUser = result.user;
      setState(std::move(next));
      co_return false;
    }

    std::optional<QString> password = pendingSrpPassword_;
    pendingSrpPassword_.reset();
    setState(AuthState::signedIn(result.user, result.accessToken, result.refreshToken));
    auto save = services_.tokenStorage->saveTokens(result.accessToken, result.refreshToken);
    co_await tasks_.guard(save);
    SignInCrypto* keys = crypto();
    if (pending.pendingSrpSaltEnc && pending.pendingSrpWrappedSk && password) {
      std::exception_ptr unwrapFailure;
      try {
        auto isolateKeys = clearKeysOfAnotherAccount(result.user.id);
        co_await tasks_.guard(isolateKeys);
        auto unlock = keys->unlockSecretKeyFromLogin(*password, toBytes(*pending.pendingSrpSaltEnc),
                                                     toBytes(*pending.pendingSrpWrappedSk));
        co_await tasks_.guard(unlock);
      } catch (...) {
        unwrapFailure = std::current_exception();
      }
      wipe(*password);
      if (unwrapFailure) {
        print(QStringLiteral("[Auth] post-2FA SRP unwrap failed: ") + errorText(unwrapFailure));
        auto forget = services_.tokenStorage->clearTokens();
        co_await tasks_.guard(forget);
        services_.client->clearSessionTokens();
        patch({.isAuthenticated = false,
               .isLoading = false,
               .error = QStringLiteral("Failed to unlock encryption keys after 2FA.")});
        co_return false;
      }
    }
    auto start = keys->initialize(false);
    co_await tasks_.guard(start);
    if (password) {
      auto realign = keys->realignServerIdentityToLocal(false);
      co_await tasks_.guard(realign);
    }
    auto relogin = forceReloginIfKeyUnlockRequired();
    if (co_await tasks_.guard(relogin)) {
      co_return false;
    }
    auto isolate = enforceAccountIsolation(result.user.id, false);
    co_await tasks_.guard(isolate);
    patch({.isNewReg = shouldShowOnboarding(result.user.id)});
    co_return true;
  } catch (...) {
    recordFailure(QStringLiteral("[Auth] 2FA verification failed: "), std::current_exception());
    patch({.isLoading = false, .error = extractErrorMessage(std::current_exception())});
    if (!state().requiresTwoFactor) {
      dropPendingPassword();
    }
  }
  co_return false;
}

QCoro::Task<bool> AuthNotifier::completeExtraPasswordUnlock(QString extraPassword) {
  const AuthState pending = state();
  if (!pending.pendingExtraPwWrap || !pending.pendingExtraPwSalt || !pending.pendingSrpSaltEnc ||
      !pendingSrpPassword_ || !pending.pendingAccessToken || !pending.pendingRefreshToken ||
      !pending.pendingUser) {
    patch({.isLoading = false,
           .error = QStringLiteral(
               "Extra Password prompt fired without pending state. Please log in again.")});
    wipe(extraPassword);
    co_return false;
  }
  const auto signingIn = beginSignIn();
  patch({.isLoading = true});
  try {
    SignInCrypto* keys = crypto();
    auto peel = keys->peelExtraPasswordWrap(extraPassword, toBytes(*pending.pendingExtraPwSalt),
                                            toBytes(*pending.pendingExtraPwWrap));
    const Bytes inner = co_await tasks_.guard(peel);
    wipe(extraPassword);
    if (!pendingSrpPassword_) {
      co_return false;
    }
    auto isolateKeys = clearKeysOfAnotherAccount(pending.pendingUser->id);
    co_await tasks_.guard(isolateKeys);
    if (!pendingSrpPassword_) {
      co_return false;
    }
    auto unlock = keys->unlockSecretKeyFromLogin(*pendingSrpPassword_,
                                                 toBytes(*pending.pendingSrpSaltEnc), inner);
    co_await tasks_.guard(unlock);
    dropPendingPassword();
    bindSessionTokens(*pending.pendingAccessToken, *pending.pendingRefreshToken);
    setState(AuthState::signedIn(*pending.pendingUser, *pending.pendingAccessToken,
                                 *pending.pendingRefreshToken));
    auto save = services_.tokenStorage->saveTokens(*pending.pendingAccessToken,
                                                   *pending.pendingRefreshToken);
    co_await tasks_.guard(save);
    auto start = keys->initialize(false);
    co_await tasks_.guard(start);
    auto realign = keys->realignServerIdentityToLocal(false);
    co_await tasks_.guard(realign);
    auto isolate = enforceAccountIsolation(pending.pendingUser->id, false);
    co_await tasks_.guard(isolate);
    co_return true;
  } catch (...) {
    wipe(extraPassword);
    recordFailure(QStringLiteral("[Auth] Extra password unlock failed: "),
                  std::current_exception());
    patch({.isLoading = false, .error = QStringLiteral("Wrong Extra Password.")});
  }
  co_return false;
}

void AuthNotifier::cancelExtraPasswordPrompt() {
  dropPendingPassword();
  setState(AuthState::signedOut());
}

// ----- session -----

QCoro::Task<bool> AuthNotifier::primeOptimisticSession() {
  auto load = services_.tokenStorage->loadTokens();
  const std::optional<AuthTokens> tokens = co_await tasks_.guard(load);
  if (!tokens) {
    co_return false;
  }
  bindSessionTokens(tokens->accessToken, tokens->refreshToken);
  patch({.isAuthenticated = true,
         .isLoading = true,
         .accessToken = tokens->accessToken,
         .refreshToken = tokens->refreshToken});
  co_return true;
}

QCoro::Task<> AuthNotifier::restoreSessionInBackground() {
  // 0: finished, 1: the time limit passed, 2: failed.
  api::Completion<int> outcome;
  auto failure = std::make_shared<std::exception_ptr>();
  spawn([](AuthNotifier* self, api::Completion<int> done,
           std::shared_ptr<std::exception_ptr> error) -> QCoro::Task<> {
    try {
      // Not guarded: this helper touches only what it owns, and a restore cut
      // short by the owner's end lands in the catch below.
      auto restore = self->tryRestoreSession();
      co_await restore;
      done.complete(0);
    } catch (...) {
      *error = std::current_exception();
      done.complete(2);
    }
  }(this, outcome, failure));
  const Scheduler::TimerId limit =
      services_.scheduler->schedule(12'000, [outcome]() mutable { outcome.complete(1); });
  auto waiting = outcome.wait();
  const int result = co_await tasks_.guard(waiting);
  services_.scheduler->cancel(limit);
  if (result == 1) {
    print(QStringLiteral("[Auth] session restore timed out — staying optimistic (no logout): ") +
          QStringLiteral("TimeoutException after 0:00:12.000000: Future not completed"));
    markRestoreDeferred();
  } else if (result == 2) {
    print(QStringLiteral(
              "[Auth] session restore hit a local fault — deferring, session preserved (no "
              "logout): ") +
          errorText(*failure));
    markRestoreDeferred();
  }
}

void AuthNotifier::markRestoreDeferred() {
  if (state().isLoading) {
    patch({.isLoading = false});
  }
}

QCoro::Task<std::optional<models::User>> AuthNotifier::ownUserAfterRefresh(
    const models::AuthResult& result) {
  if (!result.user.id.isEmpty()) {
    co_return result.user;
  }
  // Another caller's refresh answered with the current tokens and no user:
  // keep the user already known, else ask the server once more.
  if (state().user && !state().user->id.isEmpty()) {
    co_return state().user;
  }
  auto again = services_.client->refreshAccessToken();
  const api::RefreshResult second = co_await tasks_.guard(again);
  if (second.outcome == api::RefreshOutcome::refreshed && second.authResult &&
      !second.authResult->user.id.isEmpty()) {
    co_return second.authResult->user;
  }
  co_return std::nullopt;
}

QCoro::Task<bool> AuthNotifier::tryRestoreSession() {
  const auto signingIn = beginSignIn();
  auto load = services_.tokenStorage->loadTokens();
  const std::optional<AuthTokens> tokens = co_await tasks_.guard(load);
  if (!tokens) {
    print(QStringLiteral("[SESSION-RESTORE] tokens=absent → login"));
    if (state().isAuthenticated) {
      setState(AuthState::signedOut());
    }
    co_return false;
  }
  if (!state().isLoading) {
    patch({.isLoading = true});
  }
  bindSessionTokens(tokens->accessToken, tokens->refreshToken);

  api::RefreshResult result;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      auto pause = delay(attempt == 1 ? 1'000 : 2'000);
      co_await tasks_.guard(pause);
    }
    auto refresh = services_.client->refreshAccessToken();
    result = co_await tasks_.guard(refresh);
    if (result.outcome != api::RefreshOutcome::transientFailure) {
      break;
    }
  }

  switch (result.outcome) {
    case api::RefreshOutcome::refreshed: {
      const QString access = result.authResult ? result.authResult->accessToken : QString();
      const QString refresh = result.authResult ? result.authResult->refreshToken : QString();
      auto save = services_.tokenStorage->saveTokens(access, refresh);
      co_await tasks_.guard(save);
      auto findUser = ownUserAfterRefresh(*result.authResult);
      const std::optional<models::User> user = co_await tasks_.guard(findUser);
      if (!user) {
        // The session stands; the next restore (on resume) names the user.
        markRestoreDeferred();
        co_return false;
      }
      setState(AuthState::signedIn(*user, services_.client->accessToken.value_or(access),
                                   services_.client->refreshToken.value_or(refresh)));
      auto start = crypto()->initialize(false);
      co_await tasks_.guard(start);
      auto relogin = forceReloginIfKeyUnlockRequired();
      if (co_await tasks_.guard(relogin)) {
        print(QStringLiteral(
            "[SESSION-RESTORE] tokens=present refresh=refreshed crypto-key=absent → forced "
            "re-login (key unlock; session was otherwise valid)"));
        co_return false;
      }
      print(QStringLiteral(
          "[SESSION-RESTORE] tokens=present refresh=refreshed crypto-key=ok → restored"));
      auto isolate = enforceAccountIsolation(user->id, false);
      co_await tasks_.guard(isolate);
      patch(
          {.isNewReg = shouldShowOnboarding(user->id), .keyBackupPending = keyBackupDue(user->id)});
      co_return true;
    }
    case api::RefreshOutcome::transientFailure:
      print(QStringLiteral(
          "[SESSION-RESTORE] tokens=present refresh=transient → keeping optimistic session (no "
          "logout)"));
      if (!state().isAuthenticated) {
        patch({.isAuthenticated = true,
               .isLoading = false,
               .accessToken = tokens->accessToken,
               .refreshToken = tokens->refreshToken});
      } else if (state().isLoading) {
        patch({.isLoading = false});
      }
      co_return false;
    case api::RefreshOutcome::authRejected:
      break;
  }
  print(QStringLiteral(
      "[SESSION-RESTORE] tokens=present refresh=authRejected → session cleared (stored refresh "
      "token rejected by server)"));
  auto forget = services_.tokenStorage->clearTokens();
  co_await tasks_.guard(forget);
  setState(AuthState::signedOut());
  co_return false;
}

QCoro::Task<bool> AuthNotifier::forceReloginIfKeyUnlockRequired() {
  SignInCrypto* keys = crypto();
  if (!keys->requiresKeyUnlock()) {
    co_return false;
  }
  if (keys->secretStorageUnavailable()) {
    print(QStringLiteral(
        "[Auth] Identity-key storage transiently unavailable — keeping the session and deferring "
        "(no logout, no key rotation); will retry"));
    co_return false;
  }
  auto probe = keys->initialize(false);
  co_await tasks_.guard(probe);
  if (!keys->requiresKeyUnlock()) {
    print(QStringLiteral(
        "[Auth] requiresKeyUnlock re-probe recovered the identity key — keeping the session "
        "(transient keychain miss, no re-login needed)"));
    co_return false;
  }
  if (keys->secretStorageUnavailable()) {
    print(QStringLiteral(
        "[Auth] requiresKeyUnlock re-probe hit a storage fault — keeping the session and "
        "deferring (no logout); will retry on foreground"));
    co_return false;
  }
  if (keyUnlockReloginTried_) {
    print(QStringLiteral(
        "[Auth] requiresKeyUnlock persists after a re-login — deferring to the recovery screen "
        "instead of looping"));
    co_return false;
  }
  keyUnlockReloginTried_ = true;
  print(QStringLiteral(
      "[Auth] Established account, local E2EE key unavailable — signing out to re-derive it "
      "from wrapped_sk_pw on next login (no key rotation)"));
  print(QStringLiteral(
      "[TOKEN-DIAG] clearTokens: reason=keyUnlockForcedRelogin (crypto_secret_key genuinely "
      "ABSENT on an established account; tokens themselves were fine)"));
  auto forget = services_.tokenStorage->clearTokens();
  co_await tasks_.guard(forget);
  services_.client->clearSessionTokens();
  setState(AuthState::signedOutKeyLocked());
  co_return true;
}

QCoro::Task<> AuthNotifier::signOutForKeyUnlock() {
  keyUnlockReloginTried_ = false;
  auto forget = services_.tokenStorage->clearTokens();
  co_await tasks_.guard(forget);
  services_.client->clearSessionTokens();
  setState(AuthState::signedOutKeyLocked());
}

QCoro::Task<> AuthNotifier::handleAuthFailure() {
  print(QStringLiteral(
      "[TOKEN-DIAG] clearTokens: reason=onAuthFailure (mid-session refresh authRejected)"));
  auto forget = services_.tokenStorage->clearTokens();
  co_await tasks_.guard(forget);
  services_.client->clearSessionTokens();
  setState(AuthState::signedOut());
}

QCoro::Task<> AuthNotifier::handleTokensRefreshed(QString accessToken, QString refreshToken) {
  std::shared_ptr<PendingPersist> previous = pendingTokenPersist_;
  auto mine = std::make_shared<PendingPersist>();
  pendingTokenPersist_ = mine;
  // Whoever waits for this write is let go also when the owner goes meanwhile.
  const auto release = qScopeGuard([mine] { mine->done.complete(true); });
  auto finish = [this, mine] {
    mine->done.complete(true);
    if (pendingTokenPersist_ == mine) {
      pendingTokenPersist_.reset();
    }
  };
  try {
    // One after another, so the newest pair is written last.
    if (previous && !previous->done.isCompleted()) {
      auto earlier = previous->done.wait();
      co_await tasks_.guard(earlier);
    }
    patch({.accessToken = accessToken, .refreshToken = refreshToken});
    // A newer pair replaces one that could not be written.
    unsavedTokens_.reset();
    auto save = services_.tokenStorage->saveTokens(accessToken, refreshToken);
    co_await tasks_.guard(save);
  } catch (...) {
    if (pendingTokenPersist_ == mine) {
      // Lost at exit unless written later: kept until a write lands.
      recordFailure(QStringLiteral("[Auth] Refreshed tokens not stored; retrying: "),
                    std::current_exception());
      unsavedTokens_ = std::make_pair(accessToken, refreshToken);
      spawn(retryUnsavedTokens());
    }
    finish();
    throw;
  }
  finish();
}

QCoro::Task<bool> AuthNotifier::saveUnsavedTokens() {
  if (!unsavedTokens_) {
    co_return true;
  }
  const std::pair<QString, QString> pair = *unsavedTokens_;
  try {
    auto save = services_.tokenStorage->saveTokens(pair.first, pair.second);
    co_await tasks_.guard(save);
  } catch (...) {
    co_return false;
  }
  if (unsavedTokens_ == pair) {
    unsavedTokens_.reset();
  }
  co_return true;
}

QCoro::Task<> AuthNotifier::retryUnsavedTokens() {
  if (unsavedTokensRetrying_) {
    co_return;
  }
  unsavedTokensRetrying_ = true;
  int waitMs = 250;
  while (unsavedTokens_) {
    auto wait = delay(waitMs);
    co_await tasks_.guard(wait);
    auto save = saveUnsavedTokens();
    co_await tasks_.guard(save);
    waitMs = std::min(waitMs * 2, 30000);
  }
  unsavedTokensRetrying_ = false;
}

QCoro::Task<> AuthNotifier::flushPendingPersistence() {
  auto refresh = services_.client->awaitInFlightRefresh();
  co_await tasks_.guard(refresh);
  // A refresh that just landed resumed us before it handed its pair to
  // handleTokensRefreshed; one turn of the event loop lets it do so.
  auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
  co_await tasks_.guard(turn);
  if (std::shared_ptr<PendingPersist> running = pendingTokenPersist_) {
    auto persisted = running->done.wait();
    co_await tasks_.guard(persisted);
  }
  // A pair whose write failed is written again until it lands; the exit
  // drain's own time limit bounds the wait.
  while (unsavedTokens_) {
    auto save = saveUnsavedTokens();
    const bool saved = co_await tasks_.guard(save);
    if (saved) {
      break;
    }
    auto wait = QCoro::sleepFor(std::chrono::milliseconds(100));
    co_await tasks_.guard(wait);
  }
  auto writes = services_.tokenStorage->flushPendingWrites();
  co_await tasks_.guard(writes);
}

void AuthNotifier::enableTokenPersistence() {
  services_.client->onTokensRefreshed = [this](QString access, QString refresh) {
    return handleTokensRefreshed(std::move(access), std::move(refresh));
  };
}

void AuthNotifier::disableTokenPersistence() {
  services_.client->onTokensRefreshed = nullptr;
}

QCoro::Task<> AuthNotifier::logout() {
  // A key the server holds no wrap of would be lost with the device's copy;
  // it stays, with the account id that keeps it from another account.
  const bool keepKey = state().user && keyBackupDue(state().user->id);
  auto tellServer = services_.client->logout();
  co_await tasks_.guard(tellServer);
  // The local clean-up always completes; a store fault is logged and passed over.
  try {
    auto forgetTokens = services_.tokenStorage->clearTokens();
    co_await tasks_.guard(forgetTokens);
  } catch (...) {
    recordFailure(QStringLiteral("[Auth] Sign-out could not delete the stored tokens: "),
                  std::current_exception());
  }
  if (!keepKey) {
    try {
      auto forgetAccount = services_.tokenStorage->clearLastAccountId();
      co_await tasks_.guard(forgetAccount);
    } catch (...) {
      recordFailure(QStringLiteral("[Auth] Sign-out could not delete the last account id: "),
                    std::current_exception());
    }
  }
  if (keepKey) {
    print(QStringLiteral(
        "[Auth] Sign-out keeps this device's identity key: the server holds no copy of it yet"));
  } else {
    auto clearKeys = crypto()->clear();
    co_await tasks_.guard(clearKeys);
  }
  if (services_.wipeLocalCache) {
    services_.wipeLocalCache();
  }
  dropPendingPassword();
  setState(AuthState::signedOut());
  if (services_.resetAccountScopedState) {
    services_.resetAccountScopedState();
  }
}

QCoro::Task<> AuthNotifier::enforceAccountIsolation(QString userId, bool clearCrypto) {
  auto read = services_.tokenStorage->loadLastAccountId();
  const std::optional<QString> last = co_await tasks_.guard(read);
  if (last && !last->isEmpty() && *last != userId) {
    if (clearCrypto) {
      auto clearKeys = crypto()->clear();
      co_await tasks_.guard(clearKeys);
    }
    if (services_.wipeLocalCache) {
      services_.wipeLocalCache();
    }
    if (services_.resetAccountScopedState) {
      services_.resetAccountScopedState();
    }
  }
  auto remember = services_.tokenStorage->saveLastAccountId(userId);
  co_await tasks_.guard(remember);
}

QCoro::Task<> AuthNotifier::clearKeysOfAnotherAccount(QString userId) {
  auto read = services_.tokenStorage->loadLastAccountId();
  const std::optional<QString> last = co_await tasks_.guard(read);
  if (last && !last->isEmpty() && *last != userId) {
    // The device's stored identity belongs to the previous account; a login
    // wrap that differs from it would otherwise be refused in its favour.
    auto clearKeys = crypto()->clear();
    co_await tasks_.guard(clearKeys);
  }
}

bool AuthNotifier::keyBackupDue(const QString& userId) const {
  return services_.settings && !userId.isEmpty() &&
         services_.settings->getBool(kKeyBackupDue + userId, false);
}

void AuthNotifier::markKeyBackupDue(const QString& userId, bool due) {
  if (!services_.settings || userId.isEmpty()) {
    return;
  }
  try {
    if (due) {
      services_.settings->setBool(kKeyBackupDue + userId, true);
    } else if (services_.settings->contains(kKeyBackupDue + userId)) {
      services_.settings->remove(kKeyBackupDue + userId);
    }
  } catch (const SettingsWriteError& e) {
    print(QStringLiteral("[Auth] Key backup mark not stored: ") + errorText(e));
  }
}

QCoro::Task<bool> AuthNotifier::storeLoginWrap(QString email, QString password) {
  SignInCrypto* keys = crypto();
  auto build = keys->buildSrpAccountMaterial(srpIdentity(email), password);
  const SignInSrpMaterial material = co_await tasks_.guard(build);
  auto store = services_.client->migrateAccount(
      password, toQBytes(material.saltAuth), toQBytes(material.saltEnc),
      toQBytes(material.srpVerifier), toQBytes(material.wrappedSkPw));
  wipe(password);
  const ::marlune::MigrateAccountResponse reply = co_await tasks_.guard(store);
  if (!reply.migrated()) {
    print(QStringLiteral("[Auth] The server did not store the account's key wrap"));
    co_return false;
  }
  rememberSrpAccount(email);
  auto cache = keys->cacheSrpSaltEnc(material.saltEnc);
  co_await tasks_.guard(cache);
  co_return true;
}

QCoro::Task<> AuthNotifier::backUpKeyUntilStored(QString userId, QString email, QString password,
                                                 std::size_t triesSoFar) {
  const auto sameAccount = [&] {
    return state().isAuthenticated && state().user && state().user->id == userId;
  };
  for (std::size_t attempt = triesSoFar; sameAccount(); ++attempt) {
    if (attempt > 0) {
      const std::size_t last = std::size(kKeyBackupDelaysMs) - 1;
      auto wait = delay(kKeyBackupDelaysMs[std::min(attempt - 1, last)]);
      co_await tasks_.guard(wait);
      if (!sameAccount()) {
        break;
      }
    }
    bool stored = false;
    try {
      auto store = storeLoginWrap(email, password);
      stored = co_await tasks_.guard(store);
    } catch (...) {
      recordFailure(QStringLiteral("[Auth] The account's key is not yet backed up: "),
                    std::current_exception());
    }
    if (stored) {
      markKeyBackupDue(userId, false);
      print(QStringLiteral("[Auth] The account's key is backed up"));
      if (sameAccount()) {
        patch({.keyBackupPending = false});
      }
      break;
    }
  }
  wipe(password);
}

bool AuthNotifier::knownSrpAccount(const QString& email) const {
  if (!services_.settings) {
    return false;
  }
  const QByteArray id =
      QCryptographicHash::hash(srpIdentity(email).toUtf8(), QCryptographicHash::Sha256).toHex();
  return services_.settings->getBool(kSrpAccount + QString::fromLatin1(id), false);
}

void AuthNotifier::rememberSrpAccount(const QString& email) {
  if (!services_.settings) {
    return;
  }
  const QByteArray id =
      QCryptographicHash::hash(srpIdentity(email).toUtf8(), QCryptographicHash::Sha256).toHex();
  try {
    services_.settings->setBool(kSrpAccount + QString::fromLatin1(id), true);
  } catch (const SettingsWriteError& e) {
    print(QStringLiteral("[Auth] SRP sign-in mark not stored: ") + errorText(e));
  }
}

bool AuthNotifier::shouldShowOnboarding(const QString& userId) const {
  if (!services_.settings) {
    return false;
  }
  if (services_.settings->getBool(kOnboardingDone + userId, false)) {
    return false;
  }
  return services_.settings->getInt(kOnboardingDismissCount + userId, 0) < 3;
}

QCoro::Task<> AuthNotifier::markOnboardingDone() {
  if (state().user && services_.settings) {
    try {
      services_.settings->setBool(kOnboardingDone + state().user->id, true);
    } catch (const SettingsWriteError& e) {
      print(QStringLiteral("[Auth] Onboarding flag not stored: ") + errorText(e));
    }
  }
  patch({.isNewReg = false});
  co_return;
}

QCoro::Task<> AuthNotifier::markOnboardingDismissed() {
  if (state().user && services_.settings) {
    const QString key = kOnboardingDismissCount + state().user->id;
    try {
      services_.settings->setInt(key, services_.settings->getInt(key, 0) + 1);
    } catch (const SettingsWriteError& e) {
      print(QStringLiteral("[Auth] Onboarding flag not stored: ") + errorText(e));
    }
  }
  patch({.isNewReg = false});
  co_return;
}

// ----- registration, recovery and the account -----

QCoro::Task<bool> AuthNotifier::registerAccount(QString username, QString email, QString password) {
  // Also when the notifier goes mid-way and the frame is dropped unresumed.
  const auto wipeOnEnd = qScopeGuard([&password] { wipe(password); });
  const auto signingIn = beginSignIn();
  patch({.isLoading = true});
  try {
    auto create = services_.client->registerAccount(username, email, password);
    const models::AuthResult result = co_await tasks_.guard(create);
    setState(AuthState::signedIn(result.user, result.accessToken, result.refreshToken, true));
    auto save = services_.tokenStorage->saveTokens(result.accessToken, result.refreshToken);
    co_await tasks_.guard(save);
    auto isolate = enforceAccountIsolation(result.user.id, true);
    co_await tasks_.guard(isolate);
    SignInCrypto* keys = crypto();
    auto start = keys->initialize(true);
    co_await tasks_.guard(start);
    // The new identity key's only copy is on this device until its login
    // wrap is on the server: until then sign-out keeps it and the wrap is
    // stored again.
    const QString userId = result.user.id;
    markKeyBackupDue(userId, true);
    bool stored = false;
    try {
      auto store = storeLoginWrap(email, password);
      stored = co_await tasks_.guard(store);
    } catch (...) {
      recordFailure(QStringLiteral("[Auth] The new account's key could not be backed up: "),
                    std::current_exception());
    }
    if (stored) {
      markKeyBackupDue(userId, false);
      wipe(password);
      co_return true;
    }
    patch({.keyBackupPending = true});
    spawn(backUpKeyUntilStored(userId, email, password, 1));
    wipe(password);
    co_return true;
  } catch (...) {
    wipe(password);
    failWith(QStringLiteral("[Auth] Register failed: "), std::current_exception());
  }
  co_return false;
}

QCoro::Task<bool> AuthNotifier::requestPasswordReset(QString email) {
  try {
    auto request = services_.client->requestPasswordReset(email);
    co_await tasks_.guard(request);
    co_return true;
  } catch (...) {
    recordFailure(QStringLiteral("[Auth] Password reset request failed: "),
                  std::current_exception());
  }
  co_return false;
}

QCoro::Task<bool> AuthNotifier::resetPasswordViaRecovery(QString email, QString newPassword,
                                                         QString recoveryPhrase) {
  const auto signingIn = beginSignIn();
  patch({.isLoading = true});
  try {
    SignInCrypto* keys = crypto();
    // The account is known only from the server's answer, which comes after
    // the recovered key was adopted; a key left by whoever signed in last is
    // cleared first (this account's own comes back from the phrase).
    auto readLast = services_.tokenStorage->loadLastAccountId();
    const std::optional<QString> last = co_await tasks_.guard(readLast);
    if (last && !last->isEmpty()) {
      auto clearKeys = keys->clear();
      co_await tasks_.guard(clearKeys);
    }
    auto reset = keys->resetPasswordViaRecovery(srpIdentity(email), newPassword, recoveryPhrase);
    const SignInRecoveryReset result = co_await tasks_.guard(reset);
    wipe(newPassword);
    wipe(recoveryPhrase);
    rememberSrpAccount(email);
    bindSessionTokens(result.accessToken, result.refreshToken);
    setState(AuthState::signedIn(result.user, result.accessToken, result.refreshToken));
    auto save = services_.tokenStorage->saveTokens(result.accessToken, result.refreshToken);
    co_await tasks_.guard(save);
    auto start = keys->initialize(false);
    co_await tasks_.guard(start);
    auto realign = keys->realignServerIdentityToLocal(true);
    co_await tasks_.guard(realign);
    // Another account's cache and state must not survive into this one.
    auto isolate = enforceAccountIsolation(result.user.id, false);
    co_await tasks_.guard(isolate);
    co_return true;
  } catch (...) {
    wipe(newPassword);
    wipe(recoveryPhrase);
    failWith(QStringLiteral("[Auth] Recovery-phrase password reset failed: "),
             std::current_exception());
  }
  co_return false;
}

QCoro::Task<bool> AuthNotifier::resendVerificationEmail() {
  try {
    auto resend = services_.client->resendVerificationEmail();
    co_await tasks_.guard(resend);
    co_return true;
  } catch (...) {
    recordFailure(QStringLiteral("[Auth] Resend verification email failed: "),
                  std::current_exception());
  }
  co_return false;
}

QCoro::Task<bool> AuthNotifier::updateProfile(QString username,
                                              std::optional<QString> description) {
  try {
    auto update = services_.client->updateProfile(username, description);
    const models::User user = co_await tasks_.guard(update);
    patch({.user = user});
    if (services_.invalidateOwnMemberCaches) {
      services_.invalidateOwnMemberCaches();
    }
    co_return true;
  } catch (...) {
    recordFailure({}, std::current_exception(), true);
  }
  co_return false;
}

QCoro::Task<std::optional<QString>> AuthNotifier::updateAvatar(QByteArray imageBytes) {
  try {
    auto update = services_.client->updateAvatar(imageBytes);
    const QString url = co_await tasks_.guard(update);
    if (state().user) {
      patch({.user = state().user->copyWith(url)});
    }
    if (services_.invalidateOwnMemberCaches) {
      services_.invalidateOwnMemberCaches();
    }
    co_return url;
  } catch (...) {
    recordFailure({}, std::current_exception(), true);
  }
  co_return std::nullopt;
}

QCoro::Task<bool> AuthNotifier::setMood(models::Mood mood, std::optional<QString> label) {
  try {
    auto send = services_.client->setMood(mood, label.value_or(QString()));
    co_await tasks_.guard(send);
    co_return true;
  } catch (...) {
    recordFailure({}, std::current_exception(), true);
  }
  co_return false;
}

QCoro::Task<bool> AuthNotifier::updateStatus(models::UserStatus status) {
  try {
    auto send = services_.client->updateStatus(status);
    co_await tasks_.guard(send);
    if (state().user) {
      patch({.user = state().user->copyWith(std::nullopt, status)});
    }
    co_return true;
  } catch (...) {
    recordFailure({}, std::current_exception(), true);
  }
  co_return false;
}

QCoro::Task<std::optional<models::TotpSetupResult>> AuthNotifier::setupTotp() {
  try {
    auto setup = services_.client->setupTotp();
    co_return co_await tasks_.guard(setup);
  } catch (...) {
    recordFailure(QStringLiteral("[Auth] TOTP setup failed: "), std::current_exception());
  }
  co_return std::nullopt;
}

QCoro::Task<bool> AuthNotifier::confirmTotp(QString code) {
  try {
    auto confirm = services_.client->confirmTotp(code);
    co_return co_await tasks_.guard(confirm);
  } catch (...) {
    recordFailure(QStringLiteral("[Auth] TOTP confirm failed: "), std::current_exception());
  }
  co_return false;
}

QCoro::Task<bool> AuthNotifier::disableTotp(QString totpCode) {
  try {
    auto disable = services_.client->disableTotp(totpCode);
    co_return co_await tasks_.guard(disable);
  } catch (...) {
    recordFailure(QStringLiteral("[Auth] TOTP disable failed: "), std::current_exception());
  }
  co_return false;
}

QCoro::Task<std::optional<QStringList>> AuthNotifier::regenerateBackupCodes(QString password) {
  try {
    auto regenerate = services_.client->regenerateBackupCodes(password);
    QStringList codes = co_await tasks_.guard(regenerate);
    wipe(password);
    co_return codes;
  } catch (...) {
    wipe(password);
    recordFailure(QStringLiteral("[Auth] Backup code regen failed: "), std::current_exception());
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<models::TwoFactorStatusResult>> AuthNotifier::getTwoFactorStatus() {
  try {
    auto status = services_.client->getTwoFactorStatus();
    co_return co_await tasks_.guard(status);
  } catch (...) {
    recordFailure(QStringLiteral("[Auth] 2FA status failed: "), std::current_exception());
  }
  co_return std::nullopt;
}

QCoro::Task<QList<models::TrustedDeviceInfo>> AuthNotifier::listTrustedDevices() {
  auto list = services_.client->listTrustedDevices();
  co_return co_await tasks_.guard(list);
}

QCoro::Task<bool> AuthNotifier::revokeTrustedDevice(QString deviceId) {
  auto revoke = services_.client->revokeTrustedDevice(deviceId);
  co_return co_await tasks_.guard(revoke);
}

QCoro::Task<int> AuthNotifier::revokeAllTrustedDevices() {
  auto revoke = services_.client->revokeAllTrustedDevices();
  const int count = co_await tasks_.guard(revoke);
  // This machine's token was among the revoked ones.
  auto forget = services_.tokenStorage->clearTrustedDeviceToken();
  co_await tasks_.guard(forget);
  co_return count;
}

QCoro::Task<std::optional<QString>> AuthNotifier::requestDataExport() {
  try {
    auto request = services_.client->requestDataExport();
    co_return co_await tasks_.guard(request);
  } catch (...) {
    recordFailure({}, std::current_exception(), true);
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<models::ExportStatus>> AuthNotifier::getExportStatus(QString exportId) {
  try {
    auto status = services_.client->getExportStatus(exportId);
    co_return co_await tasks_.guard(status);
  } catch (...) {
    recordFailure(QStringLiteral("[Auth] Export status failed: "), std::current_exception());
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> AuthNotifier::downloadExport(QString exportId) {
  try {
    auto download = services_.client->downloadExport(exportId);
    co_return co_await tasks_.guard(download);
  } catch (...) {
    recordFailure({}, std::current_exception(), true);
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<models::NominationResult>> AuthNotifier::nominateBetaUser(QString email) {
  try {
    auto nominate = services_.client->nominateBetaUser(email);
    co_return co_await tasks_.guard(nominate);
  } catch (...) {
    recordFailure({}, std::current_exception(), true);
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<models::NominationStatus>> AuthNotifier::getBetaNominationStatus() {
  try {
    auto status = services_.client->getBetaNominationStatus();
    co_return co_await tasks_.guard(status);
  } catch (...) {
    recordFailure(QStringLiteral("[Auth] Beta nomination status failed: "),
                  std::current_exception());
  }
  co_return std::nullopt;
}

QCoro::Task<bool> AuthNotifier::deleteAccount(QString password) {
  patch({.isLoading = true});
  try {
    auto remove = services_.client->deleteAccount(password);
    co_await tasks_.guard(remove);
    wipe(password);
    auto forget = services_.tokenStorage->clearTokens();
    co_await tasks_.guard(forget);
    services_.client->clearSessionTokens();
    auto clearKeys = crypto()->clear();
    co_await tasks_.guard(clearKeys);
    // Nothing of the deleted account stays for the next one.
    auto forgetAccount = services_.tokenStorage->clearLastAccountId();
    co_await tasks_.guard(forgetAccount);
    if (services_.wipeLocalCache) {
      services_.wipeLocalCache();
    }
    dropPendingPassword();
    setState(AuthState::signedOut());
    if (services_.resetAccountScopedState) {
      services_.resetAccountScopedState();
    }
    co_return true;
  } catch (...) {
    wipe(password);
    patch({.isLoading = false, .error = extractErrorMessage(std::current_exception())});
  }
  co_return false;
}

QCoro::Task<std::optional<std::pair<Bytes, Bytes>>> AuthNotifier::currentExtraPasswordLayer(
    QString email) {
  if (!srpAvailable()) {
    co_return std::nullopt;
  }
  // The start of an exchange that is never finished: it names the account's
  // key material without signing in again.
  SrpLoginSession probe = SrpLoginSession::start(srpIdentity(email), *services_.ffi, QString(),
                                                 onCryptoWorker([this] { return crypto(); }));
  auto first = startLoginIfEnrolled(*services_.client, email, toQBytes(probe.aPub()));
  const std::optional<::marlune::StartLoginResponse> started = co_await tasks_.guard(first);
  probe.dispose();
  if (!started || !started->has_extra_pw()) {
    co_return std::nullopt;
  }
  co_return std::make_pair(toBytes(started->extra_pw_salt()), toBytes(started->extra_pw_wrap()));
}

QCoro::Task<> AuthNotifier::changePassword(QString currentPassword, QString newPassword,
                                           std::optional<QString> totpCode,
                                           std::optional<QString> extraPassword) {
  const auto wipeAll = [&] {
    wipe(currentPassword);
    wipe(newPassword);
    if (extraPassword) {
      wipe(*extraPassword);
    }
  };
  // Also when the notifier goes mid-way and the frame is dropped unresumed.
  const auto wipeOnEnd = qScopeGuard(wipeAll);
  try {
    // A sign-in that still starts the key state (the home view shows before
    // it ends) is waited for: its key is the one to re-wrap.
    if (std::shared_ptr<SignInRun> running = signInRun_.lock()) {
      auto settled = running->done.wait();
      running.reset();
      co_await tasks_.guard(settled);
    }
    if (!state().user || state().user->email.isEmpty()) {
      throw std::runtime_error("Not signed in");
    }
    const QString email = state().user->email;
    SignInCrypto* keys = crypto();
    if (!keys->hasSecretKey()) {
      throw std::runtime_error(password_change::kKeysLocked);
    }
    // Everything the server must hold for the new password is built first,
    // so a local failure leaves the password unchanged.
    auto build = keys->buildSrpAccountMaterial(srpIdentity(email), newPassword);
    const SignInSrpMaterial material = co_await tasks_.guard(build);
    std::optional<SignInExtraPasswordWrap> extraLayer;
    auto findLayer = currentExtraPasswordLayer(email);
    const std::optional<std::pair<Bytes, Bytes>> layer = co_await tasks_.guard(findLayer);
    if (layer) {
      if (!extraPassword || extraPassword->isEmpty()) {
        throw std::runtime_error(password_change::kExtraPasswordNeeded);
      }
      // Proves the typed extra password before it protects the new wrap.
      bool opened = true;
      try {
        auto peel = keys->peelExtraPasswordWrap(*extraPassword, layer->first, layer->second);
        Bytes inner = co_await tasks_.guard(peel);
        std::fill(inner.begin(), inner.end(), std::uint8_t{0});
      } catch (...) {
        opened = false;
      }
      if (!opened) {
        throw std::runtime_error(password_change::kWrongExtraPassword);
      }
      auto wrap = keys->buildExtraPasswordWrap(material.wrappedSkPw, *extraPassword);
      extraLayer = co_await tasks_.guard(wrap);
    }

    auto change = services_.client->changePassword(currentPassword, newPassword, totpCode);
    co_await tasks_.guard(change);
    std::exception_ptr rewrapFailure;
    try {
      auto store = services_.client->migrateAccount(
          newPassword, toQBytes(material.saltAuth), toQBytes(material.saltEnc),
          toQBytes(material.srpVerifier), toQBytes(material.wrappedSkPw));
      const ::marlune::MigrateAccountResponse reply = co_await tasks_.guard(store);
      if (!reply.migrated()) {
        throw std::runtime_error("the server did not store the new login wrap");
      }
      rememberSrpAccount(email);
      if (extraLayer) {
        auto storeLayer = services_.client->setExtraPasswordWrap(extraLayer->extraPwWrap,
                                                                 extraLayer->extraPwSalt);
        co_await tasks_.guard(storeLayer);
      }
      auto cache = keys->cacheSrpSaltEnc(material.saltEnc);
      co_await tasks_.guard(cache);
    } catch (...) {
      rewrapFailure = std::current_exception();
    }
    if (rewrapFailure) {
      print(QStringLiteral("[Auth] Password changed but the key was not re-wrapped: ") +
            errorText(rewrapFailure));
      throw std::runtime_error(password_change::kKeysNotRewrapped);
    }
    print(QStringLiteral("[Auth] Password changed; identity key re-wrapped for the new password"));
  } catch (...) {
    wipeAll();
    recordFailure(QStringLiteral("[Auth] Password change failed: "), std::current_exception());
    throw;
  }
  wipeAll();
}

void AuthNotifier::startPresenceStream() {
  presenceSubscription_.reset();
  if (!services_.subscribePresence) {
    return;
  }
  presenceSubscription_ = services_.subscribePresence([this](const models::PresenceUpdate& u) {
    if (u.type != models::PresenceUpdateType::identityUpdated || !state().user ||
        u.userId != state().user->id) {
      return;
    }
    patch({.user = state().user->copyWith(std::nullopt, std::nullopt, u.mood, u.moodLabel)});
  });
}

}  // namespace marlune
