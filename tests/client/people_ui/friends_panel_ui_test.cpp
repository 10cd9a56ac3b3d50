// The friends panel and the add-friend dialog on screen over the real
// friends and channels states and the fake server: each tab's content, the
// Pending badge, the tab moved by a notification, busy request buttons, the
// cancel confirmation, blocking, direct messages, the tag form and its
// failures, and screenshots of every tab (wide and narrow).
#include "core/providers/desktop/notification_requests.h"
#include "people_fixture.h"

namespace marlune {
namespace {

using namespace people_testing;

// Full gRPC method paths, the keys under which the fake server counts calls and takes scripted
// replies. A misspelt one would match no call.
const std::string kListFriends = "/marlune.FriendService/ListFriends";
const std::string kRespond = "/marlune.FriendService/RespondFriendRequest";
const std::string kCancel = "/marlune.FriendService/CancelFriendRequest";
const std::string kBlock = "/marlune.FriendService/BlockUser";
const std::string kLookup = "/marlune.FriendService/LookupUserByTag";
const std::string kSendRequest = "/marlune.FriendService/SendFriendRequest";
const std::string kCreateDm = "/marlune.ChannelService/CreateDMChannel";

// Ann, Bob, Cid and Dee cover the four statuses and serve mostly as friends; Eve, Fay and Gus are
// given no status and appear as the other side of requests.
const ::marlune::User kAnn = wireUser("u-ann", "Ann", ::marlune::USER_STATUS_ONLINE);
const ::marlune::User kBob =
    wireUser("u-bob", "Bob", ::marlune::USER_STATUS_BUSY, "Shipping the release");
const ::marlune::User kCid = wireUser("u-cid", "Cid", ::marlune::USER_STATUS_AWAY);
const ::marlune::User kDee = wireUser("u-dee", "Dee", ::marlune::USER_STATUS_OFFLINE);
const ::marlune::User kEve = wireUser("u-eve", "Eve");
const ::marlune::User kFay = wireUser("u-fay", "Fay");
const ::marlune::User kGus = wireUser("u-gus", "Gus");

// Finds items by their QML object names and reads properties off the panel and its model, so
// renaming either in QML breaks these tests.
class FriendsPanelTest : public PeopleViewTest {
 protected:
  void showPanel(int width = 900) {
    showScene("  FriendsPanel { objectName: \"panel\"; anchors.fill: parent }", width);
  }
  QQuickItem* panel() const { return named(QStringLiteral("panel")); }
  int tab() const { return panel()->property("currentTab").toInt(); }
  // Sets the property instead of clicking a tab, then lets the scene settle so that the items of
  // the new tab exist before they are looked up.
  void setTab(int index) {
    panel()->setProperty("currentTab", index);
    settle();
  }
  // Shows the panel and waits for the first load to end.
  void showLoaded(int width = 900) {
    showPanel(width);
    ASSERT_TRUE(spinUntil([&] { return server().callCount(kListFriends) >= 1; }));
    // The call being received is not enough: the reply has to reach the friends state and then the
    // panel's model, which is what loaded() looks at.
    ASSERT_TRUE(spinUntil([&] { return !friends().state().isLoading && loaded(); }));
    settle();
  }
  // One tab's content is enough to ask, since loading takes precedence on each of the three
  // friends tabs.
  bool loaded() const {
    return panel()->property("model").value<QObject*>()->property("allContent").toString() !=
           QLatin1String("loading");
  }
  // Takes the name of a model property, such as "pendingContent", and returns the kind of content
  // that tab shows.
  QString content(const char* which) const {
    return panel()->property("model").value<QObject*>()->property(which).toString();
  }
  // Returns an invalid colour when there is no badge, so a comparison with a real colour fails
  // instead of crashing on a null item.
  QColor badgeColor() const {
    QQuickItem* badge = item(QStringLiteral("pendingBadge"));
    return badge ? badge->property("color").value<QColor>() : QColor();
  }
};

TEST_F(FriendsPanelTest, EveryTabListsItsGroupsWideAndNarrow) {
  // Four friends, of whom Ann and Cid are close ones, two incoming requests and one outgoing: each
  // tab gets two groups, apart from Online where the away and offline friends drop out.
  setPeople(
      {kAnn, kBob, kCid, kDee}, {"u-ann", "u-cid"},
      {wireRequest("r1", kEve, me), wireRequest("r2", kFay, me), wireRequest("r3", me, kGus)});
  // The layout changes at 700, so 900 exercises the wide form and 420 the narrow one over the same
  // data.
  for (int width : {900, 420}) {
    showLoaded(width);
    // Ann is online and Bob busy, so two tiles are expected here, against four under All.
    ASSERT_TRUE(spinUntil([&] { return all(QStringLiteral("friendTile")).size() == 2; }));
    const QString suffix = width < 700 ? QStringLiteral("-narrow") : QStringLiteral("-wide");
    // Online: the online close friend, a gap, then the busy friend, whose
    // description stands in for the status.
    EXPECT_EQ(texts(QStringLiteral("sectionHeaderLabel")),
              (QStringList{"Close Friends", "Friends"}));
    EXPECT_EQ(texts(QStringLiteral("sectionHeaderCount")), (QStringList{"— 1", "— 1"}));
    EXPECT_EQ(texts(QStringLiteral("friendName")), (QStringList{"Ann", "Bob"}));
    EXPECT_EQ(texts(QStringLiteral("friendSubtitle")),
              (QStringList{"Online", "Shipping the release"}));
    EXPECT_EQ(all(QStringLiteral("closeFriendStar")).size(), 1);
    shoot(QStringLiteral("friends-online") + suffix);

    setTab(1);
    ASSERT_TRUE(spinUntil([&] { return all(QStringLiteral("friendTile")).size() == 4; }));
    // Close friends come first, Ann and Cid, then the others, Bob and Dee; within a group the
    // order of the friends list is kept.
    EXPECT_EQ(texts(QStringLiteral("friendName")), (QStringList{"Ann", "Cid", "Bob", "Dee"}));
    EXPECT_EQ(texts(QStringLiteral("sectionHeaderCount")), (QStringList{"— 2", "— 2"}));
    EXPECT_EQ(texts(QStringLiteral("friendSubtitle")),
              (QStringList{"Online", "Away", "Shipping the release", "Offline"}));
    shoot(QStringLiteral("friends-all") + suffix);

    setTab(2);
    ASSERT_TRUE(spinUntil([&] { return all(QStringLiteral("incomingRequestTile")).size() == 2; }));
    EXPECT_EQ(texts(QStringLiteral("pendingSectionHeader")),
              (QStringList{"INCOMING — 2", "OUTGOING — 1"}));
    EXPECT_EQ(texts(QStringLiteral("requestName")), (QStringList{"Eve", "Fay", "Gus"}));
    EXPECT_EQ(texts(QStringLiteral("requestSubtitle")),
              (QStringList{"Incoming Friend Request", "Incoming Friend Request",
                           "Outgoing — Awaiting Response"}));
    // The wide layout's tonal "Accept" and text "Cancel"; the narrow one's icon buttons.
    const bool narrow = width < 700;
    // The two forms of a button have different object names, so a count of zero for the other form
    // proves that the layouts are not mixed. Two accept buttons match the two incoming requests.
    EXPECT_EQ(all(QStringLiteral("acceptRequestButton")).size(), narrow ? 0 : 2);
    EXPECT_EQ(all(QStringLiteral("acceptRequestIconButton")).size(), narrow ? 2 : 0);
    EXPECT_EQ(all(QStringLiteral("cancelRequestButton")).size(), narrow ? 0 : 1);
    EXPECT_EQ(all(QStringLiteral("cancelRequestIconButton")).size(), narrow ? 1 : 0);
    // The badge counts both directions, 2 + 1 = 3, whichever tab is open.
    EXPECT_EQ(texts(QStringLiteral("pendingBadgeText")), QStringList{"3"});
    shoot(QStringLiteral("friends-pending") + suffix);

    setTab(3);
    // No calls were set up for this test, so the tab settles on its empty view.
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("callHistoryEmpty")) != nullptr; }));
    shoot(QStringLiteral("friends-calls") + suffix);
  }
}

