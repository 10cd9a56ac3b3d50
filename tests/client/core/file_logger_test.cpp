/*
 * Drives the logger through its entry points and then reads the files it leaves on disk. A fixed
 * clock and time zone make timestamps predictable, so whole lines can be compared. An entry that
 * passes the minimum level is formatted, appended to marlune.log and counted; when the count
 * reaches the limit, the file becomes marlune.log.1. The logger instance, its clock, the error
 * handler and TZ belong to the whole process, so the fixture sets or clears them around its tests.
 */
#include "core/services/file_logger.h"
#include "core/async/uncaught.h"
#include "core/utils/log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

namespace marlune {
namespace {

using namespace std::chrono;

// 2026-12-15 19:23:20 UTC plus the given microseconds.
system_clock::time_point fixedTime(int micros) {
  return system_clock::time_point(seconds(1797362600)) + microseconds(micros);
}

// A file that can't be opened reads as empty, so a missing file and an empty one look the same to
// the caller.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class FileLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Timestamps are in local time, so the expected lines hold only with the zone pinned; tzset
    // makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    // initWithDir keeps an existing instance, so one left from an earlier test would go on writing
    // to that test's directory.
    FileLogger::resetForTesting();
    FileLogger::setClockForTesting([] { return fixedTime(123000); });
    ASSERT_TRUE(dir_.isValid());
    // This subdirectory isn't created here. Tests that need a file in place before the logger
    // starts make it themselves.
    logDir_ = dir_.path() + QStringLiteral("/logs");
  }
  void TearDown() override {
    FileLogger::resetForTesting();
    FileLogger::setClockForTesting(nullptr);
    setUncaughtErrorHandlerForTesting(nullptr);
  }
  QString logPath() const { return logDir_ + QStringLiteral("/marlune.log"); }
  QString backupPath() const { return logDir_ + QStringLiteral("/marlune.log.1"); }
  // The file's lines after the logger's own first entry.
  QList<QByteArray> entries() const {
    // Text that ends in a line break splits into one extra empty part: "a\n" gives "a" and "".
    // That part is removed so that the count matches the lines.
    QList<QByteArray> lines = readAll(logPath()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
      lines.removeLast();
    }
    if (!lines.isEmpty() && lines.first().contains("Logger initialized")) {
      lines.removeFirst();
    }
    return lines;
  }

  QTemporaryDir dir_;
  QString logDir_;
};

