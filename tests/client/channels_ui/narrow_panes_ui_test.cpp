// The narrow rail, the add-server chooser, the first-run hero, the narrow
// channel pane and the You tab on screen against the fake server; with
// screenshots in both themes.

#include "server_rail_fixture.h"

#include "core/utils/error_messages.h"
#include "features/channels/presentation/server_rail_qml.h"

#include <QPointer>

namespace marlune::rail_testing {
namespace {

// Mounts the narrow-layout QML components over a fake server and checks what appears on screen. A
// test seeds the server or a state provider, mounts a component with show(), then drives it by
// loads, clicks or state updates and looks its items up by object name. Replies, dialogs and
// bindings finish asynchronously, so the tests first spin on a state or an open popup, then
// settle, then check. Scripts and refusals for the server must be in place before the call they
// are meant for.
const std::string kListServers = "/marlune.ServerService/ListUserServers";
const std::string kCreateServer = "/marlune.ServerService/CreateServer";

// The narrow rail reports a choice through its picked signal, separately from the selection in the
// servers state. The helpers count that signal, so a test can tell "selected" from "selected and
// called back".
class NarrowPanesTest : public ServerRailTest {
 protected:
  // The counter is a QML property on the rail itself, so each mount starts again at 0 and no C++
  // receiver has to outlive the scene.
  void showNarrowRail() {
    show(
        "Rectangle { width: 72; height: parent.height; color: Theme.colors.surfaceContainerLow\n"
        "  MobileServerRail { objectName: \"rail\"; anchors.fill: parent\n"
        "    property int pickedCount: 0; onPicked: pickedCount++ } }",
        420, 900);
  }
  // Finds the rail by its object name, so showNarrowRail() must have run first.
  int picked() const { return item(QStringLiteral("rail"))->property("pickedCount").toInt(); }
  // Loads the servers through their three attempts, the waits on the scheduler.
  void loadFailing() {
    refuse(kListServers, 3);
    bool done = false;
    // Spawned rather than awaited, because the load stays suspended until the loop below moves the
    // scheduler. The references are passed as parameters, not captured: parameters live in the
    // coroutine frame, while the lambda object is gone at the end of this statement.
    spawn([](ServersNotifier& n, bool& done) -> QCoro::Task<> {
      co_await n.loadServers();
      done = true;
    }(servers(), done));
    for (int wait : {1000, 2000}) {
      // The next wait must be registered before time moves on. Advancing earlier would find
      // nothing pending, and the retry scheduled afterwards would never come due.
      ASSERT_TRUE(spinUntil([&] { return scheduler.pendingCount() == 1; }));
      scheduler.advance(wait);
    }
    ASSERT_TRUE(spinUntil([&] { return done; }));
    settle();
  }
};

TEST_F(NarrowPanesTest, RailContentFollowsTheLoadAndTheRetry) {
  setServers({wireServer("u1", "Uno")});
  auto gate = std::make_shared<fake::CallGate>();
  // The held reply keeps the load in flight for as long as the test needs to look at the spinner.
  // It has to be scripted before the load starts.
  state().script(kListServers, {.hold = gate});
  showNarrowRail();
  // Awaiting here would block, since the call cannot finish before gate->open() further down.
  spawn(servers().loadServers());
  ASSERT_TRUE(spinUntil([&] { return servers().state().isLoading; }));
  settle();
  EXPECT_TRUE(shows(QStringLiteral("mobileRailSpinner")));
  EXPECT_FALSE(shows(QStringLiteral("mobileRailList")));
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return !servers().state().isLoading; }));
  settle();
  EXPECT_FALSE(shows(QStringLiteral("mobileRailSpinner")));
  EXPECT_TRUE(shows(QStringLiteral("mobileRailList")));
  EXPECT_FALSE(shows(QStringLiteral("mobileRailError")));

  // Known servers stay listed through a failed reload.
  loadFailing();
  // The failed load leaves "Uno" in the client's state, and a list that is not empty wins over the
  // error.
  EXPECT_TRUE(shows(QStringLiteral("mobileRailList")));
  EXPECT_FALSE(shows(QStringLiteral("mobileRailError")));
}

