/*
 * Loads the account's trusted devices into a state that a keyed list model mirrors row by row. A
 * reload numbers itself, shows the loading phase and spawns a load, which writes its result back
 * only while its number is still the newest. The phase starts as "loading", but nothing is fetched
 * until reload is called. The provider rebuilds the notifier when the account changes.
 */
#include "features/settings/state/trusted_devices.h"

#include "core/async/task.h"
#include "core/utils/log.h"
#include "features/auth/state/auth_providers.h"

#include <memory>
#include <optional>
#include <utility>

namespace marlune {

TrustedDeviceRow TrustedDeviceRow::from(const models::TrustedDeviceInfo& device) {
  return {device.id,        device.deviceName,    device.lastUsedAt,
          device.expiresAt, device.ipAddressHint, device.isCurrent};
}

TrustedDevicesNotifier::TrustedDevicesNotifier(Fetch fetch, QObject* parent)
    : Notifier(TrustedDevicesState{}, parent), fetch_(std::move(fetch)) {
  // The model is a member, so it is destroyed and leaves the child list before the QObject base
  // deletes its children.
  model_.setParent(this);
  mirror_ = model_.follow(*this, [](const TrustedDevicesState& s) { return s.devices; });
}

void TrustedDevicesNotifier::reload() {
  const std::uint64_t generation = ++generation_;
  if (state().phase != QLatin1String("loading")) {
    auto next = state();
    next.phase = QStringLiteral("loading");
    next.error.clear();
    setState(std::move(next));
  }
  spawn(load(generation));
}

QCoro::Task<> TrustedDevicesNotifier::load(std::uint64_t generation) {
  auto next = state();
  try {
    auto fetch = fetch_();
    const QList<models::TrustedDeviceInfo> devices = co_await scope_.guard(fetch);
    next.devices.clear();
    next.devices.reserve(devices.size());
    for (const auto& device : devices) {
      next.devices.append(TrustedDeviceRow::from(device));
    }
    next.phase = QStringLiteral("done");
    next.error.clear();
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    next.error = errorText(std::current_exception());
    next.phase = QStringLiteral("failed");
    log(QStringLiteral("Failed to load trusted devices: ") + next.error,
        QStringLiteral("TrustedDevices"));
  }
  // With two reloads running, load 1 finds generation_ at 2 and stops here, whether it succeeded
  // or failed, so answers may arrive in either order.
  if (generation != generation_) {
    co_return;  // a later reload owns the state
  }
  // The state is read again after the wait; a failure changes only phase and error, so the earlier
  // list stays visible.
  auto current = state();
  current.phase = next.phase;
  current.error = next.error;
  if (next.phase == QLatin1String("done")) {
    current.devices = std::move(next.devices);
  }
  setState(std::move(current));
}

const state::Provider<TrustedDevicesNotifier> trustedDevicesProvider(
    QStringLiteral("trustedDevices"), [](state::Ref& ref) {
      AuthNotifier& auth = ref.read(authStateProvider);
      const auto accountOf = [](const AuthState& s) {
        return std::pair(s.isAuthenticated, s.user ? std::optional(s.user->id) : std::nullopt);
      };
      // The account is captured once as a pair of sign-in flag and user id, so other changes to
      // the sign-in state do not rebuild the notifier.
      auto accountChange = std::make_shared<state::Subscription>(
          auth.listen([&ref, account = accountOf(auth.state()), accountOf](const AuthState&,
                                                                           const AuthState& next) {
            if (accountOf(next) != account) {
              ref.invalidateSelf();
            }
          }));
      ref.onDispose([accountChange] { accountChange->reset(); });
      return std::make_unique<TrustedDevicesNotifier>(
          [&auth] { return auth.listTrustedDevices(); });
    });

}  // namespace marlune
