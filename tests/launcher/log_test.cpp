// The launcher log: line format, rotation and the once-only path.
#include <gtest/gtest.h>

#include "log.h"
#include "support.h"

using namespace marlune::launcher;
using namespace marlune::launcher::test;

TEST(LauncherLog, LineFormat) {
  EXPECT_EQ(log::format_line(1700000000, "INFO", "Cleaned up old launcher"),
            "[1700000000] [INFO] Cleaned up old launcher\n");
  // A time before the epoch is clamped to zero, so -5 is printed as [0].
  EXPECT_EQ(log::format_line(-5, "ERROR", "x"), "[0] [ERROR] x\n");
}

TEST(LauncherLog, RotationBoundary) {
  TempDir dir;
  const auto file = dir / "launcher.log";
  const auto old = dir / "launcher.log.old";
  // The limit itself is still allowed: 1048576 bytes (1024 * 1024) stay in place, and one byte
  // more moves the file.
  write_file(file, std::string(1048576, 'a'));
  log::rotate_if_large(file);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(old));

  // With an older generation in place the rotation has to replace it; the size checked below is
  // that of the new file, not of this short text.
  write_file(old, "previous generation");
  write_file(file, std::string(1048577, 'b'));
  log::rotate_if_large(file);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(fs::file_size(old), 1048577u);
}

// One process: writes before init are dropped, the first init wins.
TEST(LauncherLog, WritesAfterTheFirstInitOnly) {
  TempDir first, second;
  log::write("INFO", "before init");
  // The log's state belongs to the process, so this holds only if no earlier test of the same
  // process has called log::init.
  EXPECT_FALSE(log::path().has_value());

  log::init(first.path());
  log::init(second.path());
  ASSERT_EQ(log::path(), first / "launcher.log");
  log::info("one");
  log::error("two");
  const auto lines = read_lines(first / "launcher.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[") && lines[0].ends_with("] [INFO] one")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("] [ERROR] two")) << lines[1];
  // Skips the opening bracket; stoll then stops by itself at the closing one.
  const auto secs = std::stoll(lines[0].substr(1));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_LE(std::llabs(now - secs), 5);
  EXPECT_FALSE(fs::exists(second / "launcher.log"));
}
