// The channel list on screen against the fake server: what it shows and in
// which order, the rows' badges and marks, the tap sequence with the age
// gate, the rights, the menus and dialogs, opening a channel on wide and
// narrow windows and the narrow chat page; with screenshots.

#include "core/storage/settings_store.h"
#include "features/settings/audio_devices.h"
#include "home_screen_fixture.h"

#include "core/async/task.h"
#include "core/permissions/permissions.h"
#include "core/providers/api/api_providers.h"
#include "features/auth/services/account_scope.h"
#include "features/channels/presentation/channel_opening.h"
#include "features/channels/state/acknowledged_nsfw.h"
#include "features/channels/state/pending_mobile_chat_open.h"
#include "process_api_server.h"
#include "shared/widgets/frame_ui.h"

#include "marlune/calls.pb.h"
#include "marlune/channels.pb.h"

#include <QFont>
#include <QPointer>
#include <QQmlContext>
#include <QQmlExpression>
#include <QSignalSpy>

namespace marlune {
namespace {

using channels_testing::wireChannel;
using home_testing::HomeScreenTest;
using home_testing::visibleItems;
using servers_testing::settle;
using servers_testing::wireServer;
using testing::await;
using testing::spinUntil;

::marlune::Category wireCategory(const std::string& id, const std::string& name, int position) {
  ::marlune::Category c;
  c.set_id(id);
  c.set_server_id("s1");
  c.set_name(name);
  c.set_position(position);
  return c;
}

::marlune::Channel placed(::marlune::Channel c, const std::string& categoryId, int position,
                          bool nsfw = false) {
  // For an empty id the field is left unset, which is how the message marks a channel outside the
  // categories. The reorder test later tells the two apart with has_category_id().
  if (!categoryId.empty()) c.set_category_id(categoryId);
  c.set_position(position);
  c.set_nsfw(nsfw);
  return c;
}

const std::string kInitiateCall = "/marlune.CallService/InitiateCall";
const std::string kBlockUser = "/marlune.FriendService/BlockUser";

// Every snack bar shown while it lives.
struct SnackRecorder {
  // Recording starts with construction, so a recorder has to be made before the action whose
  // messages it should catch.
  SnackRecorder() : spy(SnackBarHost::instance(), &SnackBarHost::shown) {}
  QStringList texts() const {
    QStringList out;
    for (const auto& args : spy) out << args.at(1).toString();
    return out;
  }
  QSignalSpy spy;
};

// Works with two fake servers. Channels, categories and servers come from the fixture's own one,
// read through state(), while calls, blocks and voice joins go to the process's server. A test
// must count a request on the server that receives it, or it will see zero.
class ChannelListTest : public HomeScreenTest {
 protected:
  void SetUp() override {
    // The API client the container makes (calls, blocks) reaches the
    // process's fake server; the fixture's states use their own.
    testing::processApiServer().state().clearCalls();
    HomeScreenTest::SetUp();
    // Folded categories are kept in the settings. Without this, a category folded by one test
    // could stay folded in the next and its rows would be missing.
    settings().remove(collapsedCategoriesKey(QStringLiteral("s1")));
    // The list's QML reads and changes these two states, so they are exposed before a scene is
    // created.
    state::exposeToQml(acknowledgedNsfwProvider);
    state::exposeToQml(pendingMobileChatOpenProvider);
  }

  // "s1": a channel outside the categories, "Info" (news, a forum and an
  // age-restricted channel), "Talk" (chat and an occupied voice channel),
  // an empty "Archive" and a channel of a category that does not exist.
  void seed() {
    setServers({wireServer("s1", "Alpha Base"), wireServer("s2", "Beta Camp")});
    setChannels({
        placed(wireChannel("general", "text", "s1"), "", 0),
        placed(wireChannel("news", "text", "s1"), "c-info", 0),
        placed(wireChannel("questions", "forum", "s1"), "c-info", 1),
        placed(wireChannel("late-night", "text", "s1"), "c-info", 2, true),
        placed(wireChannel("chat", "text", "s1"), "c-talk", 0),
        placed(wireChannel("lobby", "voice", "s1", {"u1", "u2"}), "c-talk", 1),
        placed(wireChannel("lost", "text", "s1"), "c-gone", 0),
        wireChannel("dm-old", "dm", {}, {"me", "u1"}, 1000),
        wireChannel("dm-new", "dm", {}, {"me", "u2"}, 5000),
    });
    // The categories are stored out of order, with Talk at 2 before Info at 1. The expected tree
    // therefore also proves that the list sorts them by position.
    store().with([](fake::FakeChannelStore::Data& d) {
      d.categories = {wireCategory("c-talk", "Talk", 2), wireCategory("c-info", "Info", 1),
                      wireCategory("c-archive", "Archive", 3)};
    });
  }
  // The container's API client signed in as "me" on the process's server,
  // which knows dm-new (with u2) and offers a call's voice credentials.
  void signInToProcessServer() {
    fake::FakeApiState& api = testing::processApiServer().state();
    api.clearCalls();
    ::marlune::User me;
    me.set_id("me");
    me.set_username("alice");
    api.setUserBytes(me.SerializeAsString());
    api.extension<fake::FakeChannelStore>().with([](fake::FakeChannelStore::Data& d) {
      // This server has its own channel store, so the conversation must be entered here as well
      // before a call on it can be placed.
      d.channels = {wireChannel("dm-new", "dm", {}, {"me", "u2"})};
    });
    clearProcessCalls();
    {
      auto& voice = api.extension<fake::FakeVoiceStore>();
      // The inner block ends the lock before the tokens are issued and the client state is
      // touched.
      std::lock_guard lock(voice.mutex);
      ::marlune::SfuEndpoint e;
      e.set_id("sfu1");
      e.set_public_addr("127.0.0.1:9");
      e.set_cert_fingerprint(std::string(48, 'f'));
      voice.callEndpoints = {e};
    }
    // As the client and the auth state both need the tokens, both are filled here. Tests call this
    // before they build the screen, so the screen starts with a signed-in user.
    auto [access, refresh] = api.issueTokens();
    auto& client = container->read(grpcClientProvider);
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
    models::User user;
    user.id = QStringLiteral("me");
    user.username = QStringLiteral("alice");
    container->read(authStateProvider)
        .update(AuthState::signedIn(user, QString::fromStdString(access),
                                    QString::fromStdString(refresh)));
  }
  // No call is left on the process's server for the next test.
  static void clearProcessCalls() {
    auto& voice = testing::processApiServer().state().extension<fake::FakeVoiceStore>();
    std::lock_guard lock(voice.mutex);
    voice.activeCalls.clear();
  }
  void TearDown() override {
    HomeScreenTest::TearDown();
    clearProcessCalls();
  }
  // The direct messages listed with "me" as the signed-in user.
  void showDms() {
    seed();
    showLoaded();
    // A load without a server id fetches the direct messages.
    await(channels().loadChannels(std::nullopt));
    settle();
    ASSERT_TRUE(spinUntil([&] { return delegatesOf(QStringLiteral("dmList")).size() == 2; }));
    // The other party of a conversation is the member who is not the current user. The state and
    // the list's model each hold that user's id, so both are set. The API client stays signed out
    // unless signInToProcessServer() ran before.
    channels().setCurrentUser(QStringLiteral("me"), QStringLiteral("me"));
    QQuickItem* list = item(QStringLiteral("channelList"));
    list->property("model").value<QObject*>()->setProperty("currentUserId", QStringLiteral("me"));
    settle();
  }
  // Opens the menu of that direct message and taps one of its entries.
  void chooseOnDm(const QString& name, const QString& action) {
    // A right click opens the row's menu, and `action` is the part of the entry's object name
    // after "menuEntry_". The final wait lets the menu disappear, so later lookups do not meet its
    // entries.
    tap(rowOf(name, QStringLiteral("dmList")), Qt::RightButton);
    ASSERT_TRUE(spinUntil([&] { return !menuLabels().isEmpty(); }));
    tap(item(QStringLiteral("menuEntry_") + action));
    EXPECT_TRUE(spinUntil([&] { return menuLabels().isEmpty(); }));
  }

