#pragma once

#include "core/models/moderation/moderation_models.h"

#include <QDateTime>
#include <QString>

namespace marlune::audit_log {

// The page size the log is asked for; a shorter page ends the paging.
inline constexpr int kPageSize = 50;

// The icon of an action by number range: "tag" 1-3, "shield" 10-14, "person"
// 20-24, "dns" 30-31, "link" 40-41, "lock" 50-51, "folder" 60-62, "mood"
// 70-71, "chat" 80-81, "history" for every other number.
QString actionIcon(int action);
enum class Tint { green, red, blue };
// Green for creations, red for removals, blue for the rest.
Tint actionTint(int action);
// "green", "red", "blue".
QString tintName(Tint tint);

// The time of an entry created at `createdAtSeconds`: "just now" under a
// minute (and in the future), "<m>m ago", "<h>h ago", "<d>d ago" under 7
// days, else the local date as month/day/year without leading zeros.
QString formatTime(qint64 createdAtSeconds, const QDateTime& now);
// Ids over 12 characters: the first 8 and "...".
QString truncateId(const QString& id);

// The tile's lines: the action's name in lower case, "Target: <type> <id>"
// ("" without a target id), "Reason: <reason>" ("" without a reason).
QString actionText(const models::AuditLogEntryInfo& entry);
QString targetLine(const models::AuditLogEntryInfo& entry);
QString reasonLine(const models::AuditLogEntryInfo& entry);

// A scroll that ended under 200 pixels before the end of the extent.
bool nearEnd(double offset, double maxExtent);

}  // namespace marlune::audit_log
