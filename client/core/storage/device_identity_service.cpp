/*
 * Hands out one random id per install: from memory, else from the settings, else newly made and
 * saved.
 */
#include "core/storage/device_identity_service.h"

#include <QUuid>

namespace marlune {

namespace {
const QString kDeviceIdKey = QStringLiteral("marlune_push_device_id");
}

DeviceIdentityService::DeviceIdentityService(SettingsStore& settings) : settings_(settings) {}

QCoro::Task<QString> DeviceIdentityService::deviceId() {
  if (cachedDeviceId_) {
    co_return *cachedDeviceId_;
  }
  QString id = settings_.getString(kDeviceIdKey);
  if (id.isEmpty()) {
    id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Saved before it is memoised: if setString throws, nothing is cached and the next call makes
    // another id.
    settings_.setString(kDeviceIdKey, id);
  }
  cachedDeviceId_ = id;
  co_return id;
}

const state::Provider<DeviceIdentityService> deviceIdentityServiceProvider(
    QStringLiteral("deviceIdentityService"), [](state::Ref& ref) {
      return std::make_unique<DeviceIdentityService>(ref.read(settingsStoreProvider));
    });

}  // namespace marlune
