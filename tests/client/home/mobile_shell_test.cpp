/*
 * Drives the narrow layout of the home shell and checks its tabs, its stack of pages and the order
 * in which back requests are used up. Tests change shared state through the container's notifiers
 * or the servers state, let the scene settle, then read the shell's model and page stack as QML
 * properties. The influence runs both ways: state opens and closes pages, and going back changes
 * the state. A stack depth of 1 means the base page alone, and 2 means one chat or call page on
 * top of it.
 */
#include "core/providers/voice/call_view.h"
#include "features/channels/state/pending_mobile_chat_open.h"
#include "shared/theme/theme_qml.h"
#include "shell_test_fixture.h"

#include <QQuickItem>

namespace marlune::home_testing {
namespace {

using servers_testing::wireServer;

// The helpers look the shell up on each call and keep no pointer, because resizing can replace it
// with the desktop screen and bring it back.
class MobileShellTest : public ShellTest {
 protected:
  // At 420 wide the adaptive shell picks the mobile layout. Waiting for a startup load and for
  // loading to end keeps later checks from racing the first server list.
  void showNarrow() {
    show("AdaptiveHomeShell { anchors.fill: parent }", 420, 760);
    ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("MobileHomeShell")); }));
    ASSERT_TRUE(spinUntil([&] { return startupLoads >= 1 && !servers().state().isLoading; }));
    settle();
  }
  // Gives null when the shell is not found. tab(), stack() and depth() do not check for that, so
  // they need the shell on screen.
  QObject* model() const {
    QQuickItem* s = item(QStringLiteral("MobileHomeShell"));
    return s ? s->property("model").value<QObject*>() : nullptr;
  }
  int tab() const { return model()->property("tab").toInt(); }
  QObject* stack() const {
    return item(QStringLiteral("MobileHomeShell"))->property("pages").value<QObject*>();
  }
  int depth() const { return stack()->property("depth").toInt(); }
  QString topName() const {
    auto* top = stack()->property("currentItem").value<QQuickItem*>();
    return top ? top->objectName() : QString();
  }
  void back() {
    QTest::keyClick(window, Qt::Key_Back);
    settle();
  }
  voice::CallViewNotifier& callView() { return container->read(voice::callViewProvider); }
  PendingMobileChatOpenNotifier& chatOpen() {
    return container->read(pendingMobileChatOpenProvider);
  }
};

TEST_F(MobileShellTest, TabsNavigationBackRequestsAndWidening) {
  setServers({wireServer("s1", "Alpha Base")});
  showNarrow();
  EXPECT_EQ(tab(), 0);
  EXPECT_TRUE(shows(QStringLiteral("mobileChannelPane")));

  click(QStringLiteral("navAlerts"));
  // The tabs are numbered 0 for home, 1 for alerts and 2 for you.
  EXPECT_EQ(tab(), 1);
  EXPECT_TRUE(shows(QStringLiteral("mobileNotificationsTab")));
  EXPECT_FALSE(shows(QStringLiteral("mobileChannelPane")));
  ThemeQml* theme = ThemeQml::instance();
  for (const bool dark : {true, false}) {
    theme->setDark(dark);
    settle();
    testing::saveArtifact(window, QStringLiteral("home-narrow-alerts-") +
                                      (dark ? QStringLiteral("dark") : QStringLiteral("light")));
  }
  // Restores the dark theme, since the instance is shared beyond this test.
  theme->setDark(true);

  // Back: out of a tab (the Back key or the mouse's back button), then out of
  // a server, then passed on.
  back();
  EXPECT_EQ(tab(), 0);
  click(QStringLiteral("navYou"));
  EXPECT_EQ(tab(), 2);
  QTest::mouseClick(window, Qt::BackButton, {}, QPoint(200, 300));
  settle();
  EXPECT_EQ(tab(), 0);
  // Selected while the home tab is showing, so the next back request has no tab to leave and
  // clears the server instead.
  servers().selectServer(QStringLiteral("s1"));
  settle();
  back();
  EXPECT_FALSE(servers().state().selectedServerId.has_value());
  // Nothing is left to close, so the request must change neither the tab nor the shell.
  back();
  EXPECT_EQ(tab(), 0);
  EXPECT_TRUE(shows(QStringLiteral("MobileHomeShell")));

  // Widening on the You tab shows the desktop screen; narrowing again starts on Home.
  click(QStringLiteral("navYou"));
  EXPECT_EQ(tab(), 2);
  resize(1000);
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("HomeScreen")); }));
  resize(420);
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("MobileHomeShell")); }));
  EXPECT_EQ(tab(), 0);
}