TEST(LogTimestamp, MillisecondsAndMicrosecondsOnlyWhenNotZero) {
  // This test runs without the fixture, so it has to set the zone itself.
  setenv("TZ", "UTC", 1);
  tzset();
  const struct {
    int micros;
    const char* expected;
  } cases[] = {
      {0, "2026-12-15T19:23:20.000"},         {123000, "2026-12-15T19:23:20.123"},
      {123456, "2026-12-15T19:23:20.123456"}, {1, "2026-12-15T19:23:20.000001"},
      {999999, "2026-12-15T19:23:20.999999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatLogTimestamp(fixedTime(c.micros)).toStdString(), c.expected) << c.micros;
  }
}

TEST(LogTimestamp, UsesLocalTimeWithoutZone) {
  setenv("TZ", "Asia/Kolkata", 1);  // UTC+05:30, no daylight saving
  tzset();
  // 19:23:20 plus 5:30 is 00:53:20, so the date moves on a day too.
  EXPECT_EQ(formatLogTimestamp(fixedTime(0)).toStdString(), "2026-12-16T00:53:20.000");
  // The variable outlives the test, so it goes back to the zone the other tests expect.
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST_F(FileLoggerTest, FirstEntryNamesTheLevel) {
  FileLogger::initWithDir(logDir_, LogLevel::debug);
  EXPECT_EQ(readAll(logPath()),
            "2026-12-15T19:23:20.123 [INFO] FileLogger: Logger initialized (level: debug)\n");
}

TEST_F(FileLoggerTest, LineFormat) {
  FileLogger::initWithDir(logDir_, LogLevel::debug);
  const struct {
    QString message;
    QString tag;
    LogArgs args;
    // The cases pin the edges of the format: level 999 is still INFO and 1000 is ERROR, an empty
    // tag becomes "app", and a stack of several lines is cut to its first.
    const char* expected;
  } cases[] = {
      {"plain", "Tag", {}, "2026-12-15T19:23:20.123 [INFO] Tag: plain"},
      {"info", "Tag", {.level = 800}, "2026-12-15T19:23:20.123 [INFO] Tag: info"},
      {"almost", "Tag", {.level = 999}, "2026-12-15T19:23:20.123 [INFO] Tag: almost"},
      {"bad", "Tag", {.level = 1000}, "2026-12-15T19:23:20.123 [ERROR] Tag: bad"},
      {"worse", "Tag", {.level = 1200}, "2026-12-15T19:23:20.123 [ERROR] Tag: worse"},
      {"no tag", "", {}, "2026-12-15T19:23:20.123 [INFO] app: no tag"},
      {"failed",
       "Net",
       {.error = QString("timeout")},
       "2026-12-15T19:23:20.123 [INFO] Net: failed | error=timeout"},
      {"failed",
       "Net",
       {.error = QString("boom"),
        .level = 1000,
        .stackTrace = QString("#0 first\n#1 second\n#2 third")},
       "2026-12-15T19:23:20.123 [ERROR] Net: failed | error=boom | stack=#0 first"},
      {"only stack",
       "Net",
       {.stackTrace = QString("single line")},
       "2026-12-15T19:23:20.123 [INFO] Net: only stack | stack=single line"},
  };
  for (const auto& c : cases) {
    log(c.message, c.tag, c.args);
  }
  const auto lines = entries();
  // Must stop the test on a mismatch, since the loop below indexes lines by case number.
  ASSERT_EQ(lines.size(), static_cast<qsizetype>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(lines[static_cast<qsizetype>(i)].toStdString(), cases[i].expected);
  }
}

TEST_F(FileLoggerTest, MessagesWithLineBreaksSpanLines) {
  FileLogger::initWithDir(logDir_, LogLevel::debug);
  // The member function takes the tag first, while the free log() takes the message first. Both
  // are strings, so swapped arguments would go unnoticed by the compiler.
  FileLogger::instance()->log("UncaughtError", "boom\n#0 frame", 1000);
  const auto lines = entries();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], "2026-12-15T19:23:20.123 [ERROR] UncaughtError: boom");
  // Line breaks are written as they come: the second line has no timestamp or level of its own.
  EXPECT_EQ(lines[1], "#0 frame");
}

TEST_F(FileLoggerTest, MinimumLevelDropsLowerEntries) {
  // Warning sits between the two entries below: 800 is under it, and 900 is enough to pass.
  FileLogger::initWithDir(logDir_, LogLevel::warning);
  log("dropped", "T", {.level = 800});
  log("kept", "T", {.level = 900});
  const auto lines = readAll(logPath());
  EXPECT_FALSE(lines.contains("dropped"));
  EXPECT_TRUE(lines.contains("kept"));
}

TEST_F(FileLoggerTest, EntriesBeforeInitReachOnlyTheConsole) {
  // Capture stderr while logging before init.
  std::fflush(stderr);
  QTemporaryDir captureDir;
  const QByteArray capturePath = QFile::encodeName(captureDir.path() + "/stderr.txt");
  // Keeps a second descriptor for the real stderr, so that it can be put back after the capture.
  const int saved = dup(fileno(stderr));
  FILE* capture = std::fopen(capturePath.constData(), "w");
  ASSERT_NE(capture, nullptr);
  // Redirects the descriptor itself, so output is caught whichever layer of the program writes it.
  dup2(fileno(capture), fileno(stderr));
  log("early entry", "Early");
  // Has to come before the descriptor is restored, or text still in the buffer would go to the
  // real stderr and miss the capture file.
  std::fflush(stderr);
  dup2(saved, fileno(stderr));
  close(saved);
  std::fclose(capture);

  EXPECT_TRUE(readAll(QString::fromLocal8Bit(capturePath)).contains("early entry"));
  FileLogger::initWithDir(logDir_, LogLevel::debug);
  log("late entry", "Late");
  const QByteArray file = readAll(logPath());
  EXPECT_FALSE(file.contains("early entry"));
  EXPECT_TRUE(file.contains("late entry"));
}

