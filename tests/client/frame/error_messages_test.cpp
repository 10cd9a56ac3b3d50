/*
 * Checks the two steps that turn raw error text into something a user can read. toFriendly looks
 * for known words or whole status numbers and gives a fixed sentence; text that matches nothing is
 * tidied up, or replaced by the generic text once it reaches 100 characters. forOperation gives
 * the same result, except that it swaps the generic text for a sentence about the operation if it
 * has one. Two tables feed the same parameterised test, and the plain tests below cover the length
 * limit and forOperation.
 */
#include "core/utils/error_messages.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

// Both pointers refer to string literals, so the copies GoogleTest keeps of a row stay valid for
// the whole run.
struct FriendlyCase {
  const char* raw;
  const char* expected;
};

// Shared by rows that reach the same sentence through different words, such as the code name
// UNAVAILABLE and "failed to connect".
const char* const kConnect =
    "Can't connect to server. Please check your internet connection and try again.";

class ToFriendly : public ::testing::TestWithParam<FriendlyCase> {};

// Each row runs as a test of its own. The comparison is exact, so capitals and the closing full
// stop count too.
TEST_P(ToFriendly, GivesTheRowText) {
  EXPECT_EQ(ErrorMessages::toFriendly(QString::fromUtf8(GetParam().raw)),
            QString::fromUtf8(GetParam().expected));
}

// The prefix Table must differ from that of the other suite, since both instantiate ToFriendly.
// The last rows show the tidying: "Error:   already done." loses its label and the extra spaces,
// gains a capital and does not get a second full stop. Empty input stays empty instead of becoming
// a lone full stop.
INSTANTIATE_TEST_SUITE_P(
    Table, ToFriendly,
    ::testing::Values(
        // Status errors of the API client: the code name counts too.
        FriendlyCase{"gRPC Error (code: 14, codeName: UNAVAILABLE, message: whatever happened)",
                     kConnect},
        FriendlyCase{"gRPC Error (code: 5, codeName: NOT_FOUND, message: channel not found)",
                     "This channel no longer exists or was deleted."},
        FriendlyCase{"gRPC Error (code: 5, codeName: NOT_FOUND, message: server not found)",
                     "This server no longer exists or was deleted."},
        // NOT_FOUND is not "not found": the message part decides.
        FriendlyCase{"gRPC Error (code: 5, codeName: NOT_FOUND, message: gone)", "Gone."},
        FriendlyCase{"failed to connect to all addresses", kConnect},
        FriendlyCase{"Socket closed", "Connection lost. Please check your internet connection."},
        FriendlyCase{"Deadline Exceeded",
                     "Request timed out. The server might be busy, please try again."},
        FriendlyCase{"invalid token", "Your session has expired. Please log in again."},
        // "invalid password" counts only without "email".
        FriendlyCase{"Invalid password", "Incorrect password. Please try again."},
        FriendlyCase{"invalid password for this email", "Invalid password for this email."},
        FriendlyCase{"wrong password for email",
                     "Invalid email or password. Please check and try again."},
        FriendlyCase{"account not found",
                     "No account found with this email. Please check or sign up."},
        FriendlyCase{"email already in use",
                     "An account with this email already exists. Try logging in."},
        FriendlyCase{"PERMISSION_DENIED", "You don't have permission to do that."},
        FriendlyCase{"access denied", "You don't have permission to access this."},
        FriendlyCase{"HTTP 404", "The requested item could not be found."},
        FriendlyCase{"password must be at least 8", "Password must be at least 8 characters long."},
        FriendlyCase{"this field is required", "Please fill in all required fields."},
        FriendlyCase{"rate limit hit",
                     "You're doing that too fast. Please wait a moment and try again."},
        FriendlyCase{"HTTP 500", "Something went wrong on our end. Please try again later."},
        FriendlyCase{"HTTP 503", "Service temporarily unavailable. Please try again in a moment."},
        FriendlyCase{"exceeds maximum size", "File is too large. Please choose a smaller file."},
        FriendlyCase{"invalid file type", "This file type is not supported."},
        FriendlyCase{"audio permission missing",
                     "Microphone permission required. Please enable it in settings."},
        FriendlyCase{"no audio device", "No microphone found. Please connect a microphone."},
        // Checked before the general "not found".
        FriendlyCase{"audio device not found", "No microphone found. Please connect a microphone."},
        // No row: the message part of a status error, friendly or cleaned.
        FriendlyCase{"gRPC Error (code: 3, codeName: INVALID_ARGUMENT, message: name too long)",
                     "Name too long."},
        FriendlyCase{"Exception: the thing broke", "The thing broke."},
        FriendlyCase{"Error:   already done.", "Already done."}, FriendlyCase{"", ""}));

