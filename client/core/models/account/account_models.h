#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace marlune::models {

struct TwoFactorStatusResult {
  bool totpEnabled = false;
  int backupCodesRemaining = 0;
};

struct TotpSetupResult {
  QString secret;  // the text form typed into an authenticator app
  QString uri;     // the provisioning URI, shown as a QR code
  QStringList backupCodes;
};

struct TrustedDeviceInfo {
  QString id;
  QString deviceName;     // may be empty
  QDateTime lastUsedAt;   // UTC, to the millisecond
  QDateTime expiresAt;    // UTC, to the millisecond
  QString ipAddressHint;  // may be empty
  bool isCurrent = false;
};

// A data export as the server names its state: "pending", "processing", "ready",
// "failed" or "expired". The flags compare exactly; any other text makes all false.
struct ExportStatus {
  QString status;
  qint64 fileSize = 0;

  bool isPending() const { return status == QLatin1String("pending"); }
  bool isProcessing() const { return status == QLatin1String("processing"); }
  bool isReady() const { return status == QLatin1String("ready"); }
  bool isFailed() const { return status == QLatin1String("failed"); }
  bool isInProgress() const { return isPending() || isProcessing(); }
};

struct NominationResult {
  bool success = false;
};

struct NominationStatus {
  bool nominationsEnabled = false;
  int nominationsRemaining = 0;
};

}  // namespace marlune::models
