#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace marlune {

// The three answers of a read that must tell a missing entry from a broken store.
enum class SecretReadStatus { present, absent, unavailable };

// "SecretReadStatus." followed by the value's name.
QString secretReadStatusText(SecretReadStatus status);

// A fault reported by the platform's secret store: a code, a message and details.
class SecretStoreError : public std::runtime_error {
 public:
  SecretStoreError(QString code, QString message, QString details = {});
  const QString& code() const { return code_; }
  const QString& message() const { return message_; }
  const QString& details() const { return details_; }

 private:
  QString code_;
  QString message_;
  QString details_;
};

// True when the store reported that the item already exists.
bool isDuplicateKeychainItem(const SecretStoreError& error);

// Named text entries in the desktop's secret store.
class SecureStore {
 public:
  virtual ~SecureStore() = default;

  // The stored value or none; store faults are rethrown.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  // Stores the value, replacing an older one.
  virtual QCoro::Task<> write(QString key, QString value) = 0;
  // Removes the entry (no entry is no fault); store faults are passed on.
  virtual QCoro::Task<> remove(QString key) = 0;

  // Never fails: a non-empty value is present, none or "" absent, a fault unavailable.
  QCoro::Task<std::pair<SecretReadStatus, std::optional<QString>>> readWithStatus(QString key);
};

// What the platform store answers; the one place that talks to it.
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  // Throws SecretStoreError on a fault.
  virtual QCoro::Task<std::optional<QString>> read(const QString& key) = 0;
  virtual QCoro::Task<> write(const QString& key, const QString& value) = 0;
  virtual QCoro::Task<> remove(const QString& key) = 0;
};

// The freedesktop Secret Service through QtKeychain, under one service name for
// the whole client. The plain-file fallback stays off.
std::unique_ptr<SecretBackend> makeKeychainBackend();

// The secret store over a backend, with the diagnostic lines and the one
// retry after a duplicate-item fault.
class PlainSecureStore : public SecureStore {
 public:
  explicit PlainSecureStore(std::unique_ptr<SecretBackend> backend);

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;

 private:
  std::unique_ptr<SecretBackend> backend_;
};

// The one process-wide secret store, made on the first call.
SecureStore& createSecureStorage();

}  // namespace marlune
