#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace marlune::home {

// A presence status as menus and dots show it. `status` is the state's name
// ("online", "away", "busy", "offline"); any other name looks like offline.
struct StatusLook {
  QString status;
  QString label;  // "Online", "Away", "Busy", "Invisible"
  QRgb colour;    // ARGB
};
StatusLook statusLook(const QString& status);
// The status menu's entries, in order: online, away, busy, offline.
QStringList statusMenuOrder();

// One of the offered moods' rows in the user menu card.
struct MoodRow {
  QString mood;   // "happy", "focused", "deeplyFocused"
  QString label;  // the user's own label on the current mood, else the default
  QString icon;
  bool selected = false;
};
inline constexpr int kOfferedMoods = 3;
// Row `index` (0..2) for the user's current mood and mood label; an index
// outside the range gives an empty row.
MoodRow moodRow(int index, const QString& currentMood, const QString& moodLabel);
// The mood's default label ("Happy", "Focused", "Deeply Focused"); "" for others.
QString defaultMoodLabel(const QString& mood);
// "Clear mood" is offered while a mood is set.
bool offersClearMood(const QString& currentMood);

// The card's header: the username, or "User" with nobody signed in; the tag
// "#" + discriminator only when there is one; the text the copy button puts
// on the clipboard.
QString menuUserName(const QString& username);
QString tagSuffix(const QString& discriminator);
QString copiedTag(const QString& username, const QString& discriminator);

// The update entry's label, "" while no update is available.
QString updateEntryLabel(bool updateAvailable, const QString& version);

// Where the status menu opens, as distances from the window's edges: beside
// the status row's right edge (4 pixels off) and level with its top.
struct MenuPlacement {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};
MenuPlacement statusMenuPlacement(const QRectF& rowInWindow, const QSizeF& window);

}  // namespace marlune::home
