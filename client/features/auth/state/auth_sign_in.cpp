// The sign-in flow: password and SRP sign-in, the second factor and the
// extra password, registration with its key backup, the recovery reset, and
// the onboarding marks.

#include "features/auth/state/auth_notifier.h"

#include "features/auth/state/auth_notifier_support.h"

#include "core/models/wire_values.h"
#include "core/services/api/grpc_client.h"
#include "core/services/api/user_conversion.h"
#include "core/storage/device_identity_service.h"
#include "core/storage/settings_store.h"
#include "core/storage/token_storage.h"
#include "core/utils/log.h"

#include <QCryptographicHash>
#include <QScopeGuard>

#include <algorithm>
#include <stdexcept>

namespace marlune {

using namespace auth_detail;

namespace {

// StartLogin refused the exchange: the account has no SRP material yet.
class SrpNotEnrolled : public std::runtime_error {
 public:
  SrpNotEnrolled() : std::runtime_error("account has no SRP material") {}
};

// Per account (by a hash of its SRP identity, so the settings file names no
// e-mail address): this device has signed in with SRP or stored SRP material.
const QString kSrpAccount = QStringLiteral("auth_srp_account_");

// Per user id: the server does not hold the identity key's login wrap yet.
const QString kKeyBackupDue = QStringLiteral("auth_key_backup_due_");
// The waits between tries to store a new account's login wrap.
constexpr int kKeyBackupDelaysMs[] = {1000, 2000, 4000, 8000, 16000, 30000};

const QString kOnboardingDone = QStringLiteral("onboarding_done_");
const QString kOnboardingDismissCount = QStringLiteral("onboarding_dismiss_count_");

}  // namespace

// ----- password sign-in -----

QCoro::Task<bool> AuthNotifier::login(QString email, QString password) {
  // SRP goes first when it is available, and its result is final, including a false that means a
  // second factor or the extra password is still due. Only SrpNotEnrolled leads on to the legacy
  // call; any other exception reaches the outer handler, and the password is not sent.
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
      // The server asked for a second factor although a trusted-device token was sent, so that
      // token no longer spares the user the code and is dropped.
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
    // Runs before initialize, with true, because no key of this account has been unlocked on this
    // path: another account's key has to go before crypto starts on what is stored.
    auto isolate = enforceAccountIsolation(userId, true);
    co_await tasks_.guard(isolate);
    auto start = crypto()->initialize(false);
    co_await tasks_.guard(start);
    auto relogin = forceReloginIfKeyUnlockRequired();
    if (co_await tasks_.guard(relogin)) {
      co_return false;
    }
    // Both branches send the account's SRP material through migrateAccount, so one of them is
    // enough. Starting at 0 makes the first backup try immediate. With SRP available this point is
    // reached only after SrpNotEnrolled, since any other result has left the function.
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

// Runs the exchange in order: the client's public value, the server's value and salt, the client's
// proof, then the server's proof. Returns true only for a finished sign-in. False comes with a
// patched state: an error when the server's proof fails, or a prompt for the second factor or the
// extra password. Throws SrpNotEnrolled when StartLogin is refused as unauthenticated and this
// device has no SRP mark for the account.
QCoro::Task<bool> AuthNotifier::srpLogin(QString deviceId, QString email, QString password,
                                         QString trustedDeviceToken) {
  SrpLoginSession session = SrpLoginSession::start(srpIdentity(email), *services_.ffi, password,
                                                   onCryptoWorker([this] { return crypto(); }));

  std::optional<::marlune::StartLoginResponse> answer;
  try {
    auto first = services_.client->startLogin(email, toQBytes(session.aPub()));
    answer = co_await tasks_.guard(first);
  } catch (const api::GrpcError& e) {
    // Other statuses, such as a lost connection, say nothing about enrolment and must not open the
    // way to the legacy call.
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
  // No token, user or wrap from the FinishLogin answer is used before this check: a server without
  // the account's verifier could have filled them in itself.
  if (!session.verifyServerProof(toBytes(finished.m2()))) {
    session.dispose();
    print(QStringLiteral("[Auth] SRP server M2 verification FAILED — possible MITM"));
    patch({.isLoading = false,
           .error = QStringLiteral("Login failed: server identity could not be verified.")});
    co_return false;
  }
  session.dispose();
  // Only after the proof holds, because the mark makes the device refuse the legacy path for this
  // account from then on.
  rememberSrpAccount(email);

  // One test picks the answer for the wrap and the extra-password fields alike, so they are not
  // mixed from two messages. With an empty wrapped_sk_pw in FinishLogin all of them come from
  // StartLogin, even has_extra_pw.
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

  // Tested before hasExtraPw, since an account can need both. The wraps, the salts and the
  // password are held here, and verifyTwoFactor goes on to the extra password if its fields are
  // set.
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
  // The tokens are only parked in the state, neither bound here nor saved, until
  // completeExtraPasswordUnlock has opened the key. Leaving the prompt then leaves no stored
  // session from this sign-in.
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
  // Unlocking comes before the tokens are bound and saved, so a wrap that does not open throws to
  // login while there is still no signed-in state to undo.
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
  // false, because clearKeysOfAnotherAccount has already dealt with the keys and clearing now
  // would remove the one just unlocked.
  auto isolate = enforceAccountIsolation(user.id, false);
  co_await tasks_.guard(isolate);
  patch({.isNewReg = shouldShowOnboarding(user.id)});
  co_return true;
}

// Works in the background after a legacy sign-in: a failure is recorded and the user stays signed
// in. The mark and the cached salt follow only a confirmed migration, so the device does not
// refuse the legacy path for an account the server has not moved to SRP.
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

// Finishes a sign-in that stopped at the second factor. What the state still holds decides the way
// on: with extra-password fields it stops again for that prompt; with a salt, a wrap and the held
// password it unlocks the key; otherwise it goes straight to initialize. Without a challenge it
// returns false and changes nothing.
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
      // Starting from signedOut carries over only the fields named here. pendingSrpPassword_ stays
      // held, because completeExtraPasswordUnlock needs it for the inner wrap.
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
      // C++ allows no co_await inside a catch block, so the failure is carried out of it, and the
      // clean-up, which has to wait for the store, follows below.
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
        // On this path the session was opened and saved before the unlock, so a failure has to
        // take it back: stored tokens, client tokens, then isAuthenticated.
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
    // Tests only that a password was held: wiping clears the text, while the optional itself stays
    // set.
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
    // While the second factor is still asked for, the held password stays, so a mistyped code can
    // be tried again; once the state has moved on, it is dropped.
    if (!state().requiresTwoFactor) {
      dropPendingPassword();
    }
  }
  co_return false;
}

// Two layers are opened in turn: the extra password peels the outer wrap, and the login password
// held since the SRP exchange opens the inner one that comes out. Only then are the parked tokens
// bound, shown and saved. The first test demands every piece of this in advance, which the later
// dereferences rely on.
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
    // The held password can go during a wait, for instance when cancelExtraPasswordPrompt drops
    // it, so it is tested again after each wait that comes before its use.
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

// The parked tokens go with the replaced state; neither path to the prompt saved them, so the
// store is not touched.
void AuthNotifier::cancelExtraPasswordPrompt() {
  dropPendingPassword();
  setState(AuthState::signedOut());
}

bool AuthNotifier::keyBackupDue(const QString& userId) const {
  return services_.settings && !userId.isEmpty() &&
         services_.settings->getBool(kKeyBackupDue + userId, false);
}

// Clearing removes the entry instead of storing false, which reads the same in keyBackupDue, and
// the contains test spares a write when there is nothing to remove. A failed write is logged and
// goes no further, so it does not stop a sign-in.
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

// Sends the wrap once. False means the server answered but did not store it; faults are thrown,
// and both callers catch them and count them as not stored. The email and password must be the
// ones the account signs in with, since the material is built from them.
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

// Tries until the wrap is stored or this account is no longer the one signed in. When it ends
// early the mark in the settings remains, and the next legacy login of the account starts it
// again. With triesSoFar 0 the first try is immediate; with 1, as from registerAccount, it waits
// 1000 ms first.
QCoro::Task<> AuthNotifier::backUpKeyUntilStored(QString userId, QString email, QString password,
                                                 std::size_t triesSoFar) {
  const auto sameAccount = [&] {
    return state().isAuthenticated && state().user && state().user->id == userId;
  };
  for (std::size_t attempt = triesSoFar; sameAccount(); ++attempt) {
    if (attempt > 0) {
      // Attempt n waits entry n-1: attempt 3 waits 4000 ms, attempt 6 waits 30000 ms, and from
      // attempt 7 on the index is held at the last entry.
      const std::size_t last = std::size(kKeyBackupDelaysMs) - 1;
      auto wait = delay(kKeyBackupDelaysMs[std::min(attempt - 1, last)]);
      co_await tasks_.guard(wait);
      // The account can change during the wait, and the password must not be sent for a session
      // that is over.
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
      // The mark belongs to userId whoever is signed in now, so it is cleared in any case; the
      // flag in the state is touched only while it still describes this account.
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

// Uses the same hashed key as rememberSrpAccount; the two must change together, or marks already
// stored would no longer be found.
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

// Dismissal counts 0, 1 and 2 still show onboarding and 3 stops it; a done mark stops it whatever
// the count.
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
  // With no co_await in the body, this statement is what makes the function a coroutine.
  co_return;
}

// Counts one dismissal and takes isNewReg down. With 2 stored, this writes 3, and
// shouldShowOnboarding answers false from then on.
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

// Creates the account, opens and saves the session, clears what another account left, and only
// then starts crypto and sends the login wrap. A failed wrap does not fail the registration: the
// result is true, keyBackupPending is set and the tries go on in the background.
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
    // Marked before the first try, so a sign-out or an exit while that try is under way already
    // leaves the mark behind.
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
    // 1 counts the try just made, so the next one follows after the first delay.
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

// One crypto call does the reset and returns the tokens and the user, so the session is opened
// from its answer with no separate login. Keys left on the device are cleared before it, even
// those of the same account, and are not cleared after it.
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
    // Wiped as soon as the reset no longer needs them; the handler wipes them as well, for a
    // failure that comes earlier.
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

}  // namespace marlune
