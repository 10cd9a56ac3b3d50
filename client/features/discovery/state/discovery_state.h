#pragma once

#include "core/async/task_scope.h"
#include "core/models/servers/server_models.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace marlune::api {
class GrpcClient;
}

namespace marlune {

struct DiscoveryState {
  Q_GADGET
  Q_PROPERTY(int totalCount MEMBER totalCount CONSTANT)
  Q_PROPERTY(bool hasMore MEMBER hasMore CONSTANT)
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
  Q_PROPERTY(bool hasError READ hasError CONSTANT)
  Q_PROPERTY(QString currentQuery MEMBER currentQuery CONSTANT)
 public:
  QList<models::ServerInfo> servers;  // loaded so far for `currentQuery`
  int totalCount = 0;
  bool hasMore = false;
  bool isLoading = false;
  std::optional<QString> error;
  QString currentQuery;  // "" lists all
  QSet<QString> joinedServerIds;

  Q_INVOKABLE bool isJoined(const QString& serverId) const {
    return joinedServerIds.contains(serverId);
  }
  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
};

// The public server directory: searched and loaded in pages of 20, with join
// and leave and the ids of the servers the user belongs to. A fresh search
// supersedes every load still running, so the list always answers the query
// it shows.
class DiscoveryNotifier : public state::Notifier<DiscoveryState> {
  Q_OBJECT
  Q_PROPERTY(marlune::DiscoveryState state READ state NOTIFY changed)

 public:
  // `reloadServers` starts a reload of the user's servers without waiting.
  DiscoveryNotifier(api::GrpcClient& client, std::function<void()> reloadServers,
                    QObject* parent = nullptr);

  // A fresh load of `query` (none: "") or, with `append`, the next page of the
  // current query. Never fails.
  QCoro::Task<> discoverServers(std::optional<QString> query = std::nullopt, bool append = false);
  // The next page, only when none is loading and the server has more.
  QCoro::Task<> loadMore();
  // A fresh load of the current query, then the joined ids.
  QCoro::Task<> refresh();
  QCoro::Task<> clearSearch();
  QCoro::Task<bool> joinServer(QString serverId);
  QCoro::Task<bool> leaveServer(QString serverId);
  // The ids of the user's servers; failures are ignored.
  QCoro::Task<> loadUserServers();

  // The offset the next page asks from: servers received for the current query.
  int nextOffset() const { return offset_; }

 private:
  void failWith(const std::exception_ptr& error);

  api::GrpcClient& client_;
  std::function<void()> reloadServers_;
  int offset_ = 0;
  // Advanced by each fresh load; a load's answer counts only while it is current.
  std::uint64_t generation_ = 0;
  TaskScope tasks_;  // last: ends first
};

// Account-scoped ("discoveryProvider" in the reset); starts loading the joined
// ids. A join or leave starts the servers state's reload without waiting.
extern const state::Provider<DiscoveryNotifier> discoveryProvider;

}  // namespace marlune
