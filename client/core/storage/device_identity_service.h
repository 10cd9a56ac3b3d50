#pragma once

#include "core/state/provider.h"
#include "core/storage/settings_store.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace marlune {

// The install's stable random device id (a version-4 UUID), kept in the
// settings key "marlune_push_device_id" and memoised once read.
class DeviceIdentityService {
 public:
  explicit DeviceIdentityService(SettingsStore& settings);

  QCoro::Task<QString> deviceId();

 private:
  SettingsStore& settings_;
  std::optional<QString> cachedDeviceId_;
};

extern const state::Provider<DeviceIdentityService> deviceIdentityServiceProvider;

}  // namespace marlune
