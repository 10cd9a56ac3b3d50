/*
 * Keeps one presence call open and passes its items to a broadcast. When the call ends, with or
 * without an error, control goes through scheduleStart into the backoff and from there back to
 * start. The broadcast outlives each call, which is why listeners notice no reopen. A change of
 * account enters the same loop directly at start.
 */
#include "core/providers/presence/presence_stream.h"

#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "core/services/api/grpc_client.h"
#include "core/utils/log.h"

#include <utility>

namespace marlune {
namespace {
const QString kPresenceStreamTag = QStringLiteral("PresenceStreamProvider");
}  // namespace

PresenceStreamNotifier::PresenceStreamNotifier(api::GrpcClient& client, Scheduler& scheduler,
                                               unsigned reconnectSeed)
    : client_(client), reconnect_(scheduler, std::mt19937(reconnectSeed)) {
  start();
}

PresenceStreamNotifier::~PresenceStreamNotifier() {
  // The pending reopen goes first and the call next, so that neither can start a call or add an
  // item while the broadcast closes.
  reconnect_.cancel();
  call_.reset();
  broadcast_.close();
}

state::Subscription PresenceStreamNotifier::listen(
    std::function<void(const models::PresenceUpdate&)> onUpdate) {
  return broadcast_.listen(std::move(onUpdate));
}

bool PresenceStreamNotifier::isOpen() const {
  // An ended call stays in call_ until the next start, so a non-null pointer alone does not mean
  // open.
  return call_ && call_->isOpen();
}

void PresenceStreamNotifier::start() {
  // A reopen still due would otherwise fire later and replace the call opened below.
  reconnect_.cancelPending();
  call_.reset();
  log(QStringLiteral("Starting shared presence stream subscription"), kPresenceStreamTag);
  call_ = client_.subscribeToPresence(
      [this](const models::PresenceUpdate& update) {
        reconnect_.markConnected();
        if (!broadcast_.isClosed()) {
          broadcast_.add(update);
        }
      },
      [this](const std::optional<api::GrpcError>& error) {
        if (error) {
          log(QStringLiteral("Shared presence stream error: ") + errorText(*error),
              kPresenceStreamTag, {.level = LogLevels::kError});
        } else {
          log(QStringLiteral("Shared presence stream closed, reconnecting..."), kPresenceStreamTag);
        }
        // Going through the backoff also avoids resetting call_ from inside its own callback.
        scheduleStart();
      });
}

void PresenceStreamNotifier::scheduleStart() {
  reconnect_.scheduleReconnect([this] { start(); });
}

void PresenceStreamNotifier::followAccount(const QString& userId) {
  // From none to A only records the name, A to A does nothing, and A to B reopens the call.
  const bool changed = account_ && *account_ != userId;
  account_ = userId;
  if (changed) {
    start();
  }
}

const state::Provider<PresenceStreamNotifier> presenceStreamProvider(
    QStringLiteral("presenceStream"), [](state::Ref& ref) {
      auto& client = ref.read(grpcClientProvider);
      auto& scheduler = ref.read(schedulerProvider).get();
      return std::make_unique<PresenceStreamNotifier>(client, scheduler);
    });

}  // namespace marlune
