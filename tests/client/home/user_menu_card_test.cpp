/*
 * Drives the user menu card in a real window: a test shows a card for a user written as a QML
 * literal, clicks or hovers its rows by name, then reads what the card sent. The card's signals
 * are collected in extra properties on the card itself, which outlast each click and grow in
 * order. The user literal does not change when a mood or status is chosen, so the card keeps
 * showing the first one.
 */
#include "shared/theme/theme_qml.h"
#include "shared/widgets/frame_ui.h"
#include "shell_test_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

namespace marlune::home_testing {
namespace {

class UserMenuCardTest : public ShellTest {
 protected:
  // A card for `user` (a QML object literal), opened at once.
  void showCard(const QByteArray& user, const QByteArray& extra = {}) {
    // Mood and label are joined by a bar, so "happy|" means the mood was sent with an empty label.
    show("UserMenuCard { id: card; objectName: \"card\"; user: " + user +
             "\n property var statuses: []\n property var moods: []\n"
             " property int settings: 0\n property int signOuts: 0\n"
             " onStatusChosen: s => statuses = statuses.concat([s])\n"
             " onMoodChosen: (m, l) => moods = moods.concat([m + \"|\" + l])\n"
             " onSettingsRequested: settings++\n onSignOutRequested: signOuts++\n" +
             extra + "\n Component.onCompleted: open() }",
         900, 640);
    cardObject = root->findChild<QObject*>(QStringLiteral("card"));
    ASSERT_NE(cardObject, nullptr);
    ASSERT_TRUE(spinUntil([&] { return cardObject->property("opened").toBool(); }));
  }
  // Gives "<missing>" when no such row is visible and an empty string when the row has no label
  // item, so a failed comparison tells the two apart.
  QString labelOf(const QString& row) const {
    QQuickItem* r = item(row);
    if (r == nullptr) {
      return QStringLiteral("<missing>");
    }
    for (QQuickItem* child : r->findChildren<QQuickItem*>(QStringLiteral("rowLabel"))) {
      return child->property("text").toString();
    }
    return {};
  }
  // A missing row also counts as not selected, so a false result does not prove that the row is
  // there.
  bool selected(const QString& row) const {
    QQuickItem* r = item(row);
    return r != nullptr && r->property("bold").toBool();
  }
  // Scrolls the card to its end, where the actions are.
  void scrollToActions() {
    QQuickItem* scroll = item(QStringLiteral("userMenuScroll"));
    ASSERT_NE(scroll, nullptr);
    // The end is the content height less the visible height, held at 0 when everything fits: 600
    // of content in a view of 400 scrolls to 200. Clicks go to a row's position in the window, so
    // the row has to be scrolled into view first.
    scroll->setProperty(
        "contentY", std::max(0.0, scroll->property("contentHeight").toDouble() - scroll->height()));
    settle();
  }
  QStringList listOf(const char* name) const { return cardObject->property(name).toStringList(); }

