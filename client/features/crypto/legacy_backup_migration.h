#pragma once

#include "core/state/answer.h"
#include "core/state/provider.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace marlune {

class CryptoNotifier;
class SettingsStore;
namespace api {
class GrpcClient;
}

// The one-time question whether to delete an old passphrase key backup,
// remembered per user on this machine.
class LegacyBackupMigrationService : public QObject {
  Q_OBJECT
 public:
  using OwnUserId = std::function<std::optional<QString>()>;

  LegacyBackupMigrationService(SettingsStore& settings, CryptoNotifier& crypto,
                               api::GrpcClient& client, OwnUserId ownUserId);

  static QString handledKey(const QString& userId) {
    return QStringLiteral("legacy_backup_migration_handled_") + userId;
  }
  bool isHandled(const QString& userId) const;
  void markHandled(const QString& userId);

  // The user to ask, or none: nobody is signed in, the user is handled, the
  // backup query failed (nothing stored, the next sign-in asks again), or the
  // server holds no backup (the user is then marked handled).
  QCoro::Task<std::optional<QString>> userToAsk();
  // Deletes the backup on the server, then marks the user handled.
  QCoro::Task<> deleteBackup(QString userId);

  // For views: `check()` answers the user id to ask ("" for none);
  // `deleteFor(userId)` answers when the backup is gone.
  Q_INVOKABLE marlune::Answer* check();
  Q_INVOKABLE marlune::Answer* deleteFor(const QString& userId);
  // Marks the user handled; a failed write is logged (the question then
  // returns at the next sign-in).
  Q_INVOKABLE void dontAskAgain(const QString& userId);

 private:
  SettingsStore& settings_;
  CryptoNotifier& crypto_;
  api::GrpcClient& client_;
  OwnUserId ownUserId_;
};

extern const state::Provider<LegacyBackupMigrationService> legacyBackupMigrationProvider;

// Makes the encryption providers readable from views ("chatEncryption",
// "legacyBackupMigration").
void exposeCryptoProvidersToQml();

}  // namespace marlune
