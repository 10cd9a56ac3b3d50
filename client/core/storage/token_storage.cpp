/*
 * Keeps the session's tokens, the last account id and the trusted-device token as entries in the
 * secret store, and lets other code wait for a token save that is under way. saveTokens records a
 * PendingSecretWrite, starts runSave on its own and hands the caller a task that waits on that
 * record. flushPendingWrites waits on the same record, so a failed write is rethrown to both.
 * runSave drops the record from the storage before completing it. The account id and device token
 * go straight to the store and are not tracked as pending.
 */
#include "core/storage/token_storage.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDebug>

#include <chrono>

namespace marlune {

namespace {

const QString kAccessTokenKey = QStringLiteral("auth_access_token");
const QString kRefreshTokenKey = QStringLiteral("auth_refresh_token");
const QString kLastAccountIdKey = QStringLiteral("auth_last_account_id");
const QString kTrustedDeviceTokenKey = QStringLiteral("auth_trusted_device_token");

void diag(const char* line) {
  qDebug().noquote() << QString::fromUtf8(line);
}

// Awaits both tasks even when the first fails, then rethrows the first failure.
template <typename A, typename B>
QCoro::Task<std::pair<A, B>> bothOf(QCoro::Task<A> first, QCoro::Task<B> second) {
  // A failure is held back until both tasks have been awaited, so the caller does not go on while
  // the other store operation is still running. If both fail, the second failure is dropped.
  std::exception_ptr error;
  A a{};
  B b{};
  try {
    a = co_await std::move(first);
  } catch (...) {
    error = std::current_exception();
  }
  try {
    b = co_await std::move(second);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
  co_return std::pair<A, B>{std::move(a), std::move(b)};
}

// Gives a task without a result a bool one, because bothOf needs value types to default-construct
// and put in its pair.
QCoro::Task<bool> done(QCoro::Task<> task) {
  co_await std::move(task);
  co_return true;
}

}  // namespace

QCoro::Task<> PendingSecretWrite::wait() {
  // The signal is emitted once, so a caller that arrives after completion must skip it or it would
  // wait forever.
  if (!finished_) {
    auto signal = qCoro(this, &PendingSecretWrite::completed);
    co_await std::move(signal);
  }
  if (error_) std::rethrow_exception(error_);
}

void PendingSecretWrite::complete(std::exception_ptr error) {
  // Both fields are set before the signal because resumed waiters read error_ straight away.
  error_ = std::move(error);
  finished_ = true;
  emit completed();
}

TokenStorage::TokenStorage(SecureStore& store) : store_(store) {}

QCoro::Task<> TokenStorage::saveTokens(QString accessToken, QString refreshToken) {
  auto operation = std::make_shared<PendingSecretWrite>();
  // Must be set before spawn: runSave compares against it and clears it, and a write that finishes
  // at once would otherwise leave a finished record pending.
  pendingWrite_ = operation;
  // Runs on its own; its outcome reaches both this caller and flushPendingWrites.
  spawn(runSave(operation, std::move(accessToken), std::move(refreshToken)));
  // The record is a parameter, not a capture: a coroutine's parameters live in its frame, while a
  // capture would go with the temporary lambda.
  return [](std::shared_ptr<PendingSecretWrite> op) -> QCoro::Task<> {
    auto waiting = op->wait();
    co_await std::move(waiting);
  }(std::move(operation));
}

QCoro::Task<> TokenStorage::runSave(std::shared_ptr<PendingSecretWrite> operation,
                                    QString accessToken, QString refreshToken) {
  const auto alive = lifetime_.watch();
  std::exception_ptr error;
  diag("[TOKEN-DIAG] saveTokens: write START");
  try {
    auto writes = bothOf(done(store_.write(kAccessTokenKey, accessToken)),
                         done(store_.write(kRefreshTokenKey, refreshToken)));
    co_await std::move(writes);
    diag("[TOKEN-DIAG] saveTokens: write LANDED");
  } catch (...) {
    error = std::current_exception();
  }
  // The storage may have been destroyed during the await, so alive is tested before the member is
  // touched. The identity test keeps an older save from clearing the record of a newer one.
  if (alive && pendingWrite_ == operation) {
    pendingWrite_.reset();
  }
  operation->complete(error);
}

QCoro::Task<std::optional<AuthTokens>> TokenStorage::loadTokens() {
  auto reads = bothOf(store_.read(kAccessTokenKey), store_.read(kRefreshTokenKey));
  auto [access, refresh] = co_await std::move(reads);
  qDebug().noquote() << QStringLiteral("[TOKEN-DIAG] loadTokens: access=%1 refresh=%2")
                            .arg(access ? QStringLiteral("present") : QStringLiteral("NULL"),
                                 refresh ? QStringLiteral("present") : QStringLiteral("NULL"));
  if (!access || !refresh) {
    co_return std::nullopt;
  }
  co_return AuthTokens{*access, *refresh};
}

QCoro::Task<> TokenStorage::clearTokens() {
  auto removals =
      bothOf(done(store_.remove(kAccessTokenKey)), done(store_.remove(kRefreshTokenKey)));
  co_await std::move(removals);
}

QCoro::Task<> TokenStorage::flushPendingWrites() {
  // A local copy, since runSave resets the member while this waits.
  const std::shared_ptr<PendingSecretWrite> pending = pendingWrite_;
  qDebug().noquote() << QStringLiteral("[TOKEN-DIAG] flushPendingWrites: pending=%1")
                            .arg(pending ? QStringLiteral("true") : QStringLiteral("false"));
  if (pending) {
    auto waiting = pending->wait();
    co_await std::move(waiting);
  }
  auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
  co_await std::move(turn);
  diag("[TOKEN-DIAG] flushPendingWrites: drained");
}

QCoro::Task<> TokenStorage::saveLastAccountId(QString userId) {
  return store_.write(kLastAccountIdKey, std::move(userId));
}

QCoro::Task<std::optional<QString>> TokenStorage::loadLastAccountId() {
  return store_.read(kLastAccountIdKey);
}

QCoro::Task<> TokenStorage::clearLastAccountId() {
  return store_.remove(kLastAccountIdKey);
}

QCoro::Task<> TokenStorage::saveTrustedDeviceToken(QString token) {
  if (token.isEmpty()) {
    return store_.remove(kTrustedDeviceTokenKey);
  }
  return store_.write(kTrustedDeviceTokenKey, std::move(token));
}

QCoro::Task<std::optional<QString>> TokenStorage::loadTrustedDeviceToken() {
  return store_.read(kTrustedDeviceTokenKey);
}

QCoro::Task<> TokenStorage::clearTrustedDeviceToken() {
  return store_.remove(kTrustedDeviceTokenKey);
}

const state::Provider<TokenStorage> tokenStorageProvider(QStringLiteral("tokenStorage"),
                                                         [](state::Ref&) {
                                                           return std::make_unique<TokenStorage>(
                                                               createSecureStorage());
                                                         });

}  // namespace marlune
