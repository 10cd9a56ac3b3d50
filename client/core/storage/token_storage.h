#pragma once

#include "core/async/task.h"
#include "core/state/provider.h"
#include "core/storage/secure_store.h"

#include <QCoroTask>
#include <QObject>

#include <exception>
#include <memory>
#include <optional>

namespace marlune {

struct AuthTokens {
  QString accessToken;
  QString refreshToken;
};

// One token write that other code can wait for; completes once.
class PendingSecretWrite : public QObject {
  Q_OBJECT
 public:
  bool finished() const { return finished_; }
  // Completes when the write does; rethrows its failure.
  QCoro::Task<> wait();
  void complete(std::exception_ptr error);

 signals:
  void completed();

 private:
  bool finished_ = false;
  std::exception_ptr error_;
};

// The session's tokens, the last account id and the trusted-device token in
// the secret store, with the token write in progress.
class TokenStorage {
 public:
  explicit TokenStorage(SecureStore& store);

  // Writes both tokens together; the operation is held as the pending write
  // until it completes.
  QCoro::Task<> saveTokens(QString accessToken, QString refreshToken);
  // The pair when both entries exist, else none.
  QCoro::Task<std::optional<AuthTokens>> loadTokens();
  QCoro::Task<> clearTokens();
  // Waits for the pending write, then lets the event loop run once.
  QCoro::Task<> flushPendingWrites();
  bool hasPendingWrite() const { return pendingWrite_ != nullptr; }

  QCoro::Task<> saveLastAccountId(QString userId);
  QCoro::Task<std::optional<QString>> loadLastAccountId();
  QCoro::Task<> clearLastAccountId();

  // An empty token deletes the entry.
  QCoro::Task<> saveTrustedDeviceToken(QString token);
  QCoro::Task<std::optional<QString>> loadTrustedDeviceToken();
  QCoro::Task<> clearTrustedDeviceToken();

 private:
  QCoro::Task<> runSave(std::shared_ptr<PendingSecretWrite> operation, QString accessToken,
                        QString refreshToken);

  SecureStore& store_;
  std::shared_ptr<PendingSecretWrite> pendingWrite_;
  LifetimeToken lifetime_;
};

// One TokenStorage over the shared secret store per container.
extern const state::Provider<TokenStorage> tokenStorageProvider;

}  // namespace marlune
