#pragma once

#include "core/models/moderation/moderation_models.h"
#include "core/models/servers/server_models.h"
#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace marlune {

struct ServerOrganizationState;

// The favourite servers, in order.
struct FavoritesSection {
  QList<models::ServerInfo> servers;
};
// A folder with the servers it shows and whether it is open.
struct FolderEntry {
  models::ServerFolderInfo folder;
  QList<models::ServerInfo> servers;
  bool isExpanded = false;
};
// A server that is neither a favourite nor in a folder.
struct UngroupedServerEntry {
  models::ServerInfo server;
};

// One section of the server rail; a closed family of the three kinds.
using RailSection = std::variant<FavoritesSection, FolderEntry, UngroupedServerEntry>;

// Two optional positions: absent ones are equal and sort after present ones.
int compareNullable(std::optional<int> a, std::optional<int> b);

// The rail from the server list (in its order) and the arrangement: the
// favourites by position, then each folder's servers that are listed and no
// favourites (empty folders left out), then every other server by position;
// ties keep the list's order.
QList<RailSection> computeRailLayout(const QList<models::ServerInfo>& servers,
                                     const ServerOrganizationState& organization);

// Same kinds, folders and servers (with the fields the rail shows) in order.
bool sameRailLayout(const QList<RailSection>& a, const QList<RailSection>& b);

// One rail item as views list it: "favorites", "folder:<id>" or
// "server:<id>" is the key.
struct RailItemRow {
  Q_GADGET
  Q_PROPERTY(QString itemKey MEMBER itemKey CONSTANT)
  Q_PROPERTY(QString kind MEMBER kind CONSTANT)
  Q_PROPERTY(QString folderId MEMBER folderId CONSTANT)
  Q_PROPERTY(QString folderName MEMBER folderName CONSTANT)
  Q_PROPERTY(bool isExpanded MEMBER isExpanded CONSTANT)
  Q_PROPERTY(QStringList serverIds MEMBER serverIds CONSTANT)
  Q_PROPERTY(QStringList serverNames MEMBER serverNames CONSTANT)
  Q_PROPERTY(QStringList iconUrls MEMBER iconUrls CONSTANT)
 public:
  QString itemKey;
  QString kind;  // "favorites", "folder" or "server"
  QString folderId;
  QString folderName;
  bool isExpanded = false;
  QStringList serverIds;    // the servers shown, in order
  QStringList serverNames;  // their names, place by place
  QStringList iconUrls;     // their image addresses, "" for none

  static RailItemRow from(const RailSection& section);
  QString key() const { return itemKey; }
  bool operator==(const RailItemRow&) const = default;
};

// The rail's sections ("serverRailLayout"), recomputed from the servers state
// and the arrangement; watchers hear only of a changed layout.
class ServerRailLayoutNotifier : public state::Notifier<QList<RailSection>> {
  Q_OBJECT
  Q_PROPERTY(marlune::state::KeyedListModel* items READ items CONSTANT)
  Q_PROPERTY(QStringList favoriteServerIds READ favoriteServerIds NOTIFY changed)
  Q_PROPERTY(QStringList ungroupedServerIds READ ungroupedServerIds NOTIFY changed)
 public:
  explicit ServerRailLayoutNotifier(QList<RailSection> initial, QObject* parent = nullptr);
  // Publishes `next` when it differs from the current layout.
  void update(QList<RailSection> next);
  state::KeyedListModel* items() { return &model_; }
  // The ids of the favourites' section and of the ungrouped servers, in order.
  QStringList favoriteServerIds() const;
  QStringList ungroupedServerIds() const;

  std::vector<state::Subscription> inputs;

 private:
  state::KeyedListModelOf<RailItemRow> model_;
  state::Subscription mirror_;
};

extern const state::Provider<ServerRailLayoutNotifier> serverRailLayoutProvider;

}  // namespace marlune
