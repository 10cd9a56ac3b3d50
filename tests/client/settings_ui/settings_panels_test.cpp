/*
 * Operates the notifications, privacy, window and theme panels and compares up to three places:
 * the items on screen, the provider state in the container and the settings file read afresh from
 * disk. Several tests listen to a notifier and read the file inside the listener, which proves
 * that a value is on disk before the change is announced. The slider tests send separate press,
 * move and release events, because a drag may preview a colour but must store it only on release.
 * Listeners are registered after the panel is shown and before the input they watch.
 */
#include "core/providers/desktop/preference_providers.h"
#include "core/providers/desktop/theme_providers.h"
#include "settings_fixture.h"

#include <QColor>
#include <QMouseEvent>

namespace marlune::testing {
namespace {

using NotificationsPanel = SettingsViewTest;

// Pairs a row's objectName with the settings key its value is stored under. The pointers refer to
// string literals, so they stay valid for the whole run.
struct SwitchCase {
  const char* row;
  const char* key;
};

TEST_F(NotificationsPanel, EachSwitchIsStoredBeforeItsRowChanges) {
  show("NotificationsSettingsPanel { anchors.fill: parent }", 900, 1400);
  // The master switch stands last on purpose: once it is off, the other rows show off and are
  // disabled, and toggling them would no longer give the opposite of their earlier value.
  const std::vector<SwitchCase> cases = {
      {"messageSoundsRow", "notif_message_sounds"},
      {"voiceJoinSoundsRow", "notif_voice_sounds"},
      {"friendRequestsRow", "notif_friend_requests"},
      {"mentionsRow", "notif_mentions"},
      {"directMessagesRow", "notif_dms"},
      {"friendsOnlineRow", "notif_friend_online"},
      {"friendAcceptedRow", "notif_friend_accepted"},
      {"incomingCallsRow", "notif_calls"},
      {"appUpdatesRow", "notif_updates"},
      {"dndRow", "notif_dnd"},
      {"enableNotificationsRow", "notif_enable"},
  };
  // With no key present beforehand, a valid value read later can only come from the toggle.
  for (const SwitchCase& c : cases) {
    EXPECT_FALSE(stored(c.key).isValid()) << c.key;  // a fresh profile stores nothing
  }
  auto& notifier = container.read(notificationSettingsProvider);
  for (const SwitchCase& c : cases) {
    // The starting value is read and not assumed, since do not disturb starts off while others
    // start on. Comparing with !before covers both.
    const bool before = checked(c.row);
    // Declared inside the loop, so each case starts invalid and cannot pass on the value of the
    // case before. The watch comes after it and is destroyed first, so its captured reference
    // stays valid.
    QVariant storedWhenChanged;
    auto watch =
        notifier.listen([&](const auto&, const auto&) { storedWhenChanged = stored(c.key); });
    toggle(c.row);
    EXPECT_EQ(checked(c.row), !before) << c.row;
    // If the notifier announced the change before writing, the listener would have found no key
    // and this would be invalid.
    ASSERT_TRUE(storedWhenChanged.isValid()) << c.key;
    EXPECT_EQ(storedWhenChanged.toBool(), !before) << c.key;
  }
}

TEST_F(NotificationsPanel, TheMasterSwitchDimsItsRowsWithoutTouchingTheirValues) {
  show("NotificationsSettingsPanel { anchors.fill: parent }", 900, 1400);
  toggle("mentionsRow");  // mentions off, the rest on
  ASSERT_FALSE(checked("mentionsRow"));
  EXPECT_FALSE(visible("notificationsOffBanner"));

  toggle("enableNotificationsRow");
  // The rows that follow the master switch. While it is off they look off and cannot be used,
  // whatever value they hold.
  const char* dependent[] = {
      "dndRow",           "messageSoundsRow",  "voiceJoinSoundsRow", "friendRequestsRow",
      "mentionsRow",      "directMessagesRow", "friendsOnlineRow",   "friendAcceptedRow",
      "incomingCallsRow", "appUpdatesRow"};
  for (const char* row : dependent) {
    EXPECT_FALSE(checked(row)) << row;
    EXPECT_FALSE(enabledItem(row)) << row;
  }
  EXPECT_TRUE(enabledItem("enableNotificationsRow"));
  EXPECT_TRUE(visible("notificationsOffBanner"));
  // The state behind the rows is untouched: mentions stay off as the user set them and direct
  // messages stay on, though both rows now show off. This is what lets the next toggle bring every
  // choice back.
  const auto kept = container.read(notificationSettingsProvider).state();
  EXPECT_FALSE(kept.mentionNotifications);
  EXPECT_TRUE(kept.dmNotifications);

  toggle("enableNotificationsRow");
  for (const char* row : dependent) {
    EXPECT_TRUE(enabledItem(row)) << row;
    // After the return, all rows are on except mentions, switched off above, and do not disturb,
    // which was never switched on. The names become std::string because comparing two const char*
    // would compare addresses.
    EXPECT_EQ(checked(row), std::string(row) != "mentionsRow" && std::string(row) != "dndRow")
        << row;
  }
  EXPECT_FALSE(visible("notificationsOffBanner"));
}

TEST_F(NotificationsPanel, DoNotDisturbShowsItsBannerAndErrorDescription) {
  show("NotificationsSettingsPanel { anchors.fill: parent }", 900, 1400);
  EXPECT_EQ(text("dndRowDescription"), "Suppress all notifications temporarily");
  EXPECT_FALSE(visible("dndActiveBanner"));
  // Switching it on changes both the wording and the colour of the row's description, besides
  // showing the banner.
  toggle("dndRow");
  EXPECT_EQ(text("dndRowDescription"), "All notifications are temporarily suppressed");
  EXPECT_EQ(item("dndRowDescription")->property("color").value<QColor>(),
            ThemeQml::instance()->colors().error);
  EXPECT_TRUE(visible("dndActiveBanner"));
  // Do not disturb was never switched off again, so both banners have a reason to show; the
  // master's wins and only one is visible.
  toggle("enableNotificationsRow");
  EXPECT_FALSE(visible("dndActiveBanner"));  // the master's banner takes its place
  EXPECT_TRUE(visible("notificationsOffBanner"));
}

using PrivacyPanel = SettingsViewTest;

TEST_F(PrivacyPanel, SwitchesAreStoredAndTheBannerPromisesNoSync) {
  show("PrivacySettingsPanel { anchors.fill: parent }");
  const std::vector<SwitchCase> cases = {
      {"showOnlineStatusRow", "privacy_show_online"},
      {"showActivityRow", "privacy_show_activity"},
      {"allowFriendRequestsRow", "privacy_allow_friends"},
      {"readReceiptsRow", "privacy_read_receipts"},
  };
  auto& notifier = container.read(privacySettingsProvider);
  for (const SwitchCase& c : cases) {
    // These four start on without a stored value, so each toggle must store false.
    EXPECT_TRUE(checked(c.row)) << c.row;
    QVariant storedWhenChanged;
    auto watch =
        notifier.listen([&](const auto&, const auto&) { storedWhenChanged = stored(c.key); });
    toggle(c.row);
    EXPECT_FALSE(checked(c.row)) << c.row;
    // An invalid variant does not equal QVariant(false), so this also fails if the listener never
    // ran or found no key.
    EXPECT_EQ(storedWhenChanged, QVariant(false)) << c.key;
  }
  const QString banner = item("privacyBanner")->property("text").toString();
  EXPECT_EQ(banner, "Privacy settings are stored on this device only.");
  EXPECT_FALSE(banner.contains("synced"));
}

using WindowPanel = SettingsViewTest;

TEST_F(WindowPanel, CloseToTrayAndItsBanner) {
  show("WindowSettingsPanel { anchors.fill: parent }");
  EXPECT_TRUE(checked("closeToTrayRow"));
  EXPECT_TRUE(visible("trayHelpBanner"));
  EXPECT_TRUE(item("trayHelpBanner")->property("text").toString().contains("\"Quit Marlune\""));
  QVariant storedWhenChanged;
  // As in the other panels, the file is read at the moment of the change, so the value must
  // already be written by then.
  auto watch = container.read(windowSettingsProvider).listen([&](const auto&, const auto&) {
    storedWhenChanged = stored("window_close_to_tray");
  });
  toggle("closeToTrayRow");
  EXPECT_EQ(storedWhenChanged, QVariant(false));
  EXPECT_FALSE(checked("closeToTrayRow"));
  // The banner follows the switch: it is there only while closing the window leaves the app in the
  // tray.
  EXPECT_FALSE(visible("trayHelpBanner"));
}

TEST_F(WindowPanel, WithoutAnInstalledLauncherBothStartupRowsAreDisabled) {
  show("WindowSettingsPanel { anchors.fill: parent }");
  EXPECT_FALSE(enabledItem("launchOnLoginRow"));
  EXPECT_FALSE(enabledItem("startMinimizedRow"));
  EXPECT_FALSE(checked("launchOnLoginRow"));
  EXPECT_EQ(text("launchOnLoginRowDescription"), "Only available in installed builds.");
  // toggle() invokes the row's signal directly, which works even on a disabled row. The request
  // must still be refused, and the key must stay absent, not be written as false.
  toggle("launchOnLoginRow");
  EXPECT_FALSE(checked("launchOnLoginRow"));
  EXPECT_FALSE(stored("autostart_enabled").isValid());
}

using ThemePanel = SettingsViewTest;

TEST_F(ThemePanel, DarkIsStoredAndTurnsTheRootViewDark) {
  // Light (1) is stored before the panel loads, so the later change to dark (2) can be seen;
  // starting from dark, the click would prove nothing.
  container.read(settingsStoreProvider).setInt(ThemeModeNotifier::kKey, 1);
  show(
      "Item { anchors.fill: parent\n RootController {}\n"
      " ThemeSettingsPanel { anchors.fill: parent } }",
      900, 1400);
  // Checked with ASSERT because the rest is meaningless if the view is already dark.
  ASSERT_FALSE(ThemeQml::instance()->dark());
  EXPECT_TRUE(item("themeMode_LightRadio")->property("checked").toBool());
  click("themeMode_Dark");
  EXPECT_EQ(stored("theme_mode").toInt(), 2);
  EXPECT_TRUE(ThemeQml::instance()->dark());
  EXPECT_TRUE(item("themeMode_DarkRadio")->property("checked").toBool());
  click("density_Compact");
  EXPECT_EQ(stored("message_density").toInt(), 2);
  // The theme object is shared by the whole process. Setting dark here gives later tests the same
  // start even if one of the expectations above failed.
  ThemeQml::instance()->setDark(true);
}

TEST_F(ThemePanel, EachPresetsSwatchAndItsMark) {
  show("ThemeSettingsPanel { anchors.fill: parent }", 900, 1400);
  const QColor black(Qt::black);
  const QColor white(Qt::white);
  // Listed in swatch order, as the index builds the item name. Light presets such as 0xFFFFEB3B
  // need a black mark, darker ones such as 0xFF2196F3 a white one.
  const std::vector<std::pair<QRgb, QColor>> marks = {
      {0xFFF5B4BE, black}, {0xFF7C4DFF, white}, {0xFF2196F3, white}, {0xFF4CAF50, white},
      {0xFFFF5722, white}, {0xFF00BCD4, white}, {0xFFFFEB3B, black}, {0xFF9C27B0, white},
  };
  // The default accent selects the first swatch.
  EXPECT_TRUE(item("accentSwatch0")->property("selected").toBool());
  for (int i = 0; i < static_cast<int>(marks.size()); ++i) {
    const QByteArray swatch = "accentSwatch" + QByteArray::number(i);
    QQuickItem* it = item(swatch.constData());
    ASSERT_NE(it, nullptr) << swatch.constData();
    EXPECT_EQ(it->property("preset").value<QColor>().rgba(), marks[i].first) << i;
    EXPECT_EQ(it->property("markColor").value<QColor>(), marks[i].second) << i;
  }
  // A custom accent selects none.
  container.read(accentColorProvider).setAccentColor(QColor::fromRgba(0xFF123456));
  spin();
  // 0xFF123456 is none of the eight presets, so the first swatch must lose its mark and no other
  // may gain one.
  for (int i = 0; i < 8; ++i) {
    const QByteArray swatch = "accentSwatch" + QByteArray::number(i);
    EXPECT_FALSE(item(swatch.constData())->property("selected").toBool()) << i;
  }
}

// Drives the colour sliders with raw mouse events and counts how often the accent provider
// changes. The subscription is a member so that it lasts for the whole test, and it starts only
// after the panel is built.
class ThemeSliders : public SettingsViewTest {
 protected:
  void SetUp() override {
    SettingsViewTest::SetUp();
    show("ThemeSettingsPanel { anchors.fill: parent }", 900, 1600);
    writes = 0;
    watch =
        container.read(accentColorProvider).listen([this](const auto&, const auto&) { ++writes; });
  }
  // Turns a slider fraction into a window point. The thumb's centre travels from 10 pixels inside
  // the left end to 10 inside the right, so on a slider 220 wide a fraction of 0.3 lies at 10 +
  // 0.3 * 200 = 70.
  QPointF along(const char* slider, double fraction) const {
    QQuickItem* s = item(slider);
    const double pad = 10;  // half the thumb
    return s->mapToScene(QPointF(pad + fraction * (s->width() - 2 * pad), s->height() / 2));
  }
  // The last argument holds the buttons still down after the event, so a release passes
  // Qt::NoButton.
  void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, at, Qt::LeftButton, buttons, {});
    QGuiApplication::sendEvent(window, &event);
    spin();
  }
  QColor accent() { return container.read(accentColorProvider).state(); }
  int writes = 0;
  state::Subscription watch;
};

