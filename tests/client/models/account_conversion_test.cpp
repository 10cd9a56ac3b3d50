/*
 * Checks how account replies from the server become the client's own structs: trusted devices,
 * export status, two-factor state, TOTP setup and beta nominations. The tests fill a protobuf
 * message, run it through its converter and compare the fields. Several also convert an empty
 * message, which pins down what unset fields turn into. Device times are expected in UTC whatever
 * the local zone, so that test fixes the zone first.
 */
#include "core/models/account/account_conversion.h"

#include "models_test_support.h"

#include <gtest/gtest.h>

namespace marlune::models {
namespace {

TEST(AccountConversion, TrustedDeviceTimesAreUtcWithMilliseconds) {
  test::useFixedLocalZone();
  ::marlune::TrustedDevice w;
  w.set_id("d1");
  w.set_device_name("laptop");
  w.mutable_created_at()->set_seconds(1);
  w.mutable_last_used_at()->set_seconds(1'700'000'000);
  // The nanoseconds are cut to milliseconds, not rounded: 999,999,999 gives 999, where rounding
  // would move the time on to the next full second.
  w.mutable_last_used_at()->set_nanos(999'999'999);
  w.set_ip_address_hint("10.0.*.*");
  w.set_is_current(true);
  const TrustedDeviceInfo d = convertTrustedDevice(w);
  EXPECT_EQ(d.id, "d1");
  EXPECT_EQ(d.deviceName, "laptop");
  EXPECT_EQ(d.lastUsedAt.toMSecsSinceEpoch(), 1'700'000'000'999LL);
  EXPECT_EQ(d.lastUsedAt.timeSpec(), Qt::UTC);
  EXPECT_EQ(d.lastUsedAt.toString(Qt::ISODateWithMs), "2023-11-14T22:13:20.999Z");
  // expires_at was never set. It becomes the epoch in UTC, not an invalid date, so a caller has to
  // treat 0 as "no time given".
  EXPECT_EQ(d.expiresAt.toMSecsSinceEpoch(), 0);
  EXPECT_EQ(d.expiresAt.timeSpec(), Qt::UTC);
  EXPECT_EQ(d.ipAddressHint, "10.0.*.*");
  EXPECT_TRUE(d.isCurrent);

  const TrustedDeviceInfo bare = convertTrustedDevice(::marlune::TrustedDevice());
  EXPECT_EQ(bare.lastUsedAt.toMSecsSinceEpoch(), 0);
  EXPECT_TRUE(bare.deviceName.isEmpty());
  EXPECT_FALSE(bare.isCurrent);
}

TEST(AccountConversion, ExportStatusFlags) {
  // The match is exact and case-sensitive: "Ready", "expired" and the empty text raise no flag,
  // though the text itself is kept. inProgress is true just for pending and processing.
  const struct {
    const char* status;
    bool pending, processing, ready, failed, inProgress;
  } cases[] = {
      {"pending", true, false, false, false, true},
      {"processing", false, true, false, false, true},
      {"ready", false, false, true, false, false},
      {"failed", false, false, false, true, false},
      {"expired", false, false, false, false, false},
      {"Ready", false, false, false, false, false},
      {"", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ::marlune::GetExportStatusResponse w;
    w.set_export_id("x");
    w.set_status(c.status);
    // Larger than 32 bits can hold, so a size narrowed on the way would show.
    w.set_file_size(5'000'000'000LL);
    const ExportStatus s = convertExportStatus(w);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.fileSize, 5'000'000'000LL);
    EXPECT_EQ(s.isPending(), c.pending);
    EXPECT_EQ(s.isProcessing(), c.processing);
    EXPECT_EQ(s.isReady(), c.ready);
    EXPECT_EQ(s.isFailed(), c.failed);
    EXPECT_EQ(s.isInProgress(), c.inProgress);
  }
}

TEST(AccountConversion, SmallResults) {
  ::marlune::TwoFactorStatus tf;
  tf.set_totp_enabled(true);
  tf.set_passkey_count(2);
  tf.set_backup_codes_remaining(7);
  const TwoFactorStatusResult t = convertTwoFactorStatus(tf);
  EXPECT_TRUE(t.totpEnabled);
  EXPECT_EQ(t.backupCodesRemaining, 7);
  EXPECT_FALSE(convertTwoFactorStatus(::marlune::TwoFactorStatus()).totpEnabled);

  ::marlune::SetupTotpResponse setup;
  setup.set_secret("JBSWY3DP");
  setup.set_uri("otpauth://totp/x");
  setup.add_backup_codes("b");
  setup.add_backup_codes("a");
  const TotpSetupResult s = convertTotpSetup(setup);
  EXPECT_EQ(s.secret, "JBSWY3DP");
  EXPECT_EQ(s.uri, "otpauth://totp/x");
  // Added as b then a, so a converter that sorted the codes would fail.
  EXPECT_EQ(s.backupCodes, QStringList({"b", "a"}));

  ::marlune::NominateBetaUserResponse nominated;
  nominated.set_success(true);
  nominated.set_nominations_remaining(1);
  EXPECT_TRUE(convertNominationResult(nominated).success);
  EXPECT_FALSE(convertNominationResult(::marlune::NominateBetaUserResponse()).success);

  ::marlune::GetBetaNominationStatusResponse status;
  status.set_nominations_enabled(true);
  status.set_nominations_remaining(3);
  const NominationStatus n = convertNominationStatus(status);
  EXPECT_TRUE(n.nominationsEnabled);
  EXPECT_EQ(n.nominationsRemaining, 3);
}

}  // namespace
}  // namespace marlune::models
