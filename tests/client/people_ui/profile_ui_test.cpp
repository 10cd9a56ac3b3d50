// The user profile panel on screen over the fake server: oneself, a friend
// and a server member with roles (screenshots); the invite over a direct
// message (a one-use, one-day invite and a link only its two members can
// read, none without a key, none into a channel of others) and each outcome
// of a call through the direct message.
#include "core/providers/voice/voice_notifier.h"
#include "core/services/crypto/crypto_service.h"
#include "core/services/endpoints.h"
#include "fake_channel_store.h"
#include "fake_server_store.h"
#include "fake_voice_store.h"
#include "features/calls/state/call_notifier.h"
#include "features/calls/state/call_providers.h"
#include "features/profile/presentation/people_views_qml.h"
#include "features/servers/state/server_permissions.h"
#include "features/servers/state/servers_state.h"
#include "features/voice/state/voice_providers.h"
#include "people_fixture.h"

#include "marlune/calls.pb.h"
#include "marlune/chat.pb.h"
#include "marlune/servers.pb.h"

#include <QSignalSpy>
#include <QUuid>

namespace marlune {
namespace {

using namespace people_testing;

// Paths of the calls whose requests the tests count or read back, or whose replies they replace. A
// path that differs from the real one would count zero calls, so a check for zero would pass for
// the wrong reason.
const std::string kCreateInvite = "/marlune.InviteService/CreateInvite";
const std::string kProfileCreateDm = "/marlune.ChannelService/CreateDMChannel";
const std::string kSend = "/marlune.ChatService/SendMessage";
const std::string kProfile = "/marlune.AuthService/GetUserProfile";
const std::string kInitiateCall = "/marlune.CallService/InitiateCall";

::marlune::Role profileRole(const std::string& id, const std::string& name, int position,
                            bool isDefault = false, unsigned color = 0) {
  ::marlune::Role r;
  r.set_id(id);
  r.set_server_id("s1");
  r.set_name(name);
  r.set_position(position);
  r.set_is_default(isDefault);
  r.set_color(color);
  return r;
}

// Fixture with one server, "Night Owls" (s1), owned by the signed-in user and holding Bob with two
// roles, and with Fay as the only friend. A test first sets the profile reply, then opens the
// panel through the scene's QML function and drives it by object names. The fake server outlives
// each test, so everything put into it is reset on the way in or out.
class ProfilePanelTest : public PeopleViewTest {
 protected:
  void SetUp() override {
    PeopleViewTest::SetUp();
    // A direct message made by an earlier test would still be in the fake, and createdDmId could
    // return it in place of the one this test made.
    forgetDirectMessages();
    {
      // The block ends the lock before ownServer is called, because ownServer takes the same mutex
      // and would otherwise wait for itself.
      auto& store = server().extension<fake::FakeServerStore>();
      std::lock_guard lock(store.mutex);
      store.servers.clear();
    }
    ownServer("s1");
    {
      auto& store = server().extension<fake::FakeServerStore>();
      std::lock_guard lock(store.mutex);
      // The roles are stored with positions 0, 5 and 2, deliberately unsorted as far as the panel
      // is concerned: it has to list them as 5, 2, 0, so a panel that kept the stored order would
      // fail.
      store.roles["s1"] = {profileRole("r-everyone", "@everyone", 0, true),
                           profileRole("r-mod", "Moderators", 5, false, 0xFFE91E63),
                           profileRole("r-helper", "Helpers", 2, false, 0xFF2196F3)};
      ::marlune::ServerMember bob;
      // Bob's role ids name only the two assigned roles. The default role is left out, yet the
      // panel test expects it in his list.
      bob.set_user_id("u-bob");
      bob.set_server_id("s1");
      bob.add_role_ids("r-mod");
      bob.add_role_ids("r-helper");
      ::marlune::ServerMember self;
      self.set_user_id("me");
      self.set_server_id("s1");
      store.members["s1"] = {bob, self};
    }
    clearCalls();
    // Fay's online status and tag come from this entry. Bob is left out, so he counts as a
    // stranger with no known status.
    setPeople({wireUser("u-fay", "Fay", ::marlune::USER_STATUS_ONLINE, "", "0777")}, {}, {});
    testing::await(friends().loadFriends());
    testing::await(container->read(serversProvider).loadServers());
    // The permissions arrive some time after the servers. Invitable servers are picked by
    // ownership or permission bits, so opening the menu before this holds could show a list
    // without "Night Owls".
    ASSERT_TRUE(spinUntil([&] {
      return container->read(myServerPermissionsProvider(QStringLiteral("s1"))).isOwner();
    }));
    // The window size matters to the tests: one of them clicks at (10, 700) to hit a spot outside
    // the menu, which needs a height above 700. The panel is opened by a function inside the scene
    // so that it gets `host` as its parent item.
    showScene(
        "  Item { id: host; objectName: \"host\"; anchors.fill: parent }\n"
        "  function openPanel(user, name, server) {\n"
        "    PeopleViews.showUserProfilePanel(host, user, name, \"\", server, [])\n"
        "  }",
        900, 720);
  }
  // The profile reply sits on the server shared by the whole process, so it is taken back before
  // the base drops the container.
  void TearDown() override {
    clearCalls();
    server().clearReply(kProfile);
    PeopleViewTest::TearDown();
  }
  // No call is left ringing for the next test.
  void clearCalls() {
    // Empties the fake's ongoing calls. The log of received requests is something else, and the
    // base SetUp clears that one.
    auto& voice = server().extension<fake::FakeVoiceStore>();
    std::lock_guard lock(voice.mutex);
    voice.activeCalls.clear();
  }
  // Sets the answer to every profile request, whichever user is asked for, since the reply is
  // stored by method alone. It therefore has to be set again before a panel for another user is
  // opened. Status is not part of it; the panel takes that from elsewhere.
  void answerProfile(const std::string& id, const std::string& name, const std::string& tag,
                     const std::string& description,
                     std::vector<::marlune::UserBadge> badges = {}) {
    ::marlune::UserProfile p;
    p.set_id(id);
    p.set_username(name);
    p.set_discriminator(tag);
    p.set_description(description);
    for (auto b : badges) p.add_badges(b);
    server().setReply(kProfile, p);
  }
  void openPanel(const char* user, const char* name, const char* serverId = "") {
    // Arguments of a QML function without declared types are passed as QVariant; with other
    // argument types the invocation would not find the function.
    QMetaObject::invokeMethod(root.get(), "openPanel", Q_ARG(QVariant, QString::fromLatin1(user)),
                              Q_ARG(QVariant, QString::fromLatin1(name)),
                              Q_ARG(QVariant, QString::fromLatin1(serverId)));
    // This wait is also met by a panel that is still closing, so a test must see the old panel
    // gone before it opens the next. A failed assertion here leaves only the helper, not the test.
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("profileUsername")) != nullptr; }));
  }
  void closePanel() {
    // A panel closed before may not be gone yet: close every one.
    for (QObject* panel : root->findChildren<QObject*>(QStringLiteral("UserProfilePanel")))
      QMetaObject::invokeMethod(panel, "close");
    // Closing does not remove the panel at once, so the wait runs until its user name item is
    // gone.
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("profileUsername")) == nullptr; }));
  }
  // "More options", then "Invite to server", then the server.
  void inviteTo(const QString& serverName) {
    // Each step waits for the item the previous click brings up, because clicking an item that
    // does not exist yet would fail.
    click(item(QStringLiteral("profileMore")));
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("profileInvite")) != nullptr; }));
    click(item(QStringLiteral("profileInvite")));
    // Yields null when no entry with this name appears in time, hence the check before the click.
    QQuickItem* entry = waitForText(QStringLiteral("profileInviteServer"), serverName);
    ASSERT_NE(entry, nullptr);
    click(entry);
    // The barrier must be gone before the helper returns, or it would still be there when a test
    // opens the menu a second time.
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("profileMoreBarrier")) == nullptr; }));
  }
  // The direct message the fake made with `userId`.
  QString createdDmId(const QString& userId = QStringLiteral("u-bob")) {
    const std::string other = userId.toStdString();
    ::marlune::Channel dm;
    // Copies the match out instead of keeping a pointer into the fake's data. With several matches
    // the last one wins; with none the channel stays blank and the returned id is empty, which
    // callers test for.
    server().extension<fake::FakeChannelStore>().with([&](fake::FakeChannelStore::Data& d) {
      for (const auto& c : d.channels) {
        const auto& m = c.members();
        // The size check excludes larger direct messages that also contain the user. Only the
        // other member is looked up, so the signed-in user is taken for granted as the second.
        if (c.type() == ::marlune::CHANNEL_TYPE_DM && m.size() == 2 &&
            std::find(m.begin(), m.end(), other) != m.end())
          dm = c;
      }
    });
    return QString::fromStdString(dm.id());
  }
};

