// The desktop home screen's channel column against the fake server: the
// channel list of a server and of the direct messages, the header's menus by
// permission, the notification level, leaving a server, the "Friends" link
// and the add-server chooser.

#include "home_screen_fixture.h"

#include "core/permissions/permissions.h"
#include "fake_auth_accounts.h"
#include "fake_people_store.h"
#include "features/friends/state/friends_providers.h"

#include "marlune/channels.pb.h"
#include "marlune/emoji.pb.h"

namespace marlune {
namespace {

using channels_testing::wireChannel;
using home_testing::HomeScreenTest;
using home_testing::testPermissionsProvider;
using servers_testing::wireServer;
using testing::await;
using testing::spinUntil;

// These full gRPC method paths are the keys under which the fake server counts, records and
// refuses calls.
const std::string kCreateChannel = "/marlune.ChannelService/CreateChannel";
const std::string kCreateCategory = "/marlune.CategoryService/CreateCategory";
const std::string kSetServerLevel =
    "/marlune.NotificationPreferenceService/SetServerNotificationLevel";
const std::string kLeaveServer = "/marlune.ServerService/LeaveServer";

::marlune::Category wireCategory(const std::string& id, const std::string& serverId,
                                 const std::string& name, int position) {
  ::marlune::Category c;
  c.set_id(id);
  c.set_server_id(serverId);
  c.set_name(name);
  c.set_position(position);
  return c;
}

::marlune::Channel placed(::marlune::Channel c, const std::string& categoryId, int position) {
  // An empty id leaves the field unset, which is how a channel outside any category is told apart
  // from one whose category has an id.
  if (!categoryId.empty()) c.set_category_id(categoryId);
  c.set_position(position);
  return c;
}

// Links the provider below, which lives as long as the program, to the friends state of the
// current test. friendsWithRequests() sets it and disposeOwners() clears it.
FriendsNotifier* columnFriends = nullptr;

// The incoming friend requests of the test's friends state, under the name views use.
const state::Provider<PendingFriendRequestsCountNotifier> testRequestCountProvider(
    QStringLiteral("pendingFriendRequestsCount"), [](state::Ref&) {
      // The pointer is followed when the provider is first read, so it has to be set before a view
      // asks for the count.
      return std::make_unique<PendingFriendRequestsCountNotifier>(*columnFriends);
    });

// Tests fill the fake server with seed(), load the screen with showLoaded(), then act through
// clicks or the notifiers and read the result from items found by object name. The helpers read
// lists through their delegates, so they check what is shown and not just the state behind it.
class ChannelColumnTest : public HomeScreenTest {
 protected:
  // The order matters: the base class lets go of its own objects first, then the friends state is
  // torn down and freed, and after that the shared pointer is cleared.
  void disposeOwners() override {
    HomeScreenTest::disposeOwners();
    if (friends) friends->teardown();
    friends.reset();
    columnFriends = nullptr;
    // The registry outlives the test. Putting a factory that gives no object under the same name
    // keeps later tests away from the provider, whose own factory would follow the cleared
    // pointer.
    state::QmlProviderRegistry::add(
        testRequestCountProvider.name(),
        [](state::ProviderContainer&, const QVariant&) -> QObject* { return nullptr; });
  }
  // A friends state signed in as a fake account with `incoming` requests sent to it.
  FriendsNotifier& friendsWithRequests(int incoming) {
    // Sets up the account, its stored requests, its tokens and then the notifier. The requests sit
    // on the fake server until a test calls loadFriends(), so the badge count starts without them.
    auto& accounts = state().extension<fake::FakeAuthAccounts>();
    const std::string me = accounts.addAccount("alice@example.com", "pw", "alice");
    {
      auto& people = state().extension<fake::FakePeopleStore>();
      // The store can be used by the server's threads at the same time. The block ends before the
      // tokens are issued, so the lock is held just for filling the list.
      std::lock_guard lock(people.mutex);
      for (int i = 0; i < incoming; ++i) {
        ::marlune::FriendRequest r;
        // The ids run from "r0" upwards; a test answers the requests by building the same ids.
        r.set_id("r" + std::to_string(i));
        r.set_from_user_id("u-sender" + std::to_string(i));
        r.set_from_username("sender" + std::to_string(i));
        r.set_to_user_id(me);
        r.set_to_username("alice");
        people.requests.push_back(r);
      }
    }
    // The tokens belong to the new account, so the server answers the client's calls with the
    // requests sent to this user.
    auto [access, refresh] = state().issueTokens(me);
    client->accessToken = QString::fromStdString(access);
    client->refreshToken = QString::fromStdString(refresh);
    FriendsNotifier::Services s;
    s.client = client.get();
    s.recovery = recovery.get();
    s.scheduler = &scheduler;
    s.cache = &cache;
    s.currentUserId = QString::fromStdString(me);
    friends = std::make_unique<FriendsNotifier>(std::move(s));
    // Set before the provider is offered to QML, so a view that reads the count right away finds
    // the notifier.
    columnFriends = friends.get();
    state::exposeToQml(testRequestCountProvider);
    return *friends;
  }
  // Gives the number on the badge, or an empty string when the badge is there but hidden. The "no
  // ..." texts name what was not found, so a failed comparison shows which step of the search
  // ended.
  QString railBadge() const {
    QQuickItem* home = item(QStringLiteral("railHome"));
    if (home == nullptr) return QStringLiteral("no home item");
    // Follows the visual children, because items made by a Repeater or Loader need not be QObject
    // children that findChild() would see.
    QList<QQuickItem*> queue = home->childItems();
    while (!queue.isEmpty()) {
      // Taking from the front and adding children at the back searches level by level, so the
      // badge nearest to the home item is found first.
      QQuickItem* next = queue.takeFirst();
      if (next->objectName() == QLatin1String("railBadge")) {
        if (!next->isVisible()) return QString();
        for (QQuickItem* child : next->childItems()) {
          // property() gives an invalid QVariant for a child without a text property; that skips
          // the background shapes and finds the label.
          if (child->property("text").isValid()) return child->property("text").toString();
        }
        return QStringLiteral("no text");
      }
      queue.append(next->childItems());
    }
    return QStringLiteral("no badge");
  }

