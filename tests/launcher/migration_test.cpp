// Migration of a launcher copy delivered inside app/.
#include <gtest/gtest.h>

#include "launch.h"
#include "log_fixture.h"

using namespace marlune::launcher;
using namespace marlune::launcher::test;

namespace {

// Sets up an install directory with two launchers whose contents differ, so a test can tell from
// the text which one ended up where. Only the spawning is replaced: the file operations are the
// real ones, and no process is started.
class MigrationTest : public LauncherLogTest {
 protected:
  void SetUp() override {
    // The base class has to run first: it removes the log, and the tests compare its lines
    // exactly.
    LauncherLogTest::SetUp();
    write_file(dir_ / "marlune_launcher", "running launcher", fs::perms(0755));
    // The bundled copy starts without execute permission, so a later 0755 proves that the
    // migration set it.
    write_file(dir_ / "app/marlune_launcher", "bundled launcher", fs::perms(0644));
    // Records a call as one flat list: the program, its arguments, then the working directory. A
    // call is recorded even when the result handed back is an error.
    ops_.spawn = [this](const fs::path& program, const std::vector<std::string>& args,
                        const fs::path& cwd) -> Status {
      spawned_.push_back(program.string());
      spawned_.insert(spawned_.end(), args.begin(), args.end());
      spawned_.push_back(cwd.string());
      return spawn_result_;
    };
  }
  TempDir dir_;
  MigrationOps ops_;
  std::vector<std::string> spawned_;
  // Left as it is, this reports a successful start; a test assigns an Error to make the start
  // fail.
  Status spawn_result_;
};

}  // namespace

TEST_F(MigrationTest, NothingToMigrate) {
  fs::remove(dir_ / "app/marlune_launcher");
  EXPECT_FALSE(migrate_bundled_launcher(dir_.path(), {"--minimized"}, ops_));
  EXPECT_TRUE(spawned_.empty());
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(MigrationTest, MigratesMakesExecutableAndReExecutes) {
  // A backup left by an earlier migration must not stop this one; it is overwritten by the running
  // launcher.
  write_file(dir_ / "marlune_launcher_old", "stale");
  EXPECT_TRUE(migrate_bundled_launcher(dir_.path(), {"--minimized", "x"}, ops_));
  EXPECT_EQ(read_file(dir_ / "marlune_launcher"), "bundled launcher");
  EXPECT_EQ(fs::status(dir_ / "marlune_launcher").permissions() & fs::perms::mask, fs::perms(0755));
  // After a successful start the former launcher stays on disk as the backup.
  EXPECT_EQ(read_file(dir_ / "marlune_launcher_old"), "running launcher");
  EXPECT_FALSE(fs::exists(dir_ / "app/marlune_launcher"));
  EXPECT_EQ(spawned_, (std::vector<std::string>{(dir_ / "marlune_launcher").string(), "--minimized",
                                                "x", dir_.path().string()}));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "[INFO] Found bundled launcher in app/, migrating...",
                             "[INFO] Launcher migrated from bundled copy. Re-launching...",
                         }));
}

TEST_F(MigrationTest, CopyThatCannotBeRemovedIsNotReExecuted) {
  // The original operation is kept so that removals of other paths still work; only the one for
  // the copy in app/ fails, and it leaves the file there.
  auto plain_remove = ops_.remove;
  ops_.remove = [&](const fs::path& p, std::error_code& ec) {
    if (p == dir_ / "app/marlune_launcher") {
      ec = std::make_error_code(std::errc::permission_denied);
      return;
    }
    plain_remove(p, ec);
  };
  EXPECT_FALSE(migrate_bundled_launcher(dir_.path(), {}, ops_));
  // Although the new launcher is already in place, it is not started: with the copy still in app/
  // it would find the same migration to do again.
  EXPECT_TRUE(spawned_.empty());
  EXPECT_EQ(read_file(dir_ / "marlune_launcher"), "bundled launcher");
  EXPECT_EQ(log_lines().back(), "[ERROR] Migration: failed to remove bundled launcher from app/: " +
                                    std::make_error_code(std::errc::permission_denied).message() +
                                    "; continuing with the current launcher");
}

TEST_F(MigrationTest, FailedReExecutionRollsBack) {
  spawn_result_ = Error("No such file or directory");
  EXPECT_FALSE(migrate_bundled_launcher(dir_.path(), {}, ops_));
  // The contents are back under the launcher's name, and the backup name is free again, so the
  // backup was moved and not copied.
  EXPECT_EQ(read_file(dir_ / "marlune_launcher"), "running launcher");
  EXPECT_FALSE(fs::exists(dir_ / "marlune_launcher_old"));
  EXPECT_EQ(log_lines().back(), "[ERROR] Migration: failed to re-exec new launcher, rolling back");
}

TEST_F(MigrationTest, RenameFailureDropsTheCopy) {
  fs::remove(dir_ / "marlune_launcher");  // nothing to rename
  EXPECT_FALSE(migrate_bundled_launcher(dir_.path(), {}, ops_));
  // The copy goes although it was never installed, so the next start finds nothing to migrate and
  // does not fail in the same way again.
  EXPECT_FALSE(fs::exists(dir_ / "app/marlune_launcher"));
  EXPECT_TRUE(
      log_lines().back().starts_with("[ERROR] Migration: failed to rename current launcher: "));
  EXPECT_TRUE(spawned_.empty());
}
