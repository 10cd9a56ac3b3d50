// The channel settings page and the override editor on screen over the fake
// server: what a save sends, the read-only Overview and its Permissions tab,
// stored overrides as cells, cycling, saves as set or delete, and a failed
// load retried.
#include "server_tools_fixture.h"

#include "marlune/channels.pb.h"
#include "marlune/emoji.pb.h"
#include "marlune/servers.pb.h"

namespace marlune {
namespace {

using namespace server_tools_testing;

// Drives the channel settings page and the override editor with clicks and keys over a fake
// server, then reads the requests that arrived there. A test seeds the server, waits for the
// user's rights where they matter, seeds the channel or override, shows the scene and lets it
// settle before it touches anything. The gRPC paths below are the keys for counting calls,
// fetching the last request and scripting an answer. Saving compares call counts from before and
// after the click, which also tells a set from a delete.
const std::string kUpdate = "/marlune.ChannelService/UpdateChannel";
const std::string kSet = "/marlune.ChannelPermissionService/SetChannelPermission";
const std::string kDelete = "/marlune.ChannelPermissionService/DeleteChannelPermission";
const std::string kOverrides = "/marlune.ChannelPermissionService/GetChannelPermissions";

// The expected requests are measured against these stored values: voice quality 2, video "auto",
// limit 5, and no slow mode unless a case asks for one.
models::ChannelInfo channelOf(const char* type, int slowMode = 0) {
  models::ChannelInfo c;
  c.id = QStringLiteral("c1");
  c.name = QStringLiteral("lounge");
  c.type = QString::fromLatin1(type);
  c.serverId = QStringLiteral("s1");
  c.slowModeSeconds = slowMode;
  c.voiceQuality = 2;
  c.videoQuality = QStringLiteral("auto");
  c.userLimit = 5;
  return c;
}

class ChannelSettingsTest : public ServerToolsTest {
 protected:
  // The channel is seeded first because the page finds it by its id, "c1"; without it the page
  // shows only its notice.
  void openPage(const models::ChannelInfo& channel) {
    seedChannel(channel);
    showScene(
        "  ChannelSettingsPage { anchors.fill: parent; channelId: \"c1\"; serverId: \"s1\" }");
    settle();
  }
  // Key clicks go to the window, which hands them to the item with focus, so the target must take
  // focus first. A failed ASSERT leaves only this helper.
  void keyOn(const QString& name, Qt::Key key, int times = 1) {
    QQuickItem* target = item(name);
    ASSERT_NE(target, nullptr) << name.toStdString();
    target->forceActiveFocus();
    for (int i = 0; i < times; ++i) QTest::keyClick(window, key);
    settle();
  }
  // Needs the Save button in the scene. A read-only page has none, and item then returns null.
  bool saveEnabled() { return item(QStringLiteral("channelSettingsSave"))->isEnabled(); }
  ::marlune::UpdateChannelRequest saveAndRecord() {
    // Counted before the click, so an earlier save of the same test cannot end the wait.
    const int before = server().callCount(kUpdate);
    click(item(QStringLiteral("channelSettingsSave")));
    EXPECT_TRUE(spinUntil([&] { return server().callCount(kUpdate) == before + 1; }));
    // The button is out of the scene while a save runs. Waiting for its return lets the caller use
    // it again at once.
    EXPECT_TRUE(spinUntil([&] {
      return item(QStringLiteral("channelSettingsSave")) != nullptr;  // saving ended
    }));
    return lastRequest<::marlune::UpdateChannelRequest>(server(), kUpdate);
  }
};

TEST_F(ChannelSettingsTest, EditsSendOnlyTheChangedFields) {
  seedServer("s1", "me");
  // No permission bits at all: being the owner is enough to edit.
  awaitRights(QStringLiteral("s1"), 0, true);
  // edit acts on the open page, and check gets the request that the save produced. An ASSERT
  // inside check ends only that function.
  const struct {
    const char* name;
    const char* type;
    int slowMode;
    std::function<void()> edit;
    std::function<void(const ::marlune::UpdateChannelRequest&)> check;
  } cases[] = {
      {"a renamed channel", "voice", 0,
       [this] { type(QStringLiteral("channelNameField"), QStringLiteral("x")); },
       [](const auto& r) {
         // The typed letter lands after the stored "lounge".
         EXPECT_EQ(r.name(), "loungex");
         EXPECT_FALSE(r.has_slow_mode_seconds() || r.has_voice_quality() || r.has_video_quality() ||
                      r.has_user_limit() || r.has_nsfw());
       }},
      {"the same voice quality picked again", "voice", 0,
       [this] { click(item(QStringLiteral("voiceQuality_2"))); },
       [](const auto& r) {
         // The click makes Save available although the value is the stored one, so a request goes
         // out with the field left unset.
         EXPECT_FALSE(r.has_voice_quality() || r.has_name() || r.has_user_limit());
       }},
      {"a new voice quality and the age gate", "stage", 0,
       [this] {
         // A stage channel has the voice section too, so both controls are there to click.
         click(item(QStringLiteral("voiceQuality_3")));
         click(item(QStringLiteral("nsfwSwitch")));
       },
       [](const auto& r) {
         ASSERT_TRUE(r.has_voice_quality());
         EXPECT_EQ(r.voice_quality(), ::marlune::VOICE_QUALITY_MAXIMUM);
         EXPECT_TRUE(r.has_nsfw() && r.nsfw());
         EXPECT_FALSE(r.has_slow_mode_seconds() || r.has_name());
       }},
      {"an off-list slow mode untouched while the limit moves", "voice", 45,
       [this] { keyOn(QStringLiteral("userLimitSlider"), Qt::Key_Right, 2); },
       [](const auto& r) {
         // The box shows "Off" for 45 because 45 is not on its list. Sending what it shows would
         // wipe the stored slow mode.
         EXPECT_FALSE(r.has_slow_mode_seconds());
         ASSERT_TRUE(r.has_user_limit());
         // Two presses of Right from the stored limit: 5 + 2 = 7.
         EXPECT_EQ(r.user_limit(), 7u);
       }},
      {"Off picked over an off-list slow mode sends 0", "voice", 45,
       [this] {
         // Down then Up lands on "Off", the box's choice for 45 s.
         keyOn(QStringLiteral("slowModeBox"), Qt::Key_Down);
         // The edited value is now 0 against the stored 45, which is a real change, even though
         // the box shows the same entry as at the start.
         keyOn(QStringLiteral("slowModeBox"), Qt::Key_Up);
       },
       [](const auto& r) {
         ASSERT_TRUE(r.has_slow_mode_seconds());
         EXPECT_EQ(r.slow_mode_seconds(), 0u);
       }},
      {"a visually empty name is not sent, the rest is", "text", 0,
       [this] {
         QQuickItem* field = item(QStringLiteral("channelNameField"));
         // Setting the text from code does not emit textEdited, which stands for user input, so
         // the signal is invoked by hand for the page to notice the edit.
         field->setProperty("text", QStringLiteral(" \u200B "));
         QMetaObject::invokeMethod(field, "textEdited");
         // This channel starts at 0, the first entry, so one Down picks the next one, 5 seconds.
         // Without this second edit there would be nothing to save.
         keyOn(QStringLiteral("slowModeBox"), Qt::Key_Down);
       },
       [](const auto& r) {
         EXPECT_FALSE(r.has_name());
         ASSERT_TRUE(r.has_slow_mode_seconds());
         EXPECT_EQ(r.slow_mode_seconds(), 5u);
         // A text channel never sends voice fields.
         EXPECT_FALSE(r.has_voice_quality() || r.has_video_quality() || r.has_user_limit());
       }},
  };
  // Every case seeds "c1" afresh and shows a new page, so the edits of one case do not reach the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openPage(channelOf(c.type, c.slowMode));
    EXPECT_EQ(item(QStringLiteral("voiceSection")) != nullptr,
              QString::fromLatin1(c.type) != QLatin1String("text"));
    // An untouched page offers no save; it must become available through the edit alone.
    EXPECT_FALSE(saveEnabled());
    c.edit();
    settle();
    ASSERT_TRUE(saveEnabled());
    // One picture is enough, and the stage case has both a new voice quality and the age gate to
    // show.
    if (QString::fromLatin1(c.type) == QLatin1String("stage")) {
      shoot(QStringLiteral("channel-settings-voice"));
    }
    // One recorder per case, made before the save, so the message of an earlier case cannot pass
    // for this one.
    SnackRecorder snacks;
    const auto request = saveAndRecord();
    EXPECT_EQ(request.channel_id(), "c1");
    c.check(request);
    EXPECT_TRUE(spinUntil([&] { return snacks.texts().contains("Channel settings saved"); }));
    // The update's channel event is in before the next case seeds the channel.
    awaitChannelSynced(QStringLiteral("c1"));
  }
}

TEST_F(ChannelSettingsTest, ManageRolesAloneGivesAReadOnlyOverviewAndThePermissionsTab) {
  seedServer("s1", "u-owner", {wireRole("r-default", "everyone", 0, 0x10, true)});
  // The right comes from the default role and the owner is someone else, so 0x10 is all the user
  // has.
  awaitRights(QStringLiteral("s1"), 0x10, false);
  openPage(channelOf("voice"));
  EXPECT_EQ(texts(QStringLiteral("channelSettingsTitle")), QStringList{"lounge Settings"});
  EXPECT_NE(item(QStringLiteral("readOnlyBanner")), nullptr);
  // Save is missing altogether here, not just disabled.
  EXPECT_EQ(item(QStringLiteral("channelSettingsSave")), nullptr);
  // The fields still show their values but take no input.
  EXPECT_FALSE(item(QStringLiteral("channelNameField"))->isEnabled());
  EXPECT_FALSE(item(QStringLiteral("voiceQualityGroup"))->isEnabled());
  EXPECT_NE(item(QStringLiteral("permissionsTab")), nullptr);
  shoot(QStringLiteral("channel-settings-read-only"));
  click(item(QStringLiteral("permissionsTab")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("ChannelPermissionsScreen")); }));
}

