// The directory swap: staged tree choice, retries, rollback and recovery.
#include <gtest/gtest.h>

#include "log_fixture.h"
#include "swap.h"

using namespace marlune::launcher;
using namespace marlune::launcher::test;

namespace {

// Each test lays out a directory tree under dir_, runs the swap or the recovery on it, and then
// tells from the marker text which tree ended up where.
class SwapTest : public LauncherLogTest {
 protected:
  // The marker is the whole content of marlune_app, so reading that file back identifies a tree
  // after it was renamed. For example, install("stage/app", "new") writes stage/app/marlune_app
  // holding "new".
  void install(const std::string& dir, const std::string& marker) {
    write_file(dir_ / dir / "marlune_app", marker, fs::perms(0755));
  }

  TempDir dir_;
};

}  // namespace

TEST_F(SwapTest, ChoosesTheStagedTree) {
  // Staging holding app/: that directory is swapped in.
  install("app", "old");
  // An older backup already occupies app_old, so the swap has to clear it before app can move
  // there; afterwards app_old reads "old", not "older".
  install("app_old", "older");
  install("stage/app", "new");
  ASSERT_TRUE(atomic_swap(dir_.path(), dir_ / "stage").ok());
  EXPECT_EQ(read_file(dir_ / "app/marlune_app"), "new");
  EXPECT_EQ(read_file(dir_ / "app_old/marlune_app"), "old");

  // Staging holding marlune_app at its top: staging itself is the tree.
  install("stage2", "newer");
  // This swap starts from what the first one left, with "new" in app and "old" in app_old. The
  // staging directory itself becomes app, which is why stage2 must be gone afterwards.
  ASSERT_TRUE(atomic_swap(dir_.path(), dir_ / "stage2").ok());
  EXPECT_EQ(read_file(dir_ / "app/marlune_app"), "newer");
  EXPECT_FALSE(fs::exists(dir_ / "stage2"));
}

TEST_F(SwapTest, StagingWithoutClientFailsAndLeavesApp) {
  install("app", "old");
  // The staging directory exists but has neither app/ nor marlune_app, so there is no tree to
  // choose and the installed client must stay as it was.
  write_file(dir_ / "stage/readme.txt", "nothing");
  const auto st = atomic_swap(dir_.path(), dir_ / "stage");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "Extracted update does not contain an 'app' directory or 'marlune_app'");
  EXPECT_EQ(read_file(dir_ / "app/marlune_app"), "old");
}

TEST_F(SwapTest, FirstInstallationCreatesNoBackup) {
  // With no app in place there is nothing to back up, so the swap must skip the first rename
  // rather than fail on a missing source.
  install("stage/app", "new");
  ASSERT_TRUE(atomic_swap(dir_.path(), dir_ / "stage").ok());
  EXPECT_EQ(read_file(dir_ / "app/marlune_app"), "new");
  EXPECT_FALSE(fs::exists(dir_ / "app_old"));
}

TEST_F(SwapTest, NineRetryLinesThenTheTenAttemptError) {
  install("app", "old");
  install("stage/app", "new");
  SwapOps ops;
  int attempts = 0;
  std::vector<long> waits;
  ops.rename = [&](const fs::path& from, const fs::path&, std::error_code& ec) {
    if (from == dir_ / "app") {
      ++attempts;
      ec = std::make_error_code(std::errc::device_or_resource_busy);
    }
  };
  // Recording the waits instead of sleeping keeps the test fast: the nine of them add up to 22.5
  // seconds.
  ops.sleep = [&](std::chrono::milliseconds ms) { waits.push_back(static_cast<long>(ms.count())); };
  const auto st = atomic_swap(dir_.path(), dir_ / "stage", ops);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(attempts, 10);
  EXPECT_EQ(st.error().message(), "failed to rename " + (dir_ / "app").string() + " → " +
                                      (dir_ / "app_old").string() +
                                      " after 10 attempts. Is the app still running?");
  // Entry 1 of the chain is the cause beneath the outer message, so the system's own reason must
  // survive the wrapping.
  EXPECT_EQ(st.error().chain().at(1),
            std::make_error_code(std::errc::device_or_resource_busy).message());
  std::vector<std::string> want;
  // Ten attempts have nine waits between them, and no retry line follows the last failure. The
  // wait grows by 500 ms each time, from 500 ms after attempt 1 to 4500 ms after attempt 9.
  for (int n = 1; n <= 9; ++n) {
    want.push_back("[INFO] Rename attempt " + std::to_string(n) + " failed, retrying in " +
                   std::to_string(n * 500) + "ms...");
  }
  EXPECT_EQ(log_lines(), want);
  EXPECT_EQ(waits, (std::vector<long>{500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500}));
  EXPECT_EQ(read_file(dir_ / "app/marlune_app"), "old");
}

