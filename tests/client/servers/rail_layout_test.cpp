// The rail's sections from the server list and the arrangement, and the
// layout notifier telling watchers only of changes.

#include "features/servers/state/server_organization_state.h"
#include "features/servers/state/server_rail_layout.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <optional>
#include <string>
#include <vector>

namespace marlune {
namespace {

// The cases feed server lists and arrangements built by hand into computeRailLayout and compare
// the result as one line of text, so a failing case shows the whole rail at once. The last test
// keeps one ServerRailLayoutNotifier, hands it layouts computed anew and counts how often its
// listener runs. Its steps change the same arrangement one after another, so each expected count
// builds on the steps before it.
models::ServerInfo server(const char* id) {
  models::ServerInfo s;
  s.id = QString::fromLatin1(id);
  s.name = s.id.toUpper();
  return s;
}

QList<models::ServerInfo> serversOf(std::initializer_list<const char*> ids) {
  QList<models::ServerInfo> out;
  for (const char* id : ids) out.append(server(id));
  return out;
}

models::ServerFolderInfo folder(const char* id, QStringList servers, int position = 0) {
  return {QString::fromLatin1(id), QString::fromLatin1(id), std::move(servers), position};
}

// An empty position is not the same as having no entry. In the case about ties, "a" has an entry
// without a position and "d" has no entry at all; both sort last, in the list's order.
struct Pref {
  const char* id;
  bool favorite;
  std::optional<int> position;
};

// Preferences are keyed by server id, so of two entries for one id the later would replace the
// earlier.
ServerOrganizationState organization(QList<models::ServerFolderInfo> folders,
                                     std::vector<Pref> prefs, QSet<QString> open = {}) {
  ServerOrganizationState s;
  s.folders = std::move(folders);
  for (const auto& p : prefs) {
    s.preferences.insert(QString::fromLatin1(p.id),
                         {QString::fromLatin1(p.id), p.favorite, p.position});
  }
  s.expandedFolderIds = std::move(open);
  return s;
}

// "fav[a b] folder:f1+[c] c d": the layout as text.
std::string describe(const QList<RailSection>& layout) {
  std::string out;
  const auto ids = [](const QList<models::ServerInfo>& servers) {
    std::string text;
    for (const auto& s : servers) text += (text.empty() ? "" : " ") + s.id.toStdString();
    return text;
  };
  for (const auto& section : layout) {
    if (!out.empty()) out += " ";
    if (const auto* f = std::get_if<FavoritesSection>(&section)) {
      out += "fav[" + ids(f->servers) + "]";
    } else if (const auto* e = std::get_if<FolderEntry>(&section)) {
      out += "folder:" + e->folder.id.toStdString() + (e->isExpanded ? "+" : "") + "[" +
             ids(e->servers) + "]";
    } else {
      // std::get throws when the section holds another type, so a new kind of section makes the
      // tests fail here instead of dropping out of the text.
      out += std::get<UngroupedServerEntry>(section).server.id.toStdString();
    }
  }
  return out;
}

TEST(RailLayoutTest, SectionsFollowFavouritesFoldersAndPositions) {
  struct Case {
    const char* name;
    QList<models::ServerInfo> servers;
    ServerOrganizationState org;
    std::string layout;
  };
  // Each row gives the server list, the arrangement and the expected text. In the row ending "c e
  // b a d", "c" and "e" share position 1 and keep their list order, "b" follows with 2, then come
  // "a" and "d" without one.
  const std::vector<Case> cases = {
      {"nothing arranged keeps the list's order", serversOf({"a", "b", "c"}), organization({}, {}),
       "a b c"},
      {"a favourite inside a folder shows only among the favourites", serversOf({"a", "b", "c"}),
       organization({folder("f1", {"a", "b"})}, {{"a", true, 0}}), "fav[a] folder:f1[b] c"},
      {"a folder of only favourites is left out", serversOf({"a", "b", "c"}),
       organization({folder("f1", {"a", "b"})}, {{"a", true, 1}, {"b", true, 0}}), "fav[b a] c"},
      {"ids not in the server list are skipped; an emptied folder goes", serversOf({"a", "b"}),
       organization({folder("f1", {"zz", "b"}), folder("f2", {"yy"})}, {}), "folder:f1[b] a"},
      {"servers without a position come after those with one; ties keep the list's order",
       serversOf({"a", "b", "c", "d", "e"}),
       organization(
           {}, {{"a", false, std::nullopt}, {"b", false, 2}, {"c", false, 1}, {"e", false, 1}}),
       "c e b a d"},
      {"favourites by position, absent last, ties in list order", serversOf({"a", "b", "c", "d"}),
       organization({},
                    {{"a", true, std::nullopt}, {"b", true, 3}, {"c", true, 3}, {"d", true, 0}}),
       "fav[d b c a]"},
      {"folders keep their own order and show whether they are open",
       serversOf({"a", "b", "c", "d"}),
       organization({folder("f1", {"c", "a"}), folder("f2", {"b"}, 1)}, {}, {"f2"}),
       "folder:f1[c a] folder:f2+[b] d"},
      {"a non-favourite preference changes nothing of the grouping", serversOf({"a", "b"}),
       organization({folder("f1", {"b"})}, {{"b", false, 0}, {"a", false, 9}}), "folder:f1[b] a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(computeRailLayout(c.servers, c.org)), c.layout);
  }
}

// An absent value compares greater than a present one, which is the rule that puts servers without
// a position last.
TEST(RailLayoutTest, CompareNullable) {
  EXPECT_EQ(compareNullable(std::nullopt, std::nullopt), 0);
  EXPECT_EQ(compareNullable(3, 3), 0);
  EXPECT_EQ(compareNullable(std::nullopt, 1), 1);
  EXPECT_EQ(compareNullable(1, std::nullopt), -1);
  EXPECT_EQ(compareNullable(1, 2), -1);
  EXPECT_EQ(compareNullable(2, 1), 1);
}

TEST(RailLayoutTest, TheNotifierPublishesOnlyAChangedLayout) {
  const auto servers = serversOf({"a", "b"});
  auto org = organization({folder("f1", {"b"})}, {});
  // The first layout goes in through the constructor, before anyone listens, so it is not among
  // the counted publishes.
  ServerRailLayoutNotifier rail(computeRailLayout(servers, org));
  // The tester follows the model's signals through the updates below and ends the process if rows
  // and signals disagree.
  QAbstractItemModelTester tester(rail.items(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  int publishes = 0;
  auto sub = rail.listen([&](const auto&, const auto&) { ++publishes; });
  ASSERT_EQ(rail.items()->rowCount(), 2);

  // The same inputs give a new but equal list, so the comparison has to be by content.
  rail.update(computeRailLayout(servers, org));
  // A preference that moves nothing, and a folder change outside the list.
  org.preferences.insert("zz", {"zz", true, 0});
  org.folders.append(folder("f9", {"yy"}));
  rail.update(computeRailLayout(servers, org));
  EXPECT_EQ(publishes, 0);

  // Opening f1 leaves rows and order as they are; the changed isExpanded alone must count as a
  // change.
  org.expandedFolderIds.insert("f1");
  rail.update(computeRailLayout(servers, org));
  EXPECT_EQ(publishes, 1);
  // Ids and order stay the same here too, so comparing ids would miss the new name.
  auto renamed = servers;
  renamed[0].name = QStringLiteral("Alpha");
  rail.update(computeRailLayout(renamed, org));
  EXPECT_EQ(publishes, 2);
  const auto row = rail.items()->index(0, 0);
  EXPECT_TRUE(row.isValid());
  // The folder comes before the ungrouped "a". The prefix in the key keeps a folder and a server
  // with equal ids apart.
  EXPECT_EQ(RailItemRow::from(rail.state()[0]).itemKey, QStringLiteral("folder:f1"));
  EXPECT_TRUE(RailItemRow::from(rail.state()[0]).isExpanded);
  EXPECT_EQ(RailItemRow::from(rail.state()[1]).itemKey, QStringLiteral("server:a"));
}

}  // namespace
}  // namespace marlune
