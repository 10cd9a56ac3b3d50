/*
 * Turns the server list and the user's arrangement into the ordered sections of the rail, and
 * those into the rows that views list. computeRailLayout keeps no state and decides what appears
 * where. The provider calls it for the first value and again after a change of either input,
 * always from both current states. ServerRailLayoutNotifier::update drops a result that equals the
 * current layout; a published one reaches the item model through RailItemRow::from.
 */
#include "features/servers/state/server_rail_layout.h"

#include "features/servers/state/server_organization_state.h"
#include "features/servers/state/servers_state.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace marlune {

int compareNullable(std::optional<int> a, std::optional<int> b) {
  if (a == b) {
    return 0;
  }
  if (!a) {
    return 1;
  }
  if (!b) {
    return -1;
  }
  // Both hold a value here: two absent ones were equal above, and a single absent one has
  // returned.
  return *a < *b ? -1 : 1;
}

QList<RailSection> computeRailLayout(const QList<models::ServerInfo>& servers,
                                     const ServerOrganizationState& organization) {
  const auto& preferences = organization.preferences;
  // None for a server without a preference as well as for a preference without a position, so both
  // sort last.
  const auto positionOf = [&](const QString& id) -> std::optional<int> {
    auto it = preferences.constFind(id);
    return it == preferences.constEnd() ? std::nullopt : it->position;
  };
  // Sorts indices into `servers`, so no server is copied until the sections are filled. With A, B,
  // C, D at positions none, 1, none, 0 the order becomes D, B, A, C: A and C tie and keep their
  // list order, which needs the stable sort.
  const auto byPosition = [&](std::vector<qsizetype>& indices) {
    std::stable_sort(indices.begin(), indices.end(), [&](qsizetype a, qsizetype b) {
      return compareNullable(positionOf(servers[a].id), positionOf(servers[b].id)) < 0;
    });
  };

  QHash<QString, qsizetype> indexOf;
  indexOf.reserve(servers.size());
  for (qsizetype i = 0; i < servers.size(); ++i) {
    indexOf.insert(servers[i].id, i);  // duplicates: the last one's entry
  }
  // Gathered from all folders before the servers are sorted out, so that a server in a folder
  // never shows up as ungrouped too.
  QSet<QString> foldered;
  for (const auto& folder : organization.folders) {
    for (const auto& id : folder.serverIds) {
      foldered.insert(id);
    }
  }

  std::vector<qsizetype> favorites;
  std::vector<qsizetype> ungrouped;
  for (qsizetype i = 0; i < servers.size(); ++i) {
    const QString& id = servers[i].id;
    // Being a favourite wins over being in a folder. A server in a folder that is no favourite
    // goes into neither list here; the folder loop below picks it up.
    if (organization.isFavorite(id)) {
      favorites.push_back(i);
    } else if (!foldered.contains(id)) {
      ungrouped.push_back(i);
    }
  }
  byPosition(favorites);
  byPosition(ungrouped);

  QList<RailSection> layout;
  if (!favorites.empty()) {
    FavoritesSection section;
    section.servers.reserve(static_cast<qsizetype>(favorites.size()));
    for (qsizetype i : favorites) {
      section.servers.append(servers[i]);
    }
    layout.append(std::move(section));
  }
  for (const auto& folder : organization.folders) {
    FolderEntry entry;
    for (const auto& id : folder.serverIds) {
      auto it = indexOf.constFind(id);
      // A folder may name a server that is not in the list; it is skipped here but stays in
      // folder.serverIds. The servers shown follow the folder's own order, not their preference
      // positions.
      if (it == indexOf.constEnd() || organization.isFavorite(id)) {
        continue;
      }
      entry.servers.append(servers[*it]);
    }
    if (entry.servers.isEmpty()) {
      continue;  // nothing to show: the folder stays in the state only
    }
    entry.folder = folder;
    entry.isExpanded = organization.expandedFolderIds.contains(folder.id);
    layout.append(std::move(entry));
  }
  for (qsizetype i : ungrouped) {
    layout.append(UngroupedServerEntry{servers[i]});
  }
  return layout;
}

namespace {
bool sameSection(const RailSection& a, const RailSection& b) {
  // Equal indices mean the same kind, so the std::get calls on `b` below cannot throw.
  if (a.index() != b.index()) {
    return false;
  }
  if (const auto* fa = std::get_if<FavoritesSection>(&a)) {
    return serverListsEqual(fa->servers, std::get<FavoritesSection>(b).servers);
  }
  if (const auto* ea = std::get_if<FolderEntry>(&a)) {
    const auto& eb = std::get<FolderEntry>(b);
    // The folder's full id list counts too, so a change among its servers that are not shown still
    // makes the layouts differ.
    return ea->folder.id == eb.folder.id && ea->folder.name == eb.folder.name &&
           ea->folder.position == eb.folder.position &&
           ea->folder.serverIds == eb.folder.serverIds && ea->isExpanded == eb.isExpanded &&
           serverListsEqual(ea->servers, eb.servers);
  }
  return serverListsEqual({std::get<UngroupedServerEntry>(a).server},
                          {std::get<UngroupedServerEntry>(b).server});
}
}  // namespace