// The server takes Manage Channels away while the page is open: the client
// still offers Save, the server refuses it, and the page says so and keeps
// the edit for another try; the channel stays as it was.
TEST_F(ChannelSettingsTest, ASaveTheServerRefusesKeepsTheEditAndTheChannel) {
  // The default role grants nothing, so the 0x8 hangs on "r-keeper" alone and is lost with that
  // one role.
  seedServer(
      "s1", "u-owner",
      {wireRole("r-default", "everyone", 0, 0, true), wireRole("r-keeper", "Keepers", 1, 0x8)},
      {"r-keeper"});
  awaitRights(QStringLiteral("s1"), 0x8, false);
  openPage(channelOf("voice"));
  // Changes the member in the server's store and sends the client nothing, so the client goes on
  // with the rights it already knows. The lock is needed because the server's handlers use the
  // same store. Roles are cleared first in both directions, so repeated calls cannot add the role
  // twice.
  const auto revoke = [this](bool revoked) {
    auto& store = server().extension<fake::FakeServerStore>();
    std::lock_guard lock(store.mutex);
    auto& self = store.members["s1"].front();
    self.clear_role_ids();
    if (!revoked) self.add_role_ids("r-keeper");
  };
  // Only after awaitRights and openPage, so the client has seen the right before it goes.
  revoke(true);
  type(QStringLiteral("channelNameField"), QStringLiteral("x"));
  ASSERT_TRUE(saveEnabled());
  SnackRecorder snacks;
  // A refused call is counted and recorded like any other, so the helper works here too.
  EXPECT_EQ(saveAndRecord().name(), "loungex");
  const QString failure = QStringLiteral(
      "Failed to save: gRPC Error (code: 7, codeName: PERMISSION_DENIED, message: Missing "
      "permission)");
  // On a timeout the messages that did appear are printed.
  ASSERT_TRUE(spinUntil([&] { return snacks.texts().contains(failure); }))
      << snacks.texts().join(QStringLiteral(" | ")).toStdString();
  EXPECT_FALSE(snacks.texts().contains("Channel settings saved"));
  // Checks the server's copy, and the next line the client's: the new name must not show up in
  // either before a save succeeds.
  server().extension<fake::FakeChannelStore>().with(
      [](auto& d) { EXPECT_EQ(d.findChannel("c1")->name(), "lounge"); });
  EXPECT_EQ(channels().state().channelById(QStringLiteral("c1"))->name, "lounge");
  EXPECT_EQ(item(QStringLiteral("channelNameField"))->property("text").toString(), "loungex");
  EXPECT_TRUE(saveEnabled());
  // With the right back the same edit goes through.
  revoke(false);
  // Nothing is typed again: the edit kept by the page is what goes out.
  EXPECT_EQ(saveAndRecord().name(), "loungex");
  // The same recorder held no success message after the refusal, so this one belongs to the second
  // save.
  EXPECT_TRUE(spinUntil([&] { return snacks.texts().contains("Channel settings saved"); }));
  awaitChannelSynced(QStringLiteral("c1"));
  EXPECT_EQ(channels().state().channelById(QStringLiteral("c1"))->name, "loungex");
}

