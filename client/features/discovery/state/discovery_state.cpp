/*
 * Loads the public directory page by page, keeps the set of joined ids and carries out joins and
 * leaves through the gRPC client. Changes are made on a copy of the state and published with
 * setState(); after a wait the copy is taken anew, because other operations may have published in
 * the meantime. Page loads share offset_ and generation_, which tell where the next page starts
 * and whether an answer still counts. Failed calls end up as error text in the state or are
 * ignored, while cancellation is passed on.
 */
#include "features/discovery/state/discovery_state.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "core/utils/log.h"
#include "features/servers/state/servers_state.h"

#include <utility>

namespace marlune {

DiscoveryNotifier::DiscoveryNotifier(api::GrpcClient& client, std::function<void()> reloadServers,
                                     QObject* parent)
    : Notifier(DiscoveryState{}, parent),
      client_(client),
      reloadServers_(std::move(reloadServers)) {}

// Changes only the error, so the loaded servers stay listed. The text remains until a fresh load
// clears it or another failure replaces it.
void DiscoveryNotifier::failWith(const std::exception_ptr& error) {
  auto next = state();
  next.error = errorText(error);
  setState(std::move(next));
}

QCoro::Task<> DiscoveryNotifier::discoverServers(std::optional<QString> query, bool append) {
  auto next = state();
  next.isLoading = true;
  if (!append) {
    // Makes every load still waiting stale, next pages included, so none of them can add to the
    // new list.
    ++generation_;
    offset_ = 0;
    next.error.reset();
    next.currentQuery = query.value_or(QString());
    next.servers.clear();
  }
  // Kept from before the wait, to be compared with the member once the answer is in.
  const std::uint64_t generation = generation_;
  const QString asked = query.value_or(next.currentQuery);
  const int offset = offset_;
  setState(std::move(next));
  try {
    auto call = client_.listPublicServers(asked, offset);
    models::PublicServerListResult page = co_await tasks_.guard(call);
    // A stale load also leaves isLoading alone, as that flag now belongs to the newer load.
    if (generation != generation_) {
      co_return;  // a fresh load came after this one: its answer is the one shown
    }
    // Copying the state again keeps, for example, a join that finished while the page was on its
    // way.
    auto done = state();
    if (append) {
      done.servers.append(page.servers);
    } else {
      done.servers = page.servers;
    }
    done.totalCount = page.totalCount;
    done.hasMore = page.hasMore;
    done.isLoading = false;
    // Counts what was received: after two pages of 20 the next one asks from 40. A failed page
    // does not move it, so a retry asks for the same page.
    offset_ += static_cast<int>(page.servers.size());
    setState(std::move(done));
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    if (generation != generation_) {
      co_return;
    }
    auto failed = state();
    failed.isLoading = false;
    failed.error = errorText(std::current_exception());
    setState(std::move(failed));
  }
}

QCoro::Task<> DiscoveryNotifier::loadMore() {
  // Two next pages at once would both ask from the same offset and list the same servers twice.
  if (state().isLoading || !state().hasMore) {
    co_return;
  }
  auto load = discoverServers(state().currentQuery, true);
  co_await tasks_.guard(load);
}

QCoro::Task<> DiscoveryNotifier::refresh() {
  // A failed page load ends in the state and not in an exception, so the joined ids are still
  // loaded after it.
  auto load = discoverServers(state().currentQuery);
  co_await tasks_.guard(load);
  auto joined = loadUserServers();
  co_await tasks_.guard(joined);
}

QCoro::Task<> DiscoveryNotifier::clearSearch() {
  auto load = discoverServers(QString());
  co_await tasks_.guard(load);
}

QCoro::Task<> DiscoveryNotifier::loadUserServers() {
  try {
    auto call = client_.listUserServers();
    const QList<models::ServerInfo> servers = co_await tasks_.guard(call);
    QSet<QString> ids;
    for (const auto& server : servers) {
      ids.insert(server.id);
    }
    auto next = state();
    // Replaces the whole set, so servers the user has left elsewhere lose their mark.
    next.joinedServerIds = std::move(ids);
    setState(std::move(next));
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    // The joined marks stay as they were.
  }
}

// The id is taken by value because the coroutine needs it again after the wait, when a caller's
// reference might be gone.
QCoro::Task<bool> DiscoveryNotifier::joinServer(QString serverId) {
  try {
    auto call = client_.joinServer(serverId);
    co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    failWith(std::current_exception());
    co_return false;
  }
  // The mark is set only after the server has accepted the join, so a failure has nothing to undo.
  auto next = state();
  next.joinedServerIds.insert(serverId);
  setState(std::move(next));
  if (reloadServers_) {
    reloadServers_();
  }
  co_return true;
}

QCoro::Task<bool> DiscoveryNotifier::leaveServer(QString serverId) {
  try {
    auto call = client_.leaveServer(serverId);
    co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    failWith(std::current_exception());
    co_return false;
  }
  auto next = state();
  next.joinedServerIds.remove(serverId);
  setState(std::move(next));
  if (reloadServers_) {
    reloadServers_();
  }
  co_return true;
}

const state::Provider<DiscoveryNotifier> discoveryProvider(
    QStringLiteral("discovery"), [](state::Ref& ref) {
      state::ProviderContainer& container = ref.container();
      // Read when needed, not at build: the directory does not go with the
      // servers state, which the account-scoped reset renews first.
      auto notifier = std::make_unique<DiscoveryNotifier>(
          ref.read(grpcClientProvider),
          [&container] { spawn(container.read(serversProvider).loadServers()); });
      // Only the joined ids load at build; the list stays empty until a search or refresh asks for
      // a page.
      spawn(notifier->loadUserServers());
      return notifier;
    });

}  // namespace marlune
