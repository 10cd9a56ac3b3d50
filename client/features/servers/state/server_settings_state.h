#pragma once

#include "core/async/task_scope.h"
#include "core/models/moderation/moderation_models.h"
#include "core/models/servers/server_models.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QVariant>

#include <exception>
#include <optional>

namespace marlune::api {
class GrpcClient;
}

namespace marlune {

struct ServerSettingsState {
  Q_GADGET
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(bool isSaving MEMBER isSaving CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
  Q_PROPERTY(bool hasError READ hasError CONSTANT)
 public:
  std::optional<models::ServerInfo> server;
  QList<models::ServerRoleInfo> roles;  // the server's order; created ones appended
  QList<models::MemberInfo> members;
  QList<models::BanInfo> bans;
  QList<models::MuteInfo> mutes;
  bool isLoading = false;
  bool isSaving = false;
  std::optional<QString> error;  // of the last failed load; any change without one clears it

  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
};

// The fields of a server update; only those given are sent, and the icon only
// with bytes.
struct ServerUpdate {
  std::optional<QString> name;
  std::optional<QString> description;
  std::optional<bool> isPublic;
  std::optional<QByteArray> iconData;
  std::optional<QString> iconContentType;
};

class Answer;

// The server settings operations views call: each answers once (true or
// false for an action; the load answers when it ended).
class ServerSettingsQmlOperations : public state::Notifier<ServerSettingsState> {
  Q_OBJECT
  Q_PROPERTY(marlune::ServerSettingsState state READ state NOTIFY changed)
 public:
  using Notifier::Notifier;
  Q_INVOKABLE marlune::Answer* load(const QString& serverId);
  // `name` and `description` go only when not null; `isPublic` only when a boolean.
  Q_INVOKABLE marlune::Answer* saveServer(const QString& serverId, const QVariant& name,
                                          const QVariant& description, const QVariant& isPublic);
  Q_INVOKABLE marlune::Answer* uploadIcon(const QString& serverId, const QByteArray& iconData,
                                          const QString& contentType);
  Q_INVOKABLE marlune::Answer* removeServer(const QString& serverId);
  Q_INVOKABLE marlune::Answer* transfer(const QString& serverId, const QString& newOwnerId);
  Q_INVOKABLE marlune::Answer* addRole(const QString& serverId, const QString& name, quint32 color,
                                       qint64 permissions);
  Q_INVOKABLE marlune::Answer* editRole(const QString& roleId, const QString& name, quint32 color,
                                        qint64 permissions);
  Q_INVOKABLE marlune::Answer* dropRole(const QString& roleId);
  Q_INVOKABLE marlune::Answer* giveRole(const QString& serverId, const QString& userId,
                                        const QString& roleId);
  Q_INVOKABLE marlune::Answer* takeRole(const QString& serverId, const QString& userId,
                                        const QString& roleId);
  Q_INVOKABLE marlune::Answer* kick(const QString& serverId, const QString& userId,
                                    const QString& reason);
  Q_INVOKABLE marlune::Answer* ban(const QString& serverId, const QString& userId,
                                   const QString& reason);
  Q_INVOKABLE marlune::Answer* unban(const QString& serverId, const QString& userId);
  Q_INVOKABLE marlune::Answer* unmute(const QString& serverId, const QString& userId);
};

// One server's settings: details, roles, members, bans and mutes, loaded
// together, and each administrative action as one request whose success alone
// changes the lists. Actions answer true or false and never throw.
class ServerSettingsNotifier : public marlune::ServerSettingsQmlOperations {
  Q_OBJECT

 public:
  explicit ServerSettingsNotifier(api::GrpcClient& client, QObject* parent = nullptr);

  QCoro::Task<> loadServerDetails(QString serverId);
  QCoro::Task<bool> updateServer(QString serverId, ServerUpdate update);
  QCoro::Task<bool> deleteServer(QString serverId);
  QCoro::Task<bool> transferOwnership(QString serverId, QString newOwnerId);
  QCoro::Task<bool> createRole(QString serverId, QString name, quint32 color, qint64 permissions);
  QCoro::Task<bool> updateRole(QString roleId, QString name, quint32 color, qint64 permissions);
  QCoro::Task<bool> deleteRole(QString roleId);
  QCoro::Task<bool> assignRole(QString serverId, QString userId, QString roleId);
  QCoro::Task<bool> removeRole(QString serverId, QString userId, QString roleId);
  QCoro::Task<bool> banMember(QString serverId, QString userId,
                              std::optional<QString> reason = std::nullopt);
  QCoro::Task<bool> kickMember(QString serverId, QString userId,
                               std::optional<QString> reason = std::nullopt);
  QCoro::Task<bool> unbanMember(QString serverId, QString userId);
  QCoro::Task<bool> unmuteMember(QString serverId, QString userId);

 private:
  // Awaits `task`; on success applies `change` to a copy of the state and
  // publishes it. A failure is logged after `logText`.
  template <typename T, typename Change>
  QCoro::Task<bool> act(QString logText, QCoro::Task<T> task, Change change);
  // The one failure path: the log entry under "ServerSettings".
  static void logFailure(const QString& text, const std::exception_ptr& error);

  api::GrpcClient& client_;
  TaskScope tasks_;  // last: ends first
};

// Account-scoped ("serverSettingsProvider" in the reset): one notifier for
// the server whose settings were loaded last.
extern const state::Provider<ServerSettingsNotifier> serverSettingsProvider;

}  // namespace marlune