TEST_F(ThemeSliders, AHueDragStoresNothingUntilReleaseThenOnce) {
  const QString hexBefore = text("customColorHex");
  mouse(QEvent::MouseButtonPress, along("slider_h", 0.1), Qt::LeftButton);
  mouse(QEvent::MouseMove, along("slider_h", 0.3), Qt::LeftButton);
  mouse(QEvent::MouseMove, along("slider_h", 0.55), Qt::LeftButton);
  // A press and two moves have changed the preview, yet the provider has not changed and nothing
  // is on disk.
  EXPECT_EQ(writes, 0);
  EXPECT_FALSE(stored("accent_color").isValid());
  EXPECT_NE(text("customColorHex"), hexBefore);  // the header follows the drag
  // Taken before the release, because afterwards the label is computed from the stored colour. The
  // text ends in a one-character unit, which is cut off before the numbers are compared.
  const QString shownHue = text("sliderValue_h");
  mouse(QEvent::MouseButtonRelease, along("slider_h", 0.55), Qt::NoButton);
  EXPECT_EQ(writes, 1);
  ASSERT_TRUE(stored("accent_color").isValid());
  // The colour is stored as an unsigned ARGB number. An opaque one such as 0xFF2196F3 is
  // 4280391411, too large for a signed 32-bit int, hence toLongLong().
  EXPECT_EQ(QColor::fromRgba(static_cast<QRgb>(stored("accent_color").toLongLong())).alpha(), 255);
  // The stored colour has 8-bit channels: its hue may round one degree apart.
  EXPECT_NEAR(text("sliderValue_h").chopped(1).toInt(), shownHue.chopped(1).toInt(), 1);
}

