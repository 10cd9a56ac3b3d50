/*
 * Keeps the user's server list and selection current from three sources: the cache at start, full
 * loads from the server, and a live event stream. A load merges the fetched list into the known
 * one and then opens the stream; when the stream ends, a reconnect is scheduled that loads again,
 * which opens the next stream. State changes are published as whole new values made by `copyWith`,
 * and most list changes are written to the cache afterwards. The QML forms at the top wrap the
 * same operations in answers.
 */
#include "features/servers/state/servers_state.h"

#include "core/async/task.h"
#include "core/services/api/completion.h"
#include "core/services/api/grpc_client.h"
#include "core/utils/log.h"

#include <QHash>

#include <utility>
#include <vector>

namespace marlune {
namespace {

const QString kServersStateTag = QStringLiteral("ServersProvider");

// Counts the first try too, so a load makes at most two retries.
constexpr int kAttempts = 3;

void logServers(const QString& message) {
  log(message, kServersStateTag);
}

}  // namespace

// The values are given by position and must stay in the order `ServerRow` expects. A missing icon
// becomes an empty string, so the row has no optional field.
ServerRow ServerRow::from(const models::ServerInfo& server) {
  return {server.id,      server.name,     server.description, server.iconUrl.value_or(QString()),
          server.ownerId, server.isPublic, server.memberCount};
}

// Fields not given keep their value, with one exception: `error` is taken from the changes as it
// is, so any copy that does not name an error clears it.
ServersState ServersState::copyWith(Changes changes) const {
  ServersState next;
  next.servers = changes.servers ? std::move(*changes.servers) : servers;
  // An absent id already means "keep the selection", so removing it needs this separate flag,
  // which wins over a given id.
  if (changes.clearSelectedServer) {
    next.selectedServerId.reset();
  } else {
    next.selectedServerId = changes.selectedServerId ? changes.selectedServerId : selectedServerId;
  }
  next.isLoading = changes.isLoading.value_or(isLoading);
  next.error = std::move(changes.error);
  next.kickedFromServer = changes.kickedFromServer ? changes.kickedFromServer : kickedFromServer;
  return next;
}

// Empty both when nothing is selected and when the selected id is not in the list.
QString ServersState::selectedServerName() const {
  const std::optional<models::ServerInfo> server = selectedServer();
  return server ? server->name : QString();
}

QString ServersState::selectedServerIconUrl() const {
  const std::optional<models::ServerInfo> server = selectedServer();
  return server ? server->iconUrl.value_or(QString()) : QString();
}

int ServersState::selectedServerMemberCount() const {
  const std::optional<models::ServerInfo> server = selectedServer();
  return server ? server->memberCount : 0;
}

// Looks the id up on each call rather than storing the server, so updates to the entry show at
// once. An id with no matching entry gives nothing.
std::optional<models::ServerInfo> ServersState::selectedServer() const {
  if (!selectedServerId) {
    return std::nullopt;
  }
  for (const auto& server : servers) {
    if (server.id == *selectedServerId) {
      return server;
    }
  }
  return std::nullopt;
}

// Compares position by position, so the same servers in another order count as different. A field
// added to the model must be compared here too, or a reload that changes just that field is not
// published.
bool serverListsEqual(const QList<models::ServerInfo>& a, const QList<models::ServerInfo>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (qsizetype i = 0; i < a.size(); ++i) {
    const auto& x = a[i];
    const auto& y = b[i];
    if (x.id != y.id || x.name != y.name || x.iconUrl != y.iconUrl ||
        x.description != y.description || x.ownerId != y.ownerId || x.isPublic != y.isPublic ||
        x.memberCount != y.memberCount) {
      return false;
    }
  }
  return true;
}

// ----- QML forms -----

Answer* ServersQmlOperations::loadServers() {
  // The downcast relies on each instance of this base being a `ServersNotifier`; the same holds
  // for the other QML forms.
  auto* self = static_cast<ServersNotifier*>(this);
  return Answer::run(this, [self] { return self->loadServers(); });
}

Answer* ServersQmlOperations::createServer(const QString& name, const QString& description,
                                           bool isPublic) {
  auto* self = static_cast<ServersNotifier*>(this);
  // The arguments are captured by value, so the closure holds no references to strings owned by
  // the caller.
  return Answer::run(this, [self, name, description, isPublic] {
    return self->createServer(name, description, isPublic);
  });
}

Answer* ServersQmlOperations::leaveServer(const QString& serverId) {
  auto* self = static_cast<ServersNotifier*>(this);
  return Answer::run(this, [self, serverId] { return self->leaveServer(serverId); });
}

Answer* ServersQmlOperations::forgetServer(const QString& serverId) {
  auto* self = static_cast<ServersNotifier*>(this);
  // Local and immediate: it drops the entry from the list and the cache but sends no request,
  // unlike `leaveServer`.
  return Answer::now(this, [self, serverId] { self->removeServer(serverId); });
}

Answer* ServersQmlOperations::selectServer(const QString& serverId) {
  auto* self = static_cast<ServersNotifier*>(this);
  return Answer::now(this, [self, serverId] {
    // QML passes an empty string to deselect, which becomes an absent id here.
    self->selectServer(serverId.isEmpty() ? std::nullopt : std::optional<QString>(serverId));
  });
}

// ----- the notifier -----

ServersNotifier::ServersNotifier(Services services, QObject* parent)
    : ServersQmlOperations(ServersState{}, parent),
      services_(std::move(services)),
      reconnect_(*services_.scheduler, std::mt19937(services_.reconnectSeed)) {
  model_.setParent(this);
  // Set up before the cached servers are published below, so the row model follows that change as
  // well.
  mirror_ = model_.follow(*this, [](const ServersState& s) {
    QList<ServerRow> rows;
    rows.reserve(s.servers.size());
    for (const auto& server : s.servers) {
      rows.append(ServerRow::from(server));
    }
    return rows;
  });
  if (services_.recovery != nullptr) {
    services_.recovery->registerResyncable(this);
  }
  // The rail has the cached servers on its first frame.
  QList<models::ServerInfo> cached =
      services_.readCache ? services_.readCache() : QList<models::ServerInfo>{};
  // An empty cache publishes nothing, which leaves the first load free to show its loading state.
  if (!cached.isEmpty()) {
    setState(state().copyWith({.servers = std::move(cached), .isLoading = false}));
  }
}

// Each step cuts off a way back into this object. The registration goes first, so no resync can
// start, and the stream goes before the reconnect, because its closing callback schedules one.
// Closing the tasks then ends the coroutines still waiting.
ServersNotifier::~ServersNotifier() {
  if (services_.recovery != nullptr) {
    services_.recovery->unregisterResyncable(this);
  }
  stream_.reset();
  reconnect_.cancel();
  tasks_.close();
}

// Turns a scheduler callback into something awaitable. The callback holds its own copy of the
// completion and not `this`, so it may fire after the notifier is gone; the guard ends the wait
// when the tasks are closed.
QCoro::Task<> ServersNotifier::delay(int ms) {
  api::Completion<bool> fired;
  services_.scheduler->schedule(ms, [fired]() mutable { fired.complete(true); });
  auto waiting = fired.wait();
  co_await tasks_.guard(waiting);
}

QCoro::Task<> ServersNotifier::loadServers() {
  // Remembered from before the first request: it decides whether loading is shown now and whether
  // a failure is shown at the end.
  const bool hadServers = !state().servers.isEmpty();
  // The error goes (and loading shows without a list); an unchanged value is
  // not published, so a reload that changes nothing publishes nothing.
  if (state().error || (!hadServers && !state().isLoading)) {
    // With a list present, the empty change serves just to clear the error and the list stays
    // visible without a loading flag.
    setState(hadServers ? state().copyWith({}) : state().copyWith({.isLoading = true}));
  }
  QString failure;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // C++ forbids `co_await` inside a catch block, so the outcome is carried out in this flag and
    // the waiting happens after it.
    bool fetched = false;
    QList<models::ServerInfo> servers;
    try {
      auto call = services_.client->listUserServers();
      servers = co_await tasks_.guard(call);
      fetched = true;
    } catch (const TaskCancelled&) {
      // Cancellation is not a failed attempt: it must leave at once, without a retry or a state
      // change.
      throw;
    } catch (...) {
      failure = errorText(std::current_exception());
      logServers(QStringLiteral("loadServers attempt %1 failed: %2").arg(attempt + 1).arg(failure));
    }
    if (fetched) {
      applyServerList(servers);
      startEventStream();
      co_return;
    }
    if (attempt + 1 < kAttempts) {
      // The wait doubles: 1000 << 0 is 1000 ms after the first failure and 1000 << 1 is 2000 ms
      // after the second. The third failure goes straight on to the result.
      auto wait = delay(1000 << attempt);
      co_await tasks_.guard(wait);
    }
  }
  // Nothing to show means the failure is shown; cached servers stay without one.
  ServersState::Changes changes{.isLoading = false};
  if (!hadServers) {
    changes.error = failure;
  }
  setState(state().copyWith(std::move(changes)));
  // The stream's reconnect keeps trying.
  startEventStream();
}

