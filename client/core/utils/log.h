#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace marlune {

// Levels used by callers: 0 (default), 800 information, 900 warning, 1000 error.
namespace LogLevels {
inline constexpr int kDefault = 0;
inline constexpr int kInfo = 800;
inline constexpr int kWarning = 900;
inline constexpr int kError = 1000;
}  // namespace LogLevels

struct LogArgs {
  std::optional<QString> error;  // appended as " | error=<text>"
  int level = LogLevels::kDefault;
  std::optional<QString> stackTrace;  // only the first line reaches the file
};

// The one logging routine: every entry goes to the developer console and, once
// FileLogger::init has run, to the log file.
//   log("Failed to load", "ChannelsNotifier", {.error = errorText(e), .level = 1000});
void log(const QString& message, const QString& tag = {}, const LogArgs& args = {});

// The text form of an exception, for LogArgs::error and error displays.
QString errorText(const std::exception& e);
QString errorText(const std::exception_ptr& e);

// The developer console: stderr, bypassing Qt's message handler so that the
// copy of debug prints into the file does not see these entries twice.
void writeDeveloperLog(const QString& message, const QString& tag, int level,
                       const std::optional<QString>& error,
                       const std::optional<QString>& stackTrace);

}  // namespace marlune

namespace marlune {

// Copies Qt's debug prints into the log file with tag "debug" at level 0,
// after passing them to the handler that was in force (the console).
void installDebugPrintCopy();

}  // namespace marlune