// Expected sentences for 500, 404 and 503 in the table below. Only a neighbouring digit spoils a
// match: "500ms" and "x404y" count, while 1500 has a digit in front, 5000 has one behind and 15003
// has both. In "id 15003 gave 500" the search has to go on after the rejected 500 inside 15003.
const char* const kServer = "Something went wrong on our end. Please try again later.";
const char* const kMissing = "The requested item could not be found.";
const char* const kBusy = "Service temporarily unavailable. Please try again in a moment.";

// A status number counts only as a whole number, wherever it stands.
INSTANTIATE_TEST_SUITE_P(
    WholeNumbers, ToFriendly,
    ::testing::Values(FriendlyCase{"500", kServer}, FriendlyCase{"500: upstream failed", kServer},
                      FriendlyCase{"status (500)", kServer}, FriendlyCase{"HTTP/1.1 500", kServer},
                      FriendlyCase{"failed with 500ms left", kServer},
                      FriendlyCase{"code 15003", "Code 15003."},
                      FriendlyCase{"code 5000", "Code 5000."},
                      FriendlyCase{"code 1500", "Code 1500."},
                      // A later whole occurrence still counts.
                      FriendlyCase{"id 15003 gave 500", kServer},
                      FriendlyCase{"item 1404 of 2", "Item 1404 of 2."},
                      FriendlyCase{"HTTP 404.", kMissing}, FriendlyCase{"x404y", kMissing},
                      FriendlyCase{"5030 bytes", "5030 bytes."}, FriendlyCase{"got 503", kBusy}));

// The limit applies to the text after tidying, not to the raw input, so both sides of it are
// tested one character apart.
TEST(ToFriendlyLength, NinetyNineCharactersStayHundredBecomeGeneric) {
  // The cleaned text adds a full stop: 98 raw characters give 99.
  const QString ninetyEight(98, QLatin1Char('x'));
  const QString cleaned99 = ErrorMessages::toFriendly(ninetyEight);
  EXPECT_EQ(cleaned99.size(), 99);
  // One capital, 97 unchanged letters and the full stop make 99.
  EXPECT_EQ(cleaned99, QStringLiteral("X") + QString(97, QLatin1Char('x')) + QLatin1Char('.'));
  // 99 raw characters grow to 100 with the full stop, which is already too long.
  EXPECT_EQ(ErrorMessages::toFriendly(QString(99, QLatin1Char('x'))), ErrorMessages::genericText());
}

// The raw text is well over 100 characters and its path contains "denied" and "connection".
// Neither the length nor those words may decide the result; the failed write has to be recognised
// first.
TEST(ForOperation, AFailedSettingsWriteIsNotACredentialsFailure) {
  // A long path made the store's failure the generic text, and so the login one.
  const QString raw = QStringLiteral(
      "Could not write the setting crypto_public_key to "
      "/home/someone/.config/marlune/a-long-installation-name/with-a-denied-connection/"
      "settings.ini");
  const QString shown = QStringLiteral(
      "Your settings could not be saved. Please check that the settings file can be written.");
  // The settings sentence is not the generic text, so the login operation must leave it alone.
  EXPECT_EQ(ErrorMessages::forOperation(QStringLiteral("login"), raw), shown);
  EXPECT_EQ(ErrorMessages::toFriendly(raw), shown);
}

TEST(ForOperation, OperationTextOnlyReplacesTheGenericText) {
  // 150 letters match no row and pass the length limit, so toFriendly yields the generic text, the
  // one result forOperation may replace.
  const QString longText(150, QLatin1Char('y'));
  EXPECT_EQ(ErrorMessages::forOperation(QStringLiteral("send_message"), longText),
            QStringLiteral("Failed to send message. Please try again."));
  // The operation key is matched without regard to case.
  EXPECT_EQ(ErrorMessages::forOperation(QStringLiteral("SEND_MESSAGE"), longText),
            QStringLiteral("Failed to send message. Please try again."));
  // A recognised error keeps its own sentence, because it tells the user more than the name of the
  // failed operation.
  EXPECT_EQ(ErrorMessages::forOperation(QStringLiteral("send_message"),
                                        QStringLiteral("lost connection")),
            QStringLiteral("Connection lost. Please check your internet connection."));
  // For "search" the generic text comes back unchanged, so callers must be ready to show it even
  // when they pass a key.
  EXPECT_EQ(ErrorMessages::forOperation(QStringLiteral("search"), longText),
            ErrorMessages::genericText());
  EXPECT_EQ(ErrorMessages::forOperation(QStringLiteral("export_data"), longText),
            QStringLiteral("Failed to export your data. Please try again later."));
}

}  // namespace
}  // namespace marlune
