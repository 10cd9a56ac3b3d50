#pragma once

#include "core/async/task_scope.h"
#include "core/models/account/account_models.h"
#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

namespace marlune {

// One trusted device as the list shows it; the device id is the row's key.
struct TrustedDeviceRow {
  Q_GADGET
  Q_PROPERTY(QString deviceId MEMBER deviceId CONSTANT)
  Q_PROPERTY(QString deviceName MEMBER deviceName CONSTANT)
  Q_PROPERTY(QDateTime lastUsedAt MEMBER lastUsedAt CONSTANT)
  Q_PROPERTY(QDateTime expiresAt MEMBER expiresAt CONSTANT)
  Q_PROPERTY(QString ipAddressHint MEMBER ipAddressHint CONSTANT)
  Q_PROPERTY(bool isCurrent MEMBER isCurrent CONSTANT)
 public:
  QString deviceId;
  QString deviceName;     // may be empty
  QDateTime lastUsedAt;   // UTC
  QDateTime expiresAt;    // UTC
  QString ipAddressHint;  // may be empty
  bool isCurrent = false;

  static TrustedDeviceRow from(const models::TrustedDeviceInfo& device);
  QString key() const { return deviceId; }
  bool operator==(const TrustedDeviceRow&) const = default;
};

struct TrustedDevicesState {
  Q_GADGET
  Q_PROPERTY(QString phase MEMBER phase CONSTANT)
  Q_PROPERTY(QString error MEMBER error CONSTANT)
  Q_PROPERTY(int count READ count CONSTANT)
 public:
  // "loading", "failed" or "done".
  QString phase = QStringLiteral("loading");
  // The failure's text while "failed".
  QString error;
  // The last list loaded; kept while a reload runs or after it failed.
  QList<TrustedDeviceRow> devices;

  int count() const { return static_cast<int>(devices.size()); }
};

// The account's trusted devices ("trustedDevices"): the list and its load
// phase. Views bind to `devices`, a list model that follows the state row by
// row, so a reload after a revoke only removes the revoked row's delegate.
class TrustedDevicesNotifier : public state::Notifier<TrustedDevicesState> {
  Q_OBJECT
  Q_PROPERTY(marlune::TrustedDevicesState state READ state NOTIFY changed)
  Q_PROPERTY(marlune::state::KeyedListModel* devices READ devices CONSTANT)

 public:
  using Fetch = std::function<QCoro::Task<QList<models::TrustedDeviceInfo>>()>;

  explicit TrustedDevicesNotifier(Fetch fetch, QObject* parent = nullptr);

  state::KeyedListModel* devices() { return &model_; }
  const state::KeyedListModelOf<TrustedDeviceRow>& deviceModel() const { return model_; }

  // Asks for the list anew; the phase is "loading" until it answers. Only the
  // newest reload's answer is kept.
  Q_INVOKABLE void reload();

 private:
  QCoro::Task<> load(std::uint64_t generation);

  Fetch fetch_;
  std::uint64_t generation_ = 0;
  state::KeyedListModelOf<TrustedDeviceRow> model_;
  state::Subscription mirror_;
  TaskScope scope_;  // last: ends before anything a load uses
};

// Made on first read from the sign-in state; invalidated when the signed-in
// account changes, so the next account never sees this one's devices.
extern const state::Provider<TrustedDevicesNotifier> trustedDevicesProvider;

}  // namespace marlune
