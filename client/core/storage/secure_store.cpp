/*
 * Reads, writes and removes named secrets through QtKeychain jobs wrapped as coroutines. The
 * backend turns a job's outcome into a value, none or a SecretStoreError; PlainSecureStore adds
 * log lines and, for a write, one clear-and-retry; readWithStatus sits on top and turns an
 * exception into a status. The log lines name the key and the fault, not the value.
 */
#include "core/storage/secure_store.h"

#include "core/async/uncaught.h"
#include "core/utils/log.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>
#include <QDebug>

namespace marlune {

namespace {

const QString kServiceName = QStringLiteral("marlune");

QString platformErrorLine(const char* operation, const QString& key, const SecretStoreError& e) {
  return QStringLiteral(
             "[TOKEN-DIAG] plain.%1(%2) THREW PlatformException code=%3 message=%4 details=%5")
      .arg(QLatin1String(operation), key, e.code(), e.message(), e.details());
}

// Awaits a started job; the job deletes itself after `finished`, which resumes
// this coroutine while it is still alive.
QCoro::Task<QKeychain::Job*> runJob(QKeychain::Job* job) {
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  // The wait is set up before start(), so a job that finishes quickly is not missed.
  auto finished = qCoro(job, &QKeychain::Job::finished);
  job->start();
  QKeychain::Job* done = co_await std::move(finished);
  co_return done;
}

// The details stay empty here, so isDuplicateKeychainItem can recognise such a fault only by its
// message or code.
SecretStoreError jobError(const QKeychain::Job& job) {
  return SecretStoreError(QString::number(static_cast<int>(job.error())), job.errorString());
}

class KeychainBackend : public SecretBackend {
 public:
  QCoro::Task<std::optional<QString>> read(const QString& key) override {
    auto* job = new QKeychain::ReadPasswordJob(kServiceName);
    job->setKey(key);
    auto run = runJob(job);
    // The job is deleted after `finished`, so everything needed from `done` is read before this
    // coroutine suspends again.
    QKeychain::Job* done = co_await std::move(run);
    // A missing entry is an answer rather than a fault, so it does not throw.
    if (done->error() == QKeychain::EntryNotFound) {
      co_return std::nullopt;
    }
    if (done->error() != QKeychain::NoError) {
      throw jobError(*done);
    }
    // runJob hands back the job it was given, so the cast matches the type created above.
    co_return static_cast<QKeychain::ReadPasswordJob*>(done)->textData();
  }

  QCoro::Task<> write(const QString& key, const QString& value) override {
    auto* job = new QKeychain::WritePasswordJob(kServiceName);
    job->setKey(key);
    job->setTextData(value);
    auto run = runJob(job);
    QKeychain::Job* done = co_await std::move(run);
    if (done->error() != QKeychain::NoError) {
      throw jobError(*done);
    }
  }

  QCoro::Task<> remove(const QString& key) override {
    auto* job = new QKeychain::DeletePasswordJob(kServiceName);
    job->setKey(key);
    auto run = runJob(job);
    QKeychain::Job* done = co_await std::move(run);
    // The goal is that no entry is left, so a missing one counts as done.
    if (done->error() != QKeychain::NoError && done->error() != QKeychain::EntryNotFound) {
      throw jobError(*done);
    }
  }
};

}  // namespace

QString secretReadStatusText(SecretReadStatus status) {
  switch (status) {
    case SecretReadStatus::present:
      return QStringLiteral("SecretReadStatus.present");
    case SecretReadStatus::absent:
      return QStringLiteral("SecretReadStatus.absent");
    case SecretReadStatus::unavailable:
      return QStringLiteral("SecretReadStatus.unavailable");
  }
  return {};
}

// The base is built first from copies of the strings; only then are they moved into the members.
SecretStoreError::SecretStoreError(QString code, QString message, QString details)
    : std::runtime_error(QStringLiteral("PlatformException(%1, %2, %3)")
                             .arg(code, message, details)
                             .toStdString()),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)) {}

bool isDuplicateKeychainItem(const SecretStoreError& error) {
  if (error.details() == QLatin1String("-25299")) {
    return true;
  }
  // Lower-cased so that "Item Already Exists" matches as well; the code is joined in because the
  // number may stand in either.
  const QString text = (error.message() + QLatin1Char(' ') + error.code()).toLower();
  return text.contains(QLatin1String("-25299")) || text.contains(QLatin1String("already exists"));
}

QCoro::Task<std::pair<SecretReadStatus, std::optional<QString>>> SecureStore::readWithStatus(
    QString key) {
  try {
    auto pending = read(key);
    std::optional<QString> value = co_await std::move(pending);
    // An empty stored value is reported as absent, with no value in the pair.
    if (value && !value->isEmpty()) {
      co_return std::pair{SecretReadStatus::present, std::move(value)};
    }
    co_return std::pair{SecretReadStatus::absent, std::optional<QString>()};
  } catch (...) {
    qDebug().noquote() << QStringLiteral("SecureStore.readWithStatus(%1) backend fault: %2\n%3")
                              .arg(key, errorText(std::current_exception()), currentStackTrace());
  }
  co_return std::pair{SecretReadStatus::unavailable, std::optional<QString>()};
}

std::unique_ptr<SecretBackend> makeKeychainBackend() {
  return std::make_unique<KeychainBackend>();
}

PlainSecureStore::PlainSecureStore(std::unique_ptr<SecretBackend> backend)
    : backend_(std::move(backend)) {}

QCoro::Task<std::optional<QString>> PlainSecureStore::read(QString key) {
  std::optional<QString> value;
  try {
    // The backend takes the key by reference; `key` lives in this coroutine's frame, so it
    // outlasts the await.
    auto pending = backend_->read(key);
    value = co_await std::move(pending);
  } catch (const SecretStoreError& e) {
    qDebug().noquote() << platformErrorLine("read", key, e);
    throw;
  }
  if (!value) {
    qDebug().noquote() << QStringLiteral("[TOKEN-DIAG] plain.read(%1) -> NULL").arg(key);
  }
  co_return value;
}

QCoro::Task<> PlainSecureStore::write(QString key, QString value) {
  // co_await is not allowed in a catch block, so the flag carries the outcome out and the retry
  // runs below it.
  bool duplicate = false;
  try {
    auto pending = backend_->write(key, value);
    co_await std::move(pending);
  } catch (const SecretStoreError& e) {
    qDebug().noquote() << platformErrorLine("write", key, e);
    if (!isDuplicateKeychainItem(e)) {
      throw;
    }
    duplicate = true;
  }
  if (!duplicate) {
    co_return;
  }
  qDebug().noquote() << QStringLiteral(
                            "SecureStore: errSecDuplicateItem on %1 — clearing the stale item and "
                            "retrying the write")
                            .arg(key);
  // A fault from the removal or the second write goes to the caller; there is no further retry.
  auto removal = backend_->remove(key);
  co_await std::move(removal);
  auto retry = backend_->write(key, value);
  co_await std::move(retry);
}

QCoro::Task<> PlainSecureStore::remove(QString key) {
  auto pending = backend_->remove(key);
  co_await std::move(pending);
}

SecureStore& createSecureStorage() {
  static PlainSecureStore store(makeKeychainBackend());
  return store;
}

}  // namespace marlune