TEST_F(NarrowPanesTest, TheErrorViewOnlyWithoutServersAndItsRetryLoads) {
  // This fills the fake server's store, not the client's state. No load has succeeded when
  // loadFailing() runs, so the rail has nothing to list and shows the error; the stored server is
  // what the retry brings in.
  setServers({wireServer("u1", "Uno")});
  showNarrowRail();
  loadFailing();
  EXPECT_TRUE(shows(QStringLiteral("mobileRailError")));
  EXPECT_FALSE(shows(QStringLiteral("mobileRailList")));
  shootBoth(QStringLiteral("narrow-rail-error"));
  // loadFailing() has already made calls, so the retry is recognised by the count rising above
  // this value, not by a fixed number.
  const int before = state().callCount(kListServers);
  click(QStringLiteral("mobileRailRetry"));
  // The call count can rise before the reply has been applied, so the wait also asks for the one
  // server in the state.
  ASSERT_TRUE(spinUntil(
      [&] { return state().callCount(kListServers) > before && servers().state().count() == 1; }));
  settle();
  EXPECT_TRUE(shows(QStringLiteral("mobileRailList")));
}

TEST_F(NarrowPanesTest, HomeFoldersAndShortPresses) {
  seedRail();
  // load() also expands "Games"; without that the tile of g2 would not be there to click.
  load();
  showNarrowRail();
  // Something must be selected first, so that Home starts unselected and its later change proves
  // the click worked.
  servers().selectServer(QStringLiteral("u1"));
  settle();
  EXPECT_FALSE(item(QStringLiteral("mobileRailHome"))->property("selected").toBool());
  // A server of an open folder: selected, no callback.
  click(QStringLiteral("mobileRailFolderServer_g2"));
  EXPECT_EQ(servers().state().selectedServerIdText(), QStringLiteral("g2"));
  EXPECT_EQ(picked(), 0);
  // A server of a section: selected, then the callback.
  click(QStringLiteral("mobileRailServer_u2"));
  EXPECT_EQ(servers().state().selectedServerIdText(), QStringLiteral("u2"));
  // The counter adds up over the test: 0 after the folder's g2, 1 after u2, 2 after Home.
  EXPECT_EQ(picked(), 1);
  // A press shorter than the hold starts no drag.
  EXPECT_FALSE(item(QStringLiteral("mobileRailServer_u2"))->property("armed").toBool());
  EXPECT_FALSE(shows(QStringLiteral("mobileRailDragGhost")));
  // "Home" clears the selection and calls back.
  click(QStringLiteral("mobileRailHome"));
  EXPECT_FALSE(servers().state().hasSelection());
  EXPECT_EQ(picked(), 2);
  EXPECT_TRUE(item(QStringLiteral("mobileRailHome"))->property("selected").toBool());
  // The search is limited to the Home tile, so a badge on another tile cannot affect it.
  EXPECT_EQ(inside(item(QStringLiteral("mobileRailHome")), QStringLiteral("mobileRailBadge")),
            nullptr);
  shootBoth(QStringLiteral("narrow-rail"));
}

