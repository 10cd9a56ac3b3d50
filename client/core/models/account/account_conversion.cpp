/*
 * Turns account replies from the wire into the plain structs of account_models.h. The functions
 * keep no state and don't call one another, except that convertTrustedDevice takes both its times
 * through timestampToUtc. No value is checked or rejected here, so judging a status or an expiry
 * is left to the caller.
 */
#include "core/models/account/account_conversion.h"

#include "core/models/wire_values.h"

namespace marlune::models {
namespace {

using wire::bytes;
using wire::text;
using wire::texts;

}  // namespace

QDateTime timestampToUtc(const ::marlune::Timestamp& wire) {
  // Integer division drops what is below a millisecond: 2 seconds and 345,678,901 nanos give 2345
  // ms.
  return QDateTime::fromMSecsSinceEpoch(wire.seconds() * 1000 + wire.nanos() / 1'000'000, Qt::UTC);
}

TwoFactorStatusResult convertTwoFactorStatus(const ::marlune::TwoFactorStatus& wire) {
  return {wire.totp_enabled(), wire.backup_codes_remaining()};
}

TotpSetupResult convertTotpSetup(const ::marlune::SetupTotpResponse& wire) {
  TotpSetupResult r;
  r.secret = text(wire.secret());
  r.uri = text(wire.uri());
  r.backupCodes.reserve(wire.backup_codes_size());
  for (const auto& code : wire.backup_codes()) r.backupCodes.append(text(code));
  return r;
}

TrustedDeviceInfo convertTrustedDevice(const ::marlune::TrustedDevice& wire) {
  TrustedDeviceInfo d;
  d.id = text(wire.id());
  d.deviceName = text(wire.device_name());
  // Neither time is tested for presence, so a missing one reads as the start of 1970.
  d.lastUsedAt = timestampToUtc(wire.last_used_at());
  d.expiresAt = timestampToUtc(wire.expires_at());
  d.ipAddressHint = text(wire.ip_address_hint());
  d.isCurrent = wire.is_current();
  return d;
}

ExportStatus convertExportStatus(const ::marlune::GetExportStatusResponse& wire) {
  return {text(wire.status()), wire.file_size()};
}

NominationResult convertNominationResult(const ::marlune::NominateBetaUserResponse& wire) {
  return {wire.success()};
}

NominationStatus convertNominationStatus(const ::marlune::GetBetaNominationStatusResponse& wire) {
  return {wire.nominations_enabled(), wire.nominations_remaining()};
}

}  // namespace marlune::models
