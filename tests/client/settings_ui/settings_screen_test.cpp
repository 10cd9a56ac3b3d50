/*
 * Runs the settings screen, a QML component, inside the fixture's window and checks it from the
 * user's side. A test opens the screen at some width, clicks, types or presses keys on items found
 * by name, lets events run, then reads back visibility, text and counters. The width picks between
 * the sidebar layout and the narrow list, which use different item names. Sign-out calls, the
 * clipboard, the log and the anchor state are checked as well where an action reaches beyond the
 * screen.
 */
#include "settings_fixture.h"

#include <QClipboard>
#include <QGuiApplication>

#include <string>

namespace marlune::testing {
namespace {

// The entries are stems of item names: "privacy" gives "privacySectionItem" in the sidebar and
// "narrow_privacy" in the narrow list. Expected lists in the tests must keep this order, because
// shownSections() builds its result by walking it.
const QStringList kSections = {"myAccount",     "security", "privacy",      "appearance",
                               "notifications", "window",   "voiceAndVideo"};

class SettingsScreen : public SettingsViewTest {
 protected:
  // Shows a new screen whose finished signal is counted in the ends property. The extra text is
  // pasted into the QML body, so it can set properties from the start; the line break before it
  // ends the onFinished handler.
  void open(int width = 1100, const QByteArray& extra = {}) {
    show("UserSettingsScreen { anchors.fill: parent; property int ends: 0; onFinished: ends++\n" +
             extra + "}",
         width, 760);
  }
  QQuickItem* screen() const { return item("UserSettingsScreen"); }
  int ends() const { return screen()->property("ends").toInt(); }
  // Returns visible entries in kSections order, not in their order on screen, so a comparison
  // proves which sections show but not how they are laid out.
  QStringList shownSections() const {
    QStringList out;
    for (const QString& section : kSections) {
      if (visible((section + "SectionItem").toLatin1().constData())) {
        out << section;
      }
    }
    return out;
  }
};

TEST_F(SettingsScreen, SearchShowsTheMatchingSectionsUnderTheirHeaders) {
  open();
  struct Case {
    QString query;
    QStringList sections;
    bool userHeader;
    bool appHeader;
  };
  // The padded "  DARK " must find appearance, so spaces around the query and letter case do not
  // matter. An empty query brings everything back, and a header goes when no section under it
  // matches.
  const std::vector<Case> cases = {
      {"ptt", {"voiceAndVideo"}, false, true},
      {"email", {"myAccount", "notifications"}, true, true},
      {"  DARK ", {"appearance"}, false, true},
      {"zzz", {}, false, false},
      {"", kSections, true, true},
  };
  for (const Case& c : cases) {
    type("settingsSearchField", c.query);
    spin();
    EXPECT_EQ(shownSections(), c.sections) << c.query.toStdString();
    EXPECT_EQ(visible("userSettingsHeader"), c.userHeader) << c.query.toStdString();
    EXPECT_EQ(visible("appSettingsHeader"), c.appHeader) << c.query.toStdString();
    EXPECT_EQ(visible("noSettingsResults"), c.sections.isEmpty()) << c.query.toStdString();
  }
}

TEST_F(SettingsScreen, TheSelectedPanelStaysWhileItsEntryIsFilteredOut) {
  open();
  click("securitySectionItem");
  EXPECT_EQ(text("settingsSectionTitle"), "Security");
  EXPECT_TRUE(visible("SecuritySettingsPanel"));
  // Filtering hides the entry but must not change the selection, so title and panel stay on
  // Security.
  type("settingsSearchField", "theme");
  spin();
  EXPECT_FALSE(visible("securitySectionItem"));
  EXPECT_EQ(text("settingsSectionTitle"), "Security");
  EXPECT_TRUE(visible("SecuritySettingsPanel"));
  // The pill works while the filter is still set, and it does move the selection.
  click("userPill");
  EXPECT_EQ(text("settingsSectionTitle"), "My Account");
}

TEST_F(SettingsScreen, EscapeClosesTheScreenButOnlyTheDialogAboveIt) {
  open();
  click("logOutItem");
  ASSERT_TRUE(visible("signOutDialog"));
  // The dialog must consume this first Escape. If it also reached the screen, ends would already
  // be 1 below.
  press(Qt::Key_Escape);
  spin(300);
  EXPECT_FALSE(visible("signOutDialog"));
  EXPECT_EQ(ends(), 0);
  press(Qt::Key_Escape);
  EXPECT_EQ(ends(), 1);
}

TEST_F(SettingsScreen, SignOutAsksFirstAndCancelKeepsTheSession) {
  open();
  click("logOutItem");
  ASSERT_TRUE(visible("signOutDialog"));
  // Stops the test here on an empty list, since first() on one is undefined.
  ASSERT_FALSE(named("signOutDialog").isEmpty());
  EXPECT_EQ(named("signOutDialog").first()->property("title").toString(), "Sign Out");
  click("cancelSignOutButton");
  spin(300);
  EXPECT_FALSE(visible("signOutDialog"));
  EXPECT_TRUE(auth().callsOf("logout").empty());
  EXPECT_EQ(ends(), 0);

  // The same screen is used again, so one logout call and one finish at the end belong to the
  // confirmed round alone.
  click("logOutItem");
  click("confirmSignOutButton");
  spin(300);
  EXPECT_FALSE(visible("signOutDialog"));
  EXPECT_EQ(ends(), 1);
  EXPECT_EQ(auth().callsOf("logout").size(), 1u);
}

TEST_F(SettingsScreen, TheNarrowLayoutListsEverySectionButWindow) {
  open(600);
  EXPECT_FALSE(visible("settingsSidebar"));
  for (const QString& section : kSections) {
    const QByteArray name = ("narrow_" + section).toLatin1();
    // For "window" the expected value is false, so an entry appearing there fails too.
    EXPECT_EQ(visible(name.constData()), section != "window") << name.constData();
  }
  EXPECT_TRUE(visible("narrowLogOutItem"));
  click("narrow_privacy");
  EXPECT_TRUE(spinUntil([&] { return visible("PrivacySettingsPanel"); }));
  click("narrowBackButton");
  EXPECT_TRUE(spinUntil([&] { return !visible("PrivacySettingsPanel"); }));
  click("narrowLogOutItem");
  EXPECT_TRUE(visible("signOutDialog"));
}

TEST_F(SettingsScreen, TheFooterCutsALongSystemVersionAndCopiesBothLines) {
  // Sits exactly on the length limit: 30 characters are shown whole, and the assertion keeps the
  // sample at that size.
  const QString thirty = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
  ASSERT_EQ(thirty.size(), 30);
  open(1100, "osVersion: \"" + thirty.toUtf8() + "\"");
  EXPECT_EQ(text("versionSecondLine"), "linux • " + thirty);
  const QString first = text("versionFirstLine");
  EXPECT_TRUE(first.startsWith("Marlune ")) << first.toStdString();
  EXPECT_TRUE(first.contains('+')) << first.toStdString();

  // One character more makes 31, so the first 30 stay and an ellipsis replaces the rest.
  screen()->setProperty("osVersion", thirty + "!");
  spin();
  EXPECT_EQ(text("versionSecondLine"), "linux • " + thirty + "…");

  QMetaObject::invokeMethod(item("versionFooter"), "copy");
  spin();
  // The copied text holds the shortened version as displayed, not the full osVersion.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), first + "\nlinux • " + thirty + "…");
  EXPECT_EQ(lastSnack(), "Version info copied");
}

TEST_F(SettingsScreen, AnAnchorWithoutItsViewOnlyLogsAWarning) {
  open();
  // Must exist before the call so that the warning is caught.
  LogCapture capture;
  QVariant moved;
  QMetaObject::invokeMethod(screen(), "scrollToAnchor", Q_RETURN_ARG(QVariant, moved),
                            Q_ARG(QString, QString("nowhere")), Q_ARG(QString, QString("Ghost")));
  EXPECT_FALSE(moved.toBool());
  // An unset QVariant also reads as false, so the log text is what shows that the function ran and
  // named the missing view.
  const QString log = capture.text();
  EXPECT_TRUE(log.contains("SectionAnchors")) << log.toStdString();
  EXPECT_TRUE(log.contains("scrollToAnchor")) << log.toStdString();
  EXPECT_TRUE(log.contains("Ghost")) << log.toStdString();
}

TEST_F(SettingsScreen, TheVoicePanelsAnchorsFollowItsSectionAndScrollThePanel) {
  open(1100);
  EXPECT_FALSE(visible("anchorItem_voiceVideo.voice"));
  click("voiceAndVideoSectionItem");
  ASSERT_TRUE(spinUntil([&] { return visible("anchorItem_voiceVideo.video"); }));
  EXPECT_TRUE(visible("anchorItem_voiceVideo.voice"));
  click("anchorItem_voiceVideo.video");
  auto* panel = item("VoiceVideoSettingsPanel");
  ASSERT_NE(panel, nullptr);
  // The panel may be too short to scroll; either way the call found its view.
  QVariant moved;
  QMetaObject::invokeMethod(screen(), "scrollToAnchor", Q_RETURN_ARG(QVariant, moved),
                            Q_ARG(QString, QString("voiceVideo.video")),
                            Q_ARG(QString, QString("Video")));
  EXPECT_TRUE(moved.toBool());
  click("privacySectionItem");
  spin(300);
  EXPECT_FALSE(visible("anchorItem_voiceVideo.video"));
  // Leaving the section must also empty the shared anchor state, not just hide the sidebar items.
  EXPECT_TRUE(container.read(sectionAnchorsProvider).state().anchors.isEmpty());
}

// Every section, wide and narrow, in both themes (kept as artefacts, not compared).
TEST_F(SettingsScreen, Screenshots) {
  for (const bool dark : {true, false}) {
    ThemeQml::instance()->setDark(dark);
    const QString theme = dark ? "dark" : "light";
    for (const QString& section : kSections) {
      open(1100, "section: \"" + section.toUtf8() + "\"");
      saveArtifact("settings-" + section + "-wide-" + theme);
    }
    open(600);
    saveArtifact("settings-narrow-list-" + theme);
    for (const QString& section : kSections) {
      if (section == "window") {
        continue;
      }
      // Opened afresh for each section, so the click starts from the list and not from the
      // previous panel.
      open(600);
      click(("narrow_" + section).toLatin1().constData());
      saveArtifact("settings-" + section + "-narrow-" + theme);
    }
  }
  // The theme object is shared by the whole process and the loop ends on light, so dark is put
  // back for later tests.
  ThemeQml::instance()->setDark(true);
}

}  // namespace
}  // namespace marlune::testing