TEST_F(NarrowPanesTest, ChooserOptionsCloseItFirstAndAFailedCreationIsShown) {
  // Starting from no servers lets the end of the test read a creation straight from the count: 0
  // after the refusal, 1 after the success.
  setServers({});
  await(servers().loadServers());
  showNarrowRail();
  QQuickItem* rail = item(QStringLiteral("rail"));

  // Each option: the chooser is closed before the next dialog opens.
  struct Case {
    const char* option;
    const char* next;
  };
  const Case cases[] = {{"addServer_create", "CreateServerDialog"},
                        {"addServer_join", "JoinByInviteDialog"},
                        {"addServer_browse", "settingsPageRoute"}};
  // The rounds share one rail, so each has to end with its dialog closed and hidden; otherwise the
  // next click on the add button would land on whatever still covers it.
  for (const auto& c : cases) {
    click(QStringLiteral("mobileRailAdd"));
    ASSERT_TRUE(spinUntil([&] { return opened(QStringLiteral("AddServerDialog")); })) << c.option;
    // The chooser looks the same in the three rounds, so it is captured in the first one.
    if (QString::fromUtf8(c.option) == QLatin1String("addServer_create")) {
      shootBoth(QStringLiteral("add-server-chooser"));
    }
    click(QString::fromUtf8(c.option));
    ASSERT_TRUE(spinUntil([&] { return opened(QString::fromUtf8(c.next)); })) << c.option;
    EXPECT_TRUE(spinUntil([&] { return !opened(QStringLiteral("AddServerDialog")); })) << c.option;
    QObject* next = findObject(QString::fromUtf8(c.next));
    ASSERT_NE(next, nullptr);
    // Closing may destroy the object. QPointer turns null then, where the raw pointer would
    // dangle, so the wait below accepts either "destroyed" or "no longer visible".
    QPointer<QObject> gone = next;
    QMetaObject::invokeMethod(next, "close");
    ASSERT_TRUE(spinUntil([&] { return !opened(QString::fromUtf8(c.next)); }));
    // The full-window page stops covering the rail once its exit has run.
    ASSERT_TRUE(spinUntil([&] { return gone.isNull() || !gone->property("visible").toBool(); }))
        << c.option;
  }
  // "Cancel" runs nothing.
  click(QStringLiteral("mobileRailAdd"));
  ASSERT_TRUE(spinUntil([&] { return opened(QStringLiteral("AddServerDialog")); }));
  click(QStringLiteral("addServerCancel"));
  EXPECT_TRUE(spinUntil([&] { return !opened(QStringLiteral("AddServerDialog")); }));
  EXPECT_FALSE(opened(QStringLiteral("CreateServerDialog")));
  EXPECT_FALSE(opened(QStringLiteral("JoinByInviteDialog")));

  // A refused creation: its friendly error, nothing added or selected.
  SnackRecorder snacks;
  // One refusal only: the first creation uses it up and the second, with the same arguments, goes
  // through.
  refuse(kCreateServer, 1, grpc::StatusCode::PERMISSION_DENIED);
  // Opens the creation dialog directly on the rail, without passing through the chooser.
  ASSERT_TRUE(QMetaObject::invokeMethod(rail, "showCreateServer"));
  settle();
  ASSERT_TRUE(opened(QStringLiteral("CreateServerDialog")));
  QObject* dialog = findObject(QStringLiteral("CreateServerDialog"));
  // Invokes the dialog's "created" by name, so the form is not filled in. The argument types and
  // their order must match the QML declaration, or the invocation fails and the assertion stops
  // the test.
  ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "created", Q_ARG(QString, QStringLiteral("Camp")),
                                        Q_ARG(QString, QString()), Q_ARG(bool, false)));
  ASSERT_TRUE(spinUntil([&] { return !snacks.texts().isEmpty(); }));
  // Code 7 is gRPC's PERMISSION_DENIED. The expected text goes through the same ErrorMessages
  // mapping, so rewording the friendly message does not break this check.
  EXPECT_EQ(snacks.texts().value(0),
            ErrorMessages::toFriendly(QStringLiteral(
                "gRPC Error (code: 7, codeName: PERMISSION_DENIED, message: refused)")));
  EXPECT_EQ(servers().state().count(), 0);
  EXPECT_FALSE(servers().state().hasSelection());

  // An accepted one is listed and selected, without the selection callback.
  ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "created", Q_ARG(QString, QStringLiteral("Camp")),
                                        Q_ARG(QString, QString()), Q_ARG(bool, false)));
  ASSERT_TRUE(spinUntil([&] { return servers().state().count() == 1; }));
  EXPECT_TRUE(servers().state().hasSelection());
  // The counter is still 0 after the whole test: neither the options, "Cancel" nor the new
  // server's selection raised picked.
  EXPECT_EQ(picked(), 0);
}

