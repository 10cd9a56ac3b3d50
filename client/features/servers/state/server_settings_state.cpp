/*
 * Loads and edits one server's settings: its details, roles, members, bans and mutes. Calls from
 * views enter through ServerSettingsQmlOperations, which turns loose QML values into typed ones
 * and wraps the matching ServerSettingsNotifier coroutine in an Answer. The coroutines await the
 * API client through tasks_ and then change a fresh copy of the state, which setState publishes
 * whole. Most edits share `act`, which touches the state only after the server has agreed. A
 * failed edit is logged and answers false, while a failed load also leaves its text in the state's
 * error.
 */
#include "features/servers/state/server_settings_state.h"

#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "core/state/answer.h"
#include "core/utils/log.h"

#include <functional>
#include <type_traits>
#include <utility>

namespace marlune {

// ----- for views -----

namespace {

// The cast is unchecked: it holds only while every ServerSettingsQmlOperations object is in fact a
// ServerSettingsNotifier. Another class derived from the operations would make each call below
// undefined behaviour.
ServerSettingsNotifier* self(ServerSettingsQmlOperations* ops) {
  return static_cast<ServerSettingsNotifier*>(ops);
}

std::optional<QString> textOrNone(const QVariant& value) {
  // QML's undefined arrives as an invalid variant and its null as a null one; both mean that no
  // value was given. An empty string is neither, so clearing a description passes on "" and not
  // none.
  if (value.isNull() || !value.isValid()) return std::nullopt;
  return value.toString();
}

// Takes a function that starts the task, not a running task, so Answer::run does the starting. A
// refused operation is an ordinary answer of false, since the notifier's methods catch the failure
// themselves.
Answer* answerBool(QObject* owner, std::function<QCoro::Task<bool>()> start) {
  return Answer::run(owner, std::move(start), [](bool ok) { return QVariant(ok); });
}

}  // namespace

Answer* ServerSettingsQmlOperations::load(const QString& serverId) {
  auto* n = self(this);
  // The id is captured by copy, as are the arguments in the operations below, because a reference
  // to the caller's string could end before the work does.
  return Answer::run(this, [n, serverId] { return n->loadServerDetails(serverId); });
}

Answer* ServerSettingsQmlOperations::saveServer(const QString& serverId, const QVariant& name,
                                                const QVariant& description,
                                                const QVariant& isPublic) {
  ServerUpdate update;
  update.name = textOrNone(name);
  update.description = textOrNone(description);
  // Only a real bool counts. Undefined, null, a number or a string leaves isPublic unset, where
  // toBool alone would turn undefined into false and so ask for a private server.
  if (isPublic.typeId() == QMetaType::Bool) update.isPublic = isPublic.toBool();
  auto* n = self(this);
  return answerBool(this, [n, serverId, update] { return n->updateServer(serverId, update); });
}

Answer* ServerSettingsQmlOperations::uploadIcon(const QString& serverId, const QByteArray& iconData,
                                                const QString& contentType) {
  // Name, description and isPublic stay unset, so this update carries the icon alone. Empty bytes
  // are dropped later by updateServer, which then sends a request with no fields set.
  ServerUpdate update;
  update.iconData = iconData;
  update.iconContentType = contentType;
  auto* n = self(this);
  return answerBool(this, [n, serverId, update] { return n->updateServer(serverId, update); });
}

Answer* ServerSettingsQmlOperations::removeServer(const QString& serverId) {
  auto* n = self(this);
  return answerBool(this, [n, serverId] { return n->deleteServer(serverId); });
}

Answer* ServerSettingsQmlOperations::transfer(const QString& serverId, const QString& newOwnerId) {
  auto* n = self(this);
  return answerBool(
      this, [n, serverId, newOwnerId] { return n->transferOwnership(serverId, newOwnerId); });
}

Answer* ServerSettingsQmlOperations::addRole(const QString& serverId, const QString& name,
                                             quint32 color, qint64 permissions) {
  auto* n = self(this);
  return answerBool(this, [n, serverId, name, color, permissions] {
    return n->createRole(serverId, name, color, permissions);
  });
}

Answer* ServerSettingsQmlOperations::editRole(const QString& roleId, const QString& name,
                                              quint32 color, qint64 permissions) {
  auto* n = self(this);
  return answerBool(this, [n, roleId, name, color, permissions] {
    return n->updateRole(roleId, name, color, permissions);
  });
}

Answer* ServerSettingsQmlOperations::dropRole(const QString& roleId) {
  auto* n = self(this);
  return answerBool(this, [n, roleId] { return n->deleteRole(roleId); });
}

Answer* ServerSettingsQmlOperations::giveRole(const QString& serverId, const QString& userId,
                                              const QString& roleId) {
  auto* n = self(this);
  return answerBool(
      this, [n, serverId, userId, roleId] { return n->assignRole(serverId, userId, roleId); });
}

Answer* ServerSettingsQmlOperations::takeRole(const QString& serverId, const QString& userId,
                                              const QString& roleId) {
  auto* n = self(this);
  return answerBool(
      this, [n, serverId, userId, roleId] { return n->removeRole(serverId, userId, roleId); });
}

Answer* ServerSettingsQmlOperations::kick(const QString& serverId, const QString& userId,
                                          const QString& reason) {
  auto* n = self(this);
  return answerBool(
      this, [n, serverId, userId, reason] { return n->kickMember(serverId, userId, reason); });
}

Answer* ServerSettingsQmlOperations::ban(const QString& serverId, const QString& userId,
                                         const QString& reason) {
  auto* n = self(this);
  return answerBool(
      this, [n, serverId, userId, reason] { return n->banMember(serverId, userId, reason); });
}

Answer* ServerSettingsQmlOperations::unban(const QString& serverId, const QString& userId) {
  auto* n = self(this);
  return answerBool(this, [n, serverId, userId] { return n->unbanMember(serverId, userId); });
}

Answer* ServerSettingsQmlOperations::unmute(const QString& serverId, const QString& userId) {
  auto* n = self(this);
  return answerBool(this, [n, serverId, userId] { return n->unmuteMember(serverId, userId); });
}

// ----- the notifier -----

ServerSettingsNotifier::ServerSettingsNotifier(api::GrpcClient& client, QObject* parent)
    : ServerSettingsQmlOperations(ServerSettingsState{}, parent), client_(client) {}

void ServerSettingsNotifier::logFailure(const QString& text, const std::exception_ptr& error) {
  log(text + errorText(error), QStringLiteral("ServerSettings"));
}

QCoro::Task<> ServerSettingsNotifier::loadServerDetails(QString serverId) {
  // Publishes the loading flag and clears the old error before the first wait. The lists of the
  // previous load stay in place meanwhile.
  auto start = state();
  start.isLoading = true;
  start.error.reset();
  setState(std::move(start));
  // All five are asked before any answer is awaited.
  auto serverCall = client_.getServer(serverId);
  auto rolesCall = client_.listRoles(serverId);
  auto membersCall = client_.getServerMembers(serverId);
  auto bansCall = client_.getBanList(serverId);
  auto mutesCall = client_.getMuteList(serverId);
  std::exception_ptr failure;
  std::optional<models::ServerInfo> server;
  QList<models::ServerRoleInfo> roles;
  QList<models::MemberInfo> members;
  QList<models::BanInfo> bans;
  QList<models::MuteInfo> mutes;
  // Must be called from inside a catch block, where current_exception still has the failure. The
  // first one in the order of awaiting wins, not the first in time: if the server call and the
  // members call both fail, the server's text is reported even if the members failed earlier.
  const auto keepFirst = [&failure] {
    if (!failure) {
      failure = std::current_exception();
    }
  };
  try {
    server = co_await tasks_.guard(serverCall);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    keepFirst();
  }
  try {
    roles = co_await tasks_.guard(rolesCall);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    keepFirst();
  }
  try {
    members = co_await tasks_.guard(membersCall);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    keepFirst();
  }
  // A refused ban or mute list counts as an empty one.
  try {
    bans = co_await tasks_.guard(bansCall);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
  }
  try {
    mutes = co_await tasks_.guard(mutesCall);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
  }
  // The state is read again, not kept from the start, because other operations may have changed it
  // while this one was waiting.
  auto next = state();
  next.isLoading = false;
  // All or nothing for the server, roles and members: if one of them failed, the answers that did
  // arrive are discarded and the earlier data stays. With the roles refused and the members
  // delivered, neither list changes.
  if (failure) {
    logFailure(QStringLiteral("Failed to load server settings: "), failure);
    next.error = errorText(failure);
  } else {
    next.server = std::move(server);
    next.roles = std::move(roles);
    next.members = std::move(members);
    next.bans = std::move(bans);
    next.mutes = std::move(mutes);
    next.error.reset();
  }
  setState(std::move(next));
}

// Awaits a request that has already been made, then applies `change` to a fresh copy of the state
// and publishes it once, together with the cleared error. When the task yields a result, `change`
// receives it as a second argument. On failure `change` does not run and the state stays as it
// was. `task` and `change` are taken by value, so they live in the coroutine's frame across the
// wait.
template <typename T, typename Change>
QCoro::Task<bool> ServerSettingsNotifier::act(QString logText, QCoro::Task<T> task, Change change) {
  try {
    // A void task has no result to store or pass on, so the two forms need separate branches; with
    // a plain `if`, the one that does not fit T would fail to compile.
    if constexpr (std::is_void_v<T>) {
      co_await tasks_.guard(task);
      auto next = state();
      next.error.reset();
      change(next);
      setState(std::move(next));
    } else {
      T result = co_await tasks_.guard(task);
      // Read after the wait, so that the change builds on whatever other operations published in
      // the meantime.
      auto next = state();
      next.error.reset();
      change(next, result);
      setState(std::move(next));
    }
    co_return true;
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logFailure(logText, std::current_exception());
  }
  co_return false;
}

// Does not go through `act` because isSaving has to be raised before the request and lowered on
// success and on failure alike.
QCoro::Task<bool> ServerSettingsNotifier::updateServer(QString serverId, ServerUpdate update) {
  auto start = state();
  start.isSaving = true;
  start.error.reset();
  setState(std::move(start));
  // The icon travels only with bytes, and its content type only with it.
  const bool withIcon = update.iconData && !update.iconData->isEmpty();
  try {
    auto call = client_.updateServer(serverId, update.name, update.description, update.isPublic,
                                     withIcon ? update.iconData : std::nullopt,
                                     withIcon ? update.iconContentType : std::nullopt);
    models::ServerInfo server = co_await tasks_.guard(call);
    auto next = state();
    // The server's answer replaces the stored details whole, so values that it adjusted are shown
    // as it keeps them.
    next.server = std::move(server);
    next.isSaving = false;
    next.error.reset();
    setState(std::move(next));
    co_return true;
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    logFailure(QStringLiteral("Failed to update server: "), std::current_exception());
  }
  // Starts again from the current state, since `start` was moved away and may be out of date by
  // now. The stored server details are left as they were.
  auto failed = state();
  failed.isSaving = false;
  failed.error.reset();
  setState(std::move(failed));
  co_return false;
}

QCoro::Task<bool> ServerSettingsNotifier::deleteServer(QString serverId) {
  // A plain function, not a coroutine: the request is made here and `act` waits for it. The change
  // is empty because the stored details are left alone; success only clears the error.
  return act(QStringLiteral("Failed to delete server: "), client_.deleteServer(serverId),
             [](ServerSettingsState&) {});
}

QCoro::Task<bool> ServerSettingsNotifier::transferOwnership(QString serverId, QString newOwnerId) {
  // The answer is the server under its new owner, and it replaces the stored details, so no field
  // is edited by hand.
  return act(QStringLiteral("Failed to transfer ownership: "),
             client_.transferOwnership(serverId, newOwnerId),
             [](ServerSettingsState& s, const models::ServerInfo& server) { s.server = server; });
}

QCoro::Task<bool> ServerSettingsNotifier::createRole(QString serverId, QString name, quint32 color,
                                                     qint64 permissions) {
  return act(
      QStringLiteral("Failed to create role: "),
      client_.createRole(serverId, name, color, permissions),
      [](ServerSettingsState& s, const models::ServerRoleInfo& role) { s.roles.append(role); });
}

QCoro::Task<bool> ServerSettingsNotifier::updateRole(QString roleId, QString name, quint32 color,
                                                     qint64 permissions) {
  return act(QStringLiteral("Failed to update role: "),
             client_.updateRole(roleId, name, color, permissions),
             [roleId](ServerSettingsState& s, const models::ServerRoleInfo& role) {
               for (auto& r : s.roles) {
                 // Replaces the matching entry in place, so the list keeps its order. If the role
                 // is not in the list, nothing changes and the answer is still true.
                 if (r.id == roleId) {
                   r = role;
                 }
               }
             });
}

QCoro::Task<bool> ServerSettingsNotifier::deleteRole(QString roleId) {
  return act(QStringLiteral("Failed to delete role: "), client_.deleteRole(roleId),
             [roleId](ServerSettingsState& s) {
               // Capturing by reference is enough here: removeIf finishes before the outer lambda,
               // which owns the copied id, returns.
               s.roles.removeIf([&](const models::ServerRoleInfo& r) { return r.id == roleId; });
             });
}

QCoro::Task<bool> ServerSettingsNotifier::assignRole(QString serverId, QString userId,
                                                     QString roleId) {
  return act(QStringLiteral("Failed to assign role: "),
             client_.assignRole(serverId, userId, roleId),
             [userId, roleId](ServerSettingsState& s) {
               for (auto& m : s.members) {
                 if (m.userId == userId) {
                   m.roleIds.append(roleId);
                 }
               }
             });
}

QCoro::Task<bool> ServerSettingsNotifier::removeRole(QString serverId, QString userId,
                                                     QString roleId) {
  return act(QStringLiteral("Failed to remove role: "),
             client_.removeRole(serverId, userId, roleId),
             [userId, roleId](ServerSettingsState& s) {
               for (auto& m : s.members) {
                 if (m.userId == userId) {
                   // removeAll drops each copy of the id and does nothing if the member does not
                   // have the role.
                   m.roleIds.removeAll(roleId);
                 }
               }
             });
}

QCoro::Task<bool> ServerSettingsNotifier::banMember(QString serverId, QString userId,
                                                    std::optional<QString> reason) {
  return act(QStringLiteral("Failed to ban member: "),
             client_.banMember(serverId, userId, reason.value_or(QString())),
             [userId](ServerSettingsState& s) {
               s.members.removeIf([&](const models::MemberInfo& m) { return m.userId == userId; });
             });
}

QCoro::Task<bool> ServerSettingsNotifier::kickMember(QString serverId, QString userId,
                                                     std::optional<QString> reason) {
  return act(QStringLiteral("Failed to kick member: "),
             client_.kickMember(serverId, userId, reason.value_or(QString())),
             [userId](ServerSettingsState& s) {
               s.members.removeIf([&](const models::MemberInfo& m) { return m.userId == userId; });
             });
}

QCoro::Task<bool> ServerSettingsNotifier::unbanMember(QString serverId, QString userId) {
  return act(QStringLiteral("Failed to unban member: "), client_.unbanMember(serverId, userId),
             [userId](ServerSettingsState& s) {
               s.bans.removeIf([&](const models::BanInfo& b) { return b.userId == userId; });
             });
}

QCoro::Task<bool> ServerSettingsNotifier::unmuteMember(QString serverId, QString userId) {
  return act(QStringLiteral("Failed to unmute member: "), client_.unmuteMember(serverId, userId),
             [userId](ServerSettingsState& s) {
               s.mutes.removeIf([&](const models::MuteInfo& m) { return m.userId == userId; });
             });
}

const state::Provider<ServerSettingsNotifier> serverSettingsProvider(
    QStringLiteral("serverSettings"), [](state::Ref& ref) {
      return std::make_unique<ServerSettingsNotifier>(ref.read(grpcClientProvider));
    });

}  // namespace marlune