TEST_F(MobileShellTest, TheAlertsBadgeShowsTheRequestCount) {
  showNarrow();
  // Going 3, 0, 1 makes the badge appear, vanish and come back, so both directions of the change
  // are covered.
  for (const int count : {3, 0, 1}) {
    model()->setProperty("incomingFriendRequests", count);
    settle();
    EXPECT_EQ(shows(QStringLiteral("alertsBadge")), count > 0) << count;
    // The text is only looked up while the badge is expected, as there is nothing to read at zero.
    if (count > 0) {
      EXPECT_EQ(item(QStringLiteral("alertsBadgeText"))->property("text").toString(),
                QString::number(count));
    }
    if (count == 3) {
      ThemeQml* theme = ThemeQml::instance();
      for (const bool dark : {true, false}) {
        theme->setDark(dark);
        settle();
        testing::saveArtifact(window,
                              QStringLiteral("home-narrow-") +
                                  (dark ? QStringLiteral("dark") : QStringLiteral("light")));
      }
      theme->setDark(true);
    }
  }
}

TEST_F(MobileShellTest, ChatPagesFollowRequestsAndTheServer) {
  setServers({wireServer("s1", "Alpha Base"), wireServer("s2", "Beta Camp")});
  showNarrow();
  chatOpen().request(QStringLiteral("c1"));
  settle();
  chatOpen().request(QStringLiteral("c2"));
  settle();
  // Two requests still give a depth of 2: the page for c2 took the place of the one for c1 instead
  // of being stacked on it.
  EXPECT_EQ(depth(), 2);
  EXPECT_EQ(topName(), QStringLiteral("mobile_chat"));
  EXPECT_EQ(stack()->property("currentItem").value<QQuickItem*>()->property("channelId").toString(),
            QStringLiteral("c2"));
  // A handled request is cleared, so it is no longer pending.
  EXPECT_TRUE(chatOpen().state().isEmpty());

  // Two stacked chat pages: a new request leaves one, for the new channel.
  QQuickItem* shell = item(QStringLiteral("MobileHomeShell"));
  QMetaObject::invokeMethod(shell, "openChat", Q_ARG(QString, QStringLiteral("c2")));
  QVariant extra;
  QMetaObject::invokeMethod(stack(), "push", Q_RETURN_ARG(QVariant, extra),
                            Q_ARG(QVariant, QVariant::fromValue(stack()->property("currentItem"))));
  settle();
  chatOpen().request(QStringLiteral("c3"));
  settle();
  EXPECT_EQ(depth(), 2);
  EXPECT_EQ(stack()->property("currentItem").value<QQuickItem*>()->property("channelId").toString(),
            QStringLiteral("c3"));

  // A change of server closes it; back from a chat page pops it.
  servers().selectServer(QStringLiteral("s2"));
  settle();
  EXPECT_EQ(depth(), 1);
  chatOpen().request(QStringLiteral("c4"));
  settle();
  EXPECT_EQ(depth(), 2);
  back();
  EXPECT_EQ(depth(), 1);
  // Back used its one step on the chat page, so the selected server stays. Pages are closed before
  // a server is left.
  EXPECT_EQ(servers().state().selectedServerId, QStringLiteral("s2"));
}

TEST_F(MobileShellTest, TheCallPageFollowsTheExpandedCallView) {
  showNarrow();
  callView().expand();
  settle();
  EXPECT_EQ(depth(), 2);
  EXPECT_EQ(topName(), QStringLiteral("mobileCallScreen"));
  // Expanding a view that is already expanded must not push a second call page.
  callView().expand();
  settle();
  EXPECT_EQ(depth(), 2);

  // Closing the page collapses the call view.
  back();
  EXPECT_EQ(depth(), 1);
  EXPECT_FALSE(callView().state().isExpanded);
  // The model's flag has to fall together with the page, whichever side started the closing.
  EXPECT_FALSE(model()->property("callPageOpen").toBool());

  // Collapsing elsewhere closes the page.
  callView().expand();
  settle();
  // The page opens a second time, which shows that the earlier close left the link between state
  // and page working.
  EXPECT_EQ(depth(), 2);
  callView().collapse();
  settle();
  EXPECT_EQ(depth(), 1);
  EXPECT_FALSE(model()->property("callPageOpen").toBool());
}

// The call page's gear opens the voice and video settings, not the video
// page alone.
TEST_F(MobileShellTest, TheCallPagesSettingsButtonOpensVoiceAndVideoSettings) {
  showNarrow();
  callView().expand();
  settle();
  // Stops here if the call page is not on top, because the click below needs its controls.
  ASSERT_EQ(topName(), QStringLiteral("mobileCallScreen"));
  click(QStringLiteral("callControl4"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("UserSettingsScreen")); }));
  // The screen alone does not tell which settings were opened, so its section is checked as well.
  EXPECT_EQ(item(QStringLiteral("UserSettingsScreen"))->property("section").toString(),
            QStringLiteral("voiceAndVideo"));
  EXPECT_FALSE(shows(QStringLiteral("VideoSettingsScreen")));
}

}  // namespace
}  // namespace marlune::home_testing
