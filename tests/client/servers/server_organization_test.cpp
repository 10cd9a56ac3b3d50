// The rail arrangement against the fake server over TLS: loading, the
// organisation updates of the user event stream, and the user's changes with
// their rollbacks and reloads.

#include "features/servers/state/server_organization_state.h"

#include "core/async/task.h"
#include "core/storage/settings_store.h"
#include "servers_test_support.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace marlune {
namespace {

using namespace servers_testing;

// The tests run ServerOrganizationNotifier through real calls and compare three things: its state,
// the calls the fake server counted and the arrangement the server stored. A test usually fills
// the store with arrange(), builds the notifier with make(), and then pushes user events or awaits
// an operation, with refusals set up just before the call they are to hit. Pushed events arrive at
// their own pace, so roundTrip() sends a marker folder and waits until it shows up in the state.
const std::string kSetPosition = kOrg + "SetServerPosition";
const std::string kUpdateFolder = kOrg + "UpdateFolder";
const std::string kGetOrg = kOrg + "GetServerOrganization";

::marlune::ServerFolder wireFolder(const std::string& id, const std::string& name, int position,
                                   std::vector<std::string> servers) {
  ::marlune::ServerFolder f;
  f.set_id(id);
  f.set_name(name);
  f.set_position(position);
  for (const auto& s : servers) f.add_server_ids(s);
  return f;
}

::marlune::ServerPreference wirePref(const std::string& id, bool favorite,
                                     std::optional<int> position) {
  ::marlune::ServerPreference p;
  p.set_server_id(id);
  p.set_is_favorite(favorite);
  // The field stays unset when there is no position, which lets the notifier tell "none" from
  // position 0.
  if (position) p.set_position(*position);
  return p;
}

QStringList folderIds(const ServerOrganizationState& s) {
  QStringList ids;
  for (const auto& f : s.folders) ids << f.id;
  return ids;
}

// Gives nullopt both for a server without a preference and for a preference without a position.
// Tests that need the difference also check preferences.contains.
std::optional<int> positionOf(const ServerOrganizationState& s, const QString& id) {
  auto it = s.preferences.constFind(id);
  return it == s.preferences.constEnd() ? std::nullopt : it->position;
}

// The settings store lives as long as the test while the notifier can be dropped and built again,
// which is how a restart is played through. The notifier gets plain pointers to the client,
// recovery, scheduler and settings, so it must be gone before any of them.
class OrganizationTest : public ServerLinkTest {
 protected:
  void SetUp() override {
    ServerLinkTest::SetUp();
    settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
  }
  void disposeOwners() override { notifier.reset(); }

  // Replaces the stored folders and preferences as a whole, so a test can call it once per case.
  // The lock is needed because the fake server uses the same store. A notifier that is already
  // running learns nothing of the change until it loads again.
  void arrange(std::vector<::marlune::ServerFolder> folders,
               std::vector<::marlune::ServerPreference> prefs) {
    std::lock_guard lock(store().mutex);
    auto& org = store().organizationOf("");
    org.clear_folders();
    org.clear_preferences();
    for (auto& f : folders) *org.add_folders() = f;
    for (auto& p : prefs) *org.add_preferences() = p;
  }

