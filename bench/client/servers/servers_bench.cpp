// The servers state under load: a burst of 10,000 member events over 100
// servers through the event handler (each one a new state, a member-list
// refetch request and the rail's list model following), the rail layout of
// 500 servers in 50 folders, and the user's permissions in a server of 50,000
// members and 250 roles (what myServerPermissionsProvider computes on every
// change of its inputs).
#include "core/permissions/permissions.h"
#include "features/servers/state/server_organization_state.h"
#include "features/servers/state/server_rail_layout.h"
#include "features/servers/state/servers_state.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace marlune;

models::ServerInfo server(int i) {
  models::ServerInfo s;
  s.id = QStringLiteral("server-%1").arg(i);
  s.name = QStringLiteral("Server %1").arg(i);
  s.ownerId = QStringLiteral("owner-%1").arg(i % 7);
  s.memberCount = 100 + i;
  return s;
}

// The server at index n has the id "server-n"; the benchmarks below pick servers by index and rely
// on the ids being distinct.
QList<models::ServerInfo> servers(int count) {
  QList<models::ServerInfo> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) out.append(server(i));
  return out;
}

// The events are built once and replayed into a new notifier on each iteration, so every iteration
// starts from the same cached servers.
void BM_MemberEventBurst(benchmark::State& state) {
  constexpr int kServers = 100;
  constexpr int kEvents = 10'000;
  FakeScheduler scheduler;
  const QList<models::ServerInfo> cached = servers(kServers);
  std::vector<models::ServerEvent> events;
  events.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    models::ServerEvent e;
    // Two joins, then a leave. As 100 leaves a remainder of 1 modulo 3, each server sees a mix
    // too: server-0 gets events 0, 100 and 200 as join, join, leave. Every event names a new user,
    // so a leave never matches an earlier join.
    e.type =
        i % 3 == 2 ? models::ServerEventType::memberLeft : models::ServerEventType::memberJoined;
    e.serverId = cached[i % kServers].id;
    e.member = models::MemberInfo{QStringLiteral("user-%1").arg(i), {}, {}, {}, {}};
    events.push_back(std::move(e));
  }
  // Counts over all iterations without a reset, which is why the counter below divides by
  // iterations times events.
  long refetches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ServersNotifier::Services s;
    s.scheduler = &scheduler;
    // Holds a reference to the list outside the loop, which outlives each notifier.
    s.readCache = [&cached] { return cached; };
    s.currentUserId = [] { return std::optional<QString>(QStringLiteral("me")); };
    s.invalidateMembers = [&refetches](const QString&) { ++refetches; };
    s.reconnectSeed = 1;
    auto notifier = std::make_unique<ServersNotifier>(std::move(s));
    state.ResumeTiming();
    for (const auto& event : events) {
      notifier->handleEvent(event);
    }
    benchmark::DoNotOptimize(notifier->state().servers[0].memberCount);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.counters["refetches/event"] = benchmark::Counter(
      static_cast<double>(refetches) / static_cast<double>(state.iterations() * kEvents));
}
BENCHMARK(BM_MemberEventBurst)->Unit(benchmark::kMillisecond);

void BM_RailLayout(benchmark::State& state) {
  constexpr int kServers = 500;
  constexpr int kFolders = 50;
  const QList<models::ServerInfo> list = servers(kServers);
  ServerOrganizationState org;
  // 50 folders of 8 servers (400 in folders), every 10th server a favourite,
  // and positions on every other server.
  for (int f = 0; f < kFolders; ++f) {
    models::ServerFolderInfo folder;
    folder.id = QStringLiteral("folder-%1").arg(f);
    folder.name = QStringLiteral("Folder %1").arg(f);
    // Positions fall from 50 to 1 as the folders are appended, so sortFolders gets them in reverse
    // order of position.
    folder.position = kFolders - f;
    for (int k = 0; k < 8; ++k) folder.serverIds.append(list[f * 8 + k].id);
    org.folders.append(folder);
  }
  sortFolders(org.folders);
  for (int i = 0; i < kServers; ++i) {
    // Multiples of 10 are even, so no server is both a favourite and positioned: server 20 is a
    // favourite without a position, server 7 has position 493. That makes 50 favourites, 250
    // positions and 200 servers with no preference entry.
    if (i % 10 == 0 || i % 2 == 1) {
      org.preferences.insert(
          list[i].id,
          {list[i].id, i % 10 == 0, i % 2 == 1 ? std::optional<int>(kServers - i) : std::nullopt});
    }
  }
  // Opens 17 of the 50 folders. The indexes refer to the sorted list, so moving this above the
  // sort could open other folders.
  for (int f = 0; f < kFolders; f += 3) org.expandedFolderIds.insert(org.folders[f].id);
  for (auto _ : state) {
    auto layout = computeRailLayout(list, org);
    benchmark::DoNotOptimize(layout.size());
  }
  state.SetItemsProcessed(state.iterations() * kServers);
}
BENCHMARK(BM_RailLayout)->Unit(benchmark::kMicrosecond);

void BM_MyServerPermissions(benchmark::State& state) {
  constexpr int kMembers = 50'000;
  constexpr int kRoles = 250;
  QList<models::ServerRoleInfo> roles;
  for (int r = 0; r < kRoles; ++r) {
    models::ServerRoleInfo role;
    role.id = QStringLiteral("role-%1").arg(r);
    // The roles cycle through bits 0 to 17, so role-18 grants the same bit as role-0. The shift is
    // done in 64 bits.
    role.permissions = qint64(1) << (r % 18);
    role.isDefault = r == 0;
    roles.append(role);
  }
  QList<models::MemberInfo> members;
  members.reserve(kMembers);
  for (int m = 0; m < kMembers; ++m) {
    models::MemberInfo member;
    member.userId = QStringLiteral("user-%1").arg(m);
    // The steps of 31 stay distinct modulo 250, so each member has five different roles. The last
    // member, 49,999, gets roles 243, 24, 55, 86 and 117, which carry bits 9, 6, 1, 14 and 9.
    for (int k = 0; k < 5; ++k) member.roleIds.append(roles[(m * 7 + k * 31) % kRoles].id);
    members.append(member);
  }
  // The user is the last member: the whole list is searched.
  PermissionInputs inputs;
  inputs.userId = members.last().userId;
  // No member has this id, so the user measured is not the owner and the result has to come from
  // the roles.
  inputs.serverOwnerId = QStringLiteral("owner");
  // The inputs only point at the two lists, which must stay alive and in place until the loop
  // ends.
  inputs.members = &members;
  inputs.roles = &roles;
  for (auto _ : state) {
    benchmark::DoNotOptimize(computeServerPermissions(inputs));
  }
}
BENCHMARK(BM_MyServerPermissions)->Unit(benchmark::kMicrosecond);

}  // namespace