  void showServer(bool manager) {
    seed();
    // The rights have to be in place before the data is loaded and the server opened, because they
    // decide which menus and drags the rows offer.
    if (manager)
      permissions[QStringLiteral("s1")] = ServerPermissions{.bits = Permission::manageChannels};
    showLoaded();
    openServer(QStringLiteral("s1"));
    // Nine rows are six channels and three headers. The tenth candidate, "lost", belongs to a
    // category that does not exist and is not listed.
    ASSERT_TRUE(spinUntil([&] { return listed().size() == 9; }))
        << listed().join(',').toStdString();
  }

  QList<QQuickItem*> delegatesOf(const QString& viewName) const {
    QList<QQuickItem*> rows;
    // A list view creates and places its delegates while it is polished, so the rows are complete
    // only after this wait.
    EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem* view = item(viewName);
    // A view that does not exist yet gives an empty list and no failure, so this can be polled
    // inside spinUntil.
    if (view == nullptr) return rows;
    const int count = view->property("count").toInt();
    for (int i = 0; i < count; ++i) {
      QQuickItem* delegate = nullptr;
      QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, delegate),
                                Q_ARG(int, i));
      // itemAtIndex returns null for a row that has no delegate at the moment, for example one far
      // outside the view. Such rows are left out of the result.
      if (delegate != nullptr) rows.append(delegate);
    }
    return rows;
  }
  // "#name" per channel row, "[Name]" per header.
  QStringList listed() const {
    QStringList rows;
    for (QQuickItem* row : delegatesOf(QStringLiteral("serverChannelList"))) {
      const QString name = row->property("name").toString();
      // The "#" is already part of the channel names in this test data. That is why titles which
      // add their own mark read "# #chat" or "##news" further down.
      rows << (row->property("isCategory").toBool() ? "[" + name + "]" : name);
    }
    return rows;
  }
  // Finds a row by its shown name, or returns null. Rows can be created anew when the list
  // changes, so the tests fetch them again and do not keep the pointer across such changes.
  QQuickItem* rowOf(const QString& name,
                    const QString& view = QStringLiteral("serverChannelList")) const {
    for (QQuickItem* row : delegatesOf(view)) {
      if (row->property("name").toString() == name) return row;
    }
    return nullptr;
  }
  // The visible descendant of that name under `root`.
  static QQuickItem* inside(QQuickItem* root, const QString& name) {
    // Searches level by level, so the match nearest to the root wins. The root itself is not a
    // candidate and must not be null, and hidden items are passed over although their children are
    // still looked at.
    QList<QQuickItem*> queue = {root};
    while (!queue.isEmpty()) {
      QQuickItem* next = queue.takeFirst();
      if (next != root && next->objectName() == name && next->isVisible()) return next;
      queue.append(next->childItems());
    }
    return nullptr;
  }
  QString badgeOf(const QString& name) const {
    QQuickItem* row = rowOf(name);
    QQuickItem* text = row ? inside(row, QStringLiteral("channelBadgeText")) : nullptr;
    // A missing row and a row without a visible badge both give an empty string, so an empty
    // result alone does not prove that the row exists.
    return text ? text->property("text").toString() : QString();
  }
  void tap(QQuickItem* target, Qt::MouseButton button = Qt::LeftButton) {
    ASSERT_NE(target, nullptr);
    // The click goes to window coordinates. Polishing first gives the target its final place
    // before its centre is computed.
    EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
    QTest::mouseClick(window, button, {}, centreOf(target));
    settle();
  }
  // Returns an empty list when no menu is open, which the tests use to wait for opening and
  // closing. Dividers have no label and do not appear here.
  QStringList menuLabels() const {
    QStringList labels;
    for (QQuickItem* entry : visibleItems(window, QStringLiteral("menuEntryLabel"))) {
      labels << entry->property("text").toString();
    }
    return labels;
  }
  void escape() {
    QTest::keyClick(window, Qt::Key_Escape);
    settle();
  }
  bool ageGateShown() const {
    QQuickItem* text = item(QStringLiteral("channelConfirmText"));
    // Several confirmations share this text item, among them the deletion and the block. The start
    // of the text tells the age gate apart from them.
    return text != nullptr && text->property("text").toString().startsWith(
                                  QStringLiteral("This channel is marked as age-restricted"));
  }
  void shoot(const QString& name) {
    ThemeQml* theme = ThemeQml::instance();
    // Light comes last in the loop, so the dark theme is set again afterwards for the rest of the
    // test.
    for (const bool dark : {true, false}) {
      theme->setDark(dark);
      settle();
      testing::saveArtifact(window,
                            name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
    }
    theme->setDark(true);
  }
};

TEST_F(ChannelListTest, TheTreeHidesUnknownCategoriesAndKeepsEmptyHeaders) {
  showServer(true);
  // The uncategorised channel leads, then the categories follow by position with their channels.
  // Archive keeps its header although it has none.
  EXPECT_EQ(listed(), (QStringList{"#general", "[Info]", "#news", "#questions", "#late-night",
                                   "[Talk]", "#chat", "#lobby", "[Archive]"}));
  EXPECT_EQ(rowOf(QStringLiteral("[lost]")), nullptr);
  EXPECT_EQ(rowOf(QStringLiteral("#lobby"))->property("rowKey").toString(),
            QStringLiteral("ch-lobby"));
  EXPECT_EQ(rowOf(QStringLiteral("Talk"))->property("rowKey").toString(),
            QStringLiteral("cat-c-talk"));

  // Badges: the two-digit bound, mentions over unread, none on voice rows.
  for (int i = 0; i < 99; ++i) channels().incrementMention(QStringLiteral("news"));
  // One hundred unread messages are the first count past the limit, while the 99 mentions above
  // are the last one shown as a number. One more mention further down moves that badge to "99+"
  // too.
  for (int i = 0; i < 100; ++i) channels().incrementUnread(QStringLiteral("chat"));
  // Five unread messages and one mention: the badge shows "1", so the mention count replaces the
  // unread count and is not added to it.
  for (int i = 0; i < 5; ++i) channels().incrementUnread(QStringLiteral("questions"));
  channels().incrementMention(QStringLiteral("questions"));
  channels().incrementUnread(QStringLiteral("lobby"));
  settle();
  EXPECT_EQ(badgeOf(QStringLiteral("#news")), QStringLiteral("99"));
  EXPECT_EQ(badgeOf(QStringLiteral("#chat")), QStringLiteral("99+"));
  EXPECT_EQ(badgeOf(QStringLiteral("#questions")), QStringLiteral("1"));
  EXPECT_EQ(badgeOf(QStringLiteral("#lobby")), QString());
  channels().incrementMention(QStringLiteral("news"));
  settle();
  EXPECT_EQ(badgeOf(QStringLiteral("#news")), QStringLiteral("99+"));

  // A muted channel carries the crossed bell (with no level anywhere every
  // channel counts as muted); the occupants follow the voice row.
  await(levels().setServerLevel(QStringLiteral("s1"), static_cast<NotificationLevel>(3)));
  // This channel's own level silences it, while "#news" inherits the server's level 3. Just the
  // first may carry the muted mark.
  await(levels().setChannelLevel(QStringLiteral("general"), static_cast<NotificationLevel>(1)));
  auto lobby = channels().state().channelById(QStringLiteral("lobby"));
  ASSERT_TRUE(lobby.has_value());
  lobby->members = {QStringLiteral("u1"), QStringLiteral("u2")};
  // The occupants are handed over as an update event on a copy of the channel, the way a change
  // would arrive while the list is open.
  channels().handleChannelEvent({.type = models::ChannelEventType::updated, .channel = *lobby});
  settle();
  EXPECT_NE(inside(rowOf(QStringLiteral("#general")), QStringLiteral("mutedMark")), nullptr);
  EXPECT_EQ(inside(rowOf(QStringLiteral("#news")), QStringLiteral("mutedMark")), nullptr);
  QStringList occupants;
  // inside() stops at the first match, but here every occupant has to be counted, so the tree is
  // walked in full.
  QList<QQuickItem*> queue = {rowOf(QStringLiteral("#lobby"))};
  while (!queue.isEmpty()) {
    QQuickItem* next = queue.takeFirst();
    if (next->objectName() == QLatin1String("voiceOccupantName")) {
      occupants << next->property("text").toString();
    }
    queue.append(next->childItems());
  }
  EXPECT_EQ(occupants.size(), 2);
  shoot(QStringLiteral("channel-list-tree"));
}

// The body in its order: the skeleton while the first load runs, the error
// card after a refusal, the reconnecting card while a retry is due, the rows.
TEST_F(ChannelListTest, TheBodyFollowsTheDecisionOrder) {
  seed();
  showLoaded();
  servers().selectServer(QStringLiteral("s1"));
  settle();
  // The gate holds the server's reply, which keeps the loading state on screen for as long as the
  // checks need it.
  auto gate = std::make_shared<fake::CallGate>();
  state().script(channels_testing::kListChannels, {.hold = gate});
  // The load is started without waiting for it. An await would not return while the gate is shut,
  // and the skeleton could not be checked.
  spawn(channels().loadChannels(QStringLiteral("s1")));
  // One held call shows that the request has reached the server, so the list is truly in its first
  // load from here on.
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  EXPECT_TRUE(spinUntil([&] { return shows(QStringLiteral("channelListSkeleton")); }));
  EXPECT_FALSE(shows(QStringLiteral("serverChannelList")));
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("serverChannelList")); }));
  EXPECT_FALSE(shows(QStringLiteral("channelListSkeleton")));

  // The refusal applies to one call. The rows of the earlier load are still known, yet the error
  // card must replace them, as an error ranks above rows.
  refuse(channels_testing::kListChannels, 1, grpc::StatusCode::PERMISSION_DENIED);
  await(channels().loadChannels(QStringLiteral("s1")));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("channelsErrorCard")); }));
  EXPECT_EQ(item(QStringLiteral("channelsErrorCard"))->property("cardTitle").toString(),
            QStringLiteral("Failed to load channels"));
  EXPECT_EQ(item(QStringLiteral("channelsErrorCard"))->property("operation").toString(),
            QStringLiteral("load_channels"));
  EXPECT_FALSE(shows(QStringLiteral("serverChannelList")));

  // A server with nothing listed yet whose load failed for a retry.
  refuse(channels_testing::kListChannels, 1, grpc::StatusCode::UNAVAILABLE);
  // UNAVAILABLE counts as a passing failure, so the state turns to reconnecting and does not
  // report an error. "s2" has no rows, which is the condition for the reconnecting card.
  await(channels().loadChannels(QStringLiteral("s2")));
  servers().selectServer(QStringLiteral("s2"));
  QQuickItem* list = item(QStringLiteral("channelList"));
  // The selection lives in the state, while the list shows the server named by this property, so
  // the test sets both.
  list->setProperty("serverId", QStringLiteral("s2"));
  settle();
  EXPECT_TRUE(channels().state().isReconnecting);
  EXPECT_TRUE(spinUntil([&] { return shows(QStringLiteral("reconnectingCard")); }))
      << list->property("body").toInt();
  EXPECT_FALSE(shows(QStringLiteral("channelsErrorCard")));
}