TEST_F(SwapTest, RetrySucceedsOnALaterAttempt) {
  install("app", "old");
  install("stage/app", "new");
  SwapOps ops;
  int failures = 2;
  ops.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
    // The counter drops only when app is the source. It reads 2, then 1, so two attempts fail; the
    // third reads 0 and falls through to the real rename.
    if (from == dir_ / "app" && failures-- > 0) {
      ec = std::make_error_code(std::errc::device_or_resource_busy);
      return;
    }
    fs::rename(from, to, ec);
  };
  ops.sleep = [](std::chrono::milliseconds) {};
  ASSERT_TRUE(atomic_swap(dir_.path(), dir_ / "stage", ops).ok());
  // One line for each failed attempt; the attempt that succeeds logs nothing.
  EXPECT_EQ(log_lines().size(), 2u);
  EXPECT_EQ(read_file(dir_ / "app/marlune_app"), "new");
}

TEST_F(SwapTest, RollbackAfterAFailedSecondRename) {
  install("app", "old");
  install("app_old", "older");
  install("stage/app", "new");
  SwapOps ops;
  ops.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
    // The rename of app to app_old really happens and the one that installs the staged tree is
    // refused. The rollback's rename has app_old as its source, so it passes through to the file
    // system.
    if (from == dir_ / "stage/app") {
      ec = std::make_error_code(std::errc::permission_denied);
      return;
    }
    fs::rename(from, to, ec);
  };
  const auto st = atomic_swap(dir_.path(), dir_ / "stage", ops);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to install new version from " +
                                      (dir_ / "stage/app").string() + " → " +
                                      (dir_ / "app").string());
  EXPECT_EQ(read_file(dir_ / "app/marlune_app"), "old");
  // The rollback moves app_old back to app, so no backup remains. The "older" tree had already
  // given way to the first rename and does not come back.
  EXPECT_FALSE(fs::exists(dir_ / "app_old"));
}

TEST_F(SwapTest, RestoresATreeLeftInAppOld) {
  install("app_old", "working");
  // The return value says whether a tree was put back: true here, and false in the two cases below
  // where nothing moves.
  EXPECT_TRUE(restore_interrupted_swap(dir_.path()));
  EXPECT_EQ(read_file(dir_ / "app/marlune_app"), "working");
  EXPECT_FALSE(fs::exists(dir_ / "app_old"));
  EXPECT_EQ(
      log_lines(),
      (std::vector<std::string>{"[INFO] Restored app from app_old after an interrupted update"}));

  // With app present, or app_old holding no client, nothing moves.
  install("app_old", "previous");
  EXPECT_FALSE(restore_interrupted_swap(dir_.path()));
  EXPECT_EQ(read_file(dir_ / "app/marlune_app"), "working");
  fs::remove_all(dir_ / "app");
  fs::remove_all(dir_ / "app_old");
  // The directory app_old exists but lacks marlune_app, so it does not count as a client to
  // restore and app must stay absent.
  write_file(dir_ / "app_old/readme", "no client");
  EXPECT_FALSE(restore_interrupted_swap(dir_.path()));
  EXPECT_FALSE(fs::exists(dir_ / "app"));
}

