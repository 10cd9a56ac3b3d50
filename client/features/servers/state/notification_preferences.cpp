/*
 * Keeps the explicit notification levels of servers and channels in one state value and works out
 * from them which level applies to a channel. A fetch replaces both maps. A single change goes
 * through one shared routine, which writes the new level into the state, sends it, and takes it
 * back if the call fails. The calls for views wrap the same coroutines in an Answer. Network waits
 * go through the task scope, and a cancellation passes through without a log entry or an undo.
 */
#include "features/servers/state/notification_preferences.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "core/utils/log.h"

#include <utility>

namespace marlune {

NotificationLevel NotificationPreferencesState::effective(const QString& channelId,
                                                          const std::optional<QString>& serverId,
                                                          bool isDm) const {
  if (isDm) {
    return NOTIFICATION_LEVEL_ALL;
  }
  // An entry that holds inherit is passed over like a missing one: with the channel at 0 and its
  // server at 2, the lookup falls through and answers 2.
  if (auto it = channelLevels.constFind(channelId);
      it != channelLevels.constEnd() && *it != NOTIFICATION_LEVEL_INHERIT) {
    return *it;
  }
  if (serverId) {
    if (auto it = serverLevels.constFind(*serverId);
        it != serverLevels.constEnd() && *it != NOTIFICATION_LEVEL_INHERIT) {
      return *it;
    }
  }
  return NOTIFICATION_LEVEL_NONE;
}

int NotificationPreferencesState::effectiveLevel(const QString& channelId, const QString& serverId,
                                                 bool isDm) const {
  // An empty server id stands for no server, so the server step is skipped and the answer comes
  // from the channel's entry or is none.
  return effective(channelId, serverId.isEmpty() ? std::nullopt : std::optional(serverId), isDm);
}

int NotificationPreferencesState::serverLevel(const QString& serverId) const {
  // Only a missing key takes the default; an entry fetched as inherit comes back as 0, not 1.
  return static_cast<int>(serverLevels.value(serverId, static_cast<NotificationLevel>(1)));
}

int NotificationPreferencesState::channelLevel(const QString& channelId) const {
  return static_cast<int>(channelLevels.value(channelId, static_cast<NotificationLevel>(0)));
}

Answer* NotificationPreferencesQmlOperations::setChannelLevel(const QString& channelId, int level) {
  // The cast holds only while the object really is a NotificationPreferencesNotifier, so the base
  // class must not be used on its own. The lambda copies its arguments and does not depend on the
  // caller's references.
  auto* self = static_cast<NotificationPreferencesNotifier*>(this);
  return Answer::run(this, [self, channelId, level] {
    return self->setChannelLevel(channelId, static_cast<NotificationLevel>(level));
  });
}

Answer* NotificationPreferencesQmlOperations::setServerLevel(const QString& serverId, int level) {
  auto* self = static_cast<NotificationPreferencesNotifier*>(this);
  return Answer::run(this, [self, serverId, level] {
    return self->setServerLevel(serverId, static_cast<NotificationLevel>(level));
  });
}

NotificationPreferencesNotifier::NotificationPreferencesNotifier(api::GrpcClient& client,
                                                                 QObject* parent)
    : NotificationPreferencesQmlOperations(NotificationPreferencesState{}, parent),
      client_(client) {}

void NotificationPreferencesNotifier::reportFailure(const QString& prefix,
                                                    const std::exception_ptr& error) {
  writeDeveloperLog(prefix + errorText(error), QStringLiteral("NotificationPreferences"),
                    LogLevels::kDefault, std::nullopt, std::nullopt);
}

QCoro::Task<> NotificationPreferencesNotifier::refresh() {
  try {
    auto call = client_.getNotificationPreferences();
    const ::marlune::NotificationPreferences prefs = co_await tasks_.guard(call);
    auto next = state();
    // Both maps are emptied before they are filled, so an id absent from the reply loses its
    // entry.
    next.serverLevels.clear();
    next.channelLevels.clear();
    for (const auto& entry : prefs.server_levels()) {
      next.serverLevels.insert(QString::fromStdString(entry.server_id()), entry.level());
    }
    for (const auto& entry : prefs.channel_levels()) {
      next.channelLevels.insert(QString::fromStdString(entry.channel_id()), entry.level());
    }
    next.loaded = true;
    setState(std::move(next));
  } catch (const TaskCancelled&) {
    // A cancelled fetch is not a failed one: it is not logged and leaves the state, including
    // loaded, untouched.
    throw;
  } catch (...) {
    reportFailure(QStringLiteral("failed to load notification preferences: "),
                  std::current_exception());
    // The maps stay as they were, but loaded still turns true, so a view that waits for it is
    // released after a failure too.
    auto next = state();
    next.loaded = true;
    setState(std::move(next));
  }
}

QCoro::Task<> NotificationPreferencesNotifier::setChannelLevel(QString channelId,
                                                               NotificationLevel level) {
  return setLevel(Scope::channel, std::move(channelId), level);
}

QCoro::Task<> NotificationPreferencesNotifier::setServerLevel(QString serverId,
                                                              NotificationLevel level) {
  return setLevel(Scope::server, std::move(serverId), level);
}

QCoro::Task<> NotificationPreferencesNotifier::setLevel(Scope scope, QString id,
                                                        NotificationLevel level) {
  // Picks the map for the scope from whichever state copy it is given, so the change and its undo
  // work on the same map.
  const auto mapOf =
      [scope](NotificationPreferencesState& s) -> QHash<QString, NotificationLevel>& {
    return scope == Scope::server ? s.serverLevels : s.channelLevels;
  };
  auto next = state();
  auto& levels = mapOf(next);
  // The entry as it was before the change, where nullopt means there was none. It has to be read
  // before the map is altered below.
  const std::optional<NotificationLevel> before =
      levels.contains(id) ? std::optional(levels.value(id)) : std::nullopt;
  if (level == NOTIFICATION_LEVEL_INHERIT) {
    levels.remove(id);
  } else {
    levels.insert(id, level);
  }
  // What the map holds for this id once the change is in. Inherit removes the entry, so it is
  // remembered as nullopt and compares equal to a missing one.
  const std::optional<NotificationLevel> mine =
      level == NOTIFICATION_LEVEL_INHERIT ? std::nullopt : std::optional(level);
  setState(std::move(next));
  try {
    if (scope == Scope::server) {
      auto call = client_.setServerNotificationLevel(id, level);
      co_await tasks_.guard(call);
    } else {
      auto call = client_.setChannelNotificationLevel(id, level);
      co_await tasks_.guard(call);
    }
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    const auto error = std::current_exception();
    reportFailure(scope == Scope::server ? QStringLiteral("setServerLevel failed: ")
                                         : QStringLiteral("setChannelLevel failed: "),
                  error);
    // Only this id goes back, and only while it still shows this change: the
    // changes of other ids, and a later one of this id, stay as they are.
    auto undo = state();
    auto& current = mapOf(undo);
    const std::optional<NotificationLevel> now =
        current.contains(id) ? std::optional(current.value(id)) : std::nullopt;
    // Example: a channel at 3 is set to 1, so before is 3 and mine is 1. If the call fails while
    // the map still says 1, it returns to 3; if the user has picked 2 meanwhile, the 2 stays.
    if (now == mine) {
      if (before) {
        current.insert(id, *before);
      } else {
        current.remove(id);
      }
      setState(std::move(undo));
    }
    // Thrown on after the undo, so that the caller learns of the refusal as well.
    std::rethrow_exception(error);
  }
}

const state::Provider<NotificationPreferencesNotifier> notificationPreferencesProvider(
    QStringLiteral("notificationPreferences"), [](state::Ref& ref) {
      auto notifier =
          std::make_unique<NotificationPreferencesNotifier>(ref.read(grpcClientProvider));
      // The notifier is handed out without waiting for the fetch, so its first readers may see
      // empty maps with loaded still false.
      spawn(notifier->refresh());
      return notifier;
    });

}  // namespace marlune
