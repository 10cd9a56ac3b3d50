// The providers of the servers state, the member and role lists and the
// user's permissions, with their account-scoped resets. Kept in the unit that
// defines serversProvider, so whatever uses the servers state links the
// registrations too.
#include "features/servers/state/servers_providers.h"

#include "core/async/task.h"
#include "core/database/message_database.h"
#include "core/providers/api/api_providers.h"
#include "features/auth/services/account_scope.h"
#include "features/auth/state/auth_providers.h"
#include "features/servers/state/notification_preferences.h"
#include "features/servers/state/server_organization_state.h"
#include "features/servers/state/server_permissions.h"
#include "features/servers/state/server_rail_layout.h"
#include "features/servers/state/server_settings_state.h"
#include "features/servers/state/servers_state.h"

#include <QPointer>

#include <memory>
#include <utility>

namespace marlune {
namespace {

// Every member of a family reads its anchor, so invalidating the anchor
// disposes the whole family at once.
struct FamilyAnchor {};

// Holds no data of its own: the account reset invalidates this single provider and so reaches the
// member lists of all servers without having to know their ids.
const state::Provider<FamilyAnchor> serverMembersAnchor(QStringLiteral("serverMembersAnchor"),
                                                        [](state::Ref&) {
                                                          return std::make_unique<FamilyAnchor>();
                                                        });
// Kept apart from the member anchor, so that either family can be reset while the other keeps its
// values.
const state::Provider<FamilyAnchor> serverRolesAnchor(QStringLiteral("serverRolesAnchor"),
                                                      [](state::Ref&) {
                                                        return std::make_unique<FamilyAnchor>();
                                                      });

// Awaits one fetch and stores its outcome in the notifier as a value or an error. Both parameters
// are taken by value because the coroutine outlives the call that spawned it, and the weak pointer
// lets the notifier be disposed while the request is still running.
template <typename T>
QCoro::Task<> fill(QPointer<state::AsyncNotifier<T>> target, QCoro::Task<T> fetch) {
  try {
    T value = co_await fetch;
    // Checked after the await, not before: the notifier may have been deleted in the meantime, and
    // then the result is dropped.
    if (target) {
      target->setData(std::move(value));
    }
  } catch (...) {
    // The failure ends here as error state, so a spawned fetch does not throw into code that has
    // no caller to catch it.
    if (target) {
      target->setError(std::current_exception());
    }
  }
}

// Gives no id while nobody is signed in. It reads the container at the moment of the call, so a
// later sign-in is seen without rebuilding whatever holds the closure.
std::optional<QString> currentUserIdOf(state::ProviderContainer& container) {
  const auto& user = container.read(currentUserProvider).state();
  return user ? std::optional<QString>(user->id) : std::nullopt;
}

}  // namespace

// Builds the notifier from plain functions and pointers, which keeps it free of provider lookups.
// The services obtained through `ref.read` become its dependencies; whatever goes through the
// container pointer is looked up anew on each call.
const state::Provider<ServersNotifier> serversProvider(
    QStringLiteral("servers"), [](state::Ref& ref) {
      ServersNotifier::Services services;
      services.client = &ref.read(grpcClientProvider);
      services.recovery = &ref.read(connectionRecoveryServiceProvider);
      services.scheduler = &Scheduler::system();
      MessageDatabase* database = &ref.read(messageDatabaseProvider);
      services.readCache = [database] { return database->cachedServers(); };
      services.writeCache = [database](const QList<models::ServerInfo>& servers) {
        database->replaceCachedServers(servers);
      };
      // Read when used: the sign-in state is not a dependency of the list.
      state::ProviderContainer* container = &ref.container();
      services.currentUserId = [container] { return currentUserIdOf(*container); };
      // Invalidates the member list of the one server named; the lists of other servers keep their
      // values.
      services.invalidateMembers = [container](const QString& serverId) {
        container->invalidate(serverMembersProvider(serverId));
      };
      return std::make_unique<ServersNotifier>(std::move(services));
    });

// Hands back the notifier at once and lets the request fill it later, so a reader first meets it
// without a fetched value. Invalidating the entry runs this builder again and therefore fetches
// again.
const state::Family<ServerMembersNotifier, QString> serverMembersProvider(
    QStringLiteral("serverMembers"), [](state::Ref& ref, const QString& serverId) {
      // The result is unused on purpose: the read itself ties this entry to the anchor, and
      // without it the account reset would miss the entry.
      ref.read(serverMembersAnchor);
      auto& client = ref.read(grpcClientProvider);
      auto notifier = std::make_unique<ServerMembersNotifier>();
      // The pointer stays good after the return below, since moving the unique_ptr hands over
      // ownership without moving the notifier object.
      spawn(fill<QList<models::MemberInfo>>(QPointer(notifier.get()),
                                            client.getServerMembers(serverId)));
      return notifier;
    });

// Works as the member family does, with its own anchor and the role request.
const state::Family<ServerRolesNotifier, QString> serverRolesProvider(
    QStringLiteral("serverRoles"), [](state::Ref& ref, const QString& serverId) {
      ref.read(serverRolesAnchor);
      auto& client = ref.read(grpcClientProvider);
      auto notifier = std::make_unique<ServerRolesNotifier>();
      spawn(fill<QList<models::ServerRoleInfo>>(QPointer(notifier.get()),
                                                client.listRoles(serverId)));
      return notifier;
    });

// The base is initialised before `compute_`, so `compute()` runs on the parameter while it is
// still intact; the move comes afterwards. The notifier thus has a real value from the start.
MyServerPermissionsNotifier::MyServerPermissionsNotifier(std::function<ServerPermissions()> compute,
                                                         QObject* parent)
    : Notifier(compute(), parent), compute_(std::move(compute)) {}

// Recomputes from the current inputs and publishes just when the result differs. A change that
// does not affect permissions, such as another server being renamed, wakes no listener.
void MyServerPermissionsNotifier::refresh() {
  ServerPermissions next = compute_();
  if (next != state()) {
    setState(next);
  }
}

// Derives the user's permissions in one server from four other notifiers: user, server list,
// members and roles. Reading the member and role families here also starts their fetches if
// nothing else has.
const state::Family<MyServerPermissionsNotifier, QString> myServerPermissionsProvider(
    QStringLiteral("myServerPermissions"), [](state::Ref& ref, const QString& serverId) {
      auto& user = ref.read(currentUserProvider);
      auto& servers = ref.read(serversProvider);
      auto& members = ref.read(serverMembersProvider(serverId));
      auto& roles = ref.read(serverRolesProvider(serverId));
      auto compute = [&user, &servers, &members, &roles, serverId] {
        PermissionInputs inputs;
        if (user.state()) {
          inputs.userId = user.state()->id;
        }
        // With the server absent from the list, the owner id stays at its default and the
        // computation goes on without it.
        for (const auto& server : servers.state().servers) {
          if (server.id == serverId) {
            inputs.serverOwnerId = server.ownerId;
            break;
          }
        }
        const auto& memberValue = members.state();
        const auto& roleValue = roles.state();
        // A list that is loading or has failed is left out, even if an older value is still held.
        // The pointer refers into the notifier's state, so it may be used during this computation
        // but not stored.
        if (!memberValue.isLoading() && !memberValue.hasError() && memberValue.hasValue()) {
          inputs.members = &memberValue.value();
        }
        if (!roleValue.isLoading() && !roleValue.hasError() && roleValue.hasValue()) {
          inputs.roles = &roleValue.value();
        }
        return computeServerPermissions(inputs);
      };
      // The constructor already calls `compute` once, so the value is current before the listeners
      // below are attached.
      auto notifier = std::make_unique<MyServerPermissionsNotifier>(compute);
      MyServerPermissionsNotifier* raw = notifier.get();
      // Captures the raw pointer, which is sound because the subscriptions are stored in the
      // notifier itself and are cleared on disposal.
      const auto again = [raw](const auto&, const auto&) { raw->refresh(); };
      raw->inputs.push_back(user.listen(again));
      raw->inputs.push_back(servers.listen(again));
      raw->inputs.push_back(members.listen(again));
      raw->inputs.push_back(roles.listen(again));
      // Disposed: nothing it reads is asked again, even before it is deleted.
      ref.onDispose([raw] { raw->inputs.clear(); });
      return notifier;
    });

void exposeServersProvidersToQml() {
  state::exposeToQml(serversProvider);
  state::exposeToQml(serverOrganizationProvider);
  state::exposeToQml(serverRailLayoutProvider);
  state::exposeToQml(serverMembersProvider);
  state::exposeToQml(serverRolesProvider);
  state::exposeToQml(myServerPermissionsProvider);
  state::exposeToQml(notificationPreferencesProvider);
  state::exposeToQml(serverSettingsProvider);
}

namespace {
// A namespace-scope constant whose initialiser does the registering during static initialisation;
// its value carries no information.
const bool kServersAccountScope = [] {
  AccountScope::registerReset(QStringLiteral("serversProvider"),
                              [](state::ProviderContainer& c) { c.invalidate(serversProvider); });
  AccountScope::registerReset(
      QStringLiteral("serverMembersProvider"),
      [](state::ProviderContainer& c) { c.invalidate(serverMembersAnchor); });
  AccountScope::registerReset(QStringLiteral("serverRolesProvider"),
                              [](state::ProviderContainer& c) { c.invalidate(serverRolesAnchor); });
  // The user's own member entries: every server the user is listed in.
  AccountScope::registerOwnMemberCachesRefresh([](state::ProviderContainer& c) {
    // Reading would create the provider, so a missing server list ends the refresh instead of
    // causing a load.
    if (!c.exists(serversProvider)) {
      return;
    }
    // A copy of the list, so the loop does not depend on the notifier's state staying unchanged
    // while member entries are invalidated.
    const QList<models::ServerInfo> servers = c.read(serversProvider).state().servers;
    for (const auto& server : servers) {
      c.invalidate(serverMembersProvider(server.id));
    }
  });
  return true;
}();
}  // namespace

}  // namespace marlune