// Deep focus hides every badge; a channel with unread messages keeps its bold name.
TEST_F(ChannelListTest, DeepFocusHidesBadgesButNotTheBoldName) {
  // The rows learn of deep focus through this provider, which the fixture's SetUp does not expose.
  state::exposeToQml(currentUserMoodProvider);
  showServer(false);
  channels().incrementUnread(QStringLiteral("news"));
  channels().incrementMention(QStringLiteral("chat"));
  settle();
  // Gives -1 if the row has no visible name, so a missing row cannot pass as normal (400) or bold
  // (700).
  auto nameWeight = [&](const QString& name) {
    QQuickItem* text = inside(rowOf(name), QStringLiteral("channelTileName"));
    return text ? text->property("font").value<QFont>().weight() : -1;
  };
  EXPECT_EQ(badgeOf(QStringLiteral("#news")), QStringLiteral("1"));
  EXPECT_EQ(badgeOf(QStringLiteral("#chat")), QStringLiteral("1"));
  EXPECT_EQ(nameWeight(QStringLiteral("#news")), 700);
  EXPECT_EQ(nameWeight(QStringLiteral("#questions")), 400);

  models::User user;
  user.id = QStringLiteral("me");
  user.username = QStringLiteral("alice");
  // The mood is part of the signed-in user, so a new sign-in state is what switches deep focus on.
  user.mood = models::Mood::deeplyFocused;
  container->read(authStateProvider)
      .update(AuthState::signedIn(user, QStringLiteral("a"), QStringLiteral("r")));
  ASSERT_TRUE(spinUntil([&] { return badgeOf(QStringLiteral("#news")).isEmpty(); }));
  EXPECT_EQ(badgeOf(QStringLiteral("#chat")), QString());
  // The counts themselves are unchanged. The bold name must remain as the quiet sign of unread
  // messages.
  EXPECT_EQ(nameWeight(QStringLiteral("#news")), 700);
}

