/*
 * Loads a server's roles together with one member's role ids, and derives the lists and changes
 * that showing or editing roles needs. The provider starts a fetch when it builds a notifier, and
 * the result or the error lands there; the sorting, filtering and comparing functions work on
 * lists already loaded and touch no shared state.
 */
#include "features/profile/state/member_roles.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"

#include <QColor>
#include <QPointer>

#include <algorithm>

namespace marlune {
namespace {

using RolesNotifier = state::AsyncNotifier<MemberServerRoles>;

// The sort is stable, so roles with equal positions keep their incoming order: positions 1, 5, 5
// become 5, 5, 1.
QList<models::ServerRoleInfo> byPosition(QList<models::ServerRoleInfo> roles) {
  std::stable_sort(roles.begin(), roles.end(),
                   [](const auto& a, const auto& b) { return a.position > b.position; });
  return roles;
}

// Started through spawn with no caller awaiting it, so a failure is stored in the notifier. The
// QPointer makes a result that arrives after the notifier is gone a no-op.
QCoro::Task<> fetchInto(QPointer<RolesNotifier> target, api::GrpcClient& client,
                        ServerUserKey key) {
  try {
    auto fetching = fetchMemberServerRoles(client, key.serverId, key.userId);
    MemberServerRoles roles = co_await fetching;
    if (target) {
      target->setData(std::move(roles));
    }
  } catch (...) {
    if (target) {
      target->setError(std::current_exception());
    }
  }
}

}  // namespace

// The ids are taken by value so that the coroutine still owns userId when it resumes after the two
// requests.
QCoro::Task<MemberServerRoles> fetchMemberServerRoles(api::GrpcClient& client, QString serverId,
                                                      QString userId) {
  MemberServerRoles out;
  auto roles = client.listRoles(serverId);
  out.allRoles = co_await roles;
  auto members = client.getServerMembers(serverId);
  const QList<models::MemberInfo> listed = co_await members;
  for (const auto& m : listed) {
    if (m.userId == userId) {
      out.memberRoleIds = m.roleIds;
      // Tells a member without roles from a user who is not listed; memberRoleIds is empty in both
      // cases.
      out.memberFound = true;
      break;
    }
  }
  co_return out;
}

const state::Family<RolesNotifier, ServerUserKey> memberServerRolesProvider(
    QStringLiteral("memberServerRoles"), [](state::Ref& ref, const ServerUserKey& key) {
      auto notifier = std::make_unique<RolesNotifier>();
      spawn(fetchInto(QPointer<RolesNotifier>(notifier.get()), ref.read(grpcClientProvider), key));
      return notifier;
    });

QList<models::ServerRoleInfo> shownMemberRoles(const QList<models::ServerRoleInfo>& allRoles,
                                               const QStringList& roleIds) {
  QList<models::ServerRoleInfo> shown;
  for (const auto& r : allRoles) {
    if (r.isDefault || roleIds.contains(r.id)) {
      shown.append(r);
    }
  }
  return byPosition(std::move(shown));
}

QList<models::ServerRoleInfo> assignableRoles(const QList<models::ServerRoleInfo>& allRoles) {
  QList<models::ServerRoleInfo> kept;
  for (const auto& r : allRoles) {
    if (!r.isDefault) {
      kept.append(r);
    }
  }
  return byPosition(std::move(kept));
}

// With selected a, c, c and initial a, b, add holds c once and remove holds b.
RoleChanges roleChanges(const QStringList& selected, const QStringList& initial) {
  RoleChanges changes;
  for (const QString& id : selected) {
    if (!initial.contains(id) && !changes.add.contains(id)) {
      changes.add << id;
    }
  }
  for (const QString& id : initial) {
    if (!selected.contains(id) && !changes.remove.contains(id)) {
      changes.remove << id;
    }
  }
  return changes;
}

QString roleColorText(const models::ServerRoleInfo& role) {
  if (!role.color) {
    return {};
  }
  // The mask keeps the low 24 bits: 0xFF12AB34 gives "#12AB34".
  return QColor::fromRgb(*role.color & 0xFFFFFFu).name(QColor::HexRgb).toUpper();
}

}  // namespace marlune
