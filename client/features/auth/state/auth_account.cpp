// The signed-in account's operations: e-mail verification, profile, mood and
// status, the second factor, trusted devices, the data export, beta
// nominations, account deletion and the password change.

#include "features/auth/state/auth_notifier.h"

#include "features/auth/state/auth_notifier_support.h"
#include "features/auth/state/password_change_texts.h"

#include "core/services/api/grpc_client.h"
#include "core/storage/token_storage.h"
#include "core/utils/log.h"

#include <QScopeGuard>

#include <stdexcept>

namespace marlune {

using namespace auth_detail;

namespace {

// StartLogin's answer, or none when the server says the account has no SRP
// material yet (UNAUTHENTICATED); any other failure is thrown.
QCoro::Task<std::optional<::marlune::StartLoginResponse>> startLoginIfEnrolled(
    api::GrpcClient& client, QString email, QByteArray aPub) {
  // Stays empty only for UNAUTHENTICATED. An outage must not look the same, or the password change
  // would take an unreachable server for an account without an extra-password layer.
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

}  // namespace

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

// The user the server returns replaces the local one whole. The cache hook is optional and runs
// only after success. On failure the empty prefix keeps the error out of the log and the last
// argument puts it into the state for the view to show.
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
    // The server answers with the URL alone, so it is set on a copy of the current user. The user
    // is tested after the await because the state may have changed while the upload ran.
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
    // A missing label is sent as an empty string, so the request does not tell the two apart. The
    // local state is not patched here.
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
    // The local status changes only once the server has accepted it; a failed call leaves the old
    // one in the state.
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

// False has two sources: the server's own answer, which records nothing, and a thrown failure,
// which goes through recordFailure. disableTotp works the same way.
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
    // Wiped here and again in the handler, because either path leaves the coroutine without
    // reaching shared code that could do it once.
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

// Has no handler, unlike the operations above: a failure reaches the caller as an exception, so an
// empty list always comes from the server's answer. The two revoke calls below also throw.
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
  // The stored token is forgotten only after the server has revoked the devices; a failed revoke
  // throws here and leaves it in place.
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

// The server's deletion comes first: if it is refused, for instance for a wrong password, the
// handler runs before any local data has been touched and the user stays signed in with the error
// shown.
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
    // Replaces the whole state, so this path needs no patch of its own for the loading flag set at
    // the start. The account-scoped reset follows, when the state already reads as signed out.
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

// Gives the salt first and the wrap second, the order peelExtraPasswordWrap takes them in. None
// means that SRP cannot be used here, that the account has no SRP material yet, or that it has no
// extra password; other server failures are thrown.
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

// Works in two halves around the server's password change. Before it, the new login wrap and any
// extra layer are built and checked, so a missing key or a wrong extra password ends the attempt
// with the old password still valid. After it, the new material is stored, and a failure there
// gets its own message because the password has already changed. Every failure is recorded and
// also rethrown to the caller.
QCoro::Task<> AuthNotifier::changePassword(QString currentPassword, QString newPassword,
                                           std::optional<QString> totpCode,
                                           std::optional<QString> extraPassword) {
  // Runs more than once, at the end of each path and again from the guard, so it has to accept
  // strings that are already wiped.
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
      // Let go before suspending, so that this wait does not itself keep the run alive.
      running.reset();
      co_await tasks_.guard(settled);
    }
    // Tested after the wait, since the sign-in that just ended may have set or removed the user.
    if (!state().user || state().user->email.isEmpty()) {
      throw std::runtime_error("Not signed in");
    }
    // A copy, because the state may change during the awaits below while every step must concern
    // the same account.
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
      // Any failure to open the layer is reported as a wrong extra password.
      try {
        auto peel = keys->peelExtraPasswordWrap(*extraPassword, layer->first, layer->second);
        Bytes inner = co_await tasks_.guard(peel);
        // The old login wrap served only as proof that the layer opened, so its bytes are zeroed
        // at once.
        std::fill(inner.begin(), inner.end(), std::uint8_t{0});
      } catch (...) {
        opened = false;
      }
      if (!opened) {
        throw std::runtime_error(password_change::kWrongExtraPassword);
      }
      // The layer goes around the new wrap, not the one just peeled off, which is still under the
      // old password.
      auto wrap = keys->buildExtraPasswordWrap(material.wrappedSkPw, *extraPassword);
      extraLayer = co_await tasks_.guard(wrap);
    }

    // From here the old password may no longer hold. The current password and the second-factor
    // code are judged by the server in this call; a refusal skips the storing steps below.
    auto change = services_.client->changePassword(currentPassword, newPassword, totpCode);
    co_await tasks_.guard(change);
    // Storing failures are collected apart from the outer handler, so the user learns that the
    // password did change and only the key wrap is behind.
    std::exception_ptr rewrapFailure;
    try {
      auto store = services_.client->migrateAccount(
          newPassword, toQBytes(material.saltAuth), toQBytes(material.saltEnc),
          toQBytes(material.srpVerifier), toQBytes(material.wrappedSkPw));
      const ::marlune::MigrateAccountResponse reply = co_await tasks_.guard(store);
      // An answer without an error can still say that nothing was stored, and that counts as a
      // failure too.
      if (!reply.migrated()) {
        throw std::runtime_error("the server did not store the new login wrap");
      }
      rememberSrpAccount(email);
      if (extraLayer) {
        // This call takes the wrap before the salt, the reverse of the peel call above. Both are
        // Bytes, so the compiler would not notice a swap.
        auto storeLayer = services_.client->setExtraPasswordWrap(extraLayer->extraPwWrap,
                                                                 extraLayer->extraPwSalt);
        co_await tasks_.guard(storeLayer);
      }
      // Caches the same salt the server has just stored, and only after that succeeded, so the two
      // agree.
      auto cache = keys->cacheSrpSaltEnc(material.saltEnc);
      co_await tasks_.guard(cache);
    } catch (...) {
      rewrapFailure = std::current_exception();
    }
    if (rewrapFailure) {
      // The cause is logged here because the exception thrown next carries only the text for the
      // user. The outer handler then logs that text as well.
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

}  // namespace marlune