TEST_F(ChannelListTest, EmptyStatesWithAndWithoutTheCreateButton) {
  setServers({wireServer("s1", "Alpha Base")});
  showLoaded();
  openServer(QStringLiteral("s1"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("channelsEmpty")); }));
  // The desktop home gives the create action.
  EXPECT_TRUE(shows(QStringLiteral("emptyCreateChannel")));
  // The first scene is closed so that the list can be shown alone. Without the home screen around
  // it nobody supplies a create action, so the button must be missing.
  root.reset();
  show("ChannelList { anchors.fill: parent; serverId: \"s1\" }", 320);
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("channelsEmpty")); }));
  EXPECT_FALSE(shows(QStringLiteral("emptyCreateChannel")));
}

TEST_F(ChannelListTest, TheAgeGateAsksOncePerAccountAndCancelDoesNothing) {
  showServer(false);
  // The selection is noted first, so that cancelling can be shown to leave it exactly as it was.
  const QString before = channels().state().selectedChannelIdText();
  tap(rowOf(QStringLiteral("#late-night")));
  ASSERT_TRUE(spinUntil([&] { return ageGateShown(); }));
  tap(item(QStringLiteral("channelConfirmCancel")));
  EXPECT_FALSE(ageGateShown());
  EXPECT_EQ(channels().state().selectedChannelIdText(), before);
  // Dismissed counts as cancelled.
  tap(rowOf(QStringLiteral("#late-night")));
  ASSERT_TRUE(spinUntil([&] { return ageGateShown(); }));
  escape();
  EXPECT_EQ(channels().state().selectedChannelIdText(), before);

  tap(rowOf(QStringLiteral("#late-night")));
  ASSERT_TRUE(spinUntil([&] { return ageGateShown(); }));
  // Accepting selects the channel within the same tap. No second click on the row is needed.
  tap(item(QStringLiteral("channelConfirmAccept")));
  EXPECT_EQ(channels().state().selectedChannelIdText(), QStringLiteral("late-night"));
  // The channel is left and opened again, which would ask a second time if the confirmation had
  // not been remembered.
  tap(rowOf(QStringLiteral("#news")));
  tap(rowOf(QStringLiteral("#late-night")));
  EXPECT_FALSE(ageGateShown());
  EXPECT_EQ(channels().state().selectedChannelIdText(), QStringLiteral("late-night"));

  // Another account (or a sign-out) must confirm again.
  resetAccountScopedState(*container);
  settle();
  // Another channel is selected first, so the tap on the age-restricted one is a real change.
  // After Escape the selection must still be "news".
  tap(rowOf(QStringLiteral("#news")));
  tap(rowOf(QStringLiteral("#late-night")));
  EXPECT_TRUE(spinUntil([&] { return ageGateShown(); }));
  escape();
  EXPECT_EQ(channels().state().selectedChannelIdText(), QStringLiteral("news"));
}

// A voice tap shows the device check while it is due: "Cancel" joins nothing
// and stores nothing; "Join Voice" with the tick joins and turns the check
// off, so the next tap joins at once. The selection stays.
TEST_F(ChannelListTest, AVoiceTapChecksTheDevicesJoinsAndLeavesTheSelectionAlone) {
  SettingsStore& settings = container->read(settingsStoreProvider);
  // Without a stored value the device check counts as due. A value left by another test could skip
  // the dialog.
  settings.remove(QStringLiteral("show_device_test"));
  state::exposeToQml(audioDevicesProvider);
  // The join request goes to the process's server, so the client has to be signed in there before
  // the voice row is tapped.
  signInToProcessServer();
  showServer(false);
  const auto joins = [] {
    return testing::processApiServer().state().callCount("/marlune.ChannelService/JoinChannel");
  };
  const auto checkShown = [&] {
    QQuickItem* join = item(QStringLiteral("joinVoiceButton"));
    return join != nullptr && join->isVisible();
  };
  // A text channel is selected first, so that the end of the test can show that joining voice did
  // not move the selection.
  tap(rowOf(QStringLiteral("#news")));
  tap(rowOf(QStringLiteral("#lobby")));
  ASSERT_TRUE(spinUntil(checkShown));
  // The tick is set before cancelling on purpose, as cancelling must discard it along with the
  // join.
  tap(item(QStringLiteral("dontShowAgain")));
  tap(item(QStringLiteral("cancelButton")));
  ASSERT_TRUE(spinUntil([&] { return !checkShown(); }));
  settle();
  EXPECT_EQ(joins(), 0);
  // The test asks whether a value exists at all. Reading it with a default of true could not tell
  // "nothing stored" from "stored as true".
  EXPECT_FALSE(settings.contains(QStringLiteral("show_device_test")));

  tap(rowOf(QStringLiteral("#lobby")));
  ASSERT_TRUE(spinUntil(checkShown));
  // The reopened dialog starts without the tick. If the cancelled tick had survived, this click
  // would remove it and the setting below would not be turned off.
  tap(item(QStringLiteral("dontShowAgain")));
  settle();
  testing::saveArtifact(window, QStringLiteral("device-check-dialog"));
  tap(item(QStringLiteral("joinVoiceButton")));
  EXPECT_TRUE(spinUntil([&] { return joins() == 1; }));
  // The fallback is true, so false can come only from a stored value.
  EXPECT_FALSE(settings.getBool(QStringLiteral("show_device_test"), true));
  EXPECT_EQ(channels().state().selectedChannelIdText(), QStringLiteral("news"));

  ASSERT_TRUE(spinUntil([&] { return !checkShown(); }));
  // The dialog opens within the tap when it is due; now it is not.
  tap(rowOf(QStringLiteral("#lobby")));
  settle();
  EXPECT_FALSE(checkShown());
}