TEST_F(FileLoggerTest, FileIsPrivateToTheUser) {
  QDir().mkpath(logDir_);
  {
    QFile old(logPath());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("older run\n");
    // The file starts out readable by others, so the logger has to tighten an existing file and
    // not merely create new ones with the right mode.
    old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
  }
  FileLogger::initWithDir(logDir_, LogLevel::debug);
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(logPath()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(QFile::encodeName(logDir_).constData(), &st), 0);
  // Checks the group and other bits only; the owner's bits on the directory are left open.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // Appends: the earlier run's entries stay.
  EXPECT_TRUE(readAll(logPath()).startsWith("older run\n"));
}

TEST_F(FileLoggerTest, CountsUtf16UnitsNotBytes) {
  FileLogger::initWithDir(logDir_, LogLevel::debug);
  // Taken after the logger's own first line, so the difference below covers just one entry.
  const qint64 before = FileLogger::instance()->written();
  // "é" is 1 UTF-16 unit (2 UTF-8 bytes); "😀" is 2 units (4 bytes).
  const QString message = QString::fromUtf8("é😀");
  FileLogger::instance()->log("T", message);
  const QString line = "2026-12-15T19:23:20.123 [INFO] T: " + message + "\n";
  EXPECT_EQ(FileLogger::instance()->written() - before, line.size());
  // "é" takes one byte more than its units and "😀" two more, so a logger that counted bytes would
  // be off by 3 here.
  EXPECT_EQ(line.size() + 3, line.toUtf8().size());
}

TEST_F(FileLoggerTest, RotatesWhenTheCountReachesTheLimitFromAnExistingFile) {
  QDir().mkpath(logDir_);
  {
    QFile old(logPath());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Plain ASCII, so the size in bytes equals the count in UTF-16 units, and the two can be
    // compared below.
    old.write(QByteArray(2'097'000, 'x'));
  }
  {
    QFile staleBackup(backupPath());
    ASSERT_TRUE(staleBackup.open(QIODevice::WriteOnly));
    staleBackup.write("stale backup");
  }
  FileLogger::initWithDir(logDir_, LogLevel::debug);
  FileLogger* logger = FileLogger::instance();
  const qint64 afterInit = logger->written();
  ASSERT_EQ(afterInit,
            QFileInfo(logPath()).size());  // starts at the file's size, plus the first line
  ASSERT_GT(afterInit, 2'097'000);

  // Bring the count to one below the limit: no rotation.
  const QString prefix = "2026-12-15T19:23:20.123 [INFO] T: ";
  const qint64 toOneBelow = FileLogger::kSizeLimit - 1 - afterInit;
  // The written line also holds the prefix and a line break, so the filler is shorter by both. The
  // count then lands on the limit minus 1.
  const QString fill(static_cast<qsizetype>(toOneBelow - prefix.size() - 1), QLatin1Char('a'));
  logger->log("T", fill);
  EXPECT_EQ(logger->written(), FileLogger::kSizeLimit - 1);
  // The old backup is untouched as long as no rotation has happened.
  EXPECT_TRUE(readAll(backupPath()) == "stale backup");

  // The next line reaches the limit: the file moves to the backup.
  logger->log("T", "b");
  EXPECT_EQ(logger->written(), 0);
  EXPECT_TRUE(logger->hasOutput());
  const QByteArray backup = readAll(backupPath());
  // The line that reaches the limit is written before the file is moved, so the backup ends up
  // larger than the limit: limit - 1, then the prefix, "b" and the line break.
  EXPECT_EQ(backup.size(), FileLogger::kSizeLimit - 1 + prefix.size() + 2);
  EXPECT_TRUE(backup.endsWith("T: b\n"));
  // The new file starts empty, without another "Logger initialized" line.
  EXPECT_EQ(QFileInfo(logPath()).size(), 0);

  logger->log("T", "after");
  EXPECT_TRUE(readAll(logPath()).endsWith("T: after\n"));
  // "after" is 5 units and the line break 1, which makes the 6.
  EXPECT_EQ(logger->written(), prefix.size() + 6);
}