  std::unique_ptr<FriendsNotifier> friends;

  // Two servers; "s1" has a channel outside any category and two categories.
  void seed() {
    // "s2" gets no channels, which lets a test tell an empty column from one still showing the
    // rows of "s1".
    setServers({wireServer("s1", "Alpha Base"), wireServer("s2", "Beta Camp")});
    // The order here is not the order shown: "lobby" comes before "chat" though its position is
    // higher, and the older direct message before the newer. A column that kept the order of
    // arrival would fail.
    setChannels({
        placed(wireChannel("general", "text", "s1"), "", 0),
        placed(wireChannel("lobby", "voice", "s1", {"u1", "u2"}), "c-talk", 1),
        placed(wireChannel("news", "text", "s1"), "c-info", 0),
        placed(wireChannel("chat", "text", "s1"), "c-talk", 0),
        placed(wireChannel("questions", "forum", "s1"), "c-info", 1),
        wireChannel("dm-old", "dm", {}, {"me", "u1"}, 1000),
        wireChannel("dm-new", "dm", {}, {"me", "u2"}, 5000),
    });
    channels_testing::ChannelsTest::store().with([](fake::FakeChannelStore::Data& d) {
      // Talk is listed first with position 2 and Info second with position 1, so the headers have
      // to be sorted too.
      d.categories = {wireCategory("c-talk", "s1", "Talk", 2),
                      wireCategory("c-info", "s1", "Info", 1)};
    });
  }
  // The delegates a list view shows, in row order.
  QList<QQuickItem*> delegatesOf(const QString& viewName) const {
    QList<QQuickItem*> items;
    // A list view creates its delegates during layout, so asking before the pending polish is done
    // could miss rows.
    EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem* view = item(viewName);
    if (view == nullptr) return items;
    const int count = view->property("count").toInt();
    for (int i = 0; i < count; ++i) {
      QQuickItem* delegate = nullptr;
      // itemAtIndex is called by name because the list view's C++ class is not public. It gives
      // null for a row that has no delegate at the moment, and such rows are left out, so the
      // result can be shorter than count.
      QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, delegate),
                                Q_ARG(int, i));
      if (delegate != nullptr) items.append(delegate);
    }
    return items;
  }
  QStringList rowNames(const QString& viewName) const {
    QStringList names;
    for (QQuickItem* row : delegatesOf(viewName)) names << row->property("name").toString();
    return names;
  }
  // The shown row of that kind and name.
  QQuickItem* rowOf(const QString& kind, const QString& text) const {
    // Direct messages are in a list of their own; every other kind is looked for in the server's
    // list. The text is the name as shown, so "#news" for a channel but plain "Info" for a header.
    const QString view = kind == QStringLiteral("dmRow") ? QStringLiteral("dmList")
                                                         : QStringLiteral("serverChannelList");
    for (QQuickItem* row : delegatesOf(view)) {
      if (row->objectName() == kind && row->property("name").toString() == text) return row;
    }
    return nullptr;
  }
  // The server list's rows in order: "#name" for channels, "[Name]" for headers.
  QStringList listed() const {
    QStringList rows;
    for (QQuickItem* row : delegatesOf(QStringLiteral("serverChannelList"))) {
      const QString name = row->property("name").toString();
      // Channel names already carry their "#", so brackets are added just for headers.
      rows << (row->property("isCategory").toBool() ? "[" + name + "]" : name);
    }
    return rows;
  }
  void clickItem(QQuickItem* target) {
    // ASSERT_NE returns from the function when it fails, so a row that was not found is reported
    // here and not followed as a null pointer. It also means the helper must return void.
    ASSERT_NE(target, nullptr);
    // The centre is worked out after pending layout is done, so that the click lands where the row
    // ends up.
    EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(target));
    servers_testing::settle();
  }
  // The entries of the open server options menu, by action.
  QStringList menuActions() const {
    QStringList actions;
    // Asks for the entries in a fixed order, so the result tells which ones are shown, not in what
    // order they stand in the menu.
    for (const char* action : {"settings", "invite", "notifications", "leave"}) {
      if (shows(QStringLiteral("menuEntry_") + action)) actions << action;
    }
    return actions;
  }
  // Stops with the dialog open and nothing confirmed, so a caller can choose what to do next. It
  // waits for the menu and for the dialog, since both appear some time after the click.
  void openLeaveDialog() {
    click(QStringLiteral("headerOptions"));
    ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("menuEntry_leave")); }));
    click(QStringLiteral("menuEntry_leave"));
    ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("leaveServerConfirm")); }));
  }
  void closePopups() {
    // Escape goes through the window like a real key press, so a menu or dialog closes by its own
    // handling.
    QTest::keyClick(window, Qt::Key_Escape);
    servers_testing::settle();
  }
};