bool sameRailLayout(const QList<RailSection>& a, const QList<RailSection>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (!sameSection(a[i], b[i])) {
      return false;
    }
  }
  return true;
}

RailItemRow RailItemRow::from(const RailSection& section) {
  RailItemRow row;
  // Fills the names and icons while it collects the ids, which keeps the three lists the same
  // length and in step. It appends to the row, so it may run only once for a row.
  const auto idsOf = [&row](const QList<models::ServerInfo>& servers) {
    QStringList ids;
    ids.reserve(servers.size());
    for (const auto& server : servers) {
      ids.append(server.id);
      row.serverNames.append(server.name);
      row.iconUrls.append(server.iconUrl.value_or(QString()));
    }
    return ids;
  };
  if (const auto* favorites = std::get_if<FavoritesSection>(&section)) {
    row.itemKey = row.kind = QStringLiteral("favorites");
    row.serverIds = idsOf(favorites->servers);
  } else if (const auto* entry = std::get_if<FolderEntry>(&section)) {
    row.kind = QStringLiteral("folder");
    // The prefix keeps a folder and a server with the same id apart in the model.
    row.itemKey = QStringLiteral("folder:") + entry->folder.id;
    row.folderId = entry->folder.id;
    row.folderName = entry->folder.name;
    row.isExpanded = entry->isExpanded;
    row.serverIds = idsOf(entry->servers);
  } else {
    const auto& server = std::get<UngroupedServerEntry>(section).server;
    row.kind = QStringLiteral("server");
    row.itemKey = QStringLiteral("server:") + server.id;
    row.serverIds = idsOf({server});
  }
  return row;
}

ServerRailLayoutNotifier::ServerRailLayoutNotifier(QList<RailSection> initial, QObject* parent)
    : Notifier(std::move(initial), parent) {
  // The model is both a member and a child. Members are destroyed before QObject deletes its
  // children, and the model leaves its parent then, so it is not deleted twice.
  model_.setParent(this);
  mirror_ = model_.follow(*this, [](const QList<RailSection>& layout) {
    QList<RailItemRow> rows;
    rows.reserve(layout.size());
    for (const auto& section : layout) {
      rows.append(RailItemRow::from(section));
    }
    return rows;
  });
}

QStringList ServerRailLayoutNotifier::favoriteServerIds() const {
  QStringList ids;
  for (const auto& section : state()) {
    if (const auto* favorites = std::get_if<FavoritesSection>(&section)) {
      for (const auto& server : favorites->servers) {
        ids.append(server.id);
      }
    }
  }
  return ids;
}

QStringList ServerRailLayoutNotifier::ungroupedServerIds() const {
  QStringList ids;
  for (const auto& section : state()) {
    if (const auto* entry = std::get_if<UngroupedServerEntry>(&section)) {
      ids.append(entry->server.id);
    }
  }
  return ids;
}

void ServerRailLayoutNotifier::update(QList<RailSection> next) {
  // Many input changes end here, such as the arrangement's isLoading flag, which the layout does
  // not use.
  if (!sameRailLayout(state(), next)) {
    setState(std::move(next));
  }
}

const state::Provider<ServerRailLayoutNotifier> serverRailLayoutProvider(
    QStringLiteral("serverRailLayout"), [](state::Ref& ref) {
      auto& servers = ref.read(serversProvider);
      auto& organization = ref.read(serverOrganizationProvider);
      auto notifier = std::make_unique<ServerRailLayoutNotifier>(
          computeRailLayout(servers.state().servers, organization.state()));
      ServerRailLayoutNotifier* raw = notifier.get();
      // Captures the raw pointer because the unique_ptr is moved out on return while the notifier
      // itself stays in place. The arguments are ignored: a change of one input needs the current
      // state of the other as well.
      const auto again = [raw, &servers, &organization](const auto&, const auto&) {
        raw->update(computeRailLayout(servers.state().servers, organization.state()));
      };
      raw->inputs.push_back(servers.listen(again));
      raw->inputs.push_back(organization.listen(again));
      // Disposed: nothing it reads is asked again, even before it is deleted.
      ref.onDispose([raw] { raw->inputs.clear(); });
      return notifier;
    });

}  // namespace marlune