// Merges a fetched list without moving the servers already shown. With A, B, C known and C, D, A,
// C2 fetched, where C2 has the id of C, the unique list is C2, D, A; the result is A, C2, D, and B
// is dropped because it was not fetched.
void ServersNotifier::applyServerList(const QList<models::ServerInfo>& fetched) {
  // The fetched servers by id; a later duplicate wins and keeps the first one's place.
  QList<models::ServerInfo> unique;
  QHash<QString, qsizetype> index;
  unique.reserve(fetched.size());
  for (const auto& server : fetched) {
    if (auto it = index.constFind(server.id); it != index.constEnd()) {
      unique[*it] = server;
    } else {
      index.insert(server.id, unique.size());
      unique.append(server);
    }
  }
  // Known servers keep their places; new ones go to the end.
  std::vector<bool> taken(static_cast<std::size_t>(unique.size()), false);
  QList<models::ServerInfo> merged;
  merged.reserve(unique.size());
  for (const auto& current : state().servers) {
    auto it = index.constFind(current.id);
    // Skips servers that are no longer fetched, and also a second known entry with the same id, so
    // the result holds each id once.
    if (it == index.constEnd() || taken[static_cast<std::size_t>(*it)]) {
      continue;
    }
    taken[static_cast<std::size_t>(*it)] = true;
    merged.append(unique[*it]);
  }
  for (qsizetype i = 0; i < unique.size(); ++i) {
    if (!taken[static_cast<std::size_t>(i)]) {
      merged.append(unique[i]);
    }
  }
  const ServersState& now = state();
  // A pending loading flag or error must be cleared even when the lists match, as when a first
  // load returns no servers.
  if (!now.isLoading && !now.error && serverListsEqual(merged, now.servers)) {
    return;  // nothing changed: no publish, no write
  }
  setState(now.copyWith({.servers = std::move(merged), .isLoading = false}));
  persistServers();
}