  // Belongs to the scene in root, so it is only valid until root is reset; showCard looks it up
  // again.
  QObject* cardObject = nullptr;
};

// The parentheses make QML read the braces as an object; without them they would be a block of
// statements.
const QByteArray kAda =
    "({id: \"u1\", username: \"ada\", email: \"ada@example.test\", status: \"away\", "
    "discriminator: \"0042\", mood: \"focused\", moodLabel: \"Deep work\"})";

TEST_F(UserMenuCardTest, HeaderMoodsAndTagOfAUserWithACustomMood) {
  showCard(kAda);
  EXPECT_EQ(item(QStringLiteral("userMenuName"))->property("text").toString(),
            QStringLiteral("ada"));
  EXPECT_EQ(item(QStringLiteral("userMenuTag"))->property("text").toString(),
            QStringLiteral("#0042"));
  EXPECT_EQ(item(QStringLiteral("userMenuEmail"))->property("text").toString(),
            QStringLiteral("ada@example.test"));
  // The colour for "away", the status in kAda.
  EXPECT_EQ(item(QStringLiteral("userMenuStatusDot"))->property("color").value<QColor>(),
            QColor(0xF5, 0x9E, 0x0B));

  EXPECT_TRUE(shows(QStringLiteral("clearMoodRow")));
  EXPECT_EQ(labelOf(QStringLiteral("moodRow_happy")), QStringLiteral("Happy"));
  // The custom label replaces the default name on the current mood's row only; the other rows keep
  // theirs.
  EXPECT_EQ(labelOf(QStringLiteral("moodRow_focused")), QStringLiteral("Deep work"));
  EXPECT_EQ(labelOf(QStringLiteral("moodRow_deeplyFocused")), QStringLiteral("Deeply Focused"));
  EXPECT_FALSE(selected(QStringLiteral("moodRow_happy")));
  EXPECT_TRUE(selected(QStringLiteral("moodRow_focused")));
  // Only one of the mood rows offers renaming.
  EXPECT_EQ(items(QStringLiteral("moodRename")).size(), 1);
  EXPECT_FALSE(shows(QStringLiteral("updateRow")));

  // A selected row does nothing when tapped; another sets its mood without a label.
  click(QStringLiteral("moodRow_focused"));
  click(QStringLiteral("moodRow_happy"));
  click(QStringLiteral("clearMoodRow"));
  // Three clicks leave two entries, and clearing is sent as the mood "none".
  EXPECT_EQ(listOf("moods"), (QStringList{QStringLiteral("happy|"), QStringLiteral("none|")}));
  EXPECT_TRUE(cardObject->property("opened").toBool());

  // A spy records only what is emitted after it is made, so it has to exist before the click.
  QSignalSpy snacks(SnackBarHost::instance(), &SnackBarHost::shown);
  click(QStringLiteral("userMenuCopyTag"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ada#0042"));
  ASSERT_EQ(snacks.size(), 1);
  EXPECT_EQ(snacks.first().at(1).toString(), QStringLiteral("Tag copied"));
  EXPECT_EQ(snacks.first().at(2).toInt(), 1000);
}

// With "({})" every field of the user is undefined, yet the card must still open, with "User" as
// the name and the optional parts hidden.
TEST_F(UserMenuCardTest, WithoutMoodTagOrUser) {
  struct Case {
    const char* what;
    QByteArray user;
    QString name;
  };
  const Case cases[] = {
      {"no mood, no discriminator",
       "({id: \"u2\", username: \"bo\", email: \"bo@example.test\", status: \"online\", "
       "discriminator: \"\", mood: \"none\", moodLabel: \"\"})",
       QStringLiteral("bo")},
      {"nobody signed in", "({})", QStringLiteral("User")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    showCard(c.user);
    EXPECT_EQ(item(QStringLiteral("userMenuName"))->property("text").toString(), c.name);
    EXPECT_FALSE(shows(QStringLiteral("userMenuTag")));
    EXPECT_FALSE(shows(QStringLiteral("userMenuCopyTag")));
    EXPECT_FALSE(shows(QStringLiteral("clearMoodRow")));
    EXPECT_FALSE(shows(QStringLiteral("moodRename")));
    for (const char* mood : {"moodRow_happy", "moodRow_focused", "moodRow_deeplyFocused"}) {
      EXPECT_FALSE(selected(QString::fromLatin1(mood))) << mood;
    }
    // The old scene is dropped before the next case, since show creates the new window before it
    // releases the one in root.
    root.reset();
    settle();
  }
}

TEST_F(UserMenuCardTest, SavingAnEmptyLabelSetsTheMoodWithoutOne) {
  showCard(kAda);
  click(QStringLiteral("moodRename"));
  QQuickItem* field = item(QStringLiteral("moodLabelFieldInput"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("Deep work"));
  // The placeholder is the mood's default name, while the text starts as the user's own label.
  EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("Focused"));
  EXPECT_EQ(field->property("maximumLength").toInt(), 32);
  // Spaces alone are trimmed to nothing, so the mood is sent without a label.
  field->setProperty("text", QStringLiteral("   "));
  click(QStringLiteral("moodLabelSave"));
  EXPECT_EQ(listOf("moods"), QStringList{QStringLiteral("focused|")});
  EXPECT_FALSE(shows(QStringLiteral("moodLabelFieldInput")));

  click(QStringLiteral("moodRename"));
  // Looked up again, because the field left the scene's visible items when the first label was
  // saved.
  field = item(QStringLiteral("moodLabelFieldInput"));
  ASSERT_NE(field, nullptr);
  field->setProperty("text", QStringLiteral("  In the zone "));
  // Key events go to the item with focus, so Return would not reach the field without this. It
  // must save just as the button does, with the outer spaces trimmed and the inner ones kept.
  field->forceActiveFocus();
  QTest::keyClick(window, Qt::Key_Return);
  settle();
  EXPECT_EQ(listOf("moods"),
            (QStringList{QStringLiteral("focused|"), QStringLiteral("focused|In the zone")}));
  EXPECT_TRUE(cardObject->property("opened").toBool());
}

TEST_F(UserMenuCardTest, HoveringTheStatusRowOpensOneMenuAndAChoiceIsSent) {
  showCard(kAda);
  QQuickItem* row = item(QStringLiteral("userMenuStatusRow"));
  ASSERT_NE(row, nullptr);
  const QPoint at = centreOf(row);
  // The pointer enters the row, leaves it 30 pixels down and comes back, so the row is entered
  // twice before the menu is checked.
  QTest::mouseMove(window, at);
  settle();
  QTest::mouseMove(window, at + QPoint(0, 30));
  settle();
  QTest::mouseMove(window, at);
  settle();
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("statusEntry_offline")); }))
      << row->property("menuOpen").toBool();
  // A second menu opened by the second hover would make this count 2.
  EXPECT_EQ(items(QStringLiteral("statusEntry_online")).size(), 1);

