/*
 * Turns raw audit-log values into the icon names, tints and text lines of a tile, and decides when
 * a scroll should bring the next page. The functions keep no state and depend on their arguments,
 * apart from formatTime, which also uses the local time zone. Icon and tint are looked up
 * separately from the same action number, so a new number may need an entry in both.
 */
#include "features/moderation/presentation/audit_log_rules.h"

#include <algorithm>

namespace marlune::audit_log {

QString actionIcon(int a) {
  if (a >= 1 && a <= 3) return QStringLiteral("tag");
  if (a >= 10 && a <= 14) return QStringLiteral("shield");
  if (a >= 20 && a <= 24) return QStringLiteral("person");
  if (a >= 30 && a <= 31) return QStringLiteral("dns");
  if (a >= 40 && a <= 41) return QStringLiteral("link");
  if (a >= 50 && a <= 51) return QStringLiteral("lock");
  if (a >= 60 && a <= 62) return QStringLiteral("folder");
  if (a >= 70 && a <= 71) return QStringLiteral("mood");
  if (a >= 80 && a <= 81) return QStringLiteral("chat");
  // Numbers in the gaps between the ranges, such as 4 or 15, end here too.
  return QStringLiteral("history");
}

Tint actionTint(int a) {
  switch (a) {
    case 1:
    case 10:
    case 40:
    case 60:
    case 70:
      return Tint::green;
    case 3:
    case 12:
    case 20:
    case 21:
    case 41:
    case 51:
    case 62:
    case 71:
    case 80:
      return Tint::red;
    // Numbers without a case are blue, even inside a range that has an icon: 2 gets "tag" and
    // blue.
    default:
      return Tint::blue;
  }
}

QString tintName(Tint tint) {
  switch (tint) {
    case Tint::green:
      return QStringLiteral("green");
    case Tint::red:
      return QStringLiteral("red");
    case Tint::blue:
      break;
  }
  return QStringLiteral("blue");
}

QString formatTime(qint64 createdAtSeconds, const QDateTime& now) {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(createdAtSeconds * 1000).toLocalTime();
  // Negative for an entry ahead of `now`, as when the clocks differ, which the first test below
  // turns into "just now".
  const qint64 seconds = at.secsTo(now);
  if (seconds < 60) return QStringLiteral("just now");
  if (seconds < 3600) return QString::number(seconds / 60) + QStringLiteral("m ago");
  // Integer division rounds down: 7199 seconds give 1, so "1h ago" lasts until two full hours have
  // passed.
  if (seconds < 86400) return QString::number(seconds / 3600) + QStringLiteral("h ago");
  if (seconds < 7 * 86400) return QString::number(seconds / 86400) + QStringLiteral("d ago");
  const QDate d = at.date();
  return QStringLiteral("%1/%2/%3").arg(d.month()).arg(d.day()).arg(d.year());
}

QString truncateId(const QString& id) {
  // An id of 12 characters stays whole; one of 13 becomes 11 characters long, dots included.
  return id.size() > 12 ? id.left(8) + QStringLiteral("...") : id;
}

QString actionText(const models::AuditLogEntryInfo& entry) {
  return entry.actionName().toLower();
}

QString targetLine(const models::AuditLogEntryInfo& entry) {
  if (entry.targetId.isEmpty()) return {};
  return QStringLiteral("Target: ") + entry.targetType + QStringLiteral(" ") +
         truncateId(entry.targetId);
}

QString reasonLine(const models::AuditLogEntryInfo& entry) {
  return entry.reason.isEmpty() ? QString() : QStringLiteral("Reason: ") + entry.reason;
}

bool nearEnd(double offset, double maxExtent) {
  // Offset 850 of 1000 leaves 150 and counts as near. A list too short to scroll has an extent of
  // 0 and counts as well.
  return std::max(0.0, maxExtent - offset) < 200;
}

}  // namespace marlune::audit_log