TEST_F(ChannelSettingsTest, AMissingChannelShowsOnlyTheTitleAndTheNotice) {
  seedServer("s1", "me");
  // No channel was seeded, so the id matches nothing.
  showScene(
      "  ChannelSettingsPage { anchors.fill: parent; channelId: \"gone\"; serverId: \"s1\" }");
  settle();
  // With no channel name to put in front, the title falls back to its general form.
  EXPECT_EQ(texts(QStringLiteral("channelSettingsTitle")), QStringList{"Channel Settings"});
  EXPECT_NE(item(QStringLiteral("channelNotFound")), nullptr);
  EXPECT_EQ(item(QStringLiteral("channelSettingsSave")), nullptr);
  EXPECT_EQ(item(QStringLiteral("overviewTab")), nullptr);
}

class OverridesTest : public ServerToolsTest {
 protected:
  // The base set-up runs first because seeding needs its server. "Moderators" at position 2
  // outranks "everyone" at 0 and is the only role with a stored override, on channel "c1".
  void SetUp() override {
    ServerToolsTest::SetUp();
    seedServer("s1", "me",
               {wireRole("r-everyone", "everyone", 0, 0, true),
                wireRole("r-mod", "Moderators", 2, 0, false, 0xFF3366CC)},
               {}, {{"u-zed", "Zed"}, {"u-bea", "bea"}});
    server().extension<fake::FakeChannelStore>().with([](auto& d) {
      auto& o = d.overrides.emplace_back();
      o.set_id("o1");
      o.set_channel_id("c1");
      o.set_target_type(::marlune::ROLE_TARGET);
      o.set_target_id("r-mod");
      // Mixes the awkward cases: 0x8000 sits in both masks and reads allow, while 0x80 and 0x1000
      // have no row. What remains is 0x1 and 0x8000 allowed and 0x2 denied.
      o.set_allow_bits(0x1 | 0x8000 | 0x80);
      o.set_deny_bits(0x8000 | 0x2 | 0x1000);
    });
  }
  // The override editor's Save button appears once the overrides are loaded, so its presence marks
  // the end of loading.
  void openScreen() {
    showScene(
        "  ChannelPermissionsScreen { anchors.fill: parent; channelId: \"c1\"; "
        "channelName: \"lounge\"; serverId: \"s1\" }");
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("overrideSave")) != nullptr; }));
    settle();
  }
  // Rows are named by the bit in decimal, so 0x10000 is "cell_65536". A missing row gives "none",
  // which keeps it apart from a row that inherits.
  QString cell(qint64 bit) {
    QQuickItem* row = item(QStringLiteral("cell_") + QString::number(bit));
    return row ? row->property("cell").toString() : QStringLiteral("none");
  }
  // Follows the order of the overridable table, so the expected lists must be in that order too.
  QStringList cells() {
    QStringList out;
    for (const Permission& p : Permission::channelOverridableList()) out << cell(p.bit);
    return out;
  }
  // The caller passes the count because it is read before the click; reading it afterwards could
  // miss a fast call.
  void saveAndWait(const std::string& method, int before) {
    click(item(QStringLiteral("overrideSave")));
    ASSERT_TRUE(spinUntil([&] { return server().callCount(method) == before + 1; }));
  }
};

