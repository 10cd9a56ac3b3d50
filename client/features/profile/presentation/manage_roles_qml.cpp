/*
 * Runs the dialog that edits one member's server roles. load fetches the roles and the member's
 * current set, toggle edits selected_, and save sends the difference between selected_ and
 * initial_ as single calls. publishRows rebuilds the view's rows from roles_ and selected_, so it
 * has to follow a change to either.
 */
#include "features/profile/presentation/manage_roles_qml.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "core/state/answer.h"
#include "core/state/qml_providers.h"
#include "core/utils/log.h"

#include <stdexcept>

namespace marlune {
namespace {

// The calls of one save, in turn; the first failure ends it.
QCoro::Task<> sendRoleChanges(api::GrpcClient& client, QString serverId, QString userId,
                              RoleChanges changes) {
  // Changes already made stay in place when a later call fails. With a and b held and b and c
  // ticked, c is assigned first, then a is removed.
  for (const QString& roleId : changes.add) {
    auto call = client.assignRole(serverId, userId, roleId);
    co_await call;
  }
  for (const QString& roleId : changes.remove) {
    auto call = client.removeRole(serverId, userId, roleId);
    co_await call;
  }
}

}  // namespace

ManageRolesModel::ManageRolesModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {}

ManageRolesModel::~ManageRolesModel() = default;

void ManageRolesModel::load() {
  // The given ids stand in until the fetch ends, and remain if the member is not found.
  selected_ = givenRoleIds_;
  initial_ = givenRoleIds_;
  loading_ = true;
  error_.clear();
  emit viewChanged();
  spawn(loadTask());
}

QCoro::Task<> ManageRolesModel::loadTask() {
  try {
    if (!container_) {
      throw std::runtime_error("Not signed in");
    }
    auto fetching =
        fetchMemberServerRoles(container_->read(grpcClientProvider), serverId_, userId_);
    const MemberServerRoles fetched = co_await tasks_.guard(fetching);
    roles_ = assignableRoles(fetched.allRoles);
    if (fetched.memberFound) {
      selected_ = fetched.memberRoleIds;
      initial_ = fetched.memberRoleIds;
    }
  } catch (const TaskCancelled&) {
    // Cancellation leaves at once, without the updates below that a finished or failed load makes.
    throw;
  } catch (...) {
    error_ = errorText(std::current_exception());
  }
  // Reached after a failure too: loading ends, but a non-empty error_ keeps canSave false.
  loading_ = false;
  publishRows();
  emit viewChanged();
}

void ManageRolesModel::toggle(const QString& roleId, bool checked) {
  // Ticking a role twice adds its id once, so the list holds no duplicate from here.
  if (checked && !selected_.contains(roleId)) {
    selected_.append(roleId);
  } else if (!checked) {
    selected_.removeAll(roleId);
  }
  publishRows();
}

void ManageRolesModel::publishRows() {
  QList<ManageRoleRow> rows;
  rows.reserve(roles_.size());
  for (const auto& r : roles_) {
    // The values follow the field order of ManageRoleRow. An id in selected_ without a role in
    // roles_ gets no row, yet stays selected.
    rows.append({r.id, r.name, roleColorText(r), selected_.contains(r.id)});
  }
  rows_.setRows(std::move(rows));
}

Answer* ManageRolesModel::save() {
  return Answer::run(this, [this] {
    // loading_ starts out true, so a save before the first load is refused here as well.
    if (!canSave() || !container_) {
      throw std::runtime_error("The roles have not been loaded");
    }
    // The initial set is kept: after a failure a second save sends the same calls again.
    return sendRoleChanges(container_->read(grpcClientProvider), serverId_, userId_,
                           roleChanges(selected_, initial_));
  });
}

}  // namespace marlune