// Writes the whole current list, so it has to be called after `setState`, not before.
void ServersNotifier::persistServers() {
  if (services_.writeCache) {
    services_.writeCache(state().servers);
  }
}

QCoro::Task<> ServersNotifier::createServer(QString name, QString description, bool isPublic) {
  models::ServerInfo created;
  try {
    auto call = services_.client->createServer(std::move(name), std::move(description), isPublic);
    created = co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logServers(QStringLiteral("createServer failed: ") + errorText(std::current_exception()));
    throw;
  }
  // Added before it is selected, so the selection finds its entry at once. If the stream has
  // already reported the new server, adding it does nothing.
  addServer(created);
  selectServer(created.id);
}

// The list is touched after the request has succeeded; on failure the error reaches the caller and
// the server stays listed.
QCoro::Task<> ServersNotifier::leaveServer(QString serverId) {
  try {
    auto call = services_.client->leaveServer(serverId);
    co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logServers(QStringLiteral("leaveServer failed: ") + errorText(std::current_exception()));
    throw;
  }
  removeServer(serverId);
  selectServer(std::nullopt);
}

// A known id is left as it is, without an update, a publication or a cache write. Newer data for a
// known server goes through `updateServer`.
void ServersNotifier::addServer(const models::ServerInfo& server) {
  for (const auto& known : state().servers) {
    if (known.id == server.id) {
      return;
    }
  }
  auto servers = state().servers;
  servers.append(server);
  setState(state().copyWith({.servers = std::move(servers)}));
  persistServers();
}

void ServersNotifier::removeServer(const QString& serverId) {
  auto servers = state().servers;
  servers.removeIf([&](const models::ServerInfo& s) { return s.id == serverId; });
  // Clears the selection just when it pointed at this server. With nothing selected the comparison
  // is false, because an empty optional equals no string.
  const bool wasSelected = state().selectedServerId == serverId;
  setState(state().copyWith({.servers = std::move(servers), .clearSelectedServer = wasSelected}));
  persistServers();
}

void ServersNotifier::selectServer(std::optional<QString> serverId) {
  // Passing no id to `copyWith` would keep the old selection, so its absence is turned into the
  // clear flag.
  const bool clear = !serverId.has_value();
  setState(
      state().copyWith({.selectedServerId = std::move(serverId), .clearSelectedServer = clear}));
}

