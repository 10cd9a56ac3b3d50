#pragma once

#include "core/models/friends/friend_models.h"
#include "core/services/api/broadcast.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/reconnection_helper.h"

#include <functional>
#include <memory>
#include <optional>
#include <random>

namespace marlune {
class PresenceUpdate;
}  // namespace marlune

namespace marlune::api {
class GrpcClient;
template <typename Item>
class ServerStream;
}  // namespace marlune::api

namespace marlune {

// The client's one subscription to the server's presence stream, handed on to
// any number of listeners (nothing is replayed to a late one). The call is
// reopened through its own backoff whenever it ends or fails; the backoff is
// told the link works on every item. Listeners keep their subscriptions
// across reopens.
class PresenceStreamNotifier {
 public:
  PresenceStreamNotifier(api::GrpcClient& client, Scheduler& scheduler,
                         unsigned reconnectSeed = std::random_device{}());
  ~PresenceStreamNotifier();
  PresenceStreamNotifier(const PresenceStreamNotifier&) = delete;
  PresenceStreamNotifier& operator=(const PresenceStreamNotifier&) = delete;

  // Each item that arrives after the call; dropping the subscription ends it.
  state::Subscription listen(std::function<void(const models::PresenceUpdate&)> onUpdate);
  api::Broadcast<models::PresenceUpdate>& stream() { return broadcast_; }

  // Drops a pending reopen and the current call, then opens a new one.
  void start();
  // The stream carries the bearer of the account it was opened for: a
  // different account reopens it (the first account named is taken as is).
  void followAccount(const QString& userId);

  bool isOpen() const;
  bool reconnectPending() const { return reconnect_.isPending(); }

 private:
  void scheduleStart();

  api::GrpcClient& client_;
  ReconnectionHelper reconnect_;
  api::Broadcast<models::PresenceUpdate> broadcast_;
  std::unique_ptr<api::ServerStream<::marlune::PresenceUpdate>> call_;
  std::optional<QString> account_;
};

// Not disposed with any account: building it opens the call.
extern const state::Provider<PresenceStreamNotifier> presenceStreamProvider;

}  // namespace marlune
