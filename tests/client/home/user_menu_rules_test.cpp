/*
 * Checks the rules that turn a user's status, mood, name and tag into what the user menu shows,
 * and where the status menu opens. The functions take plain values, so tables of cases cover the
 * fallbacks for a missing user, an unknown status or an index out of range without building a
 * card.
 */
#include "features/home/user_menu_rules.h"

#include <gtest/gtest.h>

namespace marlune::home {
namespace {

TEST(UserMenuStatus, LabelsAndColoursInMenuOrder) {
  struct Case {
    QString status;
    QString label;
    QRgb colour;
  };
  // Colours are written as alpha, red, green, blue, so 0xFFF59E0B is the opaque F5 9E 0B. The
  // order of these rows matters too: it is compared with the menu order after the loop.
  const Case cases[] = {
      {QStringLiteral("online"), QStringLiteral("Online"), 0xFF4CAF50},
      {QStringLiteral("away"), QStringLiteral("Away"), 0xFFF59E0B},
      {QStringLiteral("busy"), QStringLiteral("Busy"), 0xFFEF4444},
      {QStringLiteral("offline"), QStringLiteral("Invisible"), 0xFF9E9E9E},
  };
  QStringList order;
  for (const Case& c : cases) {
    const StatusLook look = statusLook(c.status);
    EXPECT_EQ(look.status, c.status);
    EXPECT_EQ(look.label, c.label);
    EXPECT_EQ(look.colour, c.colour) << c.status.toStdString();
    order << c.status;
  }
  EXPECT_EQ(statusMenuOrder(), order);
  // No user, or a status the client does not know, looks offline.
  EXPECT_EQ(statusLook(QString()).label, QStringLiteral("Invisible"));
  // An unknown status is replaced, not passed through: the result itself says "offline".
  EXPECT_EQ(statusLook(QStringLiteral("dnd")).status, QStringLiteral("offline"));
}

TEST(UserMenuMoods, RowsFollowTheCurrentMoodAndItsLabel) {
  struct Case {
    const char* what;
    QString mood;
    QString label;
    QStringList labels;
    // The row index: the loop counts from 0, so -1 matches no row and each must come out
    // unselected.
    int selected;  // -1: none
    bool clear;
  };
  // A label counts only for the mood it belongs to: "Deep work" replaces "Focused" in row 1, while
  // "stale" with no mood appears nowhere.
  const Case cases[] = {
      {"no mood",
       QStringLiteral("none"),
       QString(),
       {QStringLiteral("Happy"), QStringLiteral("Focused"), QStringLiteral("Deeply Focused")},
       -1,
       false},
      {"no user",
       QString(),
       QString(),
       {QStringLiteral("Happy"), QStringLiteral("Focused"), QStringLiteral("Deeply Focused")},
       -1,
       false},
      {"focused with a label",
       QStringLiteral("focused"),
       QStringLiteral("Deep work"),
       {QStringLiteral("Happy"), QStringLiteral("Deep work"), QStringLiteral("Deeply Focused")},
       1,
       true},
      {"deeply focused without a label",
       QStringLiteral("deeplyFocused"),
       QString(),
       {QStringLiteral("Happy"), QStringLiteral("Focused"), QStringLiteral("Deeply Focused")},
       2,
       true},
      {"a label on no mood is not shown",
       QStringLiteral("none"),
       QStringLiteral("stale"),
       {QStringLiteral("Happy"), QStringLiteral("Focused"), QStringLiteral("Deeply Focused")},
       -1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case lists three labels, and reading past the end of the list is an error, so offering
    // a fourth mood means adding a label to every case.
    for (int i = 0; i < kOfferedMoods; ++i) {
      const MoodRow row = moodRow(i, c.mood, c.label);
      EXPECT_EQ(row.label, c.labels.at(i)) << i;
      EXPECT_EQ(row.selected, i == c.selected) << i;
      EXPECT_FALSE(row.icon.isEmpty());
    }
    EXPECT_EQ(offersClearMood(c.mood), c.clear);
  }
  EXPECT_EQ(moodRow(0, {}, {}).mood, QStringLiteral("happy"));
  EXPECT_EQ(moodRow(2, {}, {}).mood, QStringLiteral("deeplyFocused"));
  // An index past either end gives a row with an empty mood.
  EXPECT_TRUE(moodRow(3, {}, {}).mood.isEmpty());
  EXPECT_TRUE(moodRow(-1, {}, {}).mood.isEmpty());
  EXPECT_EQ(defaultMoodLabel(QStringLiteral("deeplyFocused")), QStringLiteral("Deeply Focused"));
  EXPECT_EQ(defaultMoodLabel(QStringLiteral("none")), QString());
}

TEST(UserMenuHeader, NameTagAndUpdateEntry) {
  EXPECT_EQ(menuUserName(QStringLiteral("ada")), QStringLiteral("ada"));
  EXPECT_EQ(menuUserName(QString()), QStringLiteral("User"));
  EXPECT_EQ(tagSuffix(QStringLiteral("0042")), QStringLiteral("#0042"));
  // No discriminator gives no text at all, not a lone "#".
  EXPECT_EQ(tagSuffix(QString()), QString());
  EXPECT_EQ(copiedTag(QStringLiteral("ada"), QStringLiteral("0042")), QStringLiteral("ada#0042"));
  EXPECT_EQ(updateEntryLabel(true, QStringLiteral("2.4.1")), QStringLiteral("Update to v2.4.1"));
  // The flag decides, even when a version is known.
  EXPECT_EQ(updateEntryLabel(false, QStringLiteral("2.4.1")), QString());
}

// Left is the row's right edge plus a gap of 4: 80 + 280 + 4 = 364. Right and bottom are distances
// from the window's far edges: 1200 - 364 = 836, and 800 less the row's lower edge at 300 + 38 =
// 338 gives 462.
TEST(UserMenuStatusMenu, OpensBesideTheRowLevelWithIt) {
  const MenuPlacement at = statusMenuPlacement(QRectF(80, 300, 280, 38), QSizeF(1200, 800));
  EXPECT_DOUBLE_EQ(at.left, 364);
  EXPECT_DOUBLE_EQ(at.top, 300);
  EXPECT_DOUBLE_EQ(at.right, 1200 - 360 - 4);
  EXPECT_DOUBLE_EQ(at.bottom, 800 - 338);
}

}  // namespace
}  // namespace marlune::home
