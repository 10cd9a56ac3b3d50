#pragma once

// The trusted devices' state with list fetches a test answers by hand:
// expose `heldTrustedDevicesProvider` ("trustedDevices") and answer the
// fetches in `HeldTrustedDevices::fetches` in the order they were asked.
#include "core/models/account/account_models.h"
#include "core/services/api/completion.h"
#include "core/state/provider.h"
#include "features/settings/state/trusted_devices.h"

#include <QCoroTask>

#include <memory>
#include <stdexcept>
#include <vector>

namespace marlune::testing {

struct HeldTrustedDevices {
  struct Fetch {
    api::Completion<bool> done;
    QList<models::TrustedDeviceInfo> devices;
    QString failure;  // thrown as the fetch's failure when set
  };

  static inline std::vector<std::shared_ptr<Fetch>> fetches;

  static QCoro::Task<QList<models::TrustedDeviceInfo>> waitFor(std::shared_ptr<Fetch> fetch) {
    auto answered = fetch->done.wait();
    co_await answered;
    if (!fetch->failure.isEmpty()) {
      throw std::runtime_error(fetch->failure.toStdString());
    }
    co_return fetch->devices;
  }
  static void answer(size_t call, QList<models::TrustedDeviceInfo> devices) {
    fetches.at(call)->devices = std::move(devices);
    fetches.at(call)->done.complete(true);
  }
  static void fail(size_t call, const QString& failure) {
    fetches.at(call)->failure = failure;
    fetches.at(call)->done.complete(true);
  }
};

inline const state::Provider<TrustedDevicesNotifier> heldTrustedDevicesProvider(
    QStringLiteral("trustedDevices"), [](state::Ref&) {
      return std::make_unique<TrustedDevicesNotifier>([] {
        HeldTrustedDevices::fetches.push_back(std::make_shared<HeldTrustedDevices::Fetch>());
        return HeldTrustedDevices::waitFor(HeldTrustedDevices::fetches.back());
      });
    });

}  // namespace marlune::testing
