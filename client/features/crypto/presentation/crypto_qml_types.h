/*
 * Makes the key state, its notifier and the backup question known to QML without putting QML
 * macros in their own headers. The foreign structs hold no data and only carry the registration.
 * The two ref types find the live objects through the provider container, by name, and hand them
 * out with their concrete type.
 */
#pragma once

#include <QtQml/qqml.h>
#include "core/state/qml_providers.h"
#include "features/crypto/legacy_backup_migration.h"
#include "features/crypto/state/crypto_state.h"

#include <QtQml/qqmlregistration.h>

namespace marlune {

// The key state's types as views know them, so qmllint checks every call.
struct CryptoNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::CryptoNotifier)
  QML_NAMED_ELEMENT(CryptoNotifier)
  QML_UNCREATABLE("The key state belongs to the provider container")
};

// Value type names in QML start with a lower-case letter, unlike the object types here.
struct CryptoStateQml {
  Q_GADGET
  QML_FOREIGN(marlune::CryptoState)
  QML_VALUE_TYPE(cryptoState)
};

struct LegacyBackupMigrationQml {
  Q_GADGET
  QML_FOREIGN(marlune::LegacyBackupMigrationService)
  QML_NAMED_ELEMENT(LegacyBackupMigrationService)
  QML_UNCREATABLE("The old key-backup question belongs to the provider container")
};

// Typed lookups that follow invalidation: `CryptoStateRef { id: cryptoRef }`,
// then `cryptoRef.notifier.setupRecoveryPhrase()`.
class CryptoStateRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::CryptoNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit CryptoStateRef(QObject* parent = nullptr) : ProviderRef(parent) {
    // Taking the name from the provider itself keeps the lookup right if the provider is renamed.
    setName(cryptoStateProvider.name());
  }
  // Null when object() is null or of another type, so bindings have to allow for that.
  CryptoNotifier* notifier() const { return qobject_cast<CryptoNotifier*>(object()); }
};

class LegacyBackupMigrationRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::LegacyBackupMigrationService* service READ service NOTIFY objectChanged)
 public:
  explicit LegacyBackupMigrationRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(legacyBackupMigrationProvider.name());
  }
  LegacyBackupMigrationService* service() const {
    // The cast gives null until object() holds the service; objectChanged makes bindings read it
    // again.
    return qobject_cast<LegacyBackupMigrationService*>(object());
  }
};

}  // namespace marlune
