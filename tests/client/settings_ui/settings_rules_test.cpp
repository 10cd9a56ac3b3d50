/*
 * Tests the decisions behind the settings views without a window: mostly plain functions that take
 * values and return a text, a colour or a verdict, checked against tables of cases. Two notifiers
 * are tested as objects: the section anchors, and start at login, which works on a temporary
 * directory holding its own settings file, launcher and autostart entry. Building a second
 * autostart notifier over the same directory plays the part of a restart.
 */
#include "core/providers/desktop/autostart_settings.h"
#include "core/storage/settings_store.h"
#include "features/settings/account_data_rules.h"
#include "features/settings/hotkey_rules.h"
#include "features/settings/profile_rules.h"
#include "features/settings/settings_sections.h"
#include "features/settings/state/section_anchors.h"
#include "features/settings/theme_rules.h"
#include "shared/widgets/context_menu.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace marlune {
namespace {

// Keeps the order of settingsSections(), so the expected lists below must be in that order too.
std::vector<SettingsSection> matching(const QString& query) {
  std::vector<SettingsSection> out;
  for (const auto& info : settingsSections()) {
    if (settingsSectionMatches(info.section, query)) {
      out.push_back(info.section);
    }
  }
  return out;
}

TEST(SettingsSections, MatchLabelsAndKeywordsBySubstring) {
  using S = SettingsSection;
  struct Case {
    QString query;
    std::vector<S> sections;
  };
  // An empty query matches all seven sections. "ptt" stands in no label and is found by keyword,
  // "DARK" shows that case is ignored, and "two f" that a match may run across a space. A query
  // without a match gives an empty list.
  const std::vector<Case> cases = {
      {"",
       {S::myAccount, S::security, S::privacy, S::appearance, S::notifications, S::window,
        S::voiceAndVideo}},
      {"ptt", {S::voiceAndVideo}},
      {"email", {S::myAccount, S::notifications}},
      {"DARK", {S::appearance}},
      {"acc", {S::myAccount, S::appearance}},  // "My Account" and "accent"
      {"two f", {S::security}},
      {"&", {S::voiceAndVideo}},
      {"zzz", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matching(c.query), c.sections) << c.query.toStdString();
  }
}

TEST(SettingsSections, TheNarrowListLeavesOutWindow) {
  const auto narrow = narrowSettingsSections();
  // Seven sections without the window one leave six.
  EXPECT_EQ(narrow.size(), 6);
  EXPECT_FALSE(narrow.contains(SettingsSection::window));
  EXPECT_EQ(settingsSectionByKey("voiceAndVideo")->label, "Voice & Video");
  // An unknown key gives a null pointer, so a caller must check the result before using it.
  EXPECT_EQ(settingsSectionByKey("nothing"), nullptr);
}

TEST(SettingsSections, FooterLines) {
  EXPECT_EQ(versionFooterFirstLine("Marlune", "0.1.0", "7"), "Marlune 0.1.0+7");
  // With no version details known, the line is a lone ellipsis and not stray separators such as a
  // bare "+".
  EXPECT_EQ(versionFooterFirstLine("", "", ""), "…");
  const QString thirty(30, QLatin1Char('x'));
  EXPECT_EQ(versionFooterSecondLine(thirty), "linux • " + thirty);
  // Thirty characters are kept whole; the 31st is dropped and replaced by an ellipsis.
  EXPECT_EQ(versionFooterSecondLine(thirty + "y"), "linux • " + thirty + "…");
  EXPECT_EQ(versionFooterSecondLine(""), "linux • ");
}

TEST(ThemeRules, MarkColoursOfThePresets) {
  // True means a black mark. The order is that of accentPresets(), so the index ties each colour
  // to its expectation.
  const std::vector<std::pair<QRgb, bool>> blackMarks = {
      {0xFFF5B4BE, true},  {0xFF7C4DFF, false}, {0xFF2196F3, false}, {0xFF4CAF50, false},
      {0xFFFF5722, false}, {0xFF00BCD4, false}, {0xFFFFEB3B, true},  {0xFF9C27B0, false},
  };
  ASSERT_EQ(accentPresets().size(), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(accentPresets()[i].rgba(), blackMarks[i].first) << i;
    EXPECT_EQ(accentMarkColor(accentPresets()[i]),
              blackMarks[i].second ? QColor(Qt::black) : QColor(Qt::white))
        << i;
  }
  // For comparison, the cyan preset 0xFF00BCD4 comes to about 0.41 by the usual luminance formula
  // and still takes a white mark, while this pink at about 0.56 takes a black one.
  EXPECT_NEAR(relativeLuminance(QColor::fromRgba(0xFFF5B4BE)), 0.56, 0.01);
}

TEST(ThemeRules, SwatchesMatchByExactValueAndHexLeavesOpacityOut) {
  EXPECT_TRUE(accentSwatchSelected(QColor::fromRgba(0xFF2196F3), QColor::fromRgba(0xFF2196F3)));
  // The colours differ only in alpha, FF against FE, and that is enough to leave the swatch
  // unselected.
  EXPECT_FALSE(accentSwatchSelected(QColor::fromRgba(0xFF2196F3), QColor::fromRgba(0xFE2196F3)));
  EXPECT_EQ(accentHexText(QColor::fromRgba(0xFF2196F3)), "#2196F3");
  EXPECT_EQ(accentHexText(QColor::fromRgba(0x80FF0000)), "#FF0000");
  // Small values keep their leading zeros, so the text always has six digits here.
  EXPECT_EQ(accentHexText(QColor::fromRgba(0xFF00000A)), "#00000A");
}

TEST(ThemeRules, ACommitTakesTheReleasedValueAndTheOthersDragsOrTheAccent) {
  const QColor accent = QColor::fromRgba(0xFF2196F3);
  const Hsl base = hslOf(accent);
  // The arguments are the current accent, the released channel with its value, and then the
  // pending drags of hue, saturation and lightness. With no drag pending, hue and saturation come
  // from the accent.
  const QColor lighter =
      committedAccent(accent, 'l', 0.3, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_NEAR(hslOf(lighter).h, base.h, 1.0);
  EXPECT_NEAR(hslOf(lighter).s, base.s, 0.01);
  EXPECT_NEAR(hslOf(lighter).l, 0.3, 0.01);
  // Another slider still held: its drag value counts.
  const QColor mixed = committedAccent(accent, 'h', 120, std::nullopt, 0.5, std::nullopt);
  // Each channel has its own source here: hue 120 from the release, saturation 0.5 from the drag
  // still held, and lightness from the accent. The tolerances cover rounding to 8-bit channels.
  EXPECT_NEAR(hslOf(mixed).h, 120, 1.0);
  EXPECT_NEAR(hslOf(mixed).s, 0.5, 0.01);
  EXPECT_NEAR(hslOf(mixed).l, base.l, 0.01);
  // A half-transparent accent gives an opaque colour.
  EXPECT_EQ(committedAccent(QColor::fromRgba(0x80FF0000), 's', 1.0, {}, {}, {}).alpha(), 255);
  // Out-of-range values are clamped; hue 360 is red again.
  EXPECT_EQ(colorOfHsl(360, 1, 0.5).rgba(), 0xFFFF0000);
  // The hue of -5 becomes 0 and the saturation of 2 becomes 1, which gives pure red. A negative
  // hue is clamped and does not wrap round to 355.
  EXPECT_EQ(colorOfHsl(-5, 2, 0.5).rgba(), 0xFFFF0000);
}

TEST(HotkeyRules, KeyTable) {
  struct Case {
    int key;
    HotkeyPress press;
  };
  // Escape leaves the recording, so it cannot itself become a hotkey. A modifier pressed alone is
  // let through while the recorder waits for another key. Ordinary keys are recorded, Space
  // included.
  const std::vector<Case> cases = {
      {Qt::Key_Escape, HotkeyPress::cancel}, {Qt::Key_Shift, HotkeyPress::pass},
      {Qt::Key_Control, HotkeyPress::pass},  {Qt::Key_Alt, HotkeyPress::pass},
      {Qt::Key_Meta, HotkeyPress::pass},     {Qt::Key_F5, HotkeyPress::record},
      {Qt::Key_A, HotkeyPress::record},      {Qt::Key_Space, HotkeyPress::record},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyHotkeyPress(c.key), c.press) << c.key;
  }
  EXPECT_EQ(hotkeyLabel(Qt::Key_F5), "F5");
  EXPECT_EQ(hotkeyLabel(Qt::Key_A), "A");
  // Both a missing key code and Qt's own unknown key get a readable label instead of an empty one.
  EXPECT_EQ(hotkeyLabel(0), "Unknown");
  EXPECT_EQ(hotkeyLabel(Qt::Key_unknown), "Unknown");
}

TEST(ProfileRules, UsernameChecks) {
  // The name is trimmed first, so blanks alone count as missing and " ada " is valid. Both length
  // limits are inclusive: 2 and 32 pass, 1 and 33 fail. Only plain ASCII letters count, so an
  // accented one is refused. An empty error text means the name is accepted.
  const std::vector<std::pair<QString, QString>> cases = {
      {"", "Username is required"},
      {"   ", "Username is required"},
      {"a", "Username must be 2-32 characters"},
      {"ab", ""},
      {QString(32, 'x'), ""},
      {QString(33, 'x'), "Username must be 2-32 characters"},
      {" ada ", ""},
      {"a b", "Only letters, numbers, underscores, hyphens, and dots"},
      {"ada!", "Only letters, numbers, underscores, hyphens, and dots"},
      {"ad\u00e9", "Only letters, numbers, underscores, hyphens, and dots"},
      {"a.d_a-9", ""},
  };
  for (const auto& [name, error] : cases) {
    EXPECT_EQ(usernameError(name), error) << name.toStdString();
  }
}

TEST(ProfileRules, DirtyComparesTrimmedTexts) {
  EXPECT_FALSE(profileDirty("ada ", "hi", "ada", "hi"));
  EXPECT_TRUE(profileDirty("adb", "hi", "ada", "hi"));
  // Clearing a text that was filled counts as a change, just like replacing it.
  EXPECT_TRUE(profileDirty("ada", "", "ada", "hi"));
  EXPECT_EQ(avatarInitial("ada"), "A");
  // Without a name the avatar falls back to "U", so the circle is never blank.
  EXPECT_EQ(avatarInitial(""), "U");
}

TEST(ContextMenuItems, TheOneDivider) {
  const ContextMenuItem& divider = contextMenuDivider();
  EXPECT_TRUE(divider.divider);
  // A divider is disabled as well as marked, so it cannot be chosen like an entry. The mark must
  // survive toVariant(), or the receiving side could not tell it from an entry without a label.
  EXPECT_FALSE(divider.enabled);
  EXPECT_FALSE(divider.destructive);
  EXPECT_TRUE(divider.label.isEmpty());
  EXPECT_EQ(divider.toVariant().value("divider"), QVariant(true));
}

TEST(SectionAnchors, OnlyTheOwnerWithdrawsItsAnchors) {
  SectionAnchorsNotifier anchors;
  EXPECT_FALSE(anchors.state().isNotEmpty());
  // Publishing records the section together with its anchors; that section name later decides who
  // may withdraw them.
  anchors.publish("voiceAndVideo", {QVariantMap{{"label", "Voice"}, {"key", "voiceAnchor"}},
                                    QVariantMap{{"label", "Video"}, {"key", "videoAnchor"}}});
  ASSERT_EQ(anchors.state().anchors.size(), 2);
  EXPECT_EQ(anchors.state().anchors[1].label, "Video");
  // The list model is updated along with the state, so views bound to it see the same two rows.
  EXPECT_EQ(anchors.anchors()->rowCount(), 2);
  // A withdrawal that names another section is ignored. A section that goes away late therefore
  // cannot wipe out the anchors its successor has already published.
  anchors.withdraw("appearance");
  EXPECT_EQ(anchors.state().section, "voiceAndVideo");
  anchors.withdraw("voiceAndVideo");
  EXPECT_TRUE(anchors.state().section.isEmpty());
  EXPECT_EQ(anchors.anchors()->rowCount(), 0);
}

// Start at login over a temporary installation and autostart directory.
class Autostart : public ::testing::Test {
 protected:
  // The directory name holds a space on purpose, so the entry has to quote the program path.
  QString launcher() const { return root.filePath("install dir/marlune_launcher"); }
  QString entry() const { return root.filePath("autostart/Marlune.desktop"); }
  // An empty file is enough: what counts as installed here is that the launcher exists, and it is
  // never run.
  void install() {
    QDir().mkpath(root.filePath("install dir"));
    QFile file(launcher());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  // Builds a new notifier over the same store and directories. Calling it again therefore acts
  // like the next start of the app.
  std::unique_ptr<AutostartSettingsNotifier> make() {
    return std::make_unique<AutostartSettingsNotifier>(store, launcher(),
                                                       root.filePath("autostart"));
  }
  // A missing entry gives an empty text, so a contains() check on it fails instead of crashing.
  QString entryText() const {
    QFile file(entry());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  // The order matters: store takes its path from root, so root must be constructed first, and it
  // is also destroyed last.
  QTemporaryDir root;
  SettingsStore store{root.filePath("settings.ini")};
};

TEST_F(Autostart, ADevelopmentBuildIsUnsupportedAndStoresNothing) {
  // install() is not called, so there is no launcher. Both setters below must then leave the
  // state, the settings file and the autostart directory as they were.
  auto notifier = make();
  EXPECT_EQ(notifier->state(), AutostartSettings{});
  notifier->setEnabled(true);
  notifier->setStartMinimized(true);
  EXPECT_EQ(notifier->state(), AutostartSettings{});
  EXPECT_FALSE(store.contains(AutostartSettingsNotifier::kEnabledKey));
  EXPECT_FALSE(store.contains(AutostartSettingsNotifier::kMinimizedKey));
  EXPECT_FALSE(QFile::exists(entry()));
}

TEST_F(Autostart, TheFirstRunSwitchesItOnOnceAndTheEntryDecides) {
  install();
  auto notifier = make();
  // The first load with a launcher and no stored choice switches autostart on, stores that choice
  // and writes the entry, all without a call to setEnabled().
  EXPECT_EQ(notifier->state(), (AutostartSettings{true, false, true}));
  EXPECT_TRUE(store.getBool(AutostartSettingsNotifier::kEnabledKey));
  // A quoted program path: it holds a space.
  EXPECT_TRUE(entryText().contains("Exec=\"" + launcher() + "\"\n")) << entryText().toStdString();

  // Removed by hand: off at the next load, and not made again.
  QFile::remove(entry());
  notifier = make();
  EXPECT_FALSE(notifier->state().enabled);
  // The fallback is true, so a false result can only be the stored value. That stored value is
  // what keeps later starts from treating this as a first run again.
  EXPECT_FALSE(store.getBool(AutostartSettingsNotifier::kEnabledKey, true));
  EXPECT_FALSE(QFile::exists(entry()));
}

TEST_F(Autostart, StartMinimizedRewritesTheEntryOnlyWhileOn) {
  install();
  auto notifier = make();
  notifier->setEnabled(false);
  EXPECT_FALSE(QFile::exists(entry()));
  // While autostart is off the wish is only remembered; writing the entry now would switch
  // autostart on again behind the user's back.
  notifier->setStartMinimized(true);
  EXPECT_TRUE(notifier->state().startMinimized);
  EXPECT_FALSE(QFile::exists(entry()));
  // Switching on picks up the remembered wish, so the new entry carries the flag at once.
  notifier->setEnabled(true);
  EXPECT_TRUE(entryText().contains(" --minimized\n")) << entryText().toStdString();
  notifier->setStartMinimized(false);
  EXPECT_FALSE(entryText().contains("--minimized"));
  EXPECT_FALSE(store.getBool(AutostartSettingsNotifier::kMinimizedKey, true));
}

TEST(AutostartEntry, TheEntryGoesWhereTheDesktopReadsLoginEntries) {
  // qgetenv() returns a null array for a variable that is not set and an empty one for a variable
  // set to nothing. The last line needs that difference to restore the environment exactly for the
  // tests that follow.
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", "/tmp/marlune-config");
  EXPECT_EQ(AutostartSettingsNotifier::userAutostartDir(),
            QStringLiteral("/tmp/marlune-config/autostart"));
  // The XDG rules accept only an absolute path here, so an empty or relative one falls back to
  // .config in the home directory.
  for (const char* unusable : {"", "relative/config"}) {
    qputenv("XDG_CONFIG_HOME", unusable);
    EXPECT_EQ(AutostartSettingsNotifier::userAutostartDir(),
              QDir::home().filePath(QStringLiteral(".config/autostart")))
        << unusable;
  }
  saved.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", saved);
}

TEST(AutostartEntry, PlainPathsStayUnquoted) {
  const QString text = AutostartSettingsNotifier::entryText("/opt/marlune/marlune_launcher", false);
  EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
  // The newlines on both sides make this match the whole line, so quotes or an added --minimized
  // would fail it.
  EXPECT_TRUE(text.contains("\nExec=/opt/marlune/marlune_launcher\n"));
  EXPECT_TRUE(text.contains("\nComment=Marlune startup script\n"));
  EXPECT_TRUE(text.contains("\nStartupNotify=false\n"));
  EXPECT_TRUE(text.contains("\nTerminal=false\n"));
}

TEST(AccountData, TheExportCardTakesTheFirstMatchingRow) {
  const QString request =
      "Request a copy of all your data. You'll receive an email when it's ready.";
  const QString waiting = "You'll receive an email when it's ready.";
  struct Case {
    bool downloading;
    bool requesting;
    std::optional<QString> status;
    ExportCardRow row;
  };
  // The order of precedence: a running download wins over everything, then a ready export, even
  // while a request is still marked as running. Next come a running request or a status in
  // progress, and whatever is left offers a new export. That is why "failed" shows as processing
  // during a request but as "Export My Data" otherwise.
  const std::vector<Case> cases = {
      {true, false, "ready", {"Downloading...", false, "Saving your export file."}},
      {false,
       true,
       "ready",
       {"Download Export (2 KB)", true, "Your export is ready for download."}},
      {false, true, std::nullopt, {"Export Processing...", false, waiting}},
      {false, true, "failed", {"Export Processing...", false, waiting}},
      {false, false, std::nullopt, {"Export My Data", true, request}},
      {false, false, "pending", {"Export Processing...", false, waiting}},
      {false, false, "processing", {"Export Processing...", false, waiting}},
      {false, false, "failed", {"Export My Data", true, request}},
      {false, false, "expired", {"Export My Data", true, request}},
  };
  for (const Case& c : cases) {
    // The size is 1025 bytes, one more than a kilobyte, which is where the "2 KB" in the ready
    // case comes from.
    const ExportCardRow row = exportCardRow(c.downloading, c.requesting, c.status, 1025);
    EXPECT_EQ(row.label, c.row.label) << c.status.value_or("none").toStdString();
    EXPECT_EQ(row.enabled, c.row.enabled) << c.row.label.toStdString();
    EXPECT_EQ(row.caption, c.row.caption) << c.row.label.toStdString();
  }
}

TEST(AccountData, ExportSizesRoundUpToWholeKilobytes) {
  // Any started kilobyte counts as a whole one, so a small file never shows as 0 KB. 5,000,000 /
  // 1024 is about 4882.8 and becomes 4883.
  const std::vector<std::pair<qint64, qint64>> cases = {
      {0, 0}, {1, 1}, {1023, 1}, {1024, 1}, {1025, 2}, {2048, 2}, {5'000'000, 4883}};
  for (const auto& [bytes, kb] : cases) {
    EXPECT_EQ(exportKilobytes(bytes), kb) << bytes;
  }
  EXPECT_EQ(exportCardRow(false, false, "ready", 1024).label, "Download Export (1 KB)");
}

TEST(AccountData, TheProposedFileNameCarriesTheLocalDate) {
  // Month and day are padded to two digits, so names sort by date. The caller supplies the date,
  // which keeps the function independent of the clock.
  EXPECT_EQ(exportFileName(QDate(2025, 3, 7)), "marlune_export_2025-03-07.json");
  EXPECT_EQ(exportFileName(QDate(2031, 12, 24)), "marlune_export_2031-12-24.json");
}

TEST(AccountData, InvitationLinesAndLocalAddressChecks) {
  // A negative count reads the same as zero. Only 1 takes the singular; 21 is plural although it
  // ends in 1.
  const std::vector<std::pair<int, QString>> lines = {{-1, "You've used all your invitations"},
                                                      {0, "You've used all your invitations"},
                                                      {1, "1 invitation remaining"},
                                                      {2, "2 invitations remaining"},
                                                      {21, "21 invitations remaining"}};
  for (const auto& [remaining, line] : lines) {
    EXPECT_EQ(invitationsRemainingText(remaining), line) << remaining;
  }
  for (const char* refused : {"", "bob.example.org"}) {
    EXPECT_FALSE(nominationAddressAccepted(QString::fromLatin1(refused))) << refused;
  }
  // The local check asks for little more than an "@", as the lone "@" shows. It catches obvious
  // slips and does not prove that an address is valid.
  for (const char* accepted : {"bob@example.org", "@"}) {
    EXPECT_TRUE(nominationAddressAccepted(QString::fromLatin1(accepted))) << accepted;
  }
}

TEST(AccountData, OnlyReadyFailedAndExpiredEndThePolling) {
  for (const char* status : {"ready", "failed", "expired"}) {
    EXPECT_TRUE(exportStatusFinal(QString::fromLatin1(status))) << status;
    EXPECT_FALSE(exportStatusInProgress(QString::fromLatin1(status))) << status;
  }
  for (const char* status : {"pending", "processing"}) {
    EXPECT_FALSE(exportStatusFinal(QString::fromLatin1(status))) << status;
    EXPECT_TRUE(exportStatusInProgress(QString::fromLatin1(status))) << status;
  }
  // An unrecognised status is neither final nor in progress, so the two functions are not
  // opposites and one must not be replaced by the negation of the other.
  EXPECT_FALSE(exportStatusFinal(QStringLiteral("unknown")));
  EXPECT_FALSE(exportStatusInProgress(QStringLiteral("unknown")));
}

}  // namespace
}  // namespace marlune