TEST_F(OverridesTest, StoredMasksBecomeCellsAndTheHighestRoleIsSelected) {
  openScreen();
  EXPECT_EQ(texts(QStringLiteral("targetName")), QStringList{"Moderators"});
  // Rows in table order: 0x1 0x2 0x4 0x8 0x2000 0x4000 0x8000 0x10000 0x20000.
  EXPECT_EQ(cells(), (QStringList{"allow", "deny", "inherit", "inherit", "inherit", "inherit",
                                  "allow", "inherit", "inherit"}));
  EXPECT_EQ(item(QStringLiteral("cell_128")), nullptr);   // Administrator
  EXPECT_EQ(item(QStringLiteral("cell_4096")), nullptr);  // Create Invite
  // Two roles are listed, and only the one with a stored override is marked.
  EXPECT_EQ(all(QStringLiteral("editedMark")).size(), 1);
  // Three cycles return a cell to inherit.
  const QStringList cycle = {"allow", "deny", "inherit"};
  // 0x4 starts at inherit and ends there, so it must leave no trace in the saved masks below.
  for (const QString& expected : cycle) {
    click(item(QStringLiteral("cell_4")));
    settle();
    EXPECT_EQ(cell(0x4), expected);
  }
  click(item(QStringLiteral("cell_65536")));
  settle();
  EXPECT_EQ(cell(0x10000), "allow");
  shoot(QStringLiteral("channel-overrides-matrix"));
  SnackRecorder snacks;
  // The call count is an argument, so it is taken before saveAndWait clicks.
  saveAndWait(kSet, server().callCount(kSet));
  const auto set = lastRequest<::marlune::SetChannelPermissionRequest>(server(), kSet);
  EXPECT_EQ(set.channel_id(), "c1");
  EXPECT_EQ(set.target_id(), "r-mod");
  EXPECT_EQ(set.target_type(), ::marlune::ROLE_TARGET);
  // The stored 0x1 and 0x8000 plus the newly clicked 0x10000. The 0x80 stored in the allow mask is
  // not sent back.
  EXPECT_EQ(set.allow_bits(), 0x1u | 0x8000u | 0x10000u);
  // Of the stored deny bits only 0x2 is left: 0x8000 already counts as allow and 0x1000 has no
  // row.
  EXPECT_EQ(set.deny_bits(), 0x2u);
  EXPECT_TRUE(spinUntil([&] { return snacks.texts().contains("Permissions saved"); }));
}