// Opens three panels in turn in one window, so each must be gone before the next is opened.
TEST_F(ProfilePanelTest, SelfAFriendAndAMemberWithRoles) {
  answerProfile("me", "alice", "0042", "");
  openPanel("me", "alice");
  // The hint stands in for a description, and the reply above carries an empty one.
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("profileBioHint")) != nullptr; }));
  EXPECT_NE(item(QStringLiteral("profileEdit")), nullptr);
  EXPECT_EQ(item(QStringLiteral("profileActions")), nullptr);
  EXPECT_EQ(texts(QStringLiteral("profileTag")), QStringList{"#0042"});
  settle();
  shoot(QStringLiteral("profile-panel-self"));
  // "Edit Profile" closes the panel and asks the shell for the account settings.
  auto* views =
      engine.singletonInstance<PeopleViewsQml*>(qmlTypeId("Marlune", 1, 0, "PeopleViews"));
  // The signal is raised by the engine's own instance of the singleton, so the spy has to watch
  // exactly that one. It is null if the type is not registered.
  ASSERT_NE(views, nullptr);
  QSignalSpy settings(views, &PeopleViewsQml::settingsRequested);
  click(item(QStringLiteral("profileEdit")));
  ASSERT_EQ(settings.count(), 1);
  EXPECT_EQ(settings.first().first().toString(), "myAccount");
  // Without this wait openPanel below could take the closing panel's user name for that of the new
  // one.
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("profileUsername")) == nullptr; }));

  answerProfile("u-fay", "Fay", "0777", "Night shift nurse, day shift gardener.",
                {::marlune::USER_BADGE_EARLY_SUPPORTER, ::marlune::USER_BADGE_MARLUNE_TESTER});
  openPanel("u-fay", "Fay");
  // The badges come only from the profile reply, so two of them show that the reply has been
  // applied, not just that the panel has opened.
  ASSERT_TRUE(spinUntil([&] { return all(QStringLiteral("profileBadge")).size() == 2; }));
  EXPECT_EQ(texts(QStringLiteral("profileStatusLabel")), QStringList{"Online"});
  EXPECT_EQ(item(QStringLiteral("profileFriendButton"))->property("tooltip").toString(),
            "Unfriend");
  EXPECT_NE(item(QStringLiteral("profileCall")), nullptr);
  settle();
  shoot(QStringLiteral("profile-panel-friend"));
  // The "More options" menu under its button.
  click(item(QStringLiteral("profileMore")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("profileMoreMenu")) != nullptr; }));
  settle();
  QQuickItem* more = item(QStringLiteral("profileMore"));
  QQuickItem* menu = item(QStringLiteral("profileMoreMenu"));
  const QPointF button = more->mapToScene(QPointF(0, 0));
  // The menu is 200 wide, right-aligned with the button and 4 below it, but never closer than 8 to
  // the left edge. A 40 wide button at x 800 puts it at 640; at x 100 the sum is -60, so 8 is
  // used.
  EXPECT_EQ(menu->position(), QPointF(std::max<qreal>(8, button.x() + more->width() - 200),
                                      button.y() + more->height() + 4));
  shoot(QStringLiteral("profile-more-menu"));
  // A click outside the menu dismisses the menu alone; the panel stays open and is closed
  // separately below.
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(10, 700));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("profileMoreBarrier")) == nullptr; }));
  closePanel();

  answerProfile("u-bob", "Bob", "1234", "");
  openPanel("u-bob", "Bob", "s1");
  // The roles show because the panel was opened with the server id "s1"; the two panels before it
  // were opened without one.
  ASSERT_TRUE(spinUntil([&] { return all(QStringLiteral("profileRole")).size() == 3; }));
  EXPECT_EQ(texts(QStringLiteral("profileRoleName")),
            (QStringList{"Moderators", "Helpers", "@everyone"}));
  // Bob is not a friend, so nothing tells his status, and the row is left out instead of showing
  // him as offline.
  EXPECT_EQ(item(QStringLiteral("profileStatusRow")), nullptr);
  EXPECT_EQ(item(QStringLiteral("profileFriendButton"))->property("tooltip").toString(),
            "Add Friend");
  settle();
  shoot(QStringLiteral("profile-panel-member-with-roles"));
}

