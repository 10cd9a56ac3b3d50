/*
 * Pure functions that turn export and nomination values into the texts, button states and yes/no
 * answers that settings shows; they keep no state and send no request. exportCardRow returns at
 * the first case that matches, so the order of its checks is the priority. It takes the size text
 * from exportKilobytes and the progress test from exportStatusInProgress.
 */
#include "features/settings/account_data_rules.h"

namespace marlune {
namespace {

const QString kRequestCaption =
    QStringLiteral("Request a copy of all your data. You'll receive an email when it's ready.");
const QString kProcessingCaption = QStringLiteral("You'll receive an email when it's ready.");

}  // namespace

ExportCardRow exportCardRow(bool downloading, bool requesting, const std::optional<QString>& status,
                            qint64 fileSize) {
  if (downloading) {
    return {QStringLiteral("Downloading..."), false, QStringLiteral("Saving your export file.")};
  }
  // Tested before requesting, so a ready export stays downloadable while a request runs. An empty
  // status never compares equal here.
  if (status == QLatin1String("ready")) {
    return {QStringLiteral("Download Export (%1 KB)").arg(exportKilobytes(fileSize)), true,
            QStringLiteral("Your export is ready for download.")};
  }
  if (requesting) {
    return {QStringLiteral("Export Processing..."), false, kProcessingCaption};
  }
  if (!status) {
    return {QStringLiteral("Export My Data"), true, kRequestCaption};
  }
  if (exportStatusInProgress(*status)) {
    return {QStringLiteral("Export Processing..."), false, kProcessingCaption};
  }
  // "failed", "expired" and unknown statuses end here, with the button enabled for a new request.
  return {QStringLiteral("Export My Data"), true, kRequestCaption};
}

qint64 exportKilobytes(qint64 bytes) {
  if (bytes <= 0) {
    return 0;
  }
  // Adding 1 for a remainder avoids a sum that could overflow: 1024 bytes give 1 + 0 = 1, 1025
  // give 1 + 1 = 2.
  return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
}

QString exportFileName(const QDate& date) {
  return QStringLiteral("marlune_export_") + date.toString(QStringLiteral("yyyy-MM-dd")) +
         QStringLiteral(".json");
}

bool exportStatusFinal(const QString& status) {
  return status == QLatin1String("ready") || status == QLatin1String("failed") ||
         status == QLatin1String("expired");
}

bool exportStatusInProgress(const QString& status) {
  return status == QLatin1String("pending") || status == QLatin1String("processing");
}

QString invitationsRemainingText(int remaining) {
  if (remaining < 1) {
    return QStringLiteral("You've used all your invitations");
  }
  return QString::number(remaining) + QStringLiteral(" invitation") +
         (remaining == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" remaining");
}

bool nominationAddressAccepted(const QString& trimmed) {
  return !trimmed.isEmpty() && trimmed.contains(QLatin1Char('@'));
}

}  // namespace marlune