TEST_F(OverridesTest, EmptyMasksSaveAsADeleteAlsoForATargetThatNeverHadOne) {
  openScreen();
  // The rows share one open screen and run in order. The first empties the only stored override;
  // the others save a target whose cells inherit from the start, so no cycling is needed.
  const struct {
    const char* name;
    std::function<void()> select;
    QList<qint64> cycleToInherit;  // cells cycled until they inherit
    const char* target;
    ::marlune::PermissionOverrideTargetType type;
  } cases[] = {
      {"every cell of a stored override back to inherit",
       [] {},
       {0x1, 0x2, 0x8000},
       "r-mod",
       ::marlune::ROLE_TARGET},
      {"a role that never had one",
       [this] { click(item(QStringLiteral("role_r-everyone"))); },
       {},
       "r-everyone",
       ::marlune::ROLE_TARGET},
      // The members tab selects the first by name: "Zed".
      {"a member that never had one",
       [this] { click(item(QStringLiteral("tab_members"))); },
       {},
       "u-zed",
       ::marlune::USER_TARGET},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.select();
    settle();
    for (qint64 bit : c.cycleToInherit) {
      // Takes two clicks from allow and one from deny. Each bit must have a row on screen: for a
      // missing one cell gives "none", and the loop would not end.
      while (cell(bit) != QLatin1String("inherit")) {
        click(item(QStringLiteral("cell_") + QString::number(bit)));
        settle();
      }
    }
    // All nine rows must inherit before the save, or it would go out as a set.
    EXPECT_EQ(cells(), QStringList(9, QStringLiteral("inherit")));
    SnackRecorder snacks;
    // Taken before the save, so the check below can show that no set went out beside the delete.
    const int sets = server().callCount(kSet);
    saveAndWait(kDelete, server().callCount(kDelete));
    const auto del = lastRequest<::marlune::DeleteChannelPermissionRequest>(server(), kDelete);
    EXPECT_EQ(del.target_id(), c.target);
    EXPECT_EQ(del.target_type(), c.type);
    EXPECT_EQ(server().callCount(kSet), sets);
    EXPECT_TRUE(spinUntil([&] { return snacks.texts().contains("Permissions saved"); }));
  }
  EXPECT_EQ(all(QStringLiteral("editedMark")).size(), 0);
}