TEST_F(ChannelColumnTest, AServersChannelsListUnderTheirCategoriesAndSelect) {
  seed();
  showLoaded();
  openServer(QStringLiteral("s1"));
  // No category first, then the categories by position, channels by position.
  ASSERT_TRUE(spinUntil([&] { return listed().size() == 7; })) << listed().join(',').toStdString();
  // "general" has no category and leads. Info (position 1) holds news (0) and questions (1); Talk
  // (position 2) holds chat (0) and lobby (1). Five channels and two headers make the seven rows
  // waited for above.
  EXPECT_EQ(listed(), (QStringList{"#general", "[Info]", "#news", "#questions", "[Talk]", "#chat",
                                   "#lobby"}));
  // The load picked the first text channel.
  EXPECT_EQ(channels().state().selectedChannelId, QStringLiteral("general"));

  clickItem(rowOf(QStringLiteral("channelRow"), QStringLiteral("#news")));
  EXPECT_EQ(channels().state().selectedChannelId, QStringLiteral("news"));
  EXPECT_EQ(model()->property("contentPane").toInt(), 2);  // the chat panel
  // The row is looked up again instead of being kept from the click, since the list may have made
  // new delegates.
  EXPECT_TRUE(rowOf(QStringLiteral("channelRow"), QStringLiteral("#news"))
                  ->property("selectedRow")
                  .toBool());
  clickItem(rowOf(QStringLiteral("channelRow"), QStringLiteral("#questions")));
  EXPECT_EQ(model()->property("contentPane").toInt(), 1);  // the forum host

  // A header folds its channels and the fold is kept per server.
  clickItem(rowOf(QStringLiteral("categoryHeader"), QStringLiteral("Info")));
  // Folding Info takes away news and questions but keeps its header: seven rows become five.
  EXPECT_EQ(listed(), (QStringList{"#general", "[Info]", "[Talk]", "#chat", "#lobby"}));
  // The folded ids are written to the settings under a key made from the server id, so another
  // server's folds are left alone.
  EXPECT_EQ(settings().getStringList(collapsedCategoriesKey(QStringLiteral("s1"))),
            QStringList{QStringLiteral("c-info")});
  // A second click on the same header unfolds it.
  clickItem(rowOf(QStringLiteral("categoryHeader"), QStringLiteral("Info")));
  EXPECT_EQ(listed().size(), 7);

  // Another server whose categories are not loaded lists its channels bare.
  servers().selectServer(QStringLiteral("s2"));
  servers_testing::settle();
  // The seed has no channels for "s2", so an empty list here also shows that no row of "s1" was
  // left behind.
  EXPECT_TRUE(listed().isEmpty()) << listed().join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(title(), QStringLiteral("Beta Camp"));
}

