/*
 * Checks the texts and yes/no answers behind the sign-in, password-reset and security-settings
 * screens, and the matrix of the QR encoder. The input rules go through one table: each row holds
 * a closure and the text it should give, and a single parameterised test runs the rows of three
 * suites. Rules whose cases depend on each other, such as the order of failure texts or the
 * rounding of times, have plain tests of their own. No state passes between tests, and the time
 * checks supply their own current moment, so the results do not depend on order or clock.
 */
#include "features/auth/presentation/auth_rules.h"
#include "features/settings/security_rules.h"
#include "shared/widgets/qr_code.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QStringList>

#include <functional>

namespace marlune {
namespace {

// Wrapping the call in a closure lets functions with different parameter lists share one table. It
// also delays the call until the row's own test runs.
struct RuleCase {
  const char* rule;
  std::function<QString()> run;
  QString expected;  // empty: accepted
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RuleCase. Without it a failing row would be printed as raw bytes instead of by its label.
void PrintTo(const RuleCase& c, std::ostream* os) {
  *os << c.rule;
}

class ValidationTable : public ::testing::TestWithParam<RuleCase> {};

// Input that breaks several rules must give the text of the first one only, so the order of checks
// inside each function is part of what the rows fix.
TEST_P(ValidationTable, GivesTheFirstFailingRulesText) {
  EXPECT_EQ(GetParam().run(), GetParam().expected);
}

using namespace auth_ui;
using namespace security_ui;

// The user name is trimmed before it is measured, and both limits are inclusive: " ab " counts as
// 2 and passes, 32 letters pass, 33 do not. A blank e-mail is treated differently from an empty
// one and reads as invalid, not as missing. The minimum password length applies only when the
// second argument is true, so an existing short password can still be used to sign in. For the
// code only the trimmed length counts, which is why "abcdef" passes.
INSTANTIATE_TEST_SUITE_P(
    SignIn, ValidationTable,
    ::testing::Values(
        RuleCase{"two letters with blanks around", [] { return usernameError(" ab "); }, ""},
        RuleCase{"one letter", [] { return usernameError("a"); },
                 "Username must be 2-32 characters"},
        RuleCase{"33 letters", [] { return usernameError(QString(33, 'a')); },
                 "Username must be 2-32 characters"},
        RuleCase{"32 letters", [] { return usernameError(QString(32, 'a')); }, ""},
        RuleCase{"blank inside", [] { return usernameError("a b"); },
                 "Only letters, numbers, underscores, hyphens, and dots"},
        RuleCase{"only blanks", [] { return usernameError("   "); }, "Please enter a username"},
        RuleCase{"dots, dashes, underscores", [] { return usernameError("a.b-c_9"); }, ""},
        RuleCase{"empty e-mail", [] { return emailError(""); }, "Please enter your email"},
        RuleCase{"blank e-mail", [] { return emailError("   "); }, "Please enter a valid email"},
        RuleCase{"e-mail with @", [] { return emailError("a@b"); }, ""},
        RuleCase{"short sign-in password", [] { return passwordError("abc", false); }, ""},
        RuleCase{"short new password", [] { return passwordError("abc", true); },
                 "Password must be at least 8 characters"},
        RuleCase{"empty password", [] { return passwordError("", false); },
                 "Please enter your password"},
        RuleCase{"empty confirmation", [] { return confirmPasswordError("", "secret12"); },
                 "Please confirm your password"},
        RuleCase{"other confirmation", [] { return confirmPasswordError("secret13", "secret12"); },
                 "Passwords do not match"},
        RuleCase{"five-digit code", [] { return authenticatorCodeError("12345"); },
                 "Code must be 6 digits"},
        RuleCase{"six digits with blanks", [] { return authenticatorCodeError(" 123456 "); }, ""},
        RuleCase{"six letters", [] { return authenticatorCodeError("abcdef"); }, ""},
        RuleCase{"blank code", [] { return authenticatorCodeError("  "); },
                 "Please enter the code"},
        RuleCase{"blank backup code", [] { return backupCodeError(" "); },
                 "Please enter a backup code"}));

// Words are counted between runs of any white space, so double blanks, tabs and empty lines add
// none: the second row still has 12. Here a blank e-mail does read as missing, unlike in the
// sign-in rule above. The rows with seven and eight characters mark the two sides of the password
// limit.
INSTANTIATE_TEST_SUITE_P(
    PasswordReset, ValidationTable,
    ::testing::Values(
        RuleCase{"11 words", [] { return recoveryPhraseError("a b c d e f g h i j k"); },
                 "A recovery phrase has exactly 12 words (you entered 11)"},
        RuleCase{"12 words over blanks and line breaks",
                 [] { return recoveryPhraseError("  a b  c\nd e\t f g h i j k\n\nl "); }, ""},
        RuleCase{"13 words", [] { return recoveryPhraseError("a b c d e f g h i j k l m"); },
                 "A recovery phrase has exactly 12 words (you entered 13)"},
        RuleCase{"blank phrase", [] { return recoveryPhraseError(" \n "); },
                 "Please enter your recovery phrase"},
        RuleCase{"blank e-mail", [] { return resetEmailError("   "); }, "Please enter your email"},
        RuleCase{"e-mail without @", [] { return resetEmailError("ab.cd"); }, "Invalid email"},
        RuleCase{"seven characters", [] { return newPasswordError("1234567"); },
                 "Password must be at least 8 characters"},
        RuleCase{"eight characters", [] { return newPasswordError("12345678"); }, ""},
        RuleCase{"confirmation off by one",
                 [] { return confirmNewPasswordError("12345679", "12345678"); },
                 "Passwords do not match"}));

// The field rows fix the order: missing fields first, then the length of the new password, then
// the comparison. With "old", "12345678" and an empty confirmation the answer is a mismatch, not a
// missing field. Refusals are matched by case: "password incorrect" is recognised, while
// "Incorrect" falls through to the general text. In the count texts only 1 is singular; 0 takes
// the plural.
INSTANTIATE_TEST_SUITE_P(
    SecuritySettings, ValidationTable,
    ::testing::Values(
        RuleCase{"empty current", [] { return changePasswordFieldsError("", "12345678", ""); },
                 "All fields are required"},
        RuleCase{"seven-character new",
                 [] { return changePasswordFieldsError("old", "1234567", "1234567"); },
                 "New password must be at least 8 characters"},
        RuleCase{"empty confirmation",
                 [] { return changePasswordFieldsError("old", "12345678", ""); },
                 "Passwords do not match"},
        RuleCase{"eight-character new",
                 [] { return changePasswordFieldsError("old", "12345678", "12345678"); }, ""},
        RuleCase{"five-character code", [] { return changePasswordCodeError(true, "12345"); },
                 "Authenticator code must be 6 digits!"},
        RuleCase{"code with blanks", [] { return changePasswordCodeError(true, " 123456 "); }, ""},
        RuleCase{"no code without TOTP", [] { return changePasswordCodeError(false, ""); }, ""},
        RuleCase{"refused as incorrect",
                 [] { return changePasswordFailureText("password incorrect"); },
                 "Current password is incorrect"},
        RuleCase{"other refusal", [] { return changePasswordFailureText("Incorrect"); },
                 "Failed to change password"},
        RuleCase{"extra password needed",
                 [] {
                   // This refusal already tells the user what to do, so it must come through word
                   // for word instead of becoming the general failure text.
                   return changePasswordFailureText(
                       "This account has an Extra Password. Enter it to change your password.");
                 },
                 "This account has an Extra Password. Enter it to change your password."},
        RuleCase{"changed but not re-wrapped",
                 [] {
                   // The password did change in this case, so the general "Failed to change
                   // password" would be untrue and would hide the need to try again.
                   return changePasswordFailureText(
                       "Your password was changed, but your encryption keys could not be "
                       "protected with it. Change your password again to retry.");
                 },
                 "Your password was changed, but your encryption keys could not be protected "
                 "with it. Change your password again to retry."},
        RuleCase{"empty account password", [] { return extraAccountPasswordError(""); },
                 "Required"},
        RuleCase{"short extra password", [] { return extraNewPasswordError("1234567"); },
                 "At least 8 characters"},
        RuleCase{"set-up code of five", [] { return totpVerifyError(" 12345 "); },
                 "Code must be 6 digits"},
        RuleCase{"one code", [] { return backupCodesLine(1); }, "1 code remaining"},
        RuleCase{"no codes", [] { return backupCodesLine(0); }, "0 codes remaining"},
        RuleCase{"one device", [] { return revokedText(1); }, "Revoked 1 device"},
        RuleCase{"no devices", [] { return revokedText(0); }, "Revoked 0 devices"},
        RuleCase{"unnamed device", [] { return deviceTitle(""); }, "Unnamed device"}));

// The first input contains both "wrong passphrase" and "locked", and the passphrase text wins. The
// capitalised "Wrong Passphrase" matches neither, so it is shown as it is behind the general
// prefix.
TEST(KeyRecoveryTexts, FailureTextsAreTestedInOrderAndCaseSensitively) {
  EXPECT_EQ(restoreFailureText("wrong passphrase; backup locked"),
            "Wrong passphrase. Please try again.");
  EXPECT_EQ(restoreFailureText("backup locked"),
            "Backup is permanently locked due to too many failed attempts.");
  EXPECT_EQ(restoreFailureText("Wrong Passphrase"), "Recovery failed: Wrong Passphrase");
  EXPECT_EQ(restoreFailureText("No key backup found"), "Recovery failed: No key backup found");
}

TEST(RecoveryPhraseConfirmation, IgnoresCaseAndWhiteSpaceButNotOrder) {
  const QString phrase = "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima";
  EXPECT_TRUE(phraseMatches(
      "  ALPHA bravo\n\ncharlie   delta echo foxtrot golf hotel india juliet kilo Lima ", phrase));
  EXPECT_FALSE(phraseMatches(
      "bravo alpha charlie delta echo foxtrot golf hotel india juliet kilo lima", phrase));
  // The last word is missing, so a correct beginning is not enough: all twelve words are required.
  EXPECT_FALSE(
      phraseMatches("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo", phrase));
  EXPECT_FALSE(phraseMatches("   ", phrase));
  EXPECT_EQ(displayWords(phrase).size(), 12);
  // Trimmed and lowered, so that the address is sent in one form however it was typed.
  EXPECT_EQ(resetEmail("  Someone@Example.ORG "), "someone@example.org");
  EXPECT_TRUE(offersBackupCode({"totp", "backup_code"}));
  EXPECT_FALSE(offersBackupCode({"totp"}));
}

TEST(TrustedDeviceTexts, RelativeTimesTruncateToTheLargestUnit) {
  // A fixed moment passed to every call, so that no result depends on when the test runs.
  const QDateTime now = QDateTime::fromString("2026-03-01T12:00:00Z", Qt::ISODate);
  // 90 seconds are one and a half minutes, and the half is cut off. In the same way 29 days and 23
  // hours give 29 days on the next line, not 30.
  EXPECT_EQ(relativeTime(now.addSecs(-90), now), "1m ago");
  EXPECT_EQ(relativeTime(now.addSecs(29 * 86400 + 23 * 3600), now), "in 29d");
  // Less than a full minute reads as "just now" in both directions, so 59 seconds ago and 59
  // seconds ahead look alike.
  EXPECT_EQ(relativeTime(now.addSecs(-59), now), "just now");
  EXPECT_EQ(relativeTime(now.addSecs(59), now), "just now");
  EXPECT_EQ(relativeTime(now, now), "just now");
  EXPECT_EQ(relativeTime(now.addSecs(-3 * 86400 - 5), now), "3d ago");
  EXPECT_EQ(relativeTime(now.addSecs(7200), now), "in 2h");
  // Local and UTC forms of the same moment give the same text.
  EXPECT_EQ(relativeTime(now.addSecs(-90).toLocalTime(), now), "1m ago");

  // With an empty third argument the last part is left out together with its separator, so the
  // line does not end in a dangling dot.
  EXPECT_EQ(deviceSubtitle(now.addSecs(-90), now.addSecs(29 * 86400 + 23 * 3600), "", now),
            "Last used 1m ago • Expires in 29d");
  EXPECT_EQ(deviceSubtitle(now.addSecs(-90), now.addSecs(86400), "10.0.*.*", now),
            "Last used 1m ago • Expires in 1d • 10.0.*.*");
  // The limit is inclusive: two codes left count as low, three do not.
  EXPECT_TRUE(backupCodesLow(2));
  EXPECT_FALSE(backupCodesLow(3));
}

TEST(AccountDeletion, BlankFieldSendsNothingButAnyOtherPasswordCounts) {
  // Blanks alone count as no password, but "secret " is accepted with its trailing blank, which
  // may be a real part of the password.
  EXPECT_FALSE(deletePasswordGiven("   "));
  EXPECT_TRUE(deletePasswordGiven("secret "));
}

TEST(QrCode, EncodesTheProvisioningUriWithFinderPatterns) {
  const QrMatrix matrix =
      QrMatrix::encode("otpauth://totp/Marlune:someone%40example.org?secret=JBFHX9CSUMMI2IFV");
  // 21 modules is the side of the smallest QR code, so anything less cannot be valid.
  ASSERT_GE(matrix.size(), 21);
  EXPECT_EQ((matrix.size() - 17) % 4, 0);  // a QR version's side is 17 + 4 v
  // The three finder patterns: dark 7 x 7 rings with a dark 3 x 3 centre.
  for (auto [ox, oy] : {std::pair{0, 0}, {matrix.size() - 7, 0}, {0, matrix.size() - 7}}) {
    // Walks the four edges of the 7 x 7 square at once: top, bottom, left and right. The corners
    // are checked twice, which does no harm.
    for (int i = 0; i < 7; ++i) {
      EXPECT_TRUE(matrix.dark(ox + i, oy));
      EXPECT_TRUE(matrix.dark(ox + i, oy + 6));
      EXPECT_TRUE(matrix.dark(ox, oy + i));
      EXPECT_TRUE(matrix.dark(ox + 6, oy + i));
    }
    // One step in from the corner lies the light ring that separates the dark frame from the
    // centre, and three steps in is the middle module. A solid dark square would pass the edge
    // checks but fail here.
    EXPECT_FALSE(matrix.dark(ox + 1, oy + 1));
    EXPECT_TRUE(matrix.dark(ox + 3, oy + 3));
  }
  // Empty text gives an empty matrix, not a code that encodes nothing, so a size of 0 tells the
  // caller that there is nothing to draw.
  EXPECT_EQ(QrMatrix::encode("").size(), 0);
}

}  // namespace
}  // namespace marlune