TEST_F(ChannelListTest, WithoutRightsRowsArePlainButCategoriesFold) {
  showServer(false);
  tap(rowOf(QStringLiteral("Info")), Qt::RightButton);
  EXPECT_TRUE(menuLabels().isEmpty()) << menuLabels().join(',').toStdString();
  // A channel's menu offers only the notifications entry.
  tap(rowOf(QStringLiteral("#news")), Qt::RightButton);
  ASSERT_TRUE(spinUntil([&] { return !menuLabels().isEmpty(); }));
  EXPECT_EQ(menuLabels(), QStringList{QStringLiteral("Notifications: Default")});
  escape();
  // A left click folds the category: its header stays and its three channels vanish. Folding
  // changes just the user's own view and needs no rights.
  tap(rowOf(QStringLiteral("Info")));
  EXPECT_EQ(listed(),
            (QStringList{"#general", "[Info]", "[Talk]", "#chat", "#lobby", "[Archive]"}));
  // No drag starts without the rights.
  QQuickItem* news = rowOf(QStringLiteral("#chat"));
  const QPoint from = centreOf(news);
  QTest::mousePress(window, Qt::LeftButton, {}, from);
  // The pointer moves in steps of 4 up to 60 pixels, far enough for a drag to begin if one were
  // allowed.
  for (int dy = 4; dy <= 60; dy += 4) QTest::mouseMove(window, from + QPoint(0, dy));
  // This is checked while the button is still down, because a drop indicator would be gone after
  // the release anyway.
  EXPECT_FALSE(shows(QStringLiteral("dropIndicator")));
  QTest::mouseRelease(window, Qt::LeftButton, {}, from + QPoint(0, 60));
  settle();
}

TEST_F(ChannelListTest, ManagersGetTheCategoryMenuAndItsDialogs) {
  showServer(true);
  tap(rowOf(QStringLiteral("Info")), Qt::RightButton);
  ASSERT_TRUE(spinUntil([&] { return !menuLabels().isEmpty(); }));
  EXPECT_EQ(menuLabels(), (QStringList{"Rename Category", "Delete Category"}));
  shoot(QStringLiteral("channel-list-category-menu"));
  tap(item(QStringLiteral("menuEntry_renameCategory")));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("renameCategoryField")); }));
  // A blank name renames nothing and the dialog stays.
  QQuickItem* field = item(QStringLiteral("renameCategoryField"));
  field->setProperty("text", QStringLiteral("   "));
  tap(item(QStringLiteral("renameCategorySubmit")));
  EXPECT_TRUE(shows(QStringLiteral("renameCategoryField")));
  // Blank input is stopped in the dialog, so no request may have reached the server. The next
  // submit must then bring the count to exactly one.
  EXPECT_EQ(state().callCount("/marlune.CategoryService/UpdateCategory"), 0);
  field->setProperty("text", QStringLiteral(" Updates "));
  tap(item(QStringLiteral("renameCategorySubmit")));
  EXPECT_FALSE(shows(QStringLiteral("renameCategoryField")));
  ASSERT_TRUE(
      spinUntil([&] { return state().callCount("/marlune.CategoryService/UpdateCategory") == 1; }));

  // The delete confirmation names the category.
  tap(rowOf(QStringLiteral("Info")), Qt::RightButton);
  ASSERT_TRUE(spinUntil([&] { return !menuLabels().isEmpty(); }));
  tap(item(QStringLiteral("menuEntry_deleteCategory")));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("channelConfirmText")); }));
  EXPECT_EQ(item(QStringLiteral("channelConfirmText"))->property("text").toString(),
            QStringLiteral("Delete \"Info\"? Channels will be moved to uncategorized."));
  tap(item(QStringLiteral("channelConfirmCancel")));
  EXPECT_EQ(state().callCount("/marlune.CategoryService/DeleteCategory"), 0);

  // A channel's menu: the notifications entry, its settings page, the
  // server's audit log and Delete Channel.
  const QStringList channelMenu = {"Notifications: Default", "Channel Settings", "Audit Log",
                                   "Delete Channel"};
  // Both entries open a full page, so one loop checks the pair. The menu is opened and compared
  // again for each, since choosing an entry closes it.
  for (const char* page : {"settings", "auditLog"}) {
    tap(rowOf(QStringLiteral("#news")), Qt::RightButton);
    ASSERT_TRUE(spinUntil([&] { return !menuLabels().isEmpty(); }));
    EXPECT_EQ(menuLabels(), channelMenu);
    tap(item(QStringLiteral("menuEntry_") + QString::fromLatin1(page)));
    const QString shown = QString::fromLatin1(page) == QLatin1String("settings")
                              ? QStringLiteral("ChannelSettingsPage")
                              : QStringLiteral("AuditLogScreen");
    ASSERT_TRUE(spinUntil([&] { return shows(shown); }));
    tap(item(QStringLiteral("backButton")));
    // The page has to be gone before the next right click, or the click would land on the page and
    // not on the row.
    ASSERT_TRUE(spinUntil([&] { return !shows(shown); }));
  }
  tap(rowOf(QStringLiteral("#news")), Qt::RightButton);
  ASSERT_TRUE(spinUntil([&] { return !menuLabels().isEmpty(); }));
  tap(item(QStringLiteral("menuEntry_deleteChannel")));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("channelConfirmText")); }));
  // The dialog puts a "#" before the name, and the name in the test data is already "#news", hence
  // the two marks.
  EXPECT_EQ(item(QStringLiteral("channelConfirmText"))->property("text").toString(),
            QStringLiteral("Are you sure you want to delete \"##news\"? This cannot be undone."));
  tap(item(QStringLiteral("channelConfirmDanger")));
  EXPECT_TRUE(
      spinUntil([&] { return state().callCount("/marlune.ChannelService/DeleteChannel") == 1; }));
}

