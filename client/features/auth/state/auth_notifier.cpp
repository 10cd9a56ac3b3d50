/*
 * Connects the sign-in state to its services and takes those connections down again. The
 * constructor gives the client callbacks that point back at this object, and the destructor
 * removes them, so the client can outlive the notifier. Operations take the key state through
 * crypto(), wait through tasks_, and report failures as full text in the log and as a shortened
 * message in the state.
 */
#include "features/auth/state/auth_notifier.h"

#include "features/auth/state/auth_notifier_support.h"

#include "core/services/api/grpc_client.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/utils/log.h"

#include <QRegularExpression>
#include <QSysInfo>

#include <stdexcept>

// The sign-in state's construction and what its operations share: the held
// password, the key state, the failure path and the notifier's clock. The
// operations live in auth_sign_in.cpp (sign-in, registration, recovery),
// auth_session.cpp (restore, refresh persistence, sign-out) and
// auth_account.cpp (the signed-in account's operations).

namespace marlune {

using namespace auth_detail;

// The notifier keeps only a weak reference, so the caller must hold the returned pointer until its
// sign-in ends; changePassword() waits for the run only as long as someone does. A new run
// replaces the earlier one as the one to wait for.
std::shared_ptr<AuthNotifier::SignInRun> AuthNotifier::beginSignIn() {
  auto run = std::make_shared<SignInRun>();
  signInRun_ = run;
  return run;
}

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
  // Closed first, so that waiting operations are cut off before the state and callbacks they rely
  // on are taken apart.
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

// Throws instead of returning null, so callers use the result unchecked and a missing key state
// lands in their failure handling.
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
  // QString shares its buffer between copies. Detaching gives the held password its own, so wiping
  // it later does not touch the caller's string.
  pendingSrpPassword_->detach();
}

void AuthNotifier::dropPendingPassword() {
  if (pendingSrpPassword_) {
    wipe(*pendingSrpPassword_);
    pendingSrpPassword_.reset();
  }
}

// The SRP verifier depends on the identity, so enrolment and login must both pass the address
// through here; otherwise a capital letter or a stray space would make the right password fail.
QString AuthNotifier::srpIdentity(const QString& email) {
  return email.trimmed().toLower();
}

QString AuthNotifier::describeCurrentDevice() {
  const QString os = QSysInfo::kernelType();
  if (os.isEmpty() || os == QLatin1String("unknown")) {
    return QStringLiteral("Marlune Client");
  }
  // Only the first letter is raised: "linux" becomes "Linux".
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
  // Takes the text after "message:" up to the first closing bracket or the end: "Error(message: no
  // such user)" gives "no such user". Text without such a part is returned whole.
  static const QRegularExpression pattern(QStringLiteral("message:\\s*(.+?)(?:\\)|$)"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (match.hasMatch() && match.capturedLength(1) > 0) {
    return match.captured(1).trimmed();
  }
  return text;
}

// Also ends the loading flag, which recordFailure leaves as it is.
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

}  // namespace marlune
