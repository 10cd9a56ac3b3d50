#pragma once

#include "core/services/crypto/crypto_service.h"
#include "core/storage/secure_store.h"
#include "core/storage/settings_store.h"
#include "marlune_crypto_variants.h"

#include <QMap>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace marlune::crypto_testing {

// The real library, loaded once per test process.
inline const CryptoFFI& realLibrary() {
  static CryptoFFI ffi(std::vector<std::string>{MARLUNE_CRYPTO_LIBRARY});
  return ffi;
}

// A secret store in memory whose reads can be made to fail.
class MemorySecureStore : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override {
    ++reads;
    if (failReads) {
      throw std::runtime_error("store locked");
    }
    const auto it = entries.constFind(key);
    if (it == entries.constEnd()) {
      co_return std::nullopt;
    }
    co_return *it;
  }
  QCoro::Task<> write(QString key, QString value) override {
    writes.append(key);
    entries.insert(key, value);
    co_return;
  }
  QCoro::Task<> remove(QString key) override {
    entries.remove(key);
    co_return;
  }
  QMap<QString, QString> entries;
  QStringList writes;
  bool failReads = false;
  int reads = 0;
};

// A service over the real library, an in-memory secret store and a settings file
// of its own.
struct ServiceFixture {
  QTemporaryDir dir;
  MemorySecureStore secrets;
  SettingsStore settings{dir.filePath(QStringLiteral("settings.ini"))};
  std::unique_ptr<CryptoService> service =
      std::make_unique<CryptoService>(realLibrary(), secrets, settings);
};

inline Bytes bytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

inline QString base64Of(ByteView bytes) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toBase64());
}

}  // namespace marlune::crypto_testing