  // Builds the notifier and waits for its first load (and stream) to end.
  ServerOrganizationNotifier& make(bool signedIn = true, bool expectStream = true) {
    ServerOrganizationNotifier::Services s;
    s.client = client.get();
    s.recovery = recovery.get();
    s.scheduler = &scheduler;
    s.settings = settings.get();
    s.signedIn = signedIn;
    s.reconnectSeed = 3;
    // Both counts are taken before the notifier exists, because building it starts the load. Calls
    // left from an earlier make() in the same test are thereby not mistaken for the new ones.
    const int loads = state().callCount(kGetOrg);
    const int streams = state().callCount(kUserEvents);
    notifier = std::make_unique<ServerOrganizationNotifier>(std::move(s));
    if (signedIn) {
      // Both conditions are needed: the call is counted before its answer is applied, and
      // isLoading by itself does not prove that a request was made.
      EXPECT_TRUE(spinUntil(
          [&] { return state().callCount(kGetOrg) > loads && !notifier->state().isLoading; }));
      if (expectStream) {
        EXPECT_TRUE(spinUntil([&] { return state().callCount(kUserEvents) > streams; }));
        // A counted call is not yet an open stream, and tests push events or finish the stream
        // right after make() returns.
        EXPECT_TRUE(spinUntil([&] { return state().stream(kUserEvents).openCount() > 0; }));
      }
    }
    return *notifier;
  }
  const ServerOrganizationState& now() const { return notifier->state(); }

  // The text is a UserEvent in protobuf's text format; it is parsed here and pushed as the bytes
  // the stream carries.
  void pushUpdate(const std::string& text) {
    state().stream(kUserEvents).push(parsed<::marlune::UserEvent>(text).SerializeAsString());
  }
  // A folder created for a marker, waited for: everything before it is applied.
  void roundTrip() {
    // The number makes each marker new, so a second roundTrip() cannot be satisfied by the first
    // one's folder. Position 999 sorts the marker behind the test's own folders, as in "f3", "f1",
    // "marker-1".
    const std::string id = "marker-" + std::to_string(++markers);
    pushUpdate("server_org_update { folder_created { id: \"" + id + "\" position: 999 } }");
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(spinUntil([&] { return folderIds(now()).contains(QString::fromStdString(id)); }));
  }

  // Runs an operation to its end; its failure's text, if any.
  std::optional<QString> run(QCoro::Task<> task) {
    try {
      await(task);
      return std::nullopt;
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
  }

  // The requests of `method` as (server id, position).
  std::vector<std::pair<std::string, int>> positionsSent() {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& call : state().calls(kSetPosition)) {
      ::marlune::SetServerPositionRequest r;
      r.ParseFromString(call.requestBytes);
      out.emplace_back(r.server_id(), r.position());
    }
    return out;
  }

