#pragma once

#include "core/async/task_scope.h"
#include "core/state/answer.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <exception>
#include <optional>

namespace marlune {
// The wire levels (inherit 0, none 1, mentions only 2, all 3), kept as they are.
enum NotificationLevel : int;
}  // namespace marlune

namespace marlune::api {
class GrpcClient;
}

namespace marlune {

struct NotificationPreferencesState {
  Q_GADGET
  Q_PROPERTY(bool loaded MEMBER loaded CONSTANT)
 public:
  // Explicit levels by server id and by channel id. A fetched map may hold
  // inherit, which counts as no entry; this client's own changes never store it.
  QHash<QString, NotificationLevel> serverLevels;
  QHash<QString, NotificationLevel> channelLevels;
  // The first fetch has ended, successfully or not.
  bool loaded = false;

  // The level that applies to a channel: all for a direct message; else the
  // channel's own entry, else the server's, else none.
  NotificationLevel effective(const QString& channelId,
                              const std::optional<QString>& serverId = std::nullopt,
                              bool isDm = false) const;
  // The same for views: the level's number.
  Q_INVOKABLE int effectiveLevel(const QString& channelId, const QString& serverId,
                                 bool isDm) const;
  // The server's own level's number; none (1) when it has no entry.
  Q_INVOKABLE int serverLevel(const QString& serverId) const;
  // The channel's own level's number; inherit (0) when it has no entry.
  Q_INVOKABLE int channelLevel(const QString& channelId) const;
};

// What views call on the notification levels; every call answers an Answer.
class NotificationPreferencesQmlOperations : public state::Notifier<NotificationPreferencesState> {
  Q_OBJECT
  Q_PROPERTY(marlune::NotificationPreferencesState state READ state NOTIFY changed)
 public:
  using Notifier::Notifier;
  // Shown at once; a refusal restores the level before and fails the answer.
  Q_INVOKABLE marlune::Answer* setServerLevel(const QString& serverId, int level);
  Q_INVOKABLE marlune::Answer* setChannelLevel(const QString& channelId, int level);
};

// The user's notification levels per server and channel. They are fetched
// once when the notifier is made; a change is shown at once and undone when
// the server refuses it. Its failures go to the developer console only, never
// into the log file.
class NotificationPreferencesNotifier : public marlune::NotificationPreferencesQmlOperations {
  Q_OBJECT

 public:
  explicit NotificationPreferencesNotifier(api::GrpcClient& client, QObject* parent = nullptr);

  // Fetches both maps; never fails (a failure keeps the maps and sets `loaded`).
  QCoro::Task<> refresh();
  // Fail with the server's error after undoing the change.
  QCoro::Task<> setChannelLevel(QString channelId, NotificationLevel level);
  QCoro::Task<> setServerLevel(QString serverId, NotificationLevel level);

 private:
  enum class Scope { server, channel };
  QCoro::Task<> setLevel(Scope scope, QString id, NotificationLevel level);
  // The one path of a failure: its line on the developer console.
  static void reportFailure(const QString& prefix, const std::exception_ptr& error);

  api::GrpcClient& client_;
  TaskScope tasks_;  // last: ends first
};

// Account-scoped ("notificationPreferencesProvider" in the reset): made with
// a fetch already started.
extern const state::Provider<NotificationPreferencesNotifier> notificationPreferencesProvider;

}  // namespace marlune