TEST_F(NarrowPanesTest, CoachMarksStayDismissedAcrossARestart) {
  // SetUp() removes the stored flag, so this first hero starts as on a fresh install.
  show("FirstRunHero { objectName: \"hero\"; anchors.fill: parent }", 900);
  // Hidden until the stored flag is read, then shown.
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("heroCoachmarks")); }));
  EXPECT_TRUE(shows(QStringLiteral("heroCreateServer")));
  EXPECT_TRUE(shows(QStringLiteral("heroJoinInvite")));
  shootBoth(QStringLiteral("first-run-hero"));
  click(QStringLiteral("heroCoachmarksGotIt"));
  EXPECT_FALSE(shows(QStringLiteral("heroCoachmarks")));
  EXPECT_TRUE(settings().getBool(CoachmarksModel::kDismissedKey));
  // A new hero (the next run) reads the stored flag: no card.
  root.reset();
  // The old scene was destroyed just above, so the new hero cannot take the dismissal from its own
  // memory and must find it in the settings.
  show("FirstRunHero { objectName: \"hero\"; anchors.fill: parent }", 900);
  settle();
  settle();
  // The card is also absent while the flag is still being read, hence the two settles before. The
  // visible skip button shows that the hero itself is on screen, so the missing card means
  // something.
  EXPECT_TRUE(shows(QStringLiteral("heroSkip")));
  EXPECT_FALSE(shows(QStringLiteral("heroCoachmarks")));
}

TEST_F(NarrowPanesTest, HeroSkipLastsUntilSignOutAndWaitsForTheServers) {
  setServers({});
  auto gate = std::make_shared<fake::CallGate>();
  state().script(kListServers, {.hold = gate});
  // Mounting starts the load here, as the test never calls loadServers() itself; the gate must
  // therefore be scripted before this line.
  show();
  ASSERT_TRUE(spinUntil([&] { return servers().state().isLoading; }));
  settle();
  // While loading, an empty list does not yet mean that the account has no servers, so the hero
  // must wait.
  EXPECT_FALSE(shows(QStringLiteral("firstRunHero")));
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return !servers().state().isLoading; }));
  settle();
  ASSERT_TRUE(shows(QStringLiteral("firstRunHero")));
  click(QStringLiteral("heroSkip"));
  EXPECT_FALSE(shows(QStringLiteral("firstRunHero")));
  EXPECT_TRUE(container->read(firstRunHeroDismissedProvider).state());
  // The account reset (sign-out) clears the skip.
  container->invalidate(firstRunHeroDismissedProvider);
  // Invalidating drops the provider's value, so the next read builds it afresh with its initial,
  // not dismissed state.
  settle();
  EXPECT_TRUE(spinUntil([&] { return shows(QStringLiteral("firstRunHero")); }));
}

TEST_F(NarrowPanesTest, PaneModesBannerAndHeader) {
  // The two servers are chosen for their edges: a count of 1 needs the singular "1 member", and
  // the empty name of s2 leaves no first letter, so its header shows "?".
  setServers({wireServer("s1", "Alpha Base", 1), wireServer("s2", "", 12)});
  await(servers().loadServers());
  show("MobileChannelPane { objectName: \"pane\"; anchors.fill: parent }", 420);

  // Encryption not ready: the banner's three cases, none once ready.
  struct BannerCase {
    bool ready;
    const char* error;
    bool recovery;
    const char* text;  // nullptr: no banner
    bool unlock;
  };
  const BannerCase banners[] = {
      {false, nullptr, false, "Setting up encryption…", false},
      {false, "boom", false, "Encryption failed to start: boom", true},
      {false, nullptr, true, "Encrypted backup found. Enter your passphrase to unlock your DMs.",
       true},
      {true, nullptr, false, nullptr, false},
  };
  for (const auto& c : banners) {
    // Built anew in each round, so an error or a recovery request from the row before cannot leak
    // into this one.
    CryptoState next;
    next.isReady = c.ready;
    if (c.error != nullptr) next.error = QString::fromUtf8(c.error);
    next.requiresKeyRecovery = c.recovery;
    crypto().update(next);
    settle();
    if (c.text == nullptr) {
      EXPECT_FALSE(shows(QStringLiteral("mobileCryptoBanner")));
      continue;
    }
    ASSERT_TRUE(shows(QStringLiteral("mobileCryptoBannerText"))) << c.text;
    EXPECT_EQ(item(QStringLiteral("mobileCryptoBannerText"))->property("text").toString(),
              QString::fromUtf8(c.text));
    EXPECT_EQ(shows(QStringLiteral("mobileCryptoUnlock")), c.unlock) << c.text;
  }

  // Direct-message mode: the bar and the friends shortcut, no header.
  CryptoState failing;
  // The last row above removed the banner. This error brings it back for the screenshots and for
  // the final check, which expects it with an unknown server too.
  failing.error = QStringLiteral("boom");
  crypto().update(failing);
  settle();
  EXPECT_TRUE(shows(QStringLiteral("mobileDmBar")));
  EXPECT_TRUE(shows(QStringLiteral("mobileFriendsShortcut")));
  EXPECT_FALSE(shows(QStringLiteral("mobileServerHeader")));
  shootBoth(QStringLiteral("narrow-pane-dms"));

  // A server: the header with the member count, no bar.
  struct HeaderCase {
    const char* id;
    const char* letter;
    const char* members;
  };
  const HeaderCase headers[] = {{"s1", "A", "1 member"}, {"s2", "?", "12 members"}};
  for (const auto& c : headers) {
    servers().selectServer(QString::fromUtf8(c.id));
    settle();
    EXPECT_FALSE(shows(QStringLiteral("mobileDmBar")));
    EXPECT_FALSE(shows(QStringLiteral("mobileFriendsShortcut")));
    ASSERT_TRUE(shows(QStringLiteral("mobileServerHeader"))) << c.id;
    EXPECT_EQ(item(QStringLiteral("mobileServerHeaderMembers"))->property("text").toString(),
              QString::fromUtf8(c.members));
    EXPECT_EQ(item(QStringLiteral("mobileServerHeaderLetter"))->property("text").toString(),
              QString::fromUtf8(c.letter));
  }
  servers().selectServer(QStringLiteral("s1"));
  settle();
  shootBoth(QStringLiteral("narrow-pane-server"));
  // An id the servers state does not hold: neither header nor bar.
  servers().selectServer(QStringLiteral("gone"));
  settle();
  EXPECT_FALSE(shows(QStringLiteral("mobileServerHeader")));
  EXPECT_FALSE(shows(QStringLiteral("mobileDmBar")));
  EXPECT_TRUE(shows(QStringLiteral("mobileCryptoBanner")));
}