::marlune::CallRecord callRecord(const std::string& other, ::marlune::CallState state,
                                 std::int64_t secondsAgo, std::int64_t duration, bool outgoing) {
  ::marlune::CallRecord r;
  // The signed-in user is "me", named alice, and takes the caller's side of an outgoing call and
  // the callee's side of an incoming one.
  r.set_caller_id(outgoing ? "me" : "u-" + other);
  r.set_caller_name(outgoing ? "alice" : other);
  r.set_callee_id(outgoing ? "u-" + other : "me");
  r.set_callee_name(outgoing ? other : "alice");
  r.set_final_state(state);
  // Counted back from the present, so the relative time on screen does not depend on when the test
  // runs.
  r.mutable_started_at()->set_seconds(QDateTime::currentSecsSinceEpoch() - secondsAgo);
  r.set_duration_secs(duration);
  return r;
}

// The Calls tab hosts the call history, made only while the tab is shown, so
// each visit loads it again from the first page.
TEST_F(FriendsPanelTest, TheCallsTabShowsTheCallHistoryLoadedOnEachVisit) {
  const std::string kHistory = "/marlune.CallService/ListCallHistory";
  // A call begun 90 s ago reads "1m ago" and its 75 s duration "1m 15s"; one begun 3 * 3600 s ago
  // reads "3h ago". The missed call shows its outcome in place of a duration.
  setCallHistory({callRecord("Ann", ::marlune::CALL_STATE_ENDED, 90, 75, true),
                  callRecord("Bob", ::marlune::CALL_STATE_MISSED, 3 * 3600, 0, false)});
  showLoaded();
  // The history view must not exist before its tab is opened, and so nothing may have been asked
  // of the server either.
  EXPECT_EQ(named(QStringLiteral("callHistoryPanel")), nullptr);
  EXPECT_EQ(server().callCount(kHistory), 0);

  setTab(3);
  ASSERT_TRUE(spinUntil([&] { return all(QStringLiteral("callHistoryName")).size() == 2; }));
  EXPECT_EQ(texts(QStringLiteral("callHistoryName")), (QStringList{"Ann", "Bob"}));
  EXPECT_EQ(texts(QStringLiteral("callHistoryTime")), (QStringList{"1m ago", "3h ago"}));
  EXPECT_EQ(texts(QStringLiteral("callHistoryOutcome")), (QStringList{"1m 15s", "Missed"}));
  EXPECT_EQ(server().callCount(kHistory), 1);
  shoot(QStringLiteral("friends-calls-history"));

  // Leaving the tab drops the history view; coming back shows the progress
  // indicator, not the old rows, until the first page comes again.
  setTab(0);
  EXPECT_EQ(named(QStringLiteral("callHistoryPanel")), nullptr);
  // The server's history is emptied before the second visit, so the old names could only come from
  // rows kept on the client.
  setCallHistory({});
  auto gate = std::make_shared<fake::CallGate>();
  fake::Scripted held;
  held.hold = gate;
  server().script(kHistory, held);
  setTab(3);
  // held() reaching 1 means that the request has arrived and its reply is being kept back, so the
  // view is certain to be in its loading state.
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  settle();
  EXPECT_NE(item(QStringLiteral("callHistoryLoading")), nullptr);
  EXPECT_EQ(all(QStringLiteral("callHistoryName")).size(), 0);
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("callHistoryEmpty")) != nullptr; }));
  EXPECT_EQ(texts(QStringLiteral("emptyStateTitle")), QStringList{"No calls yet"});
  EXPECT_EQ(all(QStringLiteral("callHistoryName")).size(), 0);
  // One call for each visit: the first when the tab was opened, the second when it was opened
  // again.
  EXPECT_EQ(server().callCount(kHistory), 2);
}