TEST_F(ThemeSliders, ReleasingLightnessKeepsHueAndSaturation) {
  const QColor before = accent();
  mouse(QEvent::MouseButtonPress, along("slider_l", 0.5), Qt::LeftButton);
  mouse(QEvent::MouseMove, along("slider_l", 0.3), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, along("slider_l", 0.3), Qt::NoButton);
  ASSERT_EQ(writes, 1);
  const QColor after = accent();
  // hslHueF() runs from 0 to 1, so times 360 it gives degrees. The tolerances absorb the rounding
  // to 8-bit channels when the colour is stored.
  EXPECT_NEAR(after.hslHueF() * 360, before.hslHueF() * 360, 1.5);
  EXPECT_NEAR(after.hslSaturationF(), before.hslSaturationF(), 0.02);
  EXPECT_NEAR(after.lightnessF(), 0.3, 0.03);
}

TEST_F(ThemeSliders, TheHexTextLeavesOpacityOut) {
  container.read(accentColorProvider).setAccentColor(QColor::fromRgba(0xFF2196F3));
  spin();
  EXPECT_EQ(text("customColorHex"), "#2196F3");
  // The alpha of 0x80 is dropped, not blended in: only the six digits of red, green and blue are
  // printed.
  container.read(accentColorProvider).setAccentColor(QColor::fromRgba(0x80FF0000));
  spin();
  EXPECT_EQ(text("customColorHex"), "#FF0000");
}

}  // namespace
}  // namespace marlune::testing