TEST_F(NarrowPanesTest, YouTabCardSheetAndLogOut) {
  show("MobileYouTab { objectName: \"you\"; anchors.fill: parent }", 420);
  // Nobody is signed in yet, so there is no user to draw and the progress indicator stands in for
  // the card.
  EXPECT_TRUE(shows(QStringLiteral("mobileYouProgress")));

  // The status table on the card.
  struct StatusCase {
    models::UserStatus status;
    const char* label;
    const char* color;
  };
  const StatusCase statuses[] = {{models::UserStatus::online, "Online", "#4caf50"},
                                 {models::UserStatus::away, "Away", "#f59e0b"},
                                 {models::UserStatus::busy, "Busy", "#ef4444"},
                                 {models::UserStatus::offline, "Invisible", "#9e9e9e"}};
  for (const auto& c : statuses) {
    signIn(models::Mood::none, c.status);
    EXPECT_EQ(item(QStringLiteral("mobileYouStatusLabel"))->property("text").toString(),
              QString::fromUtf8(c.label));
    // QColor::name() returns lower-case "#rrggbb", so the colours in this table must be written in
    // lower case.
    EXPECT_EQ(item(QStringLiteral("mobileYouStatusDot"))->property("color").value<QColor>().name(),
              QString::fromUtf8(c.color));
  }
  // Mood none: no mood line, no "ABOUT ME" without a description.
  EXPECT_FALSE(shows(QStringLiteral("mobileYouMood")));
  EXPECT_FALSE(shows(QStringLiteral("mobileYouAbout")));

  // The tag copies name and tag; without a tag nothing is copied.
  SnackRecorder snacks;
  // A known text is put on the clipboard first, so that "nothing copied" can be told from an
  // earlier copy.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  click(QStringLiteral("mobileYouNameAndTag"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("alice#0420"));
  EXPECT_EQ(snacks.texts(), QStringList{QStringLiteral("Tag copied")});
  // An empty tag takes away both the tag text and the copy action; the clipboard must still hold
  // "before" after the click.
  signIn(models::Mood::none, models::UserStatus::online, QString());
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  click(QStringLiteral("mobileYouNameAndTag"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
  EXPECT_FALSE(shows(QStringLiteral("mobileYouTag")));

  // A custom label on the current mood: on the card and its sheet row.
  models::User user = *container->read(authStateProvider).state().user;
  // Changes a copy of the signed-in user, since signIn() has no parameter for a mood label. The
  // tag is set again because the previous sign-in emptied it.
  user.mood = models::Mood::focused;
  user.moodLabel = QStringLiteral("Shipping");
  user.discriminator = QStringLiteral("0420");
  user.description = QStringLiteral("Builds rails.");
  container->read(authStateProvider)
      .update(AuthState::signedIn(user, QStringLiteral("a"), QStringLiteral("r")));
  settle();
  EXPECT_EQ(item(QStringLiteral("mobileYouMoodLabel"))->property("text").toString(),
            QStringLiteral("Shipping"));
  EXPECT_TRUE(shows(QStringLiteral("mobileYouAbout")));
  shootBoth(QStringLiteral("narrow-you-tab"));

  click(QStringLiteral("mobileYouStatusChip"));
  ASSERT_TRUE(spinUntil([&] {
    return opened(QStringLiteral("mobileStatusMoodSheet")) ||
           shows(QStringLiteral("sheetMood_focused"));
  }));
  settle();
  EXPECT_TRUE(shows(QStringLiteral("sheetClearMood")));
  const auto labelOf = [&](const char* name) {
    return item(QString::fromUtf8(name))->property("label").toString();
  };
  EXPECT_EQ(labelOf("sheetMood_happy"), QStringLiteral("Happy"));
  // The custom label belongs to the current mood, focused, so that row reads "Shipping" while
  // happy and deeplyFocused keep their default labels.
  EXPECT_EQ(labelOf("sheetMood_focused"), QStringLiteral("Shipping"));
  EXPECT_EQ(labelOf("sheetMood_deeplyFocused"), QStringLiteral("Deeply Focused"));
  EXPECT_EQ(labelOf("sheetStatus_offline"), QStringLiteral("Invisible"));
  // One rename entry for the current mood, not one in each mood row.
  EXPECT_EQ(home_testing::visibleItems(window, QStringLiteral("sheetRenameMood")).size(), 1);
  QObject* sheet = findObject(QStringLiteral("mobileStatusMoodSheet"));
  ASSERT_NE(sheet, nullptr);
  // At position 1.0 the sheet has finished sliding in. Before that, the screenshots and the click
  // on "Rename mood" could catch it halfway.
  ASSERT_TRUE(spinUntil([&] { return sheet->property("position").toDouble() >= 1.0; }));
  settle();
  shootBoth(QStringLiteral("narrow-you-sheet"));
  // "Rename mood" opens the label dialog over the open sheet.
  click(QStringLiteral("sheetRenameMood"));
  ASSERT_TRUE(spinUntil([&] { return opened(QStringLiteral("MoodLabelDialog")); }));
  EXPECT_TRUE(shows(QStringLiteral("sheetMood_focused")));
  click(QStringLiteral("moodLabelCancel"));
  ASSERT_TRUE(spinUntil([&] { return !opened(QStringLiteral("MoodLabelDialog")); }));
  // The sheet closed; it is destroyed once its closing has ended.
  QPointer<QObject> shown(sheet);
  QMetaObject::invokeMethod(sheet, "close");
  ASSERT_TRUE(spinUntil([&] {
    // Objects released with deleteLater() go away when their DeferredDelete event is delivered.
    // Sending those events here lets the wait see the destruction through the QPointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return shown.isNull() || !shown->property("visible").toBool();
  }));
  settle();

  // "Log out?": cancelled or dismissed, the session stays.
  for (const bool dismiss : {false, true}) {
    ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("mobileYouLogOut")); }));
    click(QStringLiteral("mobileYouLogOut"));
    ASSERT_TRUE(spinUntil([&] { return opened(QStringLiteral("logOutDialog")); }));
    if (dismiss) {
      QTest::keyClick(window, Qt::Key_Escape);
    } else {
      click(QStringLiteral("logOutCancel"));
    }
    EXPECT_TRUE(spinUntil([&] { return !opened(QStringLiteral("logOutDialog")); }));
    EXPECT_TRUE(container->read(authStateProvider).state().user.has_value());
  }
}

}  // namespace
}  // namespace marlune::rail_testing