TEST_F(FriendsPanelTest, EachTabShowsLoadingFailureReconnectingAndEmptyStates) {
  showLoaded();
  // Builds a state without friends or requests, so that what a tab shows depends on these three
  // values alone.
  const auto state = [](bool loading, std::optional<QString> error, bool reconnecting) {
    FriendsState s;
    s.isLoading = loading;
    s.error = std::move(error);
    s.isReconnecting = reconnecting;
    return s;
  };
  const struct {
    FriendsState state;
    const char* shown;   // the item every tab shows
    // Left empty for the views that have no title to compare; the loop then checks just that the
    // item is there.
    QStringList titles;  // Online, All, Pending
  } cases[] = {
      {state(true, std::nullopt, false), "friendsListSkeleton", {}},
      {state(false, QStringLiteral("gRPC Error (code: 13, codeName: INTERNAL, message: boom)"),
             false),
       "builtErrorCard",
       {"Failed to load friends", "Failed to load friends", "Failed to load friend requests"}},
      {state(false, std::nullopt, true), "reconnectingCard", {}},
      {state(false, std::nullopt, false),
       "emptyStateView",
       {"Everyone is offline", "No friends yet", "No pending requests"}},
  };
  for (const auto& c : cases) {
    // Puts the state in place directly, without a server call, so that each condition can be shown
    // on its own.
    friends().setStateForTest(c.state);
    for (int t = 0; t < 3; ++t) {
      setTab(t);
      EXPECT_NE(item(QString::fromLatin1(c.shown)), nullptr) << c.shown << " tab " << t;
      if (c.titles.isEmpty()) continue;
      // The empty view's title is read from its text item, the error card's from a property of the
      // card.
      const QString title =
          QString::fromLatin1(c.shown) == QLatin1String("emptyStateView")
              ? texts(QStringLiteral("emptyStateTitle")).value(0)
              : item(QStringLiteral("builtErrorCard"))->property("title").toString();
      EXPECT_EQ(title, c.titles[t]) << c.shown << " tab " << t;
    }
    if (QString::fromLatin1(c.shown) == QLatin1String("builtErrorCard")) {
      // The inner loop ended on tab 2, so this picture shows the Pending tab's failure.
      shoot(QStringLiteral("friends-failed"));
    }
  }
  // The last case left the empty state in place, so All now shows its hint and the button for
  // adding a friend.
  setTab(1);
  EXPECT_EQ(texts(QStringLiteral("emptyStateMessage")).value(0),
            "Add someone with their full tag, e.g. username#1234.");
  EXPECT_NE(item(QStringLiteral("emptyAddFriendButton")), nullptr);
  shoot(QStringLiteral("friends-all-empty"));

  // Retry on the error card loads again.
  friends().setStateForTest(state(false, QStringLiteral("boom"), false));
  settle();
  // The panel has already loaded by now, so the retry is recognised by the count going up and not
  // by a fixed number.
  const int before = server().callCount(kListFriends);
  QQuickItem* card = item(QStringLiteral("builtErrorCard"));
  ASSERT_NE(card, nullptr);
  // Invokes the card's retry by name, so the test covers what the panel does with it and not the
  // button inside the card.
  QMetaObject::invokeMethod(card, "retry");
  EXPECT_TRUE(spinUntil([&] { return server().callCount(kListFriends) > before; }));
}