TEST_F(ChannelListTest, TheGroupingDialogTrimsLimitsAndIgnoresEnter) {
  showServer(true);
  QQuickItem* list = item(QStringLiteral("channelList"));
  // The dialog is opened by its method, without a drag, which keeps this test to the dialog's own
  // rules.
  QMetaObject::invokeMethod(list, "showGroupingDialog", Q_ARG(QString, QStringLiteral("chat")),
                            Q_ARG(QString, QStringLiteral("news")));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("groupCategoryField")); }));
  QQuickItem* field = item(QStringLiteral("groupCategoryField"));
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("New category"));
  // Enter does not submit.
  QTest::keyClick(window, Qt::Key_Return);
  settle();
  EXPECT_TRUE(shows(QStringLiteral("groupCategoryField")));
  // The 65th character cannot be typed.
  field->setProperty("text", QString());
  // The limit applies to typing, so real key presses are needed here. Of 70 keys the first 64 are
  // kept and the counter reads "64/64".
  for (int i = 0; i < 70; ++i) QTest::keyClick(window, Qt::Key_X);
  settle();
  EXPECT_EQ(field->property("text").toString().size(), 64);
  EXPECT_EQ(item(QStringLiteral("groupCategoryCounter"))->property("text").toString(),
            QStringLiteral("64/64"));
  // Blank: nothing is created.
  field->setProperty("text", QStringLiteral("   "));
  tap(item(QStringLiteral("groupCategoryCreate")));
  // Creating with a blank name closes the dialog without a request. The rename dialog behaves
  // differently and stays open.
  EXPECT_FALSE(shows(QStringLiteral("groupCategoryField")));
  settle();
  EXPECT_EQ(state().callCount("/marlune.CategoryService/CreateCategory"), 0);

  // A name: the category, then the two channels in it.
  QMetaObject::invokeMethod(list, "showGroupingDialog", Q_ARG(QString, QStringLiteral("chat")),
                            Q_ARG(QString, QStringLiteral("news")));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("groupCategoryField")); }));
  item(QStringLiteral("groupCategoryField"))->setProperty("text", QStringLiteral(" Games "));
  tap(item(QStringLiteral("groupCategoryCreate")));
  // The channels can be moved only once the new category exists, so the reorder request is the
  // last step. When it has arrived, the count of created categories is final.
  ASSERT_TRUE(spinUntil(
      [&] { return state().callCount("/marlune.CategoryService/ReorderChannels") == 1; }));
  EXPECT_EQ(state().callCount("/marlune.CategoryService/CreateCategory"), 1);
}

TEST_F(ChannelListTest, AHeldChannelOverAnotherCategoryIsHighlighted) {
  showServer(true);
  QQuickItem* news = rowOf(QStringLiteral("#news"));
  QQuickItem* chat = rowOf(QStringLiteral("#chat"));
  // Both centres are taken before the press, so the path does not depend on how the rows look or
  // move during the drag.
  const QPoint from = centreOf(news);
  const QPoint to = centreOf(chat);
  QTest::mousePress(window, Qt::LeftButton, {}, from);
  QQuickItem* list = item(QStringLiteral("channelList"));
  // The hold: 600 ms of the press without moving.
  ASSERT_TRUE(spinUntil([&] { return list->property("grouping").toBool(); }));
  // The pointer travels in twenty steps, because the list follows the move events to find the row
  // below the pointer. One jump would not resemble a real drag.
  for (int i = 1; i <= 20; ++i) QTest::mouseMove(window, from + (to - from) * i / 20);
  settle();
  EXPECT_TRUE(shows(QStringLiteral("groupingChip")));
  EXPECT_TRUE(list->property("groupAccepted").toBool());
  EXPECT_EQ(list->property("groupTargetId").toString(), QStringLiteral("chat"));
  // The picture is taken with the button still held, since the chip and the highlight exist only
  // during the drag.
  shoot(QStringLiteral("channel-list-grouping-drag"));
  QTest::mouseRelease(window, Qt::LeftButton, {}, to);
  settle();
  EXPECT_TRUE(spinUntil([&] { return shows(QStringLiteral("groupCategoryField")); }));
  escape();
}

TEST_F(ChannelListTest, AReorderDragSendsTheNewOrder) {
  showServer(true);
  QQuickItem* news = rowOf(QStringLiteral("#news"));
  QQuickItem* questions = rowOf(QStringLiteral("#questions"));
  const QPoint from = centreOf(news);
  // The lower half of the next row: dropped after it.
  const QPoint to = centreOf(questions) + QPoint(0, static_cast<int>(questions->height() / 4));
  QTest::mousePress(window, Qt::LeftButton, {}, from);
  // The pointer moves at once after the press. This is what makes it a reorder: holding still
  // first would start the grouping drag.
  for (int i = 1; i <= 12; ++i) QTest::mouseMove(window, from + (to - from) * i / 12);
  settle();
  EXPECT_TRUE(shows(QStringLiteral("dropIndicator")));
  QTest::mouseRelease(window, Qt::LeftButton, {}, to);
  settle();
  const std::string reorder = "/marlune.CategoryService/ReorderChannels";
  ASSERT_TRUE(spinUntil([&] { return state().callCount(reorder) == 1; }));
  ::marlune::ReorderChannelsRequest sent;
  // The recorded bytes are parsed back, so the test sees what was really sent and not what the
  // list shows.
  sent.ParseFromString(state().calls(reorder).front().requestBytes);
  QStringList entries;
  for (const auto& e : sent.entries()) {
    entries << QString::fromStdString(e.channel_id() + "@" +
                                      (e.has_category_id() ? e.category_id() : "-") + ":" +
                                      std::to_string(e.position()));
  }
  // "#news" is row 2 and is dropped at three quarters of row 3, which gives gap 4, after
  // "#questions". Their positions in c-info become 1 and 0. The request still carries every listed
  // channel and numbers each category from 0.
  EXPECT_EQ(entries, (QStringList{"general@-:0", "questions@c-info:0", "news@c-info:1",
                                  "late-night@c-info:2", "chat@c-talk:0", "lobby@c-talk:1"}));
}

TEST_F(ChannelListTest, DirectMessageMenusFollowTheOtherParty) {
  showDms();
  EXPECT_EQ(inside(rowOf(QStringLiteral("#dm-new"), QStringLiteral("dmList")),
                   QStringLiteral("channelTileSubtitle"))
                ->property("text")
                .toString(),
            QStringLiteral("Offline"));
  shoot(QStringLiteral("channel-list-dms"));
  tap(rowOf(QStringLiteral("#dm-new"), QStringLiteral("dmList")), Qt::RightButton);
  ASSERT_TRUE(spinUntil([&] { return !menuLabels().isEmpty(); }));
  // "u2" is neither a friend nor has a pending request, so the third entry is "Add Friend". The
  // dividers are absent because labels alone are read.
  EXPECT_EQ(menuLabels(), (QStringList{"Open Profile", "Call", "Add Friend", "Hide", "Delete",
                                       "Block", "Report"}));
  shoot(QStringLiteral("channel-list-dm-menu"));

  // Hiding the selected conversation deselects it.
  escape();
  // The conversation is selected first, as hiding one that is not selected could not show the
  // deselection.
  tap(rowOf(QStringLiteral("#dm-new"), QStringLiteral("dmList")));
  EXPECT_EQ(channels().state().selectedChannelIdText(), QStringLiteral("dm-new"));
  tap(rowOf(QStringLiteral("#dm-new"), QStringLiteral("dmList")), Qt::RightButton);
  ASSERT_TRUE(spinUntil([&] { return !menuLabels().isEmpty(); }));
  tap(item(QStringLiteral("menuEntry_hide")));
  EXPECT_EQ(channels().state().selectedChannelIdText(), QString());
  EXPECT_TRUE(spinUntil([&] { return delegatesOf(QStringLiteral("dmList")).size() == 1; }));
}