// Invites Bob twice in the same panel. The first try finds no key and sends nothing; the second
// has one in the cache and sends the link, which the test then decrypts to compare it with the
// invite the server made.
TEST_F(ProfilePanelTest, AnInviteGoesAsALinkOnlyTheTwoCanRead) {
  SnackRecorder snacks;
  answerProfile("u-bob", "Bob", "1234", "");
  openPanel("u-bob", "Bob");
  // No key for the new direct message and none to be had: nothing is sent.
  inviteTo(QStringLiteral("Night Owls"));
  ASSERT_TRUE(
      spinUntil([&] { return snacks.texts().contains("E2E keys unavailable — try again."); }));
  // The first try stops only at the key: by then the direct message and the invite have been made,
  // and just the message is held back.
  EXPECT_EQ(server().callCount(kSend), 0);
  EXPECT_EQ(server().callCount(kProfileCreateDm), 1);
  const auto invite = lastRequest<::marlune::CreateInviteRequest>(server(), kCreateInvite);
  EXPECT_EQ(invite.server_id(), "s1");
  EXPECT_EQ(invite.max_uses(), 1);
  // One day in seconds: 24 * 60 * 60 = 86400.
  EXPECT_EQ(invite.expires_in_seconds(), 86400);
  const QString dmId = createdDmId();
  ASSERT_FALSE(dmId.isEmpty());
  // The created channel was added to the channels state.
  ASSERT_TRUE(spinUntil([&] { return channels().state().channelById(dmId).has_value(); }));

  // With the channel's key the link goes out encrypted, in the same channel.
  CryptoService& crypto = container->read(cryptoServiceProvider);
  // The key is put in the cache under version 3, so finding 3 in the sent message shows that this
  // key's version was used and not some default.
  crypto.cacheChannelKey(dmId, crypto.generateChannelKey(), 3);
  inviteTo(QStringLiteral("Night Owls"));
  ASSERT_TRUE(
      spinUntil([&] { return snacks.texts().contains("Invite to Night Owls sent to Bob"); }));
  // Still one request after two tries, because the second finds the channel in the channels state.
  // The invite is made anew each time, so that count is 2.
  EXPECT_EQ(server().callCount(kProfileCreateDm), 1);
  EXPECT_EQ(server().callCount(kCreateInvite), 2);
  std::string code;
  {
    auto& store = server().extension<fake::FakeServerStore>();
    std::lock_guard lock(store.mutex);
    // The newest invite belongs to the second try, the only one whose link was sent.
    code = store.invites.back().code();
  }
  const auto sent = lastRequest<::marlune::SendMessageRequest>(server(), kSend);
  EXPECT_EQ(QString::fromStdString(sent.channel_id()), dmId);
  // The plain text field stays empty; the link travels only in the encrypted content.
  EXPECT_EQ(sent.content(), "");
  EXPECT_EQ(sent.sender_key_version(), 3);
  // An id that is not a well-formed UUID parses to a null one, so the null check also covers a
  // malformed string. The next two checks ask for a random UUID of the standard layout.
  const QUuid requestId(QString::fromStdString(sent.client_request_id()));
  EXPECT_FALSE(requestId.isNull());
  EXPECT_EQ(requestId.version(), QUuid::Random);
  EXPECT_EQ(requestId.variant(), QUuid::DCE);
  const auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  // Opens the message with the channel id, nonce and key version exactly as sent, so an
  // inconsistent combination of them would leave the text unset.
  const DecryptedText opened = crypto.decryptMessage(
      dmId, bytes(sent.encrypted_content()), bytes(sent.nonce()), sent.sender_key_version());
  ASSERT_TRUE(opened.text.has_value());
  EXPECT_EQ(*opened.text, Endpoints::current().webUrl + "/invite/" + QString::fromStdString(code));
  EXPECT_EQ(server().callCount(kSend), 1);
}