TEST_F(FriendsPanelTest, ThePendingBadgeCountsBothDirectionsInTheWaitingSidesColour) {
  const struct {
    std::vector<::marlune::FriendRequest> requests;
    const char* count;
    // Named as a scene property and not written as a value, so the check follows whatever colours
    // the scene has.
    const char* colour;  // a property of the scene
  } cases[] = {
      {{wireRequest("r1", kEve, me), wireRequest("r2", kFay, me), wireRequest("r4", kAnn, me)},
       "3",
       "errorContainer"},
      {{wireRequest("r3", me, kGus)}, "1", "primaryContainer"},
      {{wireRequest("r1", kEve, me), wireRequest("r2", kFay, me), wireRequest("r4", kAnn, me),
        wireRequest("r3", me, kGus), wireRequest("r5", me, kDee)},
       "5",
       "primary"},
  };
  for (const auto& c : cases) {
    setPeople({}, {}, c.requests);
    showLoaded();
    // The counts 3, 1 and 5 differ from case to case, so waiting for the text makes sure the
    // colour is read from this case's badge and not the previous one.
    ASSERT_TRUE(spinUntil(
        [&] { return texts(QStringLiteral("pendingBadgeText")) == QStringList{c.count}; }));
    EXPECT_EQ(badgeColor(), root->property(c.colour).value<QColor>()) << c.count;
  }
  setPeople({}, {}, {});
  showLoaded();
  // With no requests the badge is absent, not shown with a zero.
  EXPECT_EQ(item(QStringLiteral("pendingBadge")), nullptr);
}