TEST_F(FileLoggerTest, ExactlyAtTheLimitRotates) {
  FileLogger::initWithDir(logDir_, LogLevel::debug);
  FileLogger* logger = FileLogger::instance();
  const QString prefix = "2026-12-15T19:23:20.123 [INFO] T: ";
  // Fills the count to exactly the limit, which shows that reaching it is enough and that it
  // needn't be passed.
  const qint64 need = FileLogger::kSizeLimit - logger->written();
  logger->log("T", QString(static_cast<qsizetype>(need - prefix.size() - 1), QLatin1Char('z')));
  EXPECT_EQ(logger->written(), 0);
  EXPECT_EQ(QFileInfo(backupPath()).size(), FileLogger::kSizeLimit);
}

TEST_F(FileLoggerTest, FailedRotationStopsFileOutputAndReportsIt) {
  int reported = 0;
  setUncaughtErrorHandlerForTesting([&](const std::exception_ptr&, const QString&) { ++reported; });
  FileLogger::initWithDir(logDir_, LogLevel::debug);
  FileLogger* logger = FileLogger::instance();
  logger->failNextRotationForTesting();
  // The message alone is as long as the limit, so this single entry forces a rotation attempt.
  logger->log("T", QString(static_cast<qsizetype>(FileLogger::kSizeLimit), QLatin1Char('q')));
  EXPECT_EQ(reported, 1);
  EXPECT_FALSE(logger->hasOutput());
  const qint64 size = QFileInfo(logPath()).size();
  logger->log("T", "dropped");
  // With output stopped, a further entry leaves the file as it was; it neither grows nor triggers
  // another attempt.
  EXPECT_EQ(QFileInfo(logPath()).size(), size);
}

TEST_F(FileLoggerTest, DebugPrintsAreCopiedWithTagDebug) {
  FileLogger::initWithDir(logDir_, LogLevel::debug);
  installDebugPrintCopy();
  qDebug("a debug print");
  // The message handler is process-wide. Null restores Qt's default, so debug prints of later
  // tests aren't copied.
  qInstallMessageHandler(nullptr);
  const auto lines = entries();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.last(), "2026-12-15T19:23:20.123 [INFO] debug: a debug print");
}

TEST_F(FileLoggerTest, UncaughtErrorsAreWrittenAtLevel1000) {
  FileLogger::initWithDir(logDir_, LogLevel::debug);
  reportUncaughtError(std::make_exception_ptr(std::runtime_error("it broke")), "#0 here\n#1 there");
  const auto lines = entries();
  // One line for the error text and two for the stack: here the whole stack is written, unlike the
  // stackTrace argument of log().
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], "2026-12-15T19:23:20.123 [ERROR] UncaughtError: it broke");
  EXPECT_EQ(lines[1], "#0 here");
}

TEST_F(FileLoggerTest, InitTwiceKeepsTheFirstInstance) {
  FileLogger::initWithDir(logDir_, LogLevel::debug);
  FileLogger* first = FileLogger::instance();
  FileLogger::initWithDir(dir_.path() + "/other", LogLevel::error);
  EXPECT_EQ(FileLogger::instance(), first);
  // The second call is ignored entirely: its directory isn't even created.
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/other"));
}

}  // namespace
}  // namespace marlune
