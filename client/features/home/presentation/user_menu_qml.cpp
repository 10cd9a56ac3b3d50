/*
 * Passes the user menu's questions from QML to the home rules and repacks the answers as types QML
 * can read. It keeps no state, and both status lookups go through toQml, so a status looks the
 * same whether found by index or by name.
 */
#include "user_menu_qml.h"

#include "features/home/user_menu_rules.h"

namespace marlune {
namespace {

StatusLookQml toQml(const home::StatusLook& look) {
  // fromRgba keeps the alpha part of the colour; building a QColor directly from the number would
  // drop it.
  return {.status = look.status, .label = look.label, .colour = QColor::fromRgba(look.colour)};
}

}  // namespace

StatusLookQml UserMenuRules::statusAt(int index) {
  const QStringList order = home::statusMenuOrder();
  // QStringList::at needs a valid index, so -1 or an index past the end asks for the look of an
  // empty status instead.
  return toQml(home::statusLook(index >= 0 && index < order.size() ? order.at(index) : QString()));
}

StatusLookQml UserMenuRules::status(const QString& status) {
  return toQml(home::statusLook(status));
}

MoodRowLookQml UserMenuRules::moodRow(int index, const QString& currentMood,
                                      const QString& moodLabel) {
  const home::MoodRow row = home::moodRow(index, currentMood, moodLabel);
  return {.mood = row.mood, .label = row.label, .icon = row.icon, .selected = row.selected};
}

QString UserMenuRules::defaultMoodLabel(const QString& mood) {
  return home::defaultMoodLabel(mood);
}

bool UserMenuRules::offersClearMood(const QString& currentMood) {
  return home::offersClearMood(currentMood);
}

QString UserMenuRules::userName(const QString& username) {
  return home::menuUserName(username);
}

QString UserMenuRules::tagSuffix(const QString& discriminator) {
  return home::tagSuffix(discriminator);
}

QString UserMenuRules::copiedTag(const QString& username, const QString& discriminator) {
  return home::copiedTag(username, discriminator);
}

QString UserMenuRules::updateEntryLabel(bool updateAvailable, const QString& version) {
  return home::updateEntryLabel(updateAvailable, version);
}

QPointF UserMenuRules::statusMenuOrigin(const QRectF& rowInWindow, const QSizeF& window) {
  const home::MenuPlacement at = home::statusMenuPlacement(rowInWindow, window);
  // QPointF takes x first, so left must come before top.
  return {at.left, at.top};
}

}  // namespace marlune