// The start after a kill during a payload update, by what the kill left: the
// journal names the staged tree temp/stage/app and the record of version 2.
TEST_F(SwapTest, AnInterruptedUpdateIsFinishedOrUndoneByItsJournal) {
  const LocalVersion before{"1", "stable", "1", "aa"};
  const LocalVersion after{"2", "stable", "5", "bb"};
  struct Case {
    const char* left;
    // A flat list in which even entries are directories and odd ones their markers, so its length
    // must be even: the loop below reads i and i + 1 together.
    std::vector<const char*> trees;  // directory → marker, in pairs
    const char* app;                 // the client afterwards
    // Points at before or after above, which outlive the cases. It is the version record expected
    // once recovery is done.
    const LocalVersion* record;
    const char* line;
  };
  // What is on disk decides the direction. With app and the staged tree both present, the swap had
  // not begun and the update is undone; with app missing or the staged tree already gone, it is
  // carried through to version 2.
  const std::vector<Case> cases = {
      {"killed before app moved",
       {"app", "old", "app_old", "older", "temp/stage/app", "new"},
       "old",
       &before,
       "[INFO] Rolled back the interrupted update to v2"},
      {"killed between the swap's renames",
       {"app_old", "old", "temp/stage/app", "new"},
       "new",
       &after,
       "[INFO] Finished the interrupted update to v2"},
      {"killed before the record",
       {"app", "new", "app_old", "old"},
       "new",
       &after,
       "[INFO] Finished the interrupted update to v2"},
      {"killed on a first installation between the renames",
       {"temp/stage/app", "new"},
       "new",
       &after,
       "[INFO] Finished the interrupted update to v2"},
  };
  for (const auto& c : cases) {
    SetUp();
    // The cases share one directory, so it is emptied first; a tree left by the case before would
    // change what the recovery sees.
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    for (std::size_t i = 0; i < c.trees.size(); i += 2) install(c.trees[i], c.trees[i + 1]);
    // The record says version 1 in each case, because the kill came before it was updated. A
    // finished update therefore has to write the record of version 2 from the journal.
    ASSERT_TRUE(before.write(dir_.path()));
    const SwapJournal journal{"temp/stage/app", after};
    ASSERT_TRUE(journal.write(dir_.path()));

    EXPECT_TRUE(finish_interrupted_update(dir_.path())) << c.left;
    EXPECT_EQ(read_file(dir_ / "app/marlune_app"), c.app) << c.left;
    EXPECT_EQ(LocalVersion::read(dir_.path()).value(), *c.record) << c.left;
    // The journal must go once it has been acted on, or the next start would act on it again.
    EXPECT_FALSE(fs::exists(dir_ / "update.journal")) << c.left;
    // The comparison covers the whole log, so it also fails if a recovery logs a second line.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{c.line})) << c.left;
    // A second start finds nothing more to do.
    EXPECT_FALSE(finish_interrupted_update(dir_.path())) << c.left;
  }
}

TEST_F(SwapTest, AJournalThatCannotBeTrustedIsDropped) {
  // The first text is not JSON and the second lacks fields. The last two have all the fields, but
  // their source leads out of the installation directory, once by "../" and once by an absolute
  // path.
  for (const std::string& bad :
       {std::string("{broken"), std::string(R"({"source":"temp/x","version":"2"})"),
        std::string(R"({"source":"../elsewhere","version":"2","channel":"stable",)"
                    R"("installed_at":"","sha256":"bb"})"),
        std::string(R"({"source":"/tmp/x","version":"2","channel":"stable",)"
                    R"("installed_at":"","sha256":"bb"})")}) {
    SetUp();
    // The round before restored its tree to app, and with app present app_old would not be put
    // back.
    fs::remove_all(dir_ / "app");
    install("app_old", "old");
    write_file(dir_ / "update.journal", bad);
    // Without a journal to go by, the tree left in app_old is put back.
    EXPECT_TRUE(finish_interrupted_update(dir_.path())) << bad;
    EXPECT_EQ(read_file(dir_ / "app/marlune_app"), "old") << bad;
    EXPECT_FALSE(fs::exists(dir_ / "update.journal")) << bad;
    ASSERT_FALSE(log_lines().empty());
    // The discard must be logged before the restore, hence index 0. Only the prefix is compared,
    // since the rest differs with each bad text.
    EXPECT_TRUE(log_lines()[0].starts_with("[ERROR] Discarded an unreadable update journal: "))
        << bad;
  }
}