// Call: the call placed on the conversation and its voice offered, then the
// call state's refusal while that call rings.
TEST_F(ChannelListTest, TheCallEntryCallsAndShowsTheRefusal) {
  // The sign-in comes before the list is built, since a call needs the signed-in user's call
  // state. The signed-out test below leaves this line out and expects nothing to happen.
  signInToProcessServer();
  showDms();
  fake::FakeApiState& api = testing::processApiServer().state();
  // The recorder is made before the first click, so it holds the messages of both attempts in
  // order.
  SnackRecorder snacks;
  chooseOnDm(QStringLiteral("#dm-new"), QStringLiteral("call"));
  ASSERT_TRUE(spinUntil([&] { return api.callCount(kInitiateCall) == 1; }));
  ::marlune::InitiateCallRequest sent;
  sent.ParseFromString(api.calls(kInitiateCall).front().requestBytes);
  EXPECT_EQ(sent.channel_id(), "dm-new");
  // Shown whether or not the voice join worked.
  EXPECT_TRUE(spinUntil([&] { return snacks.texts().contains("Calling #dm-new..."); }))
      << snacks.texts().join('|').toStdString();

  // The first call is still ringing, so the call state itself refuses the second one. The count of
  // one at the end shows that no further request was sent.
  chooseOnDm(QStringLiteral("#dm-new"), QStringLiteral("call"));
  EXPECT_TRUE(spinUntil([&] { return snacks.texts().contains("Already in a call"); }))
      << snacks.texts().join('|').toStdString();
  EXPECT_EQ(api.callCount(kInitiateCall), 1);
}

// Without the signed-in user's call state nothing happens.
TEST_F(ChannelListTest, TheCallEntryDoesNothingSignedOut) {
  showDms();
  SnackRecorder snacks;
  chooseOnDm(QStringLiteral("#dm-new"), QStringLiteral("call"));
  // The test waits before it checks for nothing, so that a late request or message would still be
  // seen.
  settle();
  EXPECT_EQ(testing::processApiServer().state().callCount(kInitiateCall), 0);
  EXPECT_TRUE(snacks.texts().isEmpty()) << snacks.texts().join('|').toStdString();
}

// Report opens the report dialog about the other party.
TEST_F(ChannelListTest, TheReportEntryReportsTheOtherParty) {
  showDms();
  chooseOnDm(QStringLiteral("#dm-new"), QStringLiteral("report"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("reportQuestion")); }));
  EXPECT_EQ(item(QStringLiteral("dialogTitle"))->property("text").toString(),
            QStringLiteral("Report #dm-new"));
  QObject* dialog = window->contentItem()->findChild<QObject*>(QStringLiteral("ReportDialog"));
  ASSERT_NE(dialog, nullptr);
  // "dm-new" has the members "me" and "u2", so the person reported must be "u2" and not the
  // signed-in user.
  EXPECT_EQ(dialog->property("reportedUserId").toString(), QStringLiteral("u2"));
  shoot(QStringLiteral("channel-list-report-dialog"));
  escape();
  EXPECT_TRUE(spinUntil([&] { return !shows(QStringLiteral("reportQuestion")); }));
}

// Block: the outcome is told after the dialog and the menu are gone, and
// nothing else changes.
TEST_F(ChannelListTest, BlockTellsItsOutcomeAfterTheMenuHasGone) {
  signInToProcessServer();
  showDms();
  fake::FakeApiState& api = testing::processApiServer().state();
  SnackRecorder snacks;
  // This conversation is with "u1". The title and the later messages name it by the conversation's
  // shown name.
  chooseOnDm(QStringLiteral("#dm-old"), QStringLiteral("block"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("channelConfirmText")); }));
  EXPECT_EQ(item(QStringLiteral("dialogTitle"))->property("text").toString(),
            QStringLiteral("Block #dm-old?"));
  tap(item(QStringLiteral("channelConfirmDanger")));
  // The dialog closes at once and does not wait for the server. The outcome therefore has to come
  // from something that outlives the dialog and the menu.
  EXPECT_FALSE(shows(QStringLiteral("channelConfirmText")));
  EXPECT_TRUE(spinUntil([&] { return snacks.texts().contains("#dm-old has been blocked."); }))
      << snacks.texts().join('|').toStdString();
  EXPECT_EQ(api.callCount(kBlockUser), 1);
  // Blocking does not remove the conversation, so both rows remain.
  EXPECT_EQ(delegatesOf(QStringLiteral("dmList")).size(), 2);

  // Just the next block request fails. The message shown is the app's own sentence and does not
  // contain the server's text "refused".
  api.script(kBlockUser, {.code = grpc::StatusCode::UNAVAILABLE, .message = "refused"}, 1);
  chooseOnDm(QStringLiteral("#dm-old"), QStringLiteral("block"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("channelConfirmDanger")); }));
  tap(item(QStringLiteral("channelConfirmDanger")));
  EXPECT_TRUE(spinUntil([&] { return snacks.texts().contains("Could not block #dm-old."); }))
      << snacks.texts().join('|').toStdString();
}

TEST_F(ChannelListTest, TheChannelLevelPickerMarksInherit) {
  showServer(false);
  tap(rowOf(QStringLiteral("#news")), Qt::RightButton);
  ASSERT_TRUE(spinUntil([&] { return !menuLabels().isEmpty(); }));
  shoot(QStringLiteral("channel-list-channel-menu"));
  tap(item(QStringLiteral("menuEntry_notifications")));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("levelOption_3")); }));
  EXPECT_EQ(item(QStringLiteral("dialogTitle"))->property("text").toString(),
            QStringLiteral("##news notifications"));
  // Option 0 stands for following the server. It carries the check mark because the channel has no
  // level of its own yet.
  QQuickItem* inherit = item(QStringLiteral("levelOption_0"));
  ASSERT_NE(inherit, nullptr);
  EXPECT_NE(inside(inherit, QStringLiteral("levelChecked")), nullptr);
  shoot(QStringLiteral("channel-list-level-picker"));
  tap(item(QStringLiteral("levelOption_2")));
  // The chosen level is read from the state, and no longer from the dialog, to show that the
  // choice was taken over.
  EXPECT_TRUE(
      spinUntil([&] { return levels().state().channelLevel(QStringLiteral("news")) == 2; }));
}