TEST_F(ChannelColumnTest, HomeListsTheDirectMessagesNewestFirstAndTheFriendsLink) {
  seed();
  showLoaded();
  // No server id means the direct messages; the call is awaited so that both are loaded before the
  // rows are read.
  await(channels().loadChannels(std::nullopt));
  servers_testing::settle();
  EXPECT_TRUE(shows(QStringLiteral("friendsLink")));
  ASSERT_TRUE(spinUntil([&] { return rowNames(QStringLiteral("dmList")).size() == 2; }));
  // The seed gives "dm-new" the later time (5000 against 1000) but lists it second, so this order
  // comes from sorting.
  EXPECT_EQ(rowNames(QStringLiteral("dmList")), (QStringList{"#dm-new", "#dm-old"}));
  // Under Home the link is active as long as no direct message is open.
  EXPECT_TRUE(item(QStringLiteral("friendsLink"))->property("active").toBool());

  // A direct message open under Home: the chat panel, the link not active.
  clickItem(rowOf(QStringLiteral("dmRow"), QStringLiteral("#dm-old")));
  EXPECT_EQ(channels().state().selectedChannelId, QStringLiteral("dm-old"));
  EXPECT_EQ(model()->property("contentPane").toInt(), 2);
  EXPECT_FALSE(item(QStringLiteral("friendsLink"))->property("active").toBool());

  // The link: the friends panel, no channel, and the hero dismissed for good.
  click(QStringLiteral("friendsLink"));
  EXPECT_TRUE(container->read(firstRunHeroDismissedProvider).value());
  // The expected value is an empty id and not a missing one: an optional without a value does not
  // compare equal to an empty QString.
  EXPECT_EQ(channels().state().selectedChannelId, QString());
  EXPECT_TRUE(item(QStringLiteral("friendsLink"))->property("active").toBool());
  EXPECT_TRUE(shows(QStringLiteral("friendsPanel")));

  // A server selected: no link, no heading.
  servers().selectServer(QStringLiteral("s1"));
  servers_testing::settle();
  EXPECT_FALSE(shows(QStringLiteral("friendsLink")));
}

