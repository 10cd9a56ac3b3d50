#pragma once

#include "core/async/task_scope.h"
#include "core/models/moderation/moderation_models.h"
#include "core/services/api/connection_recovery_service.h"
#include "core/state/answer.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/utils/reconnection_helper.h"
#include "core/utils/scheduler.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <random>

namespace marlune {
class UserEvent;
class ServerOrganizationUpdate;
class SettingsStore;
}  // namespace marlune

namespace marlune::api {
class GrpcClient;
template <typename Item>
class ServerStream;
}  // namespace marlune::api

namespace marlune {

// The user's arrangement of the server rail: folders, favourites and
// positions (the account's, kept by the API server) and which folders are
// open (this machine's). Replaced whole; copies keep `error` unless told.
struct ServerOrganizationState {
  Q_GADGET
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
  Q_PROPERTY(bool hasError READ hasError CONSTANT)
  Q_PROPERTY(int folderCount READ folderCount CONSTANT)
 public:
  QList<models::ServerFolderInfo> folders;             // by position, then id
  QHash<QString, models::ServerPrefInfo> preferences;  // by server id
  QSet<QString> expandedFolderIds;
  bool isLoading = false;
  std::optional<QString> error;  // the last load or folder-creation failure

  struct Changes {
    std::optional<QList<models::ServerFolderInfo>> folders;
    std::optional<QHash<QString, models::ServerPrefInfo>> preferences;
    std::optional<QSet<QString>> expandedFolderIds;
    std::optional<bool> isLoading;
    std::optional<QString> error;
    bool clearError = false;  // wins over a given error
  };
  ServerOrganizationState copyWith(Changes changes) const;

  // The preference's flag; false without a preference.
  Q_INVOKABLE bool isFavorite(const QString& serverId) const;
  // The first folder holding the server.
  std::optional<models::ServerFolderInfo> folderOf(const QString& serverId) const;

  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
  int folderCount() const { return static_cast<int>(folders.size()); }
};

// Position ascending, equal positions by id.
void sortFolders(QList<models::ServerFolderInfo>& folders);

// What views call on the arrangement; every call answers an Answer.
class ServerOrganizationQmlOperations : public state::Notifier<ServerOrganizationState> {
  Q_OBJECT
  Q_PROPERTY(marlune::ServerOrganizationState state READ state NOTIFY changed)
 public:
  using Notifier::Notifier;
  Q_INVOKABLE marlune::Answer* toggleFolderExpanded(const QString& folderId);
  Q_INVOKABLE marlune::Answer* reorderWithinSection(const QStringList& sectionServerIds,
                                                    const QString& serverId, int targetIndex);
  // "" moves the server out of folders.
  Q_INVOKABLE marlune::Answer* moveServerToFolder(const QString& serverId,
                                                  const QString& targetFolderId);
  // Answers the new folder's id, or null when the server refused it.
  Q_INVOKABLE marlune::Answer* createFolder(const QString& name, const QStringList& serverIds);
  Q_INVOKABLE marlune::Answer* renameFolder(const QString& folderId, const QString& name);
  Q_INVOKABLE marlune::Answer* deleteFolder(const QString& folderId);
  Q_INVOKABLE marlune::Answer* setFavorite(const QString& serverId, bool isFavorite);
};

// Owns ServerOrganizationState ("serverOrganization"): loaded after the open
// folders are restored, kept current by the organisation updates of the user
// event stream (reconnecting to a reload), changed at once by the user and
// put back, or reloaded, when the server refuses.
class ServerOrganizationNotifier : public marlune::ServerOrganizationQmlOperations,
                                   public api::Resyncable {
  Q_OBJECT

 public:
  static inline const QString kExpandedKey = QStringLiteral("server_org_expanded_folders");

  struct Services {
    api::GrpcClient* client = nullptr;
    api::ConnectionRecoveryService* recovery = nullptr;
    Scheduler* scheduler = nullptr;  // the reconnects
    SettingsStore* settings = nullptr;
    // False while nobody is signed in: nothing is loaded and no stream opens.
    bool signedIn = true;
    unsigned reconnectSeed = std::random_device{}();
  };

  explicit ServerOrganizationNotifier(Services services, QObject* parent = nullptr);
  ~ServerOrganizationNotifier() override;

  QCoro::Task<> toggleFolderExpanded(QString folderId);
  // Moves `serverId` to the gap `targetIndex` of the section; sends the
  // changed positions one by one and puts the section back at the first
  // refusal, which it passes on.
  QCoro::Task<> reorderWithinSection(QStringList sectionServerIds, QString serverId,
                                     int targetIndex);
  // Out of its folder and into the target (none: out of folders), both sent
  // at once; a refusal reloads the arrangement and is not passed on.
  QCoro::Task<> moveServerToFolder(QString serverId, std::optional<QString> targetFolderId);
  // Not shown before the server answers; none (and `error`) when refused.
  QCoro::Task<std::optional<models::ServerFolderInfo>> createFolder(QString name,
                                                                    QStringList serverIds);
  QCoro::Task<> renameFolder(QString folderId, QString name);
  QCoro::Task<> deleteFolder(QString folderId);
  QCoro::Task<> setFavorite(QString serverId, bool isFavorite);

  QCoro::Task<> resync() override;
  QString debugLabel() const override { return QStringLiteral("ServerOrganizationNotifier"); }

  // One organisation update, as the stream delivers it.
  void applyUpdate(const ::marlune::ServerOrganizationUpdate& update);

 private:
  QCoro::Task<> start();
  QCoro::Task<> load();
  void restoreExpanded();
  void startEventStream();
  void upsertFolder(const models::ServerFolderInfo& folder);
  void removeFolder(const QString& folderId);
  void upsertPref(const models::ServerPrefInfo& pref);
  void removePref(const QString& serverId);
  // Sends the whole folder; the stored one replaces it. The failure text, if any.
  QCoro::Task<std::optional<QString>> sendFolderUpdate(models::ServerFolderInfo folder);

  Services services_;
  ReconnectionHelper reconnect_;
  std::unique_ptr<api::ServerStream<::marlune::UserEvent>> stream_;
  TaskScope tasks_;  // last: ends before anything an operation uses
};

class AuthNotifier;

// The container's arrangement; rebuilt when the signed-in user changes, so
// the next account never sees this one's folders and favourites.
extern const state::Provider<ServerOrganizationNotifier> serverOrganizationProvider;

// What the provider's factory does with its sign-in state and services: the
// notifier (loading only while someone is signed in), invalidated through
// `ref` when the signed-in account changes.
std::unique_ptr<ServerOrganizationNotifier> makeServerOrganization(
    state::Ref& ref, AuthNotifier& auth, ServerOrganizationNotifier::Services services);

}  // namespace marlune
