#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <mutex>

namespace marlune {

// Minimum levels for the file. `debug` admits everything, level 0 included.
enum class LogLevel { debug, info, warning, error };

int logLevelThreshold(LogLevel level);
QString logLevelName(LogLevel level);

// The log file "marlune.log" in "<app support>/logs", one older generation
// kept as "marlune.log.1". One instance per main-window process.
class FileLogger {
 public:
  static constexpr qint64 kSizeLimit = 2'097'152;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Opens "<application support>/logs/marlune.log". Later calls do nothing.
  static void init(LogLevel minimum);
  // Same, with an explicit log directory.
  static void initWithDir(const QString& directory, LogLevel minimum);
  // The instance once init has run, else nullptr.
  static FileLogger* instance();

  // Writes one entry: "<local ISO time> [INFO|ERROR] <tag>: <message>\n".
  void log(const QString& tag, const QString& message, int level = 0);

  QString logFilePath() const { return logPath_; }
  QString backupFilePath() const { return backupPath_; }
  // Characters (UTF-16 code units) counted towards the size limit.
  qint64 written() const;
  bool hasOutput() const;

  // Test hooks.
  static void resetForTesting();
  static void setClockForTesting(Clock clock);
  // Makes the next rotation fail, as a disk error would.
  void failNextRotationForTesting() { failNextRotation_ = true; }

  ~FileLogger();
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

 private:
  FileLogger(const QString& directory, LogLevel minimum);
  bool openOutput();
  void rotateLocked();

  QString logPath_;
  QString backupPath_;
  LogLevel minimum_;
  int fd_ = -1;
  qint64 written_ = 0;
  bool rotating_ = false;
  bool failNextRotation_ = false;
  mutable std::mutex mutex_;
};

// "2026-12-15T19:23:20.123" plus three digits of microseconds when they are not zero.
QString formatLogTimestamp(std::chrono::system_clock::time_point time);

}  // namespace marlune