  // Beside the row, level with it.
  QQuickItem* first = item(QStringLiteral("statusEntry_online"));
  // Both positions are mapped to scene coordinates, as the menu and the row have different
  // parents.
  const QPointF menuTopLeft = first->parentItem()->mapToScene(QPointF(0, 0));
  const QRectF rowRect = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
  EXPECT_GT(menuTopLeft.x(), rowRect.right());

  // The status value is "offline", but the entry the user sees reads "Invisible".
  QQuickItem* invisible = item(QStringLiteral("statusEntry_offline"));
  const QList<QQuickItem*> labels =
      invisible->findChildren<QQuickItem*>(QStringLiteral("statusLabel"));
  ASSERT_FALSE(labels.isEmpty());
  EXPECT_EQ(labels.first()->property("text").toString(), QStringLiteral("Invisible"));
  const QList<QQuickItem*> dots = invisible->findChildren<QQuickItem*>(QStringLiteral("statusDot"));
  ASSERT_FALSE(dots.isEmpty());
  EXPECT_EQ(dots.first()->property("color").value<QColor>(), QColor(0x9E, 0x9E, 0x9E));
  QQuickItem* away = item(QStringLiteral("statusEntry_away"));
  const QList<QQuickItem*> checks = away->findChildren<QQuickItem*>(QStringLiteral("statusCheck"));
  ASSERT_FALSE(checks.isEmpty());
  // The tick has to be visible here because the user in kAda is away.
  EXPECT_TRUE(checks.first()->isVisible());

  ThemeQml* theme = ThemeQml::instance();
  for (const bool dark : {true, false}) {
    theme->setDark(dark);
    settle();
    testing::saveArtifact(window, QStringLiteral("home-user-menu-status-") +
                                      (dark ? QStringLiteral("dark") : QStringLiteral("light")));
  }
  // The loop ends on the light theme and the theme object is shared, so dark is put back for what
  // runs next.
  theme->setDark(true);

