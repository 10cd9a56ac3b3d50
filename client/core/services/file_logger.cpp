/*
 * Keeps a size-limited log file with one older generation, written straight through a POSIX file
 * descriptor. init() or initWithDir() must succeed before instance() returns a logger; log() then
 * filters by level, formats the line, appends it under the mutex and rotates once the count
 * reaches the limit. The descriptor also serves as the state flag: after a failed rotation it
 * stays at -1 and log() writes nothing more.
 */
#include "core/services/file_logger.h"

#include "core/async/uncaught.h"
#include "core/utils/app_paths.h"
#include "core/utils/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marlune {
namespace {

std::unique_ptr<FileLogger>& instanceSlot() {
  static std::unique_ptr<FileLogger> slot;
  return slot;
}

FileLogger::Clock& clockSlot() {
  static FileLogger::Clock clock;
  return clock;
}

std::chrono::system_clock::time_point now() {
  const auto& clock = clockSlot();
  // An empty clock function means no test clock is set, so the system clock is used.
  return clock ? clock() : std::chrono::system_clock::now();
}

bool writeAll(int fd, const QByteArray& bytes) {
  const char* data = bytes.constData();
  size_t left = static_cast<size_t>(bytes.size());
  // write() may accept only part of the buffer or be interrupted by a signal, so the loop goes on
  // from the first unwritten byte until nothing is left or a real error occurs.
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Thresholds share the numeric scale of the level passed to log(). With a minimum of info, an
// entry at log()'s default level 0 is below 800 and is dropped.
int logLevelThreshold(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return 0;
    case LogLevel::info:
      return 800;
    case LogLevel::warning:
      return 900;
    case LogLevel::error:
      return 1000;
  }
  return 0;
}

QString logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return QStringLiteral("debug");
    case LogLevel::info:
      return QStringLiteral("info");
    case LogLevel::warning:
      return QStringLiteral("warning");
    case LogLevel::error:
      return QStringLiteral("error");
  }
  return QStringLiteral("debug");
}

QString formatLogTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto sinceEpoch = time.time_since_epoch();
  auto secs = duration_cast<seconds>(sinceEpoch);
  auto micros = duration_cast<microseconds>(sinceEpoch - secs).count();
  // duration_cast truncates towards zero, so times before 1970 leave a negative remainder. For
  // -1.25 s, secs is -1 and micros -250000; borrowing one second gives -2 and 750000, the same
  // instant with a positive fraction.
  if (micros < 0) {
    micros += 1'000'000;
    secs -= seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
  localtime_r(&t, &local);
  char buf[48];
  const int ms = static_cast<int>(micros / 1000);
  const int us = static_cast<int>(micros % 1000);
  int n =
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
  // 123456 microseconds print as ".123" followed by "456"; 123000 stop at ".123".
  if (us != 0 && n > 0 && static_cast<size_t>(n) < sizeof buf) {
    std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "%03d", us);
  }
  return QString::fromLatin1(buf);
}

void FileLogger::init(LogLevel minimum) {
  if (instanceSlot()) {
    return;
  }
  initWithDir(appSupportDirectory() + QStringLiteral("/logs"), minimum);
}

void FileLogger::initWithDir(const QString& directory, LogLevel minimum) {
  if (instanceSlot()) {
    return;
  }
  if (!QDir().mkpath(directory)) {
    throw std::runtime_error("cannot create the log directory " + directory.toStdString());
  }
  // The log carries diagnostics of the whole client: keep it to this user.
  QFile::setPermissions(directory,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // The constructor is private, which rules out std::make_unique. The slot is filled only after
  // the file is open, so a failed start leaves it empty and can be tried again.
  std::unique_ptr<FileLogger> logger(new FileLogger(directory, minimum));
  if (!logger->openOutput()) {
    throw std::runtime_error("cannot open the log file " + logger->logPath_.toStdString() + ": " +
                             std::strerror(errno));
  }
  instanceSlot() = std::move(logger);
  // Logged at level 0, so this line reaches the file only when the minimum is debug.
  instanceSlot()->log(
      QStringLiteral("FileLogger"),
      QStringLiteral("Logger initialized (level: ") + logLevelName(minimum) + QStringLiteral(")"),
      0);
}

FileLogger* FileLogger::instance() {
  return instanceSlot().get();
}

void FileLogger::resetForTesting() {
  instanceSlot().reset();
}

void FileLogger::setClockForTesting(Clock clock) {
  clockSlot() = std::move(clock);
}

FileLogger::FileLogger(const QString& directory, LogLevel minimum)
    : logPath_(directory + QStringLiteral("/marlune.log")),
      backupPath_(directory + QStringLiteral("/marlune.log.1")),
      minimum_(minimum) {
  // The file is opened for appending, so what it already holds counts towards the limit; starting
  // at 0 would let it grow by a full limit after every restart.
  const QFileInfo existing(logPath_);
  written_ = existing.exists() ? existing.size() : 0;
}

FileLogger::~FileLogger() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool FileLogger::openOutput() {
  const QByteArray path = QFile::encodeName(logPath_);
  // O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the descriptor
  // out of programs this process starts.
  const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  ::fchmod(fd, 0600);  // a file left by an older build may be wider
  fd_ = fd;
  return true;
}

qint64 FileLogger::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

bool FileLogger::hasOutput() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

void FileLogger::log(const QString& tag, const QString& message, int level) {
  if (level < logLevelThreshold(minimum_)) {
    return;
  }
  const QString line = formatLogTimestamp(now()) +
                       (level >= 1000 ? QStringLiteral(" [ERROR] ") : QStringLiteral(" [INFO] ")) +
                       tag + QStringLiteral(": ") + message + QLatin1Char('\n');
  std::unique_lock lock(mutex_);
  if (fd_ < 0) {
    return;
  }
  writeAll(fd_, line.toUtf8());
  written_ += line.size();
  // The check follows the write, so the entry that crosses the limit still goes whole into the old
  // file.
  if (written_ >= kSizeLimit && !rotating_) {
    rotateLocked();
    if (fd_ < 0) {
      // The mutex is not recursive: if the error handler logged through this object while it was
      // held, the thread would deadlock.
      lock.unlock();
      reportUncaughtError(std::make_exception_ptr(
                              std::runtime_error("log rotation failed: " + logPath_.toStdString())),
                          QString());
    }
  }
}

// Moves the full file to the backup (replacing it) and starts a new one. It runs
// inline: a few file-system calls that never wait for the disk, so no entry is
// dropped while it runs. On failure the output stays closed and later entries
// reach only the developer console.
void FileLogger::rotateLocked() {
  // The caller must hold mutex_ and have an open descriptor.
  rotating_ = true;
  ::close(fd_);
  fd_ = -1;
  bool ok = !failNextRotation_;
  // The test hook is used up here, so it fails one rotation only.
  failNextRotation_ = false;
  if (ok) {
    const QByteArray backup = QFile::encodeName(backupPath_);
    const QByteArray current = QFile::encodeName(logPath_);
    // ENOENT is no failure: the first rotation has no backup to remove, and a log file deleted
    // from outside leaves nothing to rename.
    if (::unlink(backup.constData()) != 0 && errno != ENOENT) {
      ok = false;
    } else if (::rename(current.constData(), backup.constData()) != 0 && errno != ENOENT) {
      ok = false;
    } else {
      ok = openOutput();
    }
  }
  // After a failure the old count stays, which does no harm because log() returns before counting
  // while fd_ is -1.
  if (ok) {
    written_ = 0;
  }
  rotating_ = false;
}

}  // namespace marlune
