#pragma once

#include "core/async/task_scope.h"
#include "core/models/servers/server_models.h"
#include "core/services/api/connection_recovery_service.h"
#include "core/state/answer.h"
#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/reconnection_helper.h"
#include "core/utils/scheduler.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <random>

namespace marlune {
class ServerEvent;
}

namespace marlune::api {
class GrpcClient;
template <typename Item>
class ServerStream;
}  // namespace marlune::api

namespace marlune {

// One server as the rail lists it; the server id is the row's key.
struct ServerRow {
  Q_GADGET
  Q_PROPERTY(QString serverId MEMBER serverId CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(QString description MEMBER description CONSTANT)
  Q_PROPERTY(QString iconUrl MEMBER iconUrl CONSTANT)
  Q_PROPERTY(QString ownerId MEMBER ownerId CONSTANT)
  Q_PROPERTY(bool isPublic MEMBER isPublic CONSTANT)
  Q_PROPERTY(int memberCount MEMBER memberCount CONSTANT)
 public:
  QString serverId;
  QString name;
  QString description;
  QString iconUrl;  // "" when the server has none
  QString ownerId;
  bool isPublic = false;
  int memberCount = 0;

  static ServerRow from(const models::ServerInfo& server);
  QString key() const { return serverId; }
  bool operator==(const ServerRow&) const = default;
};

// The servers the signed-in user belongs to and the selected one. Replaced
// whole; a copy never keeps `error` unless it gives one.
struct ServersState {
  Q_GADGET
  Q_PROPERTY(QString selectedServerId READ selectedServerIdText CONSTANT)
  Q_PROPERTY(bool hasSelection READ hasSelection CONSTANT)
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
  Q_PROPERTY(bool hasError READ hasError CONSTANT)
  Q_PROPERTY(QString kickedFromServer READ kickedFromServerText CONSTANT)
  Q_PROPERTY(int count READ count CONSTANT)
  Q_PROPERTY(QString selectedServerName READ selectedServerName CONSTANT)
  Q_PROPERTY(bool selectedServerListed READ selectedServerListed CONSTANT)
  Q_PROPERTY(QString selectedServerIconUrl READ selectedServerIconUrl CONSTANT)
  Q_PROPERTY(int selectedServerMemberCount READ selectedServerMemberCount CONSTANT)
 public:
  QList<models::ServerInfo> servers;  // in the order the merge keeps
  std::optional<QString> selectedServerId;
  bool isLoading = false;        // a load that started with an empty list runs
  std::optional<QString> error;  // the last load failure, only when there was nothing to show
  std::optional<QString> kickedFromServer;  // the server last removed from ("a server")

  struct Changes {
    std::optional<QList<models::ServerInfo>> servers;
    std::optional<QString> selectedServerId;
    bool clearSelectedServer = false;  // wins over a given id
    std::optional<bool> isLoading;
    std::optional<QString> error;  // never carried over
    std::optional<QString> kickedFromServer;
  };
  ServersState copyWith(Changes changes) const;

  // The first server whose id is the selected one; none without a selection
  // or when no such server is listed.
  std::optional<models::ServerInfo> selectedServer() const;

