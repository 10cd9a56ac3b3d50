#pragma once

#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "core/services/api/app_lifecycle.h"
#include "core/utils/scheduler.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace marlune::api {

// A notifier that refetches its state and reopens its streams when asked.
class Resyncable {
 public:
  virtual ~Resyncable() = default;
  // May fail; the registry logs the failure and goes on.
  virtual QCoro::Task<> resync() = 0;
  // The notifier's class name, for logs ("ChannelsNotifier").
  virtual QString debugLabel() const = 0;
};

// Registry of realtime notifiers, resynced one after the other when the window
// regains focus: at most one pass at a time and none within 2 s of the last
// pass's start.
class ConnectionRecoveryService {
 public:
  explicit ConnectionRecoveryService(Scheduler& scheduler = Scheduler::system());
  ~ConnectionRecoveryService();
  ConnectionRecoveryService(const ConnectionRecoveryService&) = delete;
  ConnectionRecoveryService& operator=(const ConnectionRecoveryService&) = delete;

  void init();
  // Appends a notifier unless it is registered already.
  void registerResyncable(Resyncable* notifier);
  void unregisterResyncable(Resyncable* notifier);
  void attachWindowFocus(WindowFocusService* focus);
  void dispose();

  bool isActive() const { return active_; }
  bool isResyncInFlight() const { return inFlight_; }
  std::size_t registeredCount() const { return registry_.size(); }

 private:
  void scheduleResync();
  QCoro::Task<> runResync();

  Scheduler& scheduler_;
  std::vector<Resyncable*> registry_;
  bool active_ = false;
  bool inFlight_ = false;
  std::optional<std::int64_t> lastStartMs_;
  QPointer<WindowFocusService> focus_;
  std::optional<WindowFocusService::ListenerId> focusListener_;
  // Last member, so it ends first: a pass never resumes after the service went.
  TaskScope tasks_;
};

}  // namespace marlune::api
