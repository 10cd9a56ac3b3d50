/*
 * Formats the directory's ages, dates and counts and decides when to load the next page, all
 * without state.
 */
#include "features/discovery/state/discovery_rules.h"

namespace marlune::discovery_rules {

QString formatDate(const QDateTime& createdAt, const QDateTime& now) {
  return formatAge(createdAt.secsTo(now));
}

QString formatAge(qint64 secondsSinceCreation) {
  // Whole days only: 86399 seconds give 0 days, and a creation time ahead of the clock also ends
  // at "today".
  const qint64 days = secondsSinceCreation / 86400;
  // The limits themselves belong to the smaller unit: 365 days read "12mo ago" and 366 "1y ago",
  // 30 days "30d ago" and 31 "1mo ago".
  if (days > 365) return QString::number(days / 365) + QStringLiteral("y ago");
  if (days > 30) return QString::number(days / 30) + QStringLiteral("mo ago");
  if (days < 1) return QStringLiteral("today");
  return QString::number(days) + QStringLiteral("d ago");
}

QString formatFullDate(const QDateTime& createdAt) {
  const QDate d = createdAt.toLocalTime().date();
  return QStringLiteral("%1/%2/%3").arg(d.day()).arg(d.month()).arg(d.year());
}

QString cardMemberText(int count) {
  return QString::number(count) +
         (count == 1 ? QStringLiteral(" member") : QStringLiteral(" members"));
}

QString sheetMemberText(int count) {
  return QString::number(count) + QStringLiteral(" members");
}

QString countText(int total) {
  return QString::number(total) +
         (total == 1 ? QStringLiteral(" server found") : QStringLiteral(" servers found"));
}

bool wantsNextPage(double position, double maxExtent) {
  return position >= 0.8 * maxExtent;
}

}  // namespace marlune::discovery_rules
