/*
 * Maps presence states, moods and account fields to the text, colours, icons and position the user
 * menu shows. The functions hold no state and work from their arguments, so a caller asks again
 * after a change. One constant mood table feeds both the menu rows and the default labels, which
 * keeps the two in agreement.
 */
#include "features/home/user_menu_rules.h"

#include <array>

namespace marlune::home {
namespace {

struct OfferedMood {
  const char* mood;
  const char* label;
  const char* icon;
};
// The array's length is kOfferedMoods, which is also moodRow's upper bound, so a new mood needs
// that constant raised as well.
constexpr std::array<OfferedMood, kOfferedMoods> kMoods = {{
    {"happy", "Happy", "mood-happy"},
    {"focused", "Focused", "mood-focused"},
    {"deeplyFocused", "Deeply Focused", "do-not-disturb"},
}};

}  // namespace

StatusLook statusLook(const QString& status) {
  if (status == QLatin1String("online")) {
    return {status, QStringLiteral("Online"), 0xFF4CAF50};
  }
  if (status == QLatin1String("away")) {
    return {status, QStringLiteral("Away"), 0xFFF59E0B};
  }
  if (status == QLatin1String("busy")) {
    return {status, QStringLiteral("Busy"), 0xFFEF4444};
  }
  // The returned name is normalised too: an unknown or empty status comes back as "offline", not
  // as it was passed in.
  return {QStringLiteral("offline"), QStringLiteral("Invisible"), 0xFF9E9E9E};
}

QStringList statusMenuOrder() {
  return {QStringLiteral("online"), QStringLiteral("away"), QStringLiteral("busy"),
          QStringLiteral("offline")};
}

MoodRow moodRow(int index, const QString& currentMood, const QString& moodLabel) {
  // Tested before the cast, since a negative index would become a huge std::size_t.
  if (index < 0 || index >= kOfferedMoods) {
    return {};
  }
  const OfferedMood& offered = kMoods[static_cast<std::size_t>(index)];
  const QString mood = QString::fromLatin1(offered.mood);
  const bool selected = currentMood == mood;
  // The user's own label replaces the default only on the selected row: with mood "happy" and
  // label "Sunny", row 0 reads "Sunny" and row 1 still "Focused".
  return {mood, selected && !moodLabel.isEmpty() ? moodLabel : QString::fromLatin1(offered.label),
          QString::fromLatin1(offered.icon), selected};
}

QString defaultMoodLabel(const QString& mood) {
  for (const OfferedMood& offered : kMoods) {
    if (mood == QLatin1String(offered.mood)) {
      return QString::fromLatin1(offered.label);
    }
  }
  return {};
}

bool offersClearMood(const QString& currentMood) {
  // Both an empty mood and the literal "none" count as no mood set.
  return !currentMood.isEmpty() && currentMood != QLatin1String("none");
}

QString menuUserName(const QString& username) {
  return username.isEmpty() ? QStringLiteral("User") : username;
}

QString tagSuffix(const QString& discriminator) {
  return discriminator.isEmpty() ? QString() : QStringLiteral("#") + discriminator;
}

QString copiedTag(const QString& username, const QString& discriminator) {
  return username + QStringLiteral("#") + discriminator;
}

QString updateEntryLabel(bool updateAvailable, const QString& version) {
  return updateAvailable ? QStringLiteral("Update to v") + version : QString();
}

MenuPlacement statusMenuPlacement(const QRectF& row, const QSizeF& window) {
  // A row with right 200, top 50 and bottom 90 in an 800 by 600 window gives left 204, top 50,
  // right 596 and bottom 510. Left and right add up to the window's width, so both mark the same
  // vertical line.
  return {.left = row.right() + 4,
          .top = row.top(),
          .right = window.width() - row.right() - 4,
          .bottom = window.height() - row.bottom()};
}

}  // namespace marlune::home
