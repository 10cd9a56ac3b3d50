#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace marlune {

// What the "Data & Privacy" card shows: its one button and the caption under it.
struct ExportCardRow {
  QString label;
  bool enabled = false;
  QString caption;
  bool operator==(const ExportCardRow&) const = default;
};

// The first matching row: downloading, a ready export, a request running, no
// status yet, pending or processing, any other status.
ExportCardRow exportCardRow(bool downloading, bool requesting, const std::optional<QString>& status,
                            qint64 fileSize);

// The size an export is offered with: bytes / 1024, raised to the next whole number.
qint64 exportKilobytes(qint64 bytes);

// The save dialog's proposed name: "marlune_export_" + yyyy-MM-dd + ".json".
QString exportFileName(const QDate& date);

// An export status the polling stops at: "ready", "failed" or "expired".
bool exportStatusFinal(const QString& status);
// A status that keeps the request running: "pending" or "processing".
bool exportStatusInProgress(const QString& status);

// The line under the nomination field: "You've used all your invitations"
// below 1, else "N invitation(s) remaining" (singular only for exactly 1).
QString invitationsRemainingText(int remaining);

// The local check before a nomination is sent: the trimmed address is not
// empty and holds an "@".
bool nominationAddressAccepted(const QString& trimmed);

}  // namespace marlune
