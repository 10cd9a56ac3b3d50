// The page's model without a window, its lists under QAbstractItemModelTester:
// the state counts only while it holds the page's server, the members follow
// the query and the owner-first order through changes, and the role cards,
// bans and mutes follow the state.
#include "core/services/api/grpc_client.h"
#include "features/servers/state/server_settings_state.h"
#include "features/settings/presentation/server_settings_qml.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

namespace marlune {
namespace {

// Feeds hand-built states into a ServerSettingsModel through a notifier subclass that calls
// setState directly, then reads the model's lists and getters back. stateOf wraps the given
// members in a state with fixed roles and one ban, and names reads a list's usernames in row
// order. The test puts one state after another into the same model, so each step starts from the
// rows the previous one left and checks the change as well as the result.
class PutSettings : public ServerSettingsNotifier {
 public:
  using ServerSettingsNotifier::ServerSettingsNotifier;
  void put(ServerSettingsState next) { setState(std::move(next)); }
};

// Allocated once and not deleted, so the client outlives each notifier that refers to it.
api::GrpcClient& noServer() {
  static auto* client = [] {
    api::GrpcClientConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = 9;
    return new api::GrpcClient(config);
  }();
  return *client;
}

models::MemberInfo member(const QString& id, const QString& name, QStringList roles = {}) {
  models::MemberInfo m;
  m.userId = id;
  m.username = name;
  m.roleIds = std::move(roles);
  return m;
}

// The roles and the ban are the same whatever the arguments. With r0 flagged as default, a state
// that counts gives two role cards but only one role for the dialog.
ServerSettingsState stateOf(const QString& serverId, const QString& ownerId,
                            QList<models::MemberInfo> members) {
  ServerSettingsState s;
  models::ServerInfo server;
  server.id = serverId;
  server.name = serverId + QStringLiteral(" name");
  server.ownerId = ownerId;
  s.server = server;
  models::ServerRoleInfo everyone;
  everyone.id = QStringLiteral("r0");
  everyone.name = QStringLiteral("@everyone");
  everyone.isDefault = true;
  models::ServerRoleInfo mods;
  mods.id = QStringLiteral("r1");
  mods.name = QStringLiteral("Mods");
  mods.position = 3;
  mods.color = 0xFFE91E63;
  s.roles = {everyone, mods};
  s.members = std::move(members);
  models::BanInfo ban;
  ban.userId = QStringLiteral("u9");
  ban.username = QStringLiteral("gone");
  ban.bannedAt = QDateTime::fromSecsSinceEpoch(1'000'000);
  s.bans = {ban};
  return s;
}

// The role number is looked up by name. QHash::key gives 0, the display role, for a name the list
// lacks, so a renamed role shows up here as wrong texts, not as an error.
QStringList names(QAbstractItemModel& rows) {
  QStringList out;
  const int role = rows.roleNames().key("username");
  for (int i = 0; i < rows.rowCount(); ++i) out << rows.index(i, 0).data(role).toString();
  return out;
}

TEST(ServerSettingsModel, OnlyThePagesServerCountsAndTheListsFollowTheState) {
  // Declared before the model, which is given its address, so it is destroyed after the model.
  PutSettings settings(noServer());
  ServerSettingsModel model;
  // The testers attach while the lists are still empty, so they see each later insertion, move and
  // removal. Fatal aborts the run at the first breach of the item model contract.
  QAbstractItemModelTester membersTester(model.members(),
                                         QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester cardsTester(model.roleCards(),
                                       QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester bansTester(model.bans(),
                                      QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setNotifier(&settings);
  model.setServerId(QStringLiteral("s2"));
  model.setSelfId(QStringLiteral("u1"));
  // Two hours after the second at which stateOf dates its ban, which gives the "Banned 2h ago"
  // below.
  model.setNow(QDateTime::fromSecsSinceEpoch(1'000'000 + 2 * 3600));

  // Another server's state: nothing of it.
  settings.put(stateOf(QStringLiteral("s1"), QStringLiteral("u2"),
                       {member("u1", "alice"), member("u2", "bob", {"r1"})}));
  EXPECT_FALSE(model.ownsState());
  EXPECT_EQ(model.serverName(), "");
  EXPECT_EQ(model.members()->rowCount(), 0);
  EXPECT_EQ(model.roleCards()->count(), 0);
  EXPECT_EQ(model.bans()->count(), 0);
  EXPECT_TRUE(model.transferCandidates().isEmpty());
  EXPECT_TRUE(model.dialogRoles().isEmpty());
  // Without a state of its own the model has nothing to compare with, so even filled-in values are
  // no change.
  EXPECT_FALSE(model.hasChanges(QStringLiteral("x"), QStringLiteral("y"), true));

  // The page's own: the owner first, then plain code order of the lower-cased names.
  settings.put(stateOf(QStringLiteral("s2"), QStringLiteral("u3"),
                       {member("u1", "alice"), member("u2", "Bob", {"r1", "gone"}),
                        member("u3", "zed"), member("u4", "Al")}));
  EXPECT_TRUE(model.ownsState());
  EXPECT_EQ(model.serverName(), "s2 name");
  EXPECT_FALSE(model.isOwner());
  // u3 owns the server, so zed leads. The rest compare as "al", "alice", "bob"; without
  // lower-casing, "Bob" would come before "alice".
  EXPECT_EQ(names(*model.members()), (QStringList{"zed", "Al", "alice", "Bob"}));
  EXPECT_EQ(model.memberCountText(), "4 members");
  EXPECT_EQ(model.roleCards()->count(), 2);
  EXPECT_EQ(model.bans()->count(), 1);
  const int timeRole = model.bans()->roleNames().key("timeLine");
  EXPECT_EQ(model.bans()->index(0, 0).data(timeRole).toString(), "Banned 2h ago");
  // The ids come back as the member holds them, even "gone", which matches no role in the state.
  EXPECT_EQ(model.memberRoleIds(QStringLiteral("u2")), (QStringList{"r1", "gone"}));
  ASSERT_EQ(model.dialogRoles().size(), 1);
  EXPECT_EQ(model.dialogRoles()[0].toMap()["roleId"], "r1");

  struct Case {
    QString query;
    QStringList shown;
    QString count;
  };
  // Matching ignores case but does not trim: "al " with its space finds nobody, not even Al. The
  // empty query brings all four back.
  const Case cases[] = {
      {"AL", {"Al", "alice"}, "2 members"},
      {"al ", {}, "0 members"},
      {"b", {"Bob"}, "1 member"},
      {"", {"zed", "Al", "alice", "Bob"}, "4 members"},
  };
  for (const Case& c : cases) {
    model.setMemberQuery(c.query);
    EXPECT_EQ(names(*model.members()), c.shown) << c.query.toStdString();
    EXPECT_EQ(model.memberCountText(), c.count) << c.query.toStdString();
  }

  // A change of owner and a member gone reorder and shrink the list in place.
  settings.put(stateOf(QStringLiteral("s2"), QStringLiteral("u1"),
                       {member("u1", "alice"), member("u3", "zed"), member("u4", "Al")}));
  EXPECT_TRUE(model.isOwner());
  EXPECT_EQ(names(*model.members()), (QStringList{"alice", "Al", "zed"}));
  QStringList candidates;
  for (const QVariant& c : model.transferCandidates()) {
    candidates << c.toMap()["username"].toString();
  }
  // The user u1 is left out. The others keep the state's order, zed before Al, although the sorted
  // list above has Al first.
  EXPECT_EQ(candidates, (QStringList{"zed", "Al"}));

  // A load of another server afterwards empties everything again.
  settings.put(stateOf(QStringLiteral("s3"), QStringLiteral("u1"), {member("u1", "alice")}));
  // u1 owns s3 and is a member of it, but the model's server id is still s2, so none of that
  // counts.
  EXPECT_EQ(model.members()->rowCount(), 0);
  EXPECT_EQ(model.roleCards()->count(), 0);
}

}  // namespace
}  // namespace marlune