// Logs an ordinary failure and ends normally, while cancellation is passed on to whoever awaits
// it.
QCoro::Task<> ServersNotifier::resync() {
  try {
    auto load = loadServers();
    co_await tasks_.guard(load);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logServers(QStringLiteral("resync loadServers failed: ") + errorText(std::current_exception()));
  }
}

// ----- the event stream -----

void ServersNotifier::startEventStream() {
  // The old stream and any pending reconnect go first, so repeated loads leave one stream and not
  // several delivering the same events.
  stream_.reset();
  reconnect_.cancelPending();
  logServers(QStringLiteral("Starting server events stream"));
  stream_ = services_.client->streamServerEvents(
      [this](const models::ServerEvent& event) { handleEvent(event); },
      [this](const std::optional<api::GrpcError>& error) {
        if (error) {
          logServers(QStringLiteral("Server events stream error: ") + errorText(*error));
        } else {
          logServers(QStringLiteral("Server events stream closed, reconnecting..."));
        }
        // An orderly close and an error both lead here, so the stream is meant to run for as long
        // as the notifier lives.
        reconnect_.scheduleReconnect([this] { spawn(reconnectWithReload()); });
      });
}

// Opens no stream itself: `loadServers` does so after success and after its last failed attempt.
// Loading first picks up changes made while no events arrived.
QCoro::Task<> ServersNotifier::reconnectWithReload() {
  auto load = loadServers();
  co_await tasks_.guard(load);
}

// Applies one event to the local state without fetching the list again. An event that lacks the
// server or id it needs changes nothing.
void ServersNotifier::handleEvent(const models::ServerEvent& event) {
  using models::ServerEventType;
  logServers(QStringLiteral("Server event: ") + models::serverEventTypeText(event.type) +
             QStringLiteral(", serverId=") + event.serverId.value_or(QStringLiteral("null")));
  switch (event.type) {
    case ServerEventType::created:
      if (event.server) {
        addServer(*event.server);
      }
      return;
    case ServerEventType::updated:
      if (event.server) {
        updateServer(*event.server);
      }
      return;
    case ServerEventType::deleted:
      if (event.serverId) {
        removeServer(*event.serverId);
      }
      return;
    case ServerEventType::memberJoined:
      if (event.serverId) {
        adjustMemberCount(*event.serverId, +1);
        if (services_.invalidateMembers) {
          // The member list is refetched rather than patched, while the count above is adjusted
          // locally.
          services_.invalidateMembers(*event.serverId);
        }
      }
      return;
    case ServerEventType::memberLeft: {
      const std::optional<QString> me =
          services_.currentUserId ? services_.currentUserId() : std::nullopt;
      // The user's own departure removes the whole server; anyone else's lowers the count. With no
      // user id known, the second path is taken.
      if (me && event.member && event.member->userId == *me) {
        if (!event.serverId) {
          return;
        }
        // The name is looked up before the removal, since the entry is gone afterwards; the
        // general wording remains if the server was not listed.
        QString name = QStringLiteral("a server");
        for (const auto& server : state().servers) {
          if (server.id == *event.serverId) {
            name = server.name;
            break;
          }
        }
        removeServer(*event.serverId);
        // Published after the removal as a second change, so whoever reacts to the notice already
        // sees the list without the server.
        setState(state().copyWith({.kickedFromServer = name}));
        return;
      }
      if (event.serverId) {
        adjustMemberCount(*event.serverId, -1);
        if (services_.invalidateMembers) {
          services_.invalidateMembers(*event.serverId);
        }
      }
      return;
    }
    case ServerEventType::memberUpdated:
      if (event.serverId && services_.invalidateMembers) {
        services_.invalidateMembers(*event.serverId);
      }
      return;
  }
}

// Replaces the entry in place, so its position holds. An unknown server is not added.
void ServersNotifier::updateServer(const models::ServerInfo& server) {
  auto servers = state().servers;
  for (auto& known : servers) {
    if (known.id == server.id) {
      known = server;
    }
  }
  setState(state().copyWith({.servers = std::move(servers)}));
  persistServers();  // also when no entry matched
}

// Takes +1 or -1 from the member events. The adjusted count reaches the cache with the next change
// that writes the whole list.
void ServersNotifier::adjustMemberCount(const QString& serverId, int delta) {
  auto servers = state().servers;
  for (auto& known : servers) {
    if (known.id == serverId) {
      known.memberCount += delta;
    }
  }
  // Not written to the cache.
  setState(state().copyWith({.servers = std::move(servers)}));
}

}  // namespace marlune
