/*
 * Declares the one-way conversions from account messages on the wire to the structs of
 * account_models.h, so that their users needn't handle protobuf types.
 */
#pragma once

#include "core/models/account/account_models.h"

#include "marlune/account.pb.h"

namespace marlune::models {

// seconds × 1000 + nanos ÷ 1,000,000 ms after the epoch, in UTC; absent is the epoch.
QDateTime timestampToUtc(const ::marlune::Timestamp& wire);

TwoFactorStatusResult convertTwoFactorStatus(const ::marlune::TwoFactorStatus& wire);
// The backup codes keep the order of the reply.
TotpSetupResult convertTotpSetup(const ::marlune::SetupTotpResponse& wire);
TrustedDeviceInfo convertTrustedDevice(const ::marlune::TrustedDevice& wire);
// The status text isn't mapped to an enum.
ExportStatus convertExportStatus(const ::marlune::GetExportStatusResponse& wire);
NominationResult convertNominationResult(const ::marlune::NominateBetaUserResponse& wire);
NominationStatus convertNominationStatus(const ::marlune::GetBetaNominationStatusResponse& wire);

}  // namespace marlune::models