TEST_F(FriendsPanelTest, ANotificationAskingForPendingMovesTheTab) {
  setPeople({kAnn}, {}, {wireRequest("r1", kEve, me)});
  showLoaded();
  EXPECT_EQ(tab(), 0);
  // Each request raises a counter and the panel reacts to the change. That is why a second request
  // works although the first was never cleared, and why the counter ends at 2.
  container->read(friendsPendingTabRequestProvider).request();
  EXPECT_TRUE(spinUntil([&] { return tab() == 2; }));
  // Back on All, a second request moves it again; the counter is left as it is.
  setTab(1);
  container->read(friendsPendingTabRequestProvider).request();
  EXPECT_TRUE(spinUntil([&] { return tab() == 2; }));
  EXPECT_EQ(container->read(friendsPendingTabRequestProvider).state(), 2);
}

TEST_F(FriendsPanelTest, ASecondAcceptWhileTheFirstRunsIsIgnored) {
  setPeople({}, {}, {wireRequest("r1", kEve, me)});
  showLoaded();
  setTab(2);
  QQuickItem* accept = item(QStringLiteral("acceptRequestButton"));
  ASSERT_NE(accept, nullptr);
  auto gate = std::make_shared<fake::CallGate>();
  fake::Scripted held;
  held.hold = gate;
  // The reply is held back, so the accept is certain to be still running when the next clicks
  // come.
  server().script(kRespond, held);
  click(accept);
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  // The button reports that it is busy while the call runs, and the two clicks that follow must
  // not send anything.
  EXPECT_TRUE(accept->property("loading").toBool());
  click(accept);
  click(accept);
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return friends().state().friends.size() == 1; }));
  // Checked after the friend has arrived, when a second accept would already have been counted.
  EXPECT_EQ(server().callCount(kRespond), 1);
  EXPECT_EQ(friends().state().friends.first().id, "u-eve");
  // The accepted request leaves the pending list as Eve joins the friends, so the tab turns empty
  // without a reload being asked for here.
  EXPECT_TRUE(spinUntil([&] { return content("pendingContent") == QLatin1String("empty"); }));
}

TEST_F(FriendsPanelTest, KeepItLeavesTheRequestAndCancelRequestCancelsIt) {
  setPeople({}, {}, {wireRequest("r3", me, kGus)});
  showLoaded();
  setTab(2);
  click(item(QStringLiteral("cancelRequestButton")));
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("keepRequestButton")) != nullptr; }));
  EXPECT_EQ(texts(QStringLiteral("dialogTitle")), QStringList{"Cancel friend request?"});
  shoot(QStringLiteral("friends-cancel-confirmation"));
  click(item(QStringLiteral("keepRequestButton")));
  // Waits until the confirmation has closed before counting, so a cancel sent on closing would be
  // noticed.
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("keepRequestButton")) == nullptr; }));
  EXPECT_EQ(server().callCount(kCancel), 0);
  EXPECT_EQ(all(QStringLiteral("outgoingRequestTile")).size(), 1);

  click(item(QStringLiteral("cancelRequestButton")));
  // The dialog is opened afresh for the second answer, which this time confirms: one call goes out
  // and the request disappears from the state.
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("confirmCancelRequestButton")); }));
  click(item(QStringLiteral("confirmCancelRequestButton")));
  ASSERT_TRUE(spinUntil([&] { return friends().state().outgoingRequests.isEmpty(); }));
  EXPECT_EQ(server().callCount(kCancel), 1);
}