TEST_F(ChannelColumnTest, IncomingFriendRequestsBadgeTheHomeItemAndTheFriendsLink) {
  seed();
  // Has to come before showLoaded(), so that the views find this test's request count when they
  // are created.
  FriendsNotifier& requests = friendsWithRequests(3);
  showLoaded();
  EXPECT_TRUE(shows(QStringLiteral("friendsLink")));
  // The three requests are on the server but not loaded yet, so the link has no badge.
  EXPECT_FALSE(shows(QStringLiteral("friendsBadge")));
  // Awaiting the load brings the requests into the friends state; both badges read their number
  // from that one count.
  await(requests.loadFriends());
  servers_testing::settle();
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("friendsBadge")); }));
  EXPECT_EQ(item(QStringLiteral("friendsBadge"))->property("count").toInt(), 3);
  EXPECT_TRUE(spinUntil([&] { return railBadge() == QStringLiteral("3"); }))
      << railBadge().toStdString();

  // The last request answered: neither badge is left.
  for (int i = 0; i < 3; ++i) {
    // Answers "r0", "r1" and "r2" one after another, each awaited, so the count has reached 0
    // before the badges are checked.
    await(requests.rejectFriendRequest(QStringLiteral("r%1").arg(i)));
  }
  servers_testing::settle();
  EXPECT_TRUE(spinUntil([&] { return !shows(QStringLiteral("friendsBadge")); }));
  // An empty string means that the rail badge was found and is hidden. Had it not been found, the
  // helper would give a text such as "no badge" and the check would fail.
  EXPECT_TRUE(railBadge().isEmpty()) << railBadge().toStdString();
}

// Creating and the settings need Manage Channels, inviting needs Create Invite, and an owner gets
// all of it even with no bits set. Notifications need no right but a listed server, while leaving
// is offered in every case.
TEST_F(ChannelColumnTest, HeaderMenusFollowThePermissions) {
  seed();
  struct Case {
    const char* label;
    std::optional<ServerPermissions> permissions;  // none: the server is not listed
    bool create;
    QStringList actions;
  };
  const qint64 invite = Permission::createInvite;
  const qint64 manage = Permission::manageChannels;
  const Case cases[] = {
      {"no rights", ServerPermissions{}, false, {"notifications", "leave"}},
      {"Create Invite only",
       ServerPermissions{.bits = invite},
       false,
       {"invite", "notifications", "leave"}},
      {"Manage Channels only",
       ServerPermissions{.bits = manage},
       true,
       {"settings", "notifications", "leave"}},
      {"owner",
       ServerPermissions{.bits = 0, .isOwner = true},
       true,
       {"settings", "invite", "notifications", "leave"}},
      {"an unknown server", std::nullopt, false, {"leave"}},
  };
  showLoaded();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const QString id = c.permissions ? QStringLiteral("s1") : QStringLiteral("gone");
    // For the unknown server nothing is stored, so the views get whatever the provider gives
    // without an entry.
    if (c.permissions) permissions[id] = *c.permissions;
    // The provider keeps the value it read before, and case after case changes the rights of the
    // same "s1"; without the refresh the menu would follow the previous case.
    container->read(testPermissionsProvider(id)).refresh();
    servers().selectServer(id);
    servers_testing::settle();
    EXPECT_EQ(shows(QStringLiteral("headerCreate")), c.create);
    click(QStringLiteral("headerOptions"));
    // Waits for the "leave" entry because it is the one that every case shows.
    ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("menuEntry_leave")); }));
    EXPECT_EQ(menuActions(), c.actions);
    if (!c.permissions) {
      // "Leave Server" of a server not listed does nothing.
      click(QStringLiteral("menuEntry_leave"));
      EXPECT_FALSE(shows(QStringLiteral("leaveServerText")));
    } else {
      closePopups();
    }
    // Goes back to no server, so that each case starts from the same place and selecting "s1"
    // again is a real change.
    servers().selectServer(std::nullopt);
    servers_testing::settle();
  }
}