TEST_F(ProfilePanelTest, NoKeyIsMadeForADirectMessageOfOthers) {
  SnackRecorder snacks;
  // The channel is a direct message that includes Bob but has three members. It is added to the
  // channels state only, so the app finds it as an existing one.
  addChannel(QStringLiteral("dm-crowd"), std::nullopt, {"me", "u-bob", "u-eve"});
  answerProfile("u-bob", "Bob", "1234", "");
  openPanel("u-bob", "Bob");
  inviteTo(QStringLiteral("Night Owls"));
  ASSERT_TRUE(spinUntil([&] {
    return snacks.texts().contains(
        "Could not send invite: The direct message is not between you and Bob");
  })) << snacks.texts().join('|').toStdString();
  // All three counts are zero: the existing channel is found, so none is created, and its member
  // list is rejected before a key is asked for or a message sent.
  EXPECT_EQ(server().callCount(kProfileCreateDm), 0);
  EXPECT_EQ(server().callCount(kSend), 0);
  EXPECT_EQ(server().callCount("/marlune.ChannelKeyService/GetChannelKeys"), 0);
}

// Each outcome of "Call": the voice join with the call's credentials and the
// plain "Calling Fay...", a started call without them (no join, no snack), a
// failed direct message and a refused start, each snack on screen.
TEST_F(ProfilePanelTest, ACallJoinsVoiceOnlyWithItsCredentialsAndShowsEachOutcome) {
  enum class Setup { voiceOffered, noVoiceAddress, dmFails, startRefused };
  // The columns are independent because the steps fail at different points. A refused start, for
  // example, has the direct message made and selected and one request counted, but no join.
  const struct {
    const char* name;
    Setup setup;
    int initiates;  // InitiateCall requests
    bool selected;  // the direct message made and selected
    bool joined;    // the voice session asked to join the call
    int kind;       // the snack's kind; -1: none
    const char* snack;
  } cases[] = {
      {"voice offered", Setup::voiceOffered, 1, true, true, SnackBarHost::Info, "Calling Fay..."},
      {"no voice address", Setup::noVoiceAddress, 1, true, false, -1, ""},
      {"the direct message fails", Setup::dmFails, 0, false, false, SnackBarHost::Error,
       "Could not start call: gRPC Error (code: 14, codeName: UNAVAILABLE, message: no direct "
       "messages today)"},
      {"the start is refused", Setup::startRefused, 1, true, false, SnackBarHost::Error,
       "Could not start call."},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already set up the world for the first case, so only later cases rebuild
    // it. That also resets the request log, which lets each case expect absolute counts.
    if (!first) {
      TearDown();
      SetUp();
    }
    first = false;
    {
      auto& voice = server().extension<fake::FakeVoiceStore>();
      std::lock_guard lock(voice.mutex);
      ::marlune::SfuEndpoint e;
      e.set_id("sfu1");
      // The endpoint is offered in every case, but without address and fingerprint it holds just
      // an id, and the started call then has nothing to join with.
      if (c.setup != Setup::noVoiceAddress) {
        e.set_public_addr("127.0.0.1:4433");
        e.set_cert_fingerprint(std::string(48, 'f'));
      }
      voice.callEndpoints = {e};
    }
    if (c.setup == Setup::dmFails) {
      server().script(kProfileCreateDm, {.code = grpc::StatusCode::UNAVAILABLE,
                                         .message = "no direct messages today"});
    } else if (c.setup == Setup::startRefused) {
      server().script(kInitiateCall, {.code = grpc::StatusCode::FAILED_PRECONDITION,
                                      .message = "Fay cannot take calls"});
    }
    // A new spy for each case, so snack bars of earlier cases are not counted. It is attached
    // before the click, since a snack shown earlier than that would be missed.
    QSignalSpy snacks(SnackBarHost::instance(), &SnackBarHost::shown);
    answerProfile("u-fay", "Fay", "0777", "");
    openPanel("u-fay", "Fay");
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("profileCall")) != nullptr; }));
    click(item(QStringLiteral("profileCall")));
    // The panel closes first.
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("profileUsername")) == nullptr; }));
    calls::CallNotifier& calls = container->read(calls::callStateProviderFamily("me"));
    if (c.kind >= 0) {
      // The snack is on screen as it is shown.
      ASSERT_TRUE(spinUntil([&] {
        // Waits for both the signal and the text item, as the signal may come before the bar is
        // drawn.
        return !snacks.isEmpty() && texts(QStringLiteral("snackBarText")).contains(c.snack);
      })) << (snacks.isEmpty() ? "" : snacks.front().at(1).toString().toStdString());
      ASSERT_EQ(snacks.size(), 1);
      EXPECT_EQ(snacks.front().at(0).toInt(), c.kind);
      EXPECT_EQ(snacks.front().at(1).toString(), c.snack);
      EXPECT_EQ(snacks.front().at(2).toInt(), 4000);
      settle();
      // Spaces in the case name become dashes, so "voice offered" is shot as
      // profile-call-voice-offered.
      shoot(QStringLiteral("profile-call-") + QString::fromLatin1(c.name).replace(' ', '-'));
    } else {
      // The outcome is decided as the call state takes the started call.
      ASSERT_TRUE(spinUntil([&] { return calls.state().activeCall.has_value(); }));
      settle();
      EXPECT_TRUE(snacks.isEmpty());
    }
    // One request even where it fails: Fay's direct message was forgotten in SetUp, so every case
    // has to ask for it.
    EXPECT_EQ(server().callCount(kProfileCreateDm), 1);
    EXPECT_EQ(server().callCount(kInitiateCall), c.initiates);
    const QString dmId = createdDmId(QStringLiteral("u-fay"));
    EXPECT_EQ(dmId.isEmpty(), c.setup == Setup::dmFails);
    if (c.initiates > 0) {
      const auto call = lastRequest<::marlune::InitiateCallRequest>(server(), kInitiateCall);
      EXPECT_EQ(QString::fromStdString(call.channel_id()), dmId);
    }
    // The selection holds even when the start is refused, because the channel is selected before
    // the call is started.
    EXPECT_EQ(channels().state().selectedChannelId.has_value(), c.selected);
    if (c.selected) {
      EXPECT_EQ(channels().state().selectedChannelId, std::optional<QString>(dmId));
    }
    EXPECT_EQ(calls.state().activeCall.has_value(),
              c.setup == Setup::voiceOffered || c.setup == Setup::noVoiceAddress);
    // The voice join of the call: its channel, named for the called user, up
    // to the engine (which is not there); never a server channel's join.
    voice::VoiceNotifier& session = container->read(voice::voiceStateProvider);
    // The join runs on after the snack bar or the call state has appeared. Reading the session
    // while it is still connecting would catch a state that is about to change.
    ASSERT_TRUE(spinUntil([&] { return !session.state().isConnecting; }));
    const voice::VoiceState v = session.state();
    if (c.joined) {
      // The failed join keeps its channel id and name, which is how the test can tell an attempted
      // join from none at all, although neither ends up connected.
      EXPECT_EQ(v.currentChannelId, std::optional<QString>(dmId));
      EXPECT_EQ(v.currentChannelName, std::optional<QString>(QStringLiteral("Calling Fay...")));
      EXPECT_FALSE(v.isConnected);
    } else {
      EXPECT_FALSE(v.currentChannelId.has_value());
      // No error here means that no join was tried; one that was tried would have failed at the
      // engine.
      EXPECT_FALSE(v.error.has_value());
    }
    EXPECT_EQ(server().callCount("/marlune.ChannelService/JoinChannel"), 0);
  }
}

}  // namespace
}  // namespace marlune