TEST_F(OverridesTest, TheMembersTabSortsByNameAndAFailedLoadIsRetried) {
  // The retry further down succeeds, so this scripted answer serves a single call. It has to be in
  // place before the scene is shown, because the screen loads the overrides on its own.
  fake::Scripted refused;
  refused.code = grpc::StatusCode::INTERNAL;
  refused.message = "overrides are away";
  // Only this screen asks for the overrides (the roles are the rights' too).
  server().script(kOverrides, refused);
  showScene(
      "  ChannelPermissionsScreen { anchors.fill: parent; channelId: \"c1\"; "
      "channelName: \"lounge\"; serverId: \"s1\" }");
  // openScreen would not do here: it waits for the Save button, which appears only after a load
  // that worked.
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("permissionsRetry")) != nullptr; }));
  // value(0) gives an empty string when there is no such text, so the check fails instead of
  // reading past the end.
  EXPECT_TRUE(
      texts(QStringLiteral("permissionsErrorText")).value(0).contains("overrides are away"));
  click(item(QStringLiteral("permissionsRetry")));
  // The button appearing shows that the retry loaded the overrides and brought the editor back.
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("overrideSave")) != nullptr; }));
  click(item(QStringLiteral("tab_members")));
  settle();
  // Plain code order puts upper case first: "Zed", "alice" (me), "bea".
  const auto y = [&](const char* name) {
    // Positions are taken in scene coordinates so that tiles compare whatever their parents are. A
    // missing tile gives -1.
    QQuickItem* tile = item(QString::fromLatin1(name));
    return tile ? tile->mapToScene({0, 0}).y() : -1.0;
  };
  // Without this check a missing "Zed" tile at -1 would still count as above the others.
  EXPECT_GE(y("member_u-zed"), 0);
  EXPECT_LT(y("member_u-zed"), y("member_me"));
  EXPECT_LT(y("member_me"), y("member_u-bea"));
  // Opening the tab also selects its first member, in the same order as the tiles.
  EXPECT_EQ(texts(QStringLiteral("targetName")), QStringList{"Zed"});
  shoot(QStringLiteral("channel-overrides-members"));
}

}  // namespace
}  // namespace marlune