TEST_F(ChannelColumnTest, TheCreateMenuOpensTheDialogsForTheServerSelectedThen) {
  seed();
  // Set before the screen is loaded, so no refresh of the permissions is needed here.
  permissions[QStringLiteral("s1")] = ServerPermissions{.isOwner = true};
  showLoaded();
  // Without a selected server the entry points do nothing.
  callScreen("showCreateChannelDialog");
  callScreen("showCreateCategoryDialog");
  // Checked after both calls, so neither entry point may open its dialog without a server.
  EXPECT_FALSE(shows(QStringLiteral("channelNameFieldInput")));
  EXPECT_FALSE(shows(QStringLiteral("categoryNameFieldInput")));

  openServer(QStringLiteral("s1"));
  click(QStringLiteral("headerCreate"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("menuEntry_channel")); }));
  EXPECT_TRUE(shows(QStringLiteral("menuEntry_category")));
  testing::saveArtifact(window, QStringLiteral("home-create-menu-dark"));
  click(QStringLiteral("menuEntry_channel"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("channelNameFieldInput")); }));
  // The server id was taken when the dialog opened.
  servers().selectServer(QStringLiteral("s2"));
  servers_testing::settle();
  // Setting the property skips typing. The spaces around the name are there to be trimmed: the
  // request must hold "hangout".
  item(QStringLiteral("channelNameFieldInput"))->setProperty("text", QStringLiteral(" hangout "));
  click(QStringLiteral("channelType_voice"));
  click(QStringLiteral("createChannelSubmit"));
  ASSERT_TRUE(waitForCalls(kCreateChannel, 1));
  {
    ::marlune::CreateChannelRequest sent;
    sent.ParseFromString(state().calls(kCreateChannel).front().requestBytes);
    // "s2" is selected by the time the form is sent, so "s1" here proves that the dialog kept the
    // id it was opened with.
    EXPECT_EQ(sent.server_id(), "s1");
    EXPECT_EQ(sent.name(), "hangout");
    EXPECT_EQ(sent.type(), ::marlune::CHANNEL_TYPE_VOICE);
  }
  // Lets the answer to the create call be applied before the test changes the server again.
  ASSERT_TRUE(spinUntil([&] { return channels().state().selectedChannelId.has_value(); }));

  // The header's menu works on the selected server, and just "s1" was given owner rights, so the
  // test goes back to it first.
  servers().selectServer(QStringLiteral("s1"));
  servers_testing::settle();
  click(QStringLiteral("headerCreate"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("menuEntry_category")); }));
  click(QStringLiteral("menuEntry_category"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("categoryNameFieldInput")); }));
  item(QStringLiteral("categoryNameFieldInput"))->setProperty("text", QStringLiteral("Rooms"));
  click(QStringLiteral("createCategorySubmit"));
  ASSERT_TRUE(waitForCalls(kCreateCategory, 1));
  ::marlune::CreateCategoryRequest sent;
  sent.ParseFromString(state().calls(kCreateCategory).front().requestBytes);
  // Unlike the channel dialog above, this one is sent with its server still selected.
  EXPECT_EQ(sent.server_id(), "s1");
  EXPECT_EQ(sent.name(), "Rooms");
}