  // Declared before the settings store, so the directory is removed only after the store that
  // keeps its file there is destroyed.
  QTemporaryDir dir;
  std::unique_ptr<SettingsStore> settings;
  std::unique_ptr<ServerOrganizationNotifier> notifier;
  int markers = 0;
};

TEST_F(OrganizationTest, LoadSortsFoldersIndexesPreferencesAndRestoresOpenFolders) {
  // The open folders are kept in the settings and not on the server, so they have to be there
  // before the notifier is built.
  settings->setStringList(ServerOrganizationNotifier::kExpandedKey, {"f2"});
  // "f2" and "f1" tie on position 1 and are stored with "f2" first. The expected order f0, f1, f2
  // shows that a tie is not left in stored order.
  arrange({wireFolder("f2", "Two", 1, {"c"}), wireFolder("f1", "One", 1, {"b"}),
           wireFolder("f0", "Zero", 0, {"a"})},
          {wirePref("a", true, 2), wirePref("b", false, std::nullopt), wirePref("a", true, 5)});
  make();
  EXPECT_EQ(folderIds(now()), (QStringList{"f0", "f1", "f2"}));
  EXPECT_EQ(now().expandedFolderIds, QSet<QString>{"f2"});
  EXPECT_TRUE(now().isFavorite("a"));
  EXPECT_FALSE(now().isFavorite("b"));
  EXPECT_FALSE(now().isFavorite("zz"));
  EXPECT_EQ(positionOf(now(), "a"), 5);  // a later entry wins
  EXPECT_EQ(positionOf(now(), "b"), std::nullopt);
  EXPECT_EQ(now().folderOf("b")->id, QStringLiteral("f1"));
  EXPECT_FALSE(now().folderOf("zz").has_value());
  EXPECT_FALSE(now().hasError());
  EXPECT_EQ(recovery->registeredCount(), 1u);
  EXPECT_EQ(notifier->debugLabel(), QStringLiteral("ServerOrganizationNotifier"));
}

TEST_F(OrganizationTest, OpenFoldersSurviveARestart) {
  arrange({wireFolder("f1", "One", 0, {"a"}), wireFolder("f2", "Two", 1, {"b"})}, {});
  make();
  // "f1" is toggled once and "f2" twice, so "f2" ends closed and only "f1" may come back.
  await(notifier->toggleFolderExpanded("f1"));
  await(notifier->toggleFolderExpanded("f2"));
  await(notifier->toggleFolderExpanded("f2"));
  EXPECT_EQ(now().expandedFolderIds, QSet<QString>{"f1"});
  // With the first notifier gone, the second can know of the open folder only through the
  // settings.
  notifier.reset();
  make();
  EXPECT_EQ(now().expandedFolderIds, QSet<QString>{"f1"});
}

TEST_F(OrganizationTest, NobodySignedInLoadsNothing) {
  make(false);
  // A count of zero proves something only after a stray request has had time to arrive.
  settle();
  EXPECT_EQ(state().callCount(kGetOrg), 0);
  EXPECT_EQ(state().callCount(kUserEvents), 0);
}

TEST_F(OrganizationTest, AFailedLoadSetsTheErrorAndOpensNoStreamUntilResync) {
  refuse(kGetOrg);
  // No stream is expected, because it opens only after a successful load; waiting for one here
  // would run into the timeout.
  make(true, false);
  EXPECT_TRUE(now().hasError());
  EXPECT_TRUE(now().errorText().contains("refused"));
  settle();
  EXPECT_EQ(state().callCount(kUserEvents), 0);
  // The refusal covered one call, so this load succeeds, clears the error and lets the stream
  // open.
  await(notifier->resync());
  EXPECT_FALSE(now().hasError());
  EXPECT_TRUE(spinUntil([&] { return state().callCount(kUserEvents) == 1; }));
}

TEST_F(OrganizationTest, UserEventsApplyEachKindAndIgnoreTheRest) {
  settings->setStringList(ServerOrganizationNotifier::kExpandedKey, {"f1"});
  arrange({wireFolder("f1", "One", 0, {"a"})}, {});
  make();
  pushUpdate(R"(sequence: 1)");            // another kind of user event
  pushUpdate(R"(server_org_update { })");  // nothing set
  pushUpdate(R"(server_org_update { folder_created { id: "f3" name: "Three" position: 0 } })");
  // An update replaces the folder's name, position and servers and sorts the list again: "f1"
  // moves from position 0 to 5 and so falls behind the new "f3" at 0, while its only server
  // changes from "a" to "b".
  pushUpdate(
      R"(server_org_update { folder_updated { id: "f1" name: "Uno" position: 5 server_ids: "b" } })");
  pushUpdate(
      R"(server_org_update { pref_updated { server_id: "a" is_favorite: true position: 3 } })");
  pushUpdate(R"(server_org_update { pref_updated { server_id: "b" is_favorite: false } })");
  roundTrip();
  EXPECT_EQ(folderIds(now()), (QStringList{"f3", "f1", "marker-1"}));
  EXPECT_EQ(now().folders[1].name, QStringLiteral("Uno"));
  EXPECT_EQ(now().folders[1].serverIds, QStringList{"b"});
  EXPECT_TRUE(now().isFavorite("a"));
  EXPECT_EQ(positionOf(now(), "a"), 3);
  // "b" now has an entry, though it is neither a favourite nor placed.
  EXPECT_TRUE(now().preferences.contains("b"));
  EXPECT_EQ(positionOf(now(), "b"), std::nullopt);

  pushUpdate(R"(server_org_update { folder_deleted: "f1" })");
  roundTrip();
  EXPECT_FALSE(folderIds(now()).contains("f1"));
  EXPECT_FALSE(now().expandedFolderIds.contains("f1"));
  // The settings store keeps its list.
  EXPECT_EQ(settings->getStringList(ServerOrganizationNotifier::kExpandedKey), QStringList{"f1"});
}

TEST_F(OrganizationTest, EndAndErrorOfTheStreamEachReload) {
  make();
  // A clean end and an error must both lead to a new load and a new stream.
  for (const auto& status :
       {grpc::Status::OK, grpc::Status(grpc::StatusCode::INTERNAL, "broken")}) {
    const int loads = state().callCount(kGetOrg);
    const int opened = state().callCount(kUserEvents);
    state().stream(kUserEvents).finish(status);
    ASSERT_TRUE(spinUntil([&] {
      // The scheduler's time moves only when the test advances it. The step sits inside the wait
      // because the reconnect is scheduled only once the client has noticed the end of the stream,
      // which may take several rounds.
      if (scheduler.pendingCount() > 0) scheduler.advance(scheduler.nextDelay());
      return state().callCount(kUserEvents) > opened;
    }));
    EXPECT_EQ(state().callCount(kGetOrg), loads + 1);
    // The next round finishes this stream, so it has to be open first.
    ASSERT_TRUE(spinUntil([&] { return state().stream(kUserEvents).openCount() > 0; }));
  }
}

TEST_F(OrganizationTest, ReorderSendsOnlyChangedPositionsInTheNewOrder) {
  struct Case {
    const char* name;
    QStringList section;
    QString server;
    // Gaps are counted in the section before the server is taken out: gap 0 lies before the first
    // entry and gap n before entry n. "b" at index 1 therefore has gaps 1 and 2 beside it, and
    // both leave it where it is.
    int gap;
    std::vector<std::pair<std::string, int>> sent;
  };
  // Moving "b" to gap 3 of a b c d gives a c b d: "c" gets 1 and "b" gets 2, while "a" and "d"
  // keep their positions and are not sent. Gaps out of range are clamped, so 99 puts "a" last and
  // -5 puts "c" first.
  const std::vector<Case> cases = {
      {"onto the gap just below itself", {"a", "b", "c", "d"}, "b", 2, {}},
      {"onto the gap just above itself", {"a", "b", "c", "d"}, "b", 1, {}},
      {"a server not in the section", {"a", "b"}, "zz", 0, {}},
      {"down past one", {"a", "b", "c", "d"}, "b", 3, {{"c", 1}, {"b", 2}}},
      {"beyond the end puts it last",
       {"a", "b", "c", "d"},
       "a",
       99,
       {{"b", 0}, {"c", 1}, {"d", 2}, {"a", 3}}},
      {"to the front, below zero", {"a", "b", "c", "d"}, "c", -5, {{"c", 0}, {"a", 1}, {"b", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arrange({}, {wirePref("a", false, 0), wirePref("b", true, 1), wirePref("c", false, 2),
                 wirePref("d", false, 3)});
    make();
    // The cases share one server, so the calls of the case before would otherwise show up in
    // positionsSent().
    state().clearCalls();
    await(notifier->reorderWithinSection(c.section, c.server, c.gap));
    EXPECT_EQ(positionsSent(), c.sent);
    for (const auto& [id, position] : c.sent) {
      EXPECT_EQ(positionOf(now(), QString::fromStdString(id)), position);
    }
    if (c.server == "b" && !c.sent.empty()) {
      EXPECT_TRUE(now().isFavorite("b"));  // the flag is kept
    }
    // make() builds the new notifier before its assignment destroys the old one, so without this
    // reset two would run side by side for a moment.
    notifier.reset();
  }
}

TEST_F(OrganizationTest, ARefusedPositionRollsTheWholeSectionBackAndFails) {
  // "n" has no preference before the drag; "a" is accepted before "b" is refused.
  arrange({}, {wirePref("a", false, 5), wirePref("b", true, 6)});
  make();
  state().clearCalls();
  state().script(kSetPosition, {}, 1);  // the first call goes through
  refuse(kSetPosition);                 // the second is refused
  // The new order is b, n, a with positions 0, 1 and 2. The call for "b" is accepted and the one
  // for "n" refused, and after that "a" is not sent any more.
  const auto failure = run(notifier->reorderWithinSection({"n", "a", "b"}, "b", 0));
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->contains("refused"));
  EXPECT_EQ(positionsSent(), (std::vector<std::pair<std::string, int>>{{"b", 0}, {"n", 1}}));
  // The state returns to its values from before the drag, also for "b", whose call had been
  // accepted. "n" loses its entry altogether instead of keeping an empty one.
  EXPECT_EQ(positionOf(now(), "a"), 5);
  EXPECT_EQ(positionOf(now(), "b"), 6);
  EXPECT_TRUE(now().isFavorite("b"));
  EXPECT_FALSE(now().preferences.contains("n"));
}

TEST_F(OrganizationTest, MovingBetweenFolders) {
  arrange({wireFolder("f1", "One", 0, {"a", "b"}), wireFolder("f2", "Two", 1, {"c"})}, {});
  make();
  state().clearCalls();
  // Changes that change nothing send nothing.
  await(notifier->moveServerToFolder("a", QStringLiteral("f1")));
  await(notifier->moveServerToFolder("zz", std::nullopt));
  EXPECT_EQ(state().callCount(kUpdateFolder), 0);

  await(notifier->moveServerToFolder("a", QStringLiteral("f2")));
  // A move is two updates, "f1" without the server and "f2" with it. The server joins the end of
  // its new folder, hence "c" before "a".
  EXPECT_EQ(state().callCount(kUpdateFolder), 2);
  EXPECT_EQ(now().folders[0].serverIds, QStringList{"b"});
  EXPECT_EQ(now().folders[1].serverIds, (QStringList{"c", "a"}));
  {
    std::lock_guard lock(store().mutex);
    EXPECT_EQ(store().organization.folders(1).server_ids_size(), 2);
  }

  // Out of folders: one update.
  await(notifier->moveServerToFolder("c", std::nullopt));
  EXPECT_EQ(state().callCount(kUpdateFolder), 3);
  EXPECT_FALSE(now().folderOf("c").has_value());

  // A missing target fails; the source folder's change is already sent.
  const auto missing = run(notifier->moveServerToFolder("b", QStringLiteral("zz")));
  EXPECT_EQ(missing, QStringLiteral("target folder zz missing"));
  // The failure can come back before the update already sent has reached the server, so the count
  // is waited for.
  EXPECT_TRUE(spinUntil([&] { return state().callCount(kUpdateFolder) == 4; }));
}

TEST_F(OrganizationTest, AMoveWithOneRefusedUpdateReloadsTheServersArrangement) {
  arrange({wireFolder("f1", "One", 0, {"a", "b"}), wireFolder("f2", "Two", 1, {"c"})}, {});
  make();
  const int loads = state().callCount(kGetOrg);
  refuse(kUpdateFolder);  // the source folder's update
  // A refused update does not make the task fail. The notifier loads the arrangement again
  // instead, since the other of the two updates may have been accepted.
  EXPECT_EQ(run(notifier->moveServerToFolder("a", QStringLiteral("f2"))), std::nullopt);
  EXPECT_EQ(state().callCount(kGetOrg), loads + 1);
  // Whichever update the server refused, the state is the server's arrangement.
  std::vector<QStringList> stored;
  {
    std::lock_guard lock(store().mutex);
    for (const auto& folder : store().organization.folders()) {
      QStringList ids;
      for (const auto& id : folder.server_ids()) ids << QString::fromStdString(id);
      stored.push_back(ids);
    }
  }
  ASSERT_EQ(now().folders.size(), 2);
  EXPECT_EQ(now().folders[0].serverIds, stored[0]);
  EXPECT_EQ(now().folders[1].serverIds, stored[1]);
  // One of the two was refused: "a" is in both folders or in neither.
  EXPECT_EQ(stored[0].contains("a"), stored[1].contains("a"));
}

TEST_F(OrganizationTest, CreatingAFolderWaitsForTheServer) {
  arrange({wireFolder("f1", "One", 0, {"a"})}, {});
  make();
  // The folder's id comes from the server, so there is nothing to show before the answer.
  auto created = await(notifier->createFolder("New", {"b", "c"}));
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->position, 1);  // the number of folders before it
  EXPECT_EQ(created->serverIds, (QStringList{"b", "c"}));
  EXPECT_EQ(folderIds(now()), (QStringList{"f1", created->id}));

  refuse(kOrg + "CreateFolder");
  auto refused = await(notifier->createFolder("Other", {"d"}));
  // A refused creation is told by the empty result and the state's error, whereas rename, delete
  // and favourite throw.
  EXPECT_FALSE(refused.has_value());
  EXPECT_EQ(now().folders.size(), 2);
  EXPECT_TRUE(now().errorText().contains("refused"));
  // The state keeps its error over later copies.
  await(notifier->toggleFolderExpanded("f1"));
  EXPECT_TRUE(now().hasError());
}

TEST_F(OrganizationTest, RefusedRenameDeleteAndFavouriteAreRolledBack) {
  settings->setStringList(ServerOrganizationNotifier::kExpandedKey, {"f1"});
  arrange({wireFolder("f1", "One", 0, {"a"})}, {wirePref("a", false, 4)});
  make();
  ASSERT_TRUE(now().expandedFolderIds.contains("f1"));

  refuse(kOrg + "UpdateFolder");
  EXPECT_TRUE(run(notifier->renameFolder("f1", "Renamed")).has_value());
  EXPECT_EQ(now().folders[0].name, QStringLiteral("One"));
  // Only one call was refused, so the same rename now goes through.
  EXPECT_EQ(run(notifier->renameFolder("f1", "Renamed")), std::nullopt);
  EXPECT_EQ(now().folders[0].name, QStringLiteral("Renamed"));

  refuse(kOrg + "DeleteFolder");
  EXPECT_TRUE(run(notifier->deleteFolder("f1")).has_value());
  EXPECT_EQ(folderIds(now()), QStringList{"f1"});
  EXPECT_FALSE(now().expandedFolderIds.contains("f1"));  // back, but closed

  // The two refusals take the two kinds of rollback in turn: "a" has a preference, which returns
  // to not favourite at position 4, and "n" has none, so its new entry is removed.
  refuse(kOrg + "SetServerFavorite", 2);
  EXPECT_TRUE(run(notifier->setFavorite("a", true)).has_value());
  EXPECT_FALSE(now().isFavorite("a"));
  EXPECT_EQ(positionOf(now(), "a"), 4);
  EXPECT_TRUE(run(notifier->setFavorite("n", true)).has_value());
  EXPECT_FALSE(now().preferences.contains("n"));
  EXPECT_EQ(run(notifier->setFavorite("a", true)), std::nullopt);
  EXPECT_TRUE(now().isFavorite("a"));
  EXPECT_EQ(positionOf(now(), "a"), 4);

  // An id that is not in the state makes the task fail with a text naming it, for renaming and
  // deleting alike.
  EXPECT_EQ(run(notifier->renameFolder("zz", "x")), QStringLiteral("folder zz not in state"));
  EXPECT_EQ(run(notifier->deleteFolder("zz")), QStringLiteral("folder zz not in state"));
  EXPECT_EQ(run(notifier->deleteFolder("f1")), std::nullopt);
  EXPECT_TRUE(now().folders.isEmpty());
}

}  // namespace
}  // namespace marlune
