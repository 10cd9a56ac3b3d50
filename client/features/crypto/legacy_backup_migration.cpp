/*
 * Decides whether a user should be asked about an old key backup, and carries out the answer.
 * userToAsk() looks at the local handled mark first and then at the server, through
 * CryptoNotifier. deleteBackup() and dontAskAgain() finish by setting that mark, which ends the
 * question for this user. check() and deleteFor() wrap the coroutines in an Answer for views.
 */
#include "features/crypto/legacy_backup_migration.h"

#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "core/storage/settings_store.h"
#include "core/utils/log.h"
#include "features/auth/state/auth_providers.h"
#include "features/crypto/chat_encryption_state.h"
#include "features/crypto/state/crypto_state.h"

namespace marlune {

LegacyBackupMigrationService::LegacyBackupMigrationService(SettingsStore& settings,
                                                           CryptoNotifier& crypto,
                                                           api::GrpcClient& client,
                                                           OwnUserId ownUserId)
    : settings_(settings), crypto_(crypto), client_(client), ownUserId_(std::move(ownUserId)) {}

bool LegacyBackupMigrationService::isHandled(const QString& userId) const {
  // A user without a stored mark counts as not handled.
  return settings_.getBool(handledKey(userId), false);
}

void LegacyBackupMigrationService::markHandled(const QString& userId) {
  settings_.setBool(handledKey(userId), true);
}

QCoro::Task<std::optional<QString>> LegacyBackupMigrationService::userToAsk() {
  const auto user = ownUserId_ ? ownUserId_() : std::nullopt;
  // Testing the mark before the query spares a handled user the server call.
  if (!user || isHandled(*user)) {
    co_return std::nullopt;
  }
  try {
    auto ask = crypto_.hasKeyBackup();
    const bool hasBackup = co_await std::move(ask);
    if (!hasBackup) {
      // With no backup there is nothing to ask about, so later sign-ins stop at the mark. If this
      // write throws, the catch below logs it and still answers none.
      markHandled(*user);
      co_return std::nullopt;
    }
  } catch (...) {
    // Nothing is shown; the next sign-in asks again.
    log(QStringLiteral("Old key backup check failed"), QStringLiteral("LegacyBackupMigration"),
        {.error = errorText(std::current_exception())});
    co_return std::nullopt;
  }
  co_return user;
}

QCoro::Task<> LegacyBackupMigrationService::deleteBackup(QString userId) {
  auto remove = client_.removeExtraPasswordWrap();
  // If the call throws, the mark is not set and the question can return.
  co_await std::move(remove);
  markHandled(userId);
}

void LegacyBackupMigrationService::dontAskAgain(const QString& userId) {
  // Views call this directly, without an Answer to carry an error, so a failure ends here.
  try {
    markHandled(userId);
  } catch (...) {
    log(QStringLiteral("Failed to remember the old key backup answer"),
        QStringLiteral("LegacyBackupMigration"), {.error = errorText(std::current_exception())});
  }
}

Answer* LegacyBackupMigrationService::check() {
  return Answer::run(
      this, [this] { return userToAsk(); },
      [](const std::optional<QString>& user) { return QVariant(user.value_or(QString())); });
}

Answer* LegacyBackupMigrationService::deleteFor(const QString& userId) {
  return Answer::run(this, [&] { return deleteBackup(userId); });
}

namespace {

template <typename State>
std::optional<QString> backupOwnerId(const State& state) {
  // A sign-in state type without user->id yields none, and userToAsk() then names nobody.
  if constexpr (requires { state.user->id; }) {
    if (state.user) {
      return state.user->id;
    }
  }
  return std::nullopt;
}

}  // namespace

const state::Provider<LegacyBackupMigrationService> legacyBackupMigrationProvider(
    QStringLiteral("legacyBackupMigration"), [](state::Ref& ref) {
      auto* container = &ref.container();
      return std::make_unique<LegacyBackupMigrationService>(
          ref.read(settingsStoreProvider), ref.read(cryptoStateProvider),
          ref.read(grpcClientProvider), [container]() -> std::optional<QString> {
            // Looked up at each call, so the service can outlive a change of user.
            return backupOwnerId(container->read(authStateProvider).state());
          });
    });

void exposeCryptoProvidersToQml() {
  state::exposeToQml(chatEncryptionProvider);
  state::exposeToQml(legacyBackupMigrationProvider);
}

}  // namespace marlune