TEST_F(ChannelColumnTest, ALevelChosenInThePickerIsSentAndShownAtTheNextOpening) {
  seed();
  showLoaded();
  // The label of the menu entry is made from the loaded levels, so opening the menu earlier could
  // show a text that is not final.
  ASSERT_TRUE(spinUntil([&] { return levels().state().loaded; }));
  openServer(QStringLiteral("s1"));
  click(QStringLiteral("headerOptions"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("menuEntry_notifications")); }));
  // No level was chosen for the server yet, which the menu shows as None; the picker marks
  // levelOption_1 for the same state further down.
  EXPECT_EQ(item(QStringLiteral("menuEntry_notifications"))->property("text").toString(),
            QStringLiteral("Notifications: None"));
  testing::saveArtifact(window, QStringLiteral("home-server-options-dark"));
  click(QStringLiteral("menuEntry_notifications"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("levelOption_1")); }));
  EXPECT_FALSE(shows(QStringLiteral("levelOption_0")));  // no inherit here
  EXPECT_TRUE(shows(QStringLiteral("levelOption_1")));
  testing::saveArtifact(window, QStringLiteral("home-server-notifications-dark"));

  // Closed without a choice: nothing sent.
  closePopups();
  // Closing the picker must not send the level that was already marked.
  EXPECT_EQ(state().callCount(kSetServerLevel), 0);

  click(QStringLiteral("headerOptions"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("menuEntry_notifications")); }));
  click(QStringLiteral("menuEntry_notifications"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("levelOption_3")); }));
  // The check mark is looked up inside the option, so this tells which option is marked and not
  // just that some mark is visible.
  EXPECT_TRUE(item(QStringLiteral("levelOption_1"))
                  ->findChild<QQuickItem*>(QStringLiteral("levelChecked"))
                  ->isVisible());
  click(QStringLiteral("levelOption_3"));
  ASSERT_TRUE(waitForCalls(kSetServerLevel, 1));
  ::marlune::SetServerNotificationLevelRequest sent;
  sent.ParseFromString(state().calls(kSetServerLevel).front().requestBytes);
  EXPECT_EQ(sent.server_id(), "s1");
  // levelOption_3 has to go out as the wire value for all messages, and the menu must name it
  // "All" when opened again.
  EXPECT_EQ(sent.level(), ::marlune::NOTIFICATION_LEVEL_ALL);
  // Choosing an option closes the picker without a further click.
  EXPECT_FALSE(shows(QStringLiteral("levelOption_1")));

  click(QStringLiteral("headerOptions"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("menuEntry_notifications")); }));
  // The text comes from the changed state: the menu was closed and opened again after the call.
  EXPECT_EQ(item(QStringLiteral("menuEntry_notifications"))->property("text").toString(),
            QStringLiteral("Notifications: All"));
}

TEST_F(ChannelColumnTest, LeavingAServerAsksFirstThenShowsHome) {
  seed();
  showLoaded();
  openServer(QStringLiteral("s1"));
  click(QStringLiteral("headerOptions"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("menuEntry_leave")); }));
  click(QStringLiteral("menuEntry_leave"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("leaveServerText")); }));
  EXPECT_EQ(item(QStringLiteral("leaveServerText"))->property("text").toString(),
            QStringLiteral("Are you sure you want to leave \"Alpha Base\"?"));
  testing::saveArtifact(window, QStringLiteral("home-leave-server-dark"));
  click(QStringLiteral("leaveServerCancel"));
  EXPECT_FALSE(shows(QStringLiteral("leaveServerText")));
  // Counted before any leave is confirmed, so the call waited for further down is the refused one.
  EXPECT_EQ(state().callCount(kLeaveServer), 0);
  EXPECT_EQ(servers().state().selectedServerId, QStringLiteral("s1"));

  // A refused leave keeps the server listed and selected.
  refuse(kLeaveServer, 1, grpc::StatusCode::PERMISSION_DENIED);
  // The refusal above is set for one call, so this attempt fails and the next one goes through.
  openLeaveDialog();
  click(QStringLiteral("leaveServerConfirm"));
  ASSERT_TRUE(waitForCalls(kLeaveServer, 1));
  // The recorded call shows just that the request arrived; settling lets the refusal reach the
  // client before the state is checked.
  servers_testing::settle();
  EXPECT_EQ(servers().state().count(), 2);
  EXPECT_EQ(servers().state().selectedServerId, QStringLiteral("s1"));

  openLeaveDialog();
  click(QStringLiteral("leaveServerConfirm"));
  // The dialog closes on the click itself, without waiting for the server's answer.
  EXPECT_FALSE(shows(QStringLiteral("leaveServerText")));
  ASSERT_TRUE(spinUntil([&] { return servers().state().count() == 1; }));
  // Leaving the selected server also clears the selection, and with no server selected the title
  // falls back to the direct messages.
  EXPECT_FALSE(servers().state().selectedServerId.has_value());
  EXPECT_EQ(title(), QStringLiteral("Direct Messages"));
}

