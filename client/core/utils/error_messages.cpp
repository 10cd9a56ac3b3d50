/*
 * Turns a raw failure text into one sentence for the user. toFriendly lowercases the text and
 * walks an ordered keyword table; with no match it unwraps the message inside a gRPC text and
 * starts again on that, and otherwise shows the cleaned text if short or the generic sentence if
 * long. forOperation runs the same steps and swaps the generic sentence for one about the
 * operation, when it knows the operation. The tables hold lower-case words because both lookups
 * lowercase their input first.
 */
#include "core/utils/error_messages.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace marlune {
namespace {

struct Row {
  std::initializer_list<const char*> keywords;
  const char* text;
  const char* unlessAlso = nullptr;  // the row is skipped when the text contains this
};

// Ordered: the first row with a matching keyword decides. Rows whose keywords
// contain a more general keyword of a later row come before it ("audio device
// not found" before "not found").
const std::array<Row, 24>& rows() {
  // A text may hold keywords of several rows: "connection timed out" meets both the connection and
  // the timeout row, and gets the earlier one. The array size must be raised with each added row,
  // or the table does not compile.
  static const std::array<Row, 24> table = {{
      // The settings store's own failure (SettingsWriteError), whatever its path holds.
      {{"could not write the setting"},
       "Your settings could not be saved. Please check that the settings file can be written."},
      {{"unavailable", "no servers available", "failed to connect"},
       "Can't connect to server. Please check your internet connection and try again."},
      {{"connection", "network", "socket", "cancelled", "aborted"},
       "Connection lost. Please check your internet connection."},
      {{"timeout", "timed out", "deadline exceeded", "deadline_exceeded"},
       "Request timed out. The server might be busy, please try again."},
      {{"unauthenticated", "not authenticated", "invalid token"},
       "Your session has expired. Please log in again."},
      {{"invalid password"}, "Incorrect password. Please try again.", "email"},
      {{"invalid credentials", "wrong password", "incorrect password"},
       "Invalid email or password. Please check and try again."},
      {{"user not found", "account not found"},
       "No account found with this email. Please check or sign up."},
      {{"user already exists", "email already in use"},
       "An account with this email already exists. Try logging in."},
      {{"permission_denied", "permission denied", "insufficient permissions"},
       "You don't have permission to do that."},
      {{"forbidden", "denied"}, "You don't have permission to access this."},
      {{"channel not found"}, "This channel no longer exists or was deleted."},
      {{"server not found"}, "This server no longer exists or was deleted."},
      {{"no audio device", "audio device not found"},
       "No microphone found. Please connect a microphone."},
      {{"not found", "404"}, "The requested item could not be found."},
      {{"invalid email"}, "Please enter a valid email address."},
      {{"password too short", "password must be at least"},
       "Password must be at least 8 characters long."},
      {{"required field", "field is required"}, "Please fill in all required fields."},
      {{"too many requests", "rate limit"},
       "You're doing that too fast. Please wait a moment and try again."},
      {{"internal server error", "500"},
       "Something went wrong on our end. Please try again later."},
      {{"503"}, "Service temporarily unavailable. Please try again in a moment."},
      {{"file too large", "exceeds maximum size"},
       "File is too large. Please choose a smaller file."},
      {{"unsupported file type", "invalid file type"}, "This file type is not supported."},
      {{"microphone permission", "audio permission"},
       "Microphone permission required. Please enable it in settings."},
  }};
  return table;
}

// Decides which of containsKeyword's two searches applies: "404" is searched as a number,
// "deadline_exceeded" as plain text.
bool isDigits(QLatin1String keyword) {
  return std::all_of(keyword.begin(), keyword.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A keyword of digits (a status number) counts only as a whole number: not
// with a digit right before or after it ("code 15003" holds no "500").
bool containsKeyword(const QString& lower, const char* keyword) {
  const QLatin1String word(keyword);
  if (!isDigits(word)) {
    return lower.contains(word);
  }
  // A rejected hit does not end the search: in "15003 500" the hit at index 1 has digits around
  // it, so the loop goes on and accepts the one at index 6.
  for (qsizetype at = lower.indexOf(word); at >= 0; at = lower.indexOf(word, at + 1)) {
    const qsizetype end = at + word.size();
    const bool digitBefore = at > 0 && lower.at(at - 1).isDigit();
    const bool digitAfter = end < lower.size() && lower.at(end).isDigit();
    if (!digitBefore && !digitAfter) {
      return true;
    }
  }
  return false;
}

struct Operation {
  const char* key;
  const char* text;
};

// Keys are compared whole with the lowercased operation name, so a key with a capital would never
// match.
constexpr std::array<Operation, 10> kOperations = {{
    {"login", "Failed to log in. Please check your credentials."},
    {"register", "Failed to create account. Please try again."},
    {"send_message", "Failed to send message. Please try again."},
    {"load_channels", "Failed to load channels. Please check your connection."},
    {"load_messages", "Failed to load messages. Please check your connection."},
    {"load_friends", "Failed to load friends. Please check your connection."},
    {"join_voice", "Failed to join voice channel. Please try again."},
    {"upload_file", "Failed to upload file. Please try again."},
    {"delete_account", "Failed to delete account. Please check your password and try again."},
    {"export_data", "Failed to export your data. Please try again later."},
}};

// The shortest bracket run is taken, so the match ends at the first "):" and the spaces after it,
// and the rest of the text stays.
const QRegularExpression& grpcPrefix() {
  static const QRegularExpression re(QStringLiteral(R"(^gRPC Error \(.*?\):\s*)"));
  return re;
}
const QRegularExpression& exceptionPrefix() {
  static const QRegularExpression re(QStringLiteral(R"(^Exception:\s*)"));
  return re;
}
const QRegularExpression& errorPrefix() {
  static const QRegularExpression re(QStringLiteral(R"(^Error:\s*)"));
  return re;
}
// Captures up to the first closing bracket or the end: "gRPC Error (code: 7, message: quota
// reached)" yields "quota reached", which toFriendly turns into "Quota reached."
const QRegularExpression& grpcMessage() {
  static const QRegularExpression re(QStringLiteral(R"(message:\s*(.+?)(?:\)|$))"));
  return re;
}

}  // namespace

const QString& ErrorMessages::genericText() {
  static const QString text = QStringLiteral("Something went wrong. Please try again.");
  return text;
}

QString ErrorMessages::toFriendly(const QString& raw) {
  const QString lower = raw.toLower();
  for (const Row& row : rows()) {
    if (row.unlessAlso != nullptr && lower.contains(QLatin1String(row.unlessAlso))) {
      continue;
    }
    for (const char* keyword : row.keywords) {
      if (containsKeyword(lower, keyword)) {
        return QString::fromUtf8(row.text);
      }
    }
  }
  if (lower.contains(QLatin1String("grpc error"))) {
    // Matched against raw, not lower, to keep the message's capitals.
    const QRegularExpressionMatch match = grpcMessage().match(raw);
    if (match.hasMatch()) {
      const QString message = match.captured(1).trimmed();
      if (!message.isEmpty()) {
        // The recursion ends because the message is shorter than raw: the "message:" label itself
        // is left out.
        return toFriendly(message);
      }
    }
  }
  const QString cleaned = cleanError(raw);
  // The length includes a full stop added by cleanError, so 99 characters without one already give
  // the generic text. An empty raw text comes back empty.
  return cleaned.size() >= 100 ? genericText() : cleaned;
}

QString ErrorMessages::forOperation(const QString& operation, const QString& raw) {
  QString friendly = toFriendly(raw);
  // Anything but the generic text counts as more precise, including a short cleaned text that
  // matched no keyword.
  if (friendly != genericText()) {
    return friendly;
  }
  const QString key = operation.toLower();
  for (const Operation& op : kOperations) {
    if (key == QLatin1String(op.key)) {
      return QString::fromUtf8(op.text);
    }
  }
  return friendly;
}

QString ErrorMessages::cleanError(const QString& raw) {
  QString text = raw;
  // The patterns are tied to the start and run once each in this order: "Exception: Error: disk
  // full" becomes "Disk full.", while "Error: Exception: disk full" loses just its "Error: ".
  text.remove(grpcPrefix());
  text.remove(exceptionPrefix());
  text.remove(errorPrefix());
  text = text.trimmed();
  // text[0] needs at least one character; a raw text of nothing but prefixes stays empty.
  if (!text.isEmpty()) {
    text[0] = text[0].toUpper();
    if (!text.endsWith(QLatin1Char('.'))) {
      text.append(QLatin1Char('.'));
    }
  }
  return text;
}

}  // namespace marlune