TEST_F(FriendsPanelTest, ARequestsMenuBlocksTheOtherUser) {
  setPeople({}, {}, {wireRequest("r1", kEve, me)});
  showLoaded();
  setTab(2);
  // Created before the first click so that it is already listening when the message appears.
  SnackRecorder snacks;
  rightClick(item(QStringLiteral("incomingRequestTile")));
  QQuickItem* block = waitForText(QStringLiteral("menuEntryLabel"), QStringLiteral("Block"));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(texts(QStringLiteral("menuEntryLabel")),
            (QStringList{"Accept request", "Reject request", "View profile", "Block"}));
  shoot(QStringLiteral("friends-request-menu"));
  click(block);
  ASSERT_TRUE(spinUntil([&] { return server().callCount(kBlock) == 1; }));
  // The message uses the name of the other user of the request, which for an incoming one is the
  // sender.
  EXPECT_TRUE(spinUntil([&] { return snacks.texts().contains("Eve has been blocked."); }));
  // The row stays until the friends state changes.
  EXPECT_EQ(all(QStringLiteral("incomingRequestTile")).size(), 1);

  fake::Scripted refused;
  refused.code = grpc::StatusCode::INTERNAL;
  refused.message = "boom";
  // Scripts a failure for the next block call. The same row can be used again because blocking did
  // not remove it.
  server().script(kBlock, refused);
  rightClick(item(QStringLiteral("incomingRequestTile")));
  click(waitForText(QStringLiteral("menuEntryLabel"), QStringLiteral("Block")));
  EXPECT_TRUE(spinUntil([&] { return snacks.texts().contains("Could not block Eve."); }));
}

TEST_F(FriendsPanelTest, AFriendRowOpensTheDirectMessageUnlessThePanelWasLeftMeanwhile) {
  setPeople({kAnn, kBob}, {}, {});
  showLoaded();
  // Counts how often the panel announces an opened conversation, which tells an opened one from
  // one that was merely added.
  QSignalSpy opened(panel(), SIGNAL(dmOpened()));
  // Both friends are in the same group, so the tiles follow the list: index 0 is Ann, and the
  // message button at index 1 is Bob's.
  click(all(QStringLiteral("friendTile")).value(0));
  ASSERT_TRUE(spinUntil([&] { return !channels().state().selectedChannelIdText().isEmpty(); }));
  const QString ann = *channels().state().selectedChannelId;
  ASSERT_TRUE(channels().state().channelById(ann).has_value());
  EXPECT_EQ(channels().state().channelById(ann)->members, (QStringList{"me", "u-ann"}));
  EXPECT_EQ(opened.count(), 1);

  // Leaving the panel before the server answers: added, not opened.
  channels().deselectChannel();
  auto gate = std::make_shared<fake::CallGate>();
  fake::Scripted held;
  held.hold = gate;
  server().script(kCreateDm, held);
  click(all(QStringLiteral("messageFriendButton")).value(1));
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  // Hiding the panel while the reply is held stands for the user moving on before the conversation
  // has been created.
  panel()->setVisible(false);
  gate->open();
  // Waits for Bob's conversation to enter the state, which shows that the reply was processed; the
  // settle that follows gives a wrong late selection time to appear.
  ASSERT_TRUE(spinUntil([&] {
    for (const auto& dm : channels().state().dmChannels) {
      if (dm.members.contains(QStringLiteral("u-bob"))) return true;
    }
    return false;
  }));
  settle();
  EXPECT_EQ(channels().state().selectedChannelIdText(), "");
  EXPECT_EQ(opened.count(), 1);
}