  click(QStringLiteral("statusEntry_busy"));
  ASSERT_TRUE(spinUntil([&] { return !shows(QStringLiteral("statusEntry_busy")); }));
  EXPECT_EQ(listOf("statuses"), QStringList{QStringLiteral("busy")});
  // Choosing a status closes the status menu but leaves the card open.
  EXPECT_TRUE(cardObject->property("opened").toBool());
}

// Settings, sign out and profile each close the card, so it is opened and scrolled again before
// the next action.
TEST_F(UserMenuCardTest, TheUpdateEntryFollowsTheUpdateStateAndActionsCloseTheCard) {
  showCard(kAda);
  EXPECT_FALSE(shows(QStringLiteral("updateRow")));
  // The label is built from the bare version: "2.4.1" becomes "Update to v2.4.1".
  cardObject->setProperty("updateVersion", QStringLiteral("2.4.1"));
  cardObject->setProperty("updateAvailable", true);
  settle();
  EXPECT_EQ(labelOf(QStringLiteral("updateRow")), QStringLiteral("Update to v2.4.1"));
  ThemeQml* theme = ThemeQml::instance();
  for (const bool dark : {true, false}) {
    theme->setDark(dark);
    settle();
    testing::saveArtifact(window, QStringLiteral("home-user-menu-") +
                                      (dark ? QStringLiteral("dark") : QStringLiteral("light")));
  }
  theme->setDark(true);

  scrollToActions();
  click(QStringLiteral("settingsRow"));
  EXPECT_EQ(cardObject->property("settings").toInt(), 1);
  // Waits for the card to be gone entirely, so that the open call below starts from a closed card.
  ASSERT_TRUE(spinUntil([&] { return !cardObject->property("visible").toBool(); }));

  QMetaObject::invokeMethod(cardObject, "open");
  ASSERT_TRUE(spinUntil([&] { return cardObject->property("opened").toBool(); }));
  scrollToActions();
  click(QStringLiteral("signOutRow"));
  EXPECT_EQ(cardObject->property("signOuts").toInt(), 1);
  ASSERT_TRUE(spinUntil([&] { return !cardObject->property("visible").toBool(); }));

  QMetaObject::invokeMethod(cardObject, "open");
  ASSERT_TRUE(spinUntil([&] { return cardObject->property("opened").toBool(); }));
  scrollToActions();
  click(QStringLiteral("myProfileRow"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("profileUsername")); }));
  EXPECT_EQ(item(QStringLiteral("profileUsername"))->property("text").toString(),
            QStringLiteral("ada"));
  // No wait here: once the profile's name can be seen, the card must already be gone.
  EXPECT_FALSE(cardObject->property("visible").toBool());
}

TEST_F(UserMenuCardTest, ACardAtTheLowerLeftRightOfTheRail) {
  showCard(kAda);
  QQuickItem* header = item(QStringLiteral("userMenuHeader"));
  ASSERT_NE(header, nullptr);
  // The card's size and place are read only when its scale and opacity have reached 1, so a
  // running opening animation cannot disturb them.
  ASSERT_TRUE(spinUntil([&] {
    return cardObject->property("scale").toDouble() == 1.0 &&
           cardObject->property("opacity").toDouble() == 1.0;
  }));
  EXPECT_DOUBLE_EQ(cardObject->property("x").toDouble(), 80);
  EXPECT_DOUBLE_EQ(cardObject->property("width").toDouble(), 280);
  const double height = cardObject->property("height").toDouble();
  EXPECT_LE(height, 420);
  // The bottom edge stays 16 above the window's, at 624, whatever the height: a card 420 high
  // would start at y 204.
  EXPECT_DOUBLE_EQ(cardObject->property("y").toDouble() + height, 640 - 16);
  // A click outside closes it.
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(700, 100));
  ASSERT_TRUE(spinUntil([&] { return !cardObject->property("visible").toBool(); }));
}

}  // namespace
}  // namespace marlune::home_testing