  QString selectedServerIdText() const { return selectedServerId.value_or(QString()); }
  bool hasSelection() const { return selectedServerId.has_value(); }
  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
  QString kickedFromServerText() const { return kickedFromServer.value_or(QString()); }
  int count() const { return static_cast<int>(servers.size()); }
  // The selected server's name; "" without one listed.
  QString selectedServerName() const;
  bool selectedServerListed() const { return selectedServer().has_value(); }
  // The selected server's image address ("" for none) and member count (0
  // without one listed).
  QString selectedServerIconUrl() const;
  int selectedServerMemberCount() const;
};

// Same length and, index by index, the same id, name, icon, description,
// owner, public flag and member count (the creation time is not compared).
bool serverListsEqual(const QList<models::ServerInfo>& a, const QList<models::ServerInfo>& b);

// What views call on the servers state; every call answers an Answer.
class ServersQmlOperations : public state::Notifier<ServersState> {
  Q_OBJECT
  Q_PROPERTY(marlune::ServersState state READ state NOTIFY changed)
 public:
  using Notifier::Notifier;
  // Loads the list anew (the rail's retry); never fails.
  Q_INVOKABLE marlune::Answer* loadServers();
  // "" clears the selection.
  Q_INVOKABLE marlune::Answer* selectServer(const QString& serverId);
  // Creates a server, lists it and selects it; fails as the request does.
  Q_INVOKABLE marlune::Answer* createServer(const QString& name, const QString& description,
                                            bool isPublic);
  // Leaves the server, removes it and shows Home; fails as the request does,
  // keeping the server listed and selected.
  Q_INVOKABLE marlune::Answer* leaveServer(const QString& serverId);
  // Takes a deleted server off the list (and off the selection); never fails.
  Q_INVOKABLE marlune::Answer* forgetServer(const QString& serverId);
};

// Owns ServersState ("servers"): the cached list at once, refreshed from the
// API server with two retries, written back to the cache and kept current by
// the server event stream, whose end or failure reloads the whole list.
class ServersNotifier : public marlune::ServersQmlOperations, public api::Resyncable {
  Q_OBJECT
  Q_PROPERTY(marlune::state::KeyedListModel* servers READ serversModel CONSTANT)

 public:
  struct Services {
    api::GrpcClient* client = nullptr;
    api::ConnectionRecoveryService* recovery = nullptr;  // registered while the notifier lives
    Scheduler* scheduler = nullptr;                      // the retry waits and reconnects
    // The local cache of the list (synchronous).
    std::function<QList<models::ServerInfo>()> readCache;
    std::function<void(const QList<models::ServerInfo>&)> writeCache;
    // The signed-in user's id; none while nobody is signed in.
    std::function<std::optional<QString>()> currentUserId;
    // Has the member list of a server fetched anew.
    std::function<void(const QString& serverId)> invalidateMembers;
    // Seeds the reconnection jitter (tests fix it).
    unsigned reconnectSeed = std::random_device{}();
  };

  explicit ServersNotifier(Services services, QObject* parent = nullptr);
  ~ServersNotifier() override;

  state::KeyedListModel* serversModel() { return &model_; }

  // Fetches with up to three attempts (waits of 1 s and 2 s), merges, writes
  // the cache and restarts the event stream; never fails. After the third
  // failure the list stays, `error` is set only when it is empty, and the
  // stream starts anyway.
  QCoro::Task<> loadServers();
  // Asks the API server for a new server, then adds and selects it; a
  // refused or failed request is logged and thrown, and nothing is added.
  QCoro::Task<> createServer(QString name, QString description, bool isPublic);
  // Asks the API server to leave, then removes the server and selects none;
  // a refused or failed request is logged and thrown, and nothing changes.
  QCoro::Task<> leaveServer(QString serverId);
  // Appends unless the id is listed; writes the cache.
  void addServer(const models::ServerInfo& server);
  // Drops every server with the id, clears the selection when it was that
  // one; writes the cache.
  void removeServer(const QString& serverId);
  // None clears the selection; the id is not checked against the list.
  void selectServer(std::optional<QString> serverId);

  QCoro::Task<> resync() override;
  QString debugLabel() const override { return QStringLiteral("ServersNotifier"); }

  // The event handler, also for tests that feed events without a stream.
  void handleEvent(const models::ServerEvent& event);

 private:
  void applyServerList(const QList<models::ServerInfo>& fetched);
  void persistServers();
  void startEventStream();
  QCoro::Task<> reconnectWithReload();
  void updateServer(const models::ServerInfo& server);
  void adjustMemberCount(const QString& serverId, int delta);
  QCoro::Task<> delay(int ms);

  Services services_;
  ReconnectionHelper reconnect_;
  std::unique_ptr<api::ServerStream<::marlune::ServerEvent>> stream_;
  state::KeyedListModelOf<ServerRow> model_;
  state::Subscription mirror_;
  TaskScope tasks_;  // last: ends before anything a load uses
};

// The container's servers state; account-scoped (reset at sign-out and at an
// account change).
extern const state::Provider<ServersNotifier> serversProvider;

}  // namespace marlune