// Builds on the panel fixture because the dialog is opened from the panel's own button.
class AddFriendDialogTest : public FriendsPanelTest {
 protected:
  void openDialog() {
    showLoaded();
    click(item(QStringLiteral("addFriendButton")));
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("friendTagField")) != nullptr; }));
  }
  // Sets the text directly instead of typing it. A failed assertion in here ends this helper and
  // not the calling test.
  void submit(const QString& tag) {
    QQuickItem* field = item(QStringLiteral("friendTagField"));
    ASSERT_NE(field, nullptr);
    field->setProperty("text", tag);
    click(item(QStringLiteral("addFriendSend")));
  }
  // Empty both when the field shows no error and when the dialog is closed, so tests wait for a
  // text and not for an empty value.
  QString fieldError() const {
    QQuickItem* field = item(QStringLiteral("friendTagField"));
    return field ? field->property("errorText").toString() : QString();
  }
};

// The form is checked on the client, so the error is there right after the click without waiting,
// and after seven refused tags no look-up has been sent.
TEST_F(AddFriendDialogTest, AMalformedTagIsRefusedWithoutACall) {
  openDialog();
  for (const char* tag : {"a#1234", "alice#123", "alice#12345", "alice1234", "al#ice#1234",
                          "al ice#1234", "alice!#1234"}) {
    submit(QString::fromLatin1(tag));
    EXPECT_EQ(fieldError(), "Enter the full tag, e.g. username#1234") << tag;
  }
  EXPECT_EQ(server().callCount(kLookup), 0);
  shoot(QStringLiteral("add-friend-form-error"));
}

TEST_F(AddFriendDialogTest, LookUpFailuresStayUnderTheField) {
  openDialog();
  // Well formed once the surrounding spaces are trimmed, so it passes the form and the server gets
  // to answer that there is no such user.
  submit(QStringLiteral("  nobody#0000 "));
  ASSERT_TRUE(spinUntil([&] { return !fieldError().isEmpty(); }));
  EXPECT_EQ(fieldError(), "No user with that tag");
  EXPECT_EQ(server().callCount(kLookup), 1);
  shoot(QStringLiteral("add-friend-not-found"));

  fake::Scripted down;
  down.code = grpc::StatusCode::UNAVAILABLE;
  down.message = "try later";
  server().script(kLookup, down);
  submit(QStringLiteral("nobody#0000"));
  // Waits for the new prefix, not for just any text, because the earlier "No user with that tag"
  // may still be showing.
  ASSERT_TRUE(spinUntil([&] { return fieldError().startsWith("Could not send request: "); }));
  EXPECT_TRUE(fieldError().contains("try later")) << fieldError().toStdString();
  // Still open and editable.
  QQuickItem* field = item(QStringLiteral("friendTagField"));
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->isEnabled());
  // The failure belongs to the dialog. Stored in the friends state it would turn the tabs behind
  // it into error cards.
  EXPECT_FALSE(friends().state().error.has_value());
}

TEST_F(AddFriendDialogTest, SuccessNamesTheUserAsTheServerSpellsThemAndListsTheRequest) {
  // The server spells the name "Zed" while the test types "zed", so the message shows which of the
  // two spellings was used.
  const ::marlune::User zed = wireUser("u-zed", "Zed", ::marlune::USER_STATUS_ONLINE, "", "4242");
  setPeople({}, {}, {}, {zed});
  server().setReply(kLookup, zed, 1);
  openDialog();
  SnackRecorder snacks;
  submit(QStringLiteral("zed#4242"));
  // The dialog closes by itself once the request has been sent; after the failures above it stayed
  // open.
  ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("friendTagField")) == nullptr; }));
  EXPECT_TRUE(snacks.texts().contains("Friend request sent to Zed#4242"));
  EXPECT_EQ(server().callCount(kSendRequest), 1);
  ASSERT_EQ(friends().state().outgoingRequests.size(), 1);
  EXPECT_EQ(friends().state().outgoingRequests.first().toUserId, "u-zed");
  setTab(2);
  // The new request is listed under Pending with the receiver's name, taken from the state without
  // the panel being shown again.
  EXPECT_EQ(texts(QStringLiteral("requestName")), QStringList{"Zed"});
}

}  // namespace
}  // namespace marlune