TEST_F(ChannelColumnTest, ServerSettingsOpensTheSettingsPageOfTheSelectedServer) {
  seed();
  showLoaded();
  permissions[QStringLiteral("s1")] = ServerPermissions{.bits = 0, .isOwner = true};
  // The screen is already loaded when the rights change, so the provider has to be told to read
  // them again before the menu can offer the settings.
  container->read(testPermissionsProvider(QStringLiteral("s1"))).refresh();
  openServer(QStringLiteral("s1"));
  click(QStringLiteral("headerOptions"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("menuEntry_settings")); }));
  click(QStringLiteral("menuEntry_settings"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("serverSettingsTitle")); }));
  EXPECT_EQ(item(QStringLiteral("serverSettingsTitle"))->property("text").toString(),
            QStringLiteral("Alpha Base"));
  // The title could match by name alone; the id shows that the page was opened for the selected
  // server.
  EXPECT_EQ(item(QStringLiteral("ServerSettingsScreen"))->property("serverId").toString(),
            QStringLiteral("s1"));
  click(QStringLiteral("serverSettingsClose"));
  EXPECT_TRUE(spinUntil([&] { return !shows(QStringLiteral("serverSettingsTitle")); }));
}

TEST_F(ChannelColumnTest, TheChooserOffersItsChoicesAndCancels) {
  // There is no seed here: the chooser has to work for a user without any server.
  showLoaded();
  click(QStringLiteral("railCreateOrJoin"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("addServer_create")); }));
  EXPECT_TRUE(shows(QStringLiteral("addServer_join")));
  testing::saveArtifact(window, QStringLiteral("home-add-server-dark"));
  click(QStringLiteral("addServerCancel"));
  EXPECT_FALSE(shows(QStringLiteral("addServer_create")));
  // Cancelling must not go on to the dialog that asks for a server name.
  EXPECT_FALSE(shows(QStringLiteral("serverNameFieldInput")));

  // "Join a Server": the chooser closes and the invite dialog opens empty.
  click(QStringLiteral("railCreateOrJoin"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("addServer_join")); }));
  click(QStringLiteral("addServer_join"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("inviteCodeFieldInput")); }));
  EXPECT_FALSE(shows(QStringLiteral("addServer_create")));
  // The field starts empty because no invite code is waiting; with a pending one the same dialog
  // opens filled in.
  EXPECT_EQ(item(QStringLiteral("inviteCodeFieldInput"))->property("text").toString(), QString());
}

TEST_F(ChannelColumnTest, ScreenshotsOfTheColumnInBothThemes) {
  seed();
  permissions[QStringLiteral("s1")] = ServerPermissions{.isOwner = true};
  showLoaded();
  // Loads the direct messages up front, so the last picture of each round has rows to show.
  await(channels().loadChannels(std::nullopt));
  openServer(QStringLiteral("s1"));
  channels().selectChannel(QStringLiteral("chat"));
  ThemeQml* theme = ThemeQml::instance();
  for (const bool dark : {true, false}) {
    theme->setDark(dark);
    servers_testing::settle();
    const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
    // Each round ends with no server selected, so the server has to be selected again for the next
    // theme.
    servers().selectServer(QStringLiteral("s1"));
    servers_testing::settle();
    testing::saveArtifact(window, QStringLiteral("home-column-server-") + suffix);
    click(QStringLiteral("headerOptions"));
    testing::saveArtifact(window, QStringLiteral("home-column-options-") + suffix);
    // An open menu would cover the column in the next picture.
    closePopups();
    servers().selectServer(std::nullopt);
    servers_testing::settle();
    testing::saveArtifact(window, QStringLiteral("home-column-dms-") + suffix);
  }
  // The theme object is shared by the whole program, so the dark theme is put back for the tests
  // that run after this one.
  theme->setDark(true);
}

}  // namespace
}  // namespace marlune