// Opening: wide windows select only; narrow ones stack chat pages.
TEST_F(ChannelListTest, OpeningPushesChatPagesOnlyOnNarrowWindows) {
  seed();
  showLoaded();
  openServer(QStringLiteral("s1"));
  ASSERT_TRUE(spinUntil([&] { return rowOf(QStringLiteral("#news")) != nullptr; }));
  tap(rowOf(QStringLiteral("#news")));
  EXPECT_EQ(channels().state().selectedChannelIdText(), QStringLiteral("news"));
  EXPECT_FALSE(shows(QStringLiteral("mobile_chat")));

  root.reset();
  settle();
  // The same container now serves a narrow window of 420, so the loaded data stays while the shell
  // changes to the mobile one.
  show("AdaptiveHomeShell { anchors.fill: parent }", 420);
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("MobileHomeShell")); }));
  ASSERT_TRUE(spinUntil([&] { return rowOf(QStringLiteral("#chat")) != nullptr; }));
  QQuickItem* shell = item(QStringLiteral("MobileHomeShell"));
  QObject* stack = shell->property("pages").value<QObject*>();
  tap(rowOf(QStringLiteral("#chat")));
  // Depth 1 is the home page alone, so 2 means that one chat page lies on top of it.
  ASSERT_TRUE(spinUntil([&] { return stack->property("depth").toInt() == 2; }));
  EXPECT_EQ(channels().state().selectedChannelIdText(), QStringLiteral("chat"));
  // Its title and actions.
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("mobileChatTitle")); }));
  // The page adds "# " for a text channel and the name itself is "#chat". The forum further down
  // gets no prefix and shows "#questions".
  EXPECT_EQ(item(QStringLiteral("mobileChatTitle"))->property("text").toString(),
            QStringLiteral("# #chat"));
  EXPECT_TRUE(shows(QStringLiteral("mobileChatMembers")));
  EXPECT_TRUE(shows(QStringLiteral("mobileChatSearch")));
  shoot(QStringLiteral("mobile-chat-screen"));

  // Opening from a chat page stacks a second one.
  QQuickItem* top = stack->property("currentItem").value<QQuickItem*>();
  // The call starts from an item inside the chat page, as a link in a message would. It must add a
  // page and keep the earlier one, so the depth grows to 3.
  ChannelOpening::openChannel(top, QStringLiteral("questions"));
  settle();
  EXPECT_EQ(stack->property("depth").toInt(), 3);
  ASSERT_TRUE(spinUntil([&] {
    return item(QStringLiteral("mobileChatTitle")) != nullptr &&
           item(QStringLiteral("mobileChatTitle"))->property("text").toString() ==
               QStringLiteral("#questions");
  }));
  EXPECT_TRUE(shows(QStringLiteral("mobileChatMembers")));
  EXPECT_FALSE(shows(QStringLiteral("mobileChatSearch")));
  // An empty id changes nothing.
  ChannelOpening::openChannel(top, QString());
  settle();
  EXPECT_EQ(stack->property("depth").toInt(), 3);
  EXPECT_EQ(channels().state().selectedChannelIdText(), QStringLiteral("questions"));

  // Another selection turns the lower page into a spinner; clearing it closes the pages.
  channels().selectChannel(QStringLiteral("news"));
  settle();
  // A chat page belongs to the channel it was opened for. Once another channel is selected it
  // shows a progress sign and not the wrong conversation.
  EXPECT_TRUE(shows(QStringLiteral("mobileChatProgress")));
  channels().deselectChannel();
  settle();
  // Without a selection no chat page has anything to show, so both close and the home page is
  // left.
  EXPECT_TRUE(spinUntil([&] { return stack->property("depth").toInt() == 1; }));
}

// Two requests for one channel: two values, two pushes, one page left.
TEST_F(ChannelListTest, PendingRequestsReplaceOnlyChatPages) {
  seed();
  showLoaded();
  root.reset();
  settle();
  show("AdaptiveHomeShell { anchors.fill: parent }", 420);
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("MobileHomeShell")); }));
  QQuickItem* shell = item(QStringLiteral("MobileHomeShell"));
  QObject* stack = shell->property("pages").value<QObject*>();
  auto& pending = container->read(pendingMobileChatOpenProvider);
  QStringList values;
  // Empty values are skipped, so the list holds requests alone. `seen` keeps the listener alive
  // for as long as it is in scope.
  auto seen = pending.listen([&](const QString&, const QString& next) {
    if (!next.isEmpty()) values << next;
  });
  pending.request(QStringLiteral("news"));
  settle();
  // This pointer is later compared by address and must not be dereferenced, because the second
  // request replaces the page it names.
  QQuickItem* first = stack->property("currentItem").value<QQuickItem*>();
  pending.request(QStringLiteral("news"));
  settle();
  QQuickItem* second = stack->property("currentItem").value<QQuickItem*>();
  EXPECT_EQ(values, (QStringList{"news#1", "news#2"}));
  EXPECT_NE(first, second);
  // The second request replaced the chat page on top and did not add one, so the depth stays at 2.
  EXPECT_EQ(stack->property("depth").toInt(), 2);
  EXPECT_EQ(PendingMobileChatOpenNotifier::channelIdOf(values.value(1)), QStringLiteral("news"));

  // A page of another kind on top stays; the new chat page goes above it.
  // The last argument is StackView.Immediate, not a name in the shell's context.
  QQmlExpression push(qmlContext(shell), shell,
                      QStringLiteral("pages.push(Qt.createQmlObject('import QtQuick; Item { "
                                     "objectName: \"otherPage\" }', pages), {}, 0)"));
  // A QPointer turns null when its object is destroyed, so it can later show that the foreign page
  // survived the requests above it.
  QPointer<QObject> other = push.evaluate().value<QObject*>();
  ASSERT_FALSE(push.hasError()) << push.error().toString().toStdString();
  settle();
  ASSERT_EQ(stack->property("depth").toInt(), 3);
  ASSERT_FALSE(other.isNull());
  EXPECT_EQ(other->objectName(), QStringLiteral("otherPage"));
  pending.request(QStringLiteral("chat"));
  settle();
  // The page on top is not a chat page, so it must not be replaced. The new one is added, which
  // gives home, chat, the other page and chat.
  EXPECT_EQ(stack->property("depth").toInt(), 4);
  EXPECT_FALSE(other.isNull());
  EXPECT_EQ(stack->property("currentItem").value<QQuickItem*>()->objectName(),
            QStringLiteral("mobile_chat"));
  pending.request(QStringLiteral("news"));
  settle();
  // Now a chat page is on top again, so this request replaces it and the depth stays at 4.
  EXPECT_EQ(stack->property("depth").toInt(), 4);
  // Back leaves one page at a time.
  QMetaObject::invokeMethod(shell, "handleBack");
  settle();
  EXPECT_EQ(stack->property("depth").toInt(), 3);
  // One step back removes the upper chat page and uncovers the other page, which is still the same
  // object as before.
  EXPECT_EQ(stack->property("currentItem").value<QQuickItem*>(), other.data());
}

}  // namespace
}  // namespace marlune
