// End-to-end runs of marlune_launcher in a temporary installation directory,
// against the local HTTPS release server, with a fake client and xdg-open.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "support.h"
#include "test_paths.h"

using namespace marlune::launcher::test;

namespace {

// The fake client records its working directory and arguments, one per line,
// between a "start" and an "end" line.
const char* FAKE_CLIENT =
    "#!/bin/sh\n{ echo start; pwd; for a in \"$@\"; do echo \"$a\"; done; echo end; } >> "
    "\"$MARLUNE_TEST_RECORD\"\n";

// Returns the bytes of the archive, ready to be hashed and published. The marker goes into the
// client as a trailing shell comment and into data.txt, so a test can tell which payload is
// installed; it is also part of the scratch names, so payloads with different markers do not
// collide.
std::string payload_zip(const TempDir& scratch, const std::string& marker) {
  const auto src = scratch / ("payload-" + marker);
  write_file(src / "app/marlune_app", FAKE_CLIENT + std::string("# ") + marker + "\n");
  write_file(src / "app/lib/data.txt", "data of " + marker);
  const auto zip = scratch / ("payload-" + marker + ".zip");
  // Python runs inside the source directory so that the archive's members are named app/...,
  // relative to its top, where the launcher looks for them.
  run_checked("cd '" + src.string() +
              "' && python3 -c \"import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1],'w',"
              "zipfile.ZIP_DEFLATED) as z:\n  [z.write(p,p) for p in "
              "('app/marlune_app','app/lib/data.txt')]\" '" +
              zip.string() + "'");
  return read_file(zip);
}

// Gives each test its own installation directory with the real launcher, a fake client and a fake
// xdg-open, while one release server serves the whole suite. A test publishes below its own
// prefix, runs the launcher, then reads the outcome from the exit code, stderr, launcher.log, the
// client's record and the server's request list.
class LauncherRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ReleaseServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    install_ = tmp_ / "install";
    // The directory has to exist first, because copy_file does not create missing parents.
    fs::create_directories(install_);
    fs::copy_file(::marlune::testing::builtFile(MARLUNE_LAUNCHER_BINARY),
                  install_ / "marlune_launcher");
    write_file(install_ / "app/marlune_app", FAKE_CLIENT, fs::perms(0755));
    // Stands in for the desktop's opener and appends its arguments as one line per call. It takes
    // effect because run and run_all put tmp_/bin first in PATH.
    write_file(tmp_ / "bin/xdg-open",
               "#!/bin/sh\necho \"$@\" >> \"" + (tmp_ / "xdg-open.args").string() + "\"\n",
               fs::perms(0755));
    // Gives /t0, /t1 and so on, which keeps manifests, files and requests of different tests apart
    // on the shared server.
    prefix_ = "/t" + std::to_string(counter_++);
  }

  // Publishes a manifest below this test's own prefix of the server.
  void publish(const std::string& json) {
    // The server's keys have no leading slash, so the prefix loses its own: "/t3" stores
    // "t3/stable/latest-linux.json".
    server_->put(prefix_.substr(1) + "/stable/latest-linux.json", json);
  }
  // Returns the full URL for use in a manifest. The key is stored without the leading slash and
  // the URL is built with it.
  std::string publish_file(const std::string& name, const std::string& content) {
    server_->put(prefix_.substr(1) + "/" + name, content);
    return server_->url(prefix_ + "/" + name);
  }

  // An empty base means this test's own prefix; the failure tests pass another address. The
  // release address, CA file and record path reach the launcher through the environment, and the
  // client it starts needs the record path as well.
  ProcessResult run(const std::vector<std::string>& args = {}, const std::string& base = "") {
    std::vector<std::string> argv = {(install_ / "marlune_launcher").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv,
                       {{"MARLUNE_RELEASE_URL", base.empty() ? server_->url(prefix_) : base},
                        {"SSL_CERT_FILE", server_->ca_file().string()},
                        {"MARLUNE_TEST_RECORD", record().string()},
                        {"no_proxy", "127.0.0.1"},
                        {"NO_PROXY", "127.0.0.1"},
                        {"PATH", (tmp_ / "bin").string() + ":" + std::getenv("PATH")}},
                       tmp_.path());
  }

  // run, but returning only once every process the launcher started has ended too.
  GroupResult run_all(const std::vector<std::string>& args = {}, const std::string& base = "") {
    std::vector<std::string> argv = {(install_ / "marlune_launcher").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process_group(argv,
                             {{"MARLUNE_RELEASE_URL", base.empty() ? server_->url(prefix_) : base},
                              {"SSL_CERT_FILE", server_->ca_file().string()},
                              {"MARLUNE_TEST_RECORD", record().string()},
                              {"no_proxy", "127.0.0.1"},
                              {"NO_PROXY", "127.0.0.1"},
                              {"PATH", (tmp_ / "bin").string() + ":" + std::getenv("PATH")}});
  }

  fs::path record() const { return tmp_ / "client.record"; }

  // The client's runs: each its working directory and then its arguments.
  // Waits until `expected` runs have written their whole record.
  std::vector<std::vector<std::string>> client_runs(std::size_t expected) {
    // The launcher can end before its client has written anything, so an "end" line is the sign of
    // a complete record. The outcome of the wait is not checked here; callers compare the number
    // of runs instead.
    wait_until(tmp_.path(), [&] {
      std::size_t ends = 0;
      for (const auto& l : read_lines(record())) ends += l == "end";
      return ends >= expected;
    });
    std::vector<std::vector<std::string>> runs;
    // True between "start" and "end". The lines start, /x/app, --flag, two words, end become one
    // run of three entries. An argument that is itself "start" or "end", or that holds a line
    // break, would be misread, so tests must not pass one.
    bool open = false;
    for (const auto& l : read_lines(record())) {
      if (l == "start") {
        runs.emplace_back();
        open = true;
      } else if (l == "end") {
        open = false;
      } else if (open) {
        runs.back().push_back(l);
      }
    }
    return runs;
  }

  std::vector<std::string> log_messages() const {
    std::vector<std::string> out;
    for (const auto& line : read_lines(install_ / "launcher.log"))
      out.push_back(line.substr(line.find(']') + 2));
    return out;
  }

  // Compares whole messages, level included; part of a message does not count.
  bool logged(const std::string& message) const {
    const auto lines = log_messages();
    return std::find(lines.begin(), lines.end(), message) != lines.end();
  }

  std::vector<std::string> requests_of_this_test() const {
    std::vector<std::string> out;
    for (const auto& r : server_->requests()) {
      // The slash after the prefix keeps /t1 from also matching the requests of /t10. The prefix
      // is then cut off, so expectations do not depend on the order of tests.
      if (r.starts_with(prefix_ + "/")) out.push_back(r.substr(prefix_.size()));
    }
    return out;
  }

  // The extra text is pasted in before the closing brace and must therefore start with a comma.
  // Nothing is escaped. The size is 1 whatever the payload, and the update test succeeds all the
  // same, so the launcher does not hold a payload to it.
  std::string manifest(const std::string& sha, const std::string& url,
                       const std::string& extra = "") const {
    return R"({"version":"2.0.0","url":")" + url + R"(","sha256":")" + sha + R"(","size":1)" +
           extra + "}";
  }

  static ReleaseServer* server_;
  // Static, because gtest builds a new fixture object for each test and a plain member would start
  // at 0 every time.
  static int counter_;
  TempDir tmp_;
  fs::path install_;
  std::string prefix_;
};

ReleaseServer* LauncherRun::server_ = nullptr;
int LauncherRun::counter_ = 0;

}  // namespace

TEST_F(LauncherRun, FreshInstallAdoptsThePayloadHashWithoutFetchingIt) {
  // The payload itself is not published. The request list below shows that the launcher did not
  // even ask for it.
  publish(manifest("ABCDEF0123", server_->url(prefix_ + "/payload.zip")));
  const auto r = run({"--minimized"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(
      read_file(install_ / "version.json"),
      "{\n  \"version\": \"2.0.0\",\n  \"channel\": \"stable\",\n  \"installed_at\": \"adopted\",\n"
      "  \"sha256\": \"ABCDEF0123\"\n}");
  // With no version.json present, the launcher takes the installed tree to be the current payload:
  // it records the manifest's version and hash, the latter in its published case, and downloads
  // nothing.
  EXPECT_EQ(requests_of_this_test(), (std::vector<std::string>{"/stable/latest-linux.json"}));
  const std::vector<std::string> want_log = {
      "[INFO] Launcher v0.2.0 [stable] starting",
      "[INFO] Local version: 0.0.0",
      "[INFO] Remote version: 2.0.0",
      "[INFO] No installed hash recorded; adopting current payload hash",
      "[INFO] No update needed",
  };
  // The whole log is compared, so an additional line or another order fails as well. A missing
  // record shows up as version 0.0.0.
  EXPECT_EQ(log_messages(), want_log);
  const auto runs = client_runs(1);
  ASSERT_EQ(runs.size(), 1u);
  // The client's working directory is app/, not the installation directory, and the launcher's
  // arguments are passed on.
  EXPECT_EQ(runs[0], (std::vector<std::string>{(install_ / "app").string(), "--minimized"}));
}

TEST_F(LauncherRun, PayloadUpdateInstallsRecordsAndStartsTheClientOnce) {
  const std::string zip = payload_zip(tmp_, "new");
  const std::string sha = sha256_hex(zip);
  const std::string url = publish_file("payload.zip", zip);
  publish(manifest(sha, url));
  // The recorded hash "00" differs from the payload's, and that difference is the reason the log
  // gives for the update.
  write_file(install_ / "version.json",
             R"({"version":"1.0.0","channel":"stable","installed_at":"1","sha256":"00"})");
  // Exists in the old tree only, so finding it in app_old shows that the previous installation was
  // kept aside.
  write_file(install_ / "app/old_only.txt", "old tree");

  const auto r = run({"--flag", "two words"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(read_file(install_ / "app/marlune_app").find("# new"), std::string::npos);
  EXPECT_EQ(read_file(install_ / "app/lib/data.txt"), "data of new");
  EXPECT_TRUE(fs::exists(install_ / "app_old/old_only.txt"));
  EXPECT_FALSE(fs::exists(install_ / "temp"));
  EXPECT_EQ(fs::status(install_ / "app/marlune_app").permissions() & fs::perms::mask,
            fs::perms(0755));

  const std::string record = read_file(install_ / "version.json");
  // 17 is the length of the searched text, from the quote before installed_at to the one that
  // opens its value, so the position is that of the value's first character.
  const auto at = record.find("\"installed_at\": \"") + 17;
  const std::string installed_at = record.substr(at, record.find('"', at) - at);
  // The time cannot be known beforehand, so the value just read is put into the expected text and
  // everything around it is compared byte for byte.
  EXPECT_EQ(record,
            "{\n  \"version\": \"2.0.0\",\n  \"channel\": \"stable\",\n  \"installed_at\": \"" +
                installed_at + "\",\n  \"sha256\": \"" + sha + "\"\n}");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The value is in seconds since the Unix epoch; a minute of difference leaves room for a slow
  // machine.
  EXPECT_LE(std::llabs(now - std::stoll(installed_at)), 60);

  EXPECT_TRUE(logged("[INFO] Update available: 1.0.0 → 2.0.0 (payload hash changed)"));
  EXPECT_TRUE(logged("[INFO] Update installed and app launched"));
  const auto runs = client_runs(1);
  ASSERT_EQ(runs.size(), 1u);
  // "two words" arrives as one argument, so the launcher does not pass its arguments through a
  // shell that splits them.
  EXPECT_EQ(runs[0],
            (std::vector<std::string>{(install_ / "app").string(), "--flag", "two words"}));
}

TEST_F(LauncherRun, HashesDifferingOnlyInCaseNeedNoUpdate) {
  publish(manifest("ABCDEF", server_->url(prefix_ + "/payload.zip")));
  write_file(install_ / "version.json",
             R"({"version":"2.0.0","channel":"stable","sha256":"abcdef"})");
  const auto r = run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(logged("[INFO] No update needed"));
  // Just the manifest was requested: "ABCDEF" and "abcdef" count as the same hash, and the payload
  // is left alone.
  EXPECT_EQ(requests_of_this_test(), (std::vector<std::string>{"/stable/latest-linux.json"}));
  EXPECT_EQ(client_runs(1).size(), 1u);
}

TEST_F(LauncherRun, SelfUpdateKeepsTheOldLauncherAndReExecutesWithTheFlagOnce) {
  // The published launcher records how it was started.
  const std::string fresh = "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > \"" +
                            (tmp_ / "new-launcher.args").string() + "\"\n";
  const std::string url = publish_file("marlune_launcher", fresh);
  // Version 0.3.0 is above the running 0.2.0, and address and hash are both given, which is what a
  // self-update takes.
  publish(manifest("aa", server_->url(prefix_ + "/p.zip"),
                   R"(,"launcher_version":"0.3.0","launcher_url":")" + url +
                       R"(","launcher_sha256":")" + sha256_hex(fresh) + "\""));
  const auto r = run({"--minimized"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(install_ / "marlune_launcher"), fresh);
  EXPECT_EQ(fs::status(install_ / "marlune_launcher").permissions() & fs::perms::mask,
            fs::perms(0755));
  // The replaced binary is kept beside the new one; a later start removes it, as
  // CleansUpTheOldLauncher shows.
  EXPECT_EQ(read_file(install_ / "marlune_launcher_old"),
            read_file(::marlune::testing::builtFile(MARLUNE_LAUNCHER_BINARY)));
  EXPECT_FALSE(fs::exists(install_ / "temp"));
  ASSERT_TRUE(wait_until(tmp_.path(), [&] { return fs::exists(tmp_ / "new-launcher.args"); }));
  // The shell creates the file before it writes to it, so existence is not enough. Three lines are
  // due: the working directory and two arguments.
  wait_until(tmp_.path(), [&] { return read_lines(tmp_ / "new-launcher.args").size() >= 3; });
  // The flag is added after the user's own arguments. It keeps the relaunched launcher from trying
  // another self-update.
  EXPECT_EQ(read_lines(tmp_ / "new-launcher.args"),
            (std::vector<std::string>{install_.string(), "--minimized", "--skip-launcher-update"}));
  EXPECT_TRUE(logged("[INFO] Launcher update available: 0.2.0 → 0.3.0"));
  EXPECT_TRUE(logged("[INFO] Downloading launcher v0.3.0..."));
  EXPECT_TRUE(logged("[INFO] Launcher self-updated to v0.3.0. Re-launching..."));
  EXPECT_FALSE(fs::exists(record()));  // the old launcher did not start the client
}

TEST_F(LauncherRun, SkipFlagPreventsTheSelfUpdateAndReachesTheClient) {
  publish(manifest("aa", server_->url(prefix_ + "/p.zip"),
                   R"(,"launcher_version":"0.3.0","launcher_url":")" +
                       server_->url(prefix_ + "/l") + R"(","launcher_sha256":"bb")"));
  write_file(install_ / "version.json", R"({"version":"2.0.0","channel":"stable","sha256":"aa"})");
  const auto r = run({"--skip-launcher-update"});
  EXPECT_EQ(r.exit_code, 0);
  // The manifest offers a newer launcher, but its file is not requested. The hash "aa" matches the
  // record, so there is no payload request either.
  EXPECT_EQ(requests_of_this_test(), (std::vector<std::string>{"/stable/latest-linux.json"}));
  const auto runs = client_runs(1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0],
            (std::vector<std::string>{(install_ / "app").string(), "--skip-launcher-update"}));
}

TEST_F(LauncherRun, NewerLauncherWithoutHashIsIgnoredSilently) {
  publish(manifest(
      "aa", server_->url(prefix_ + "/p.zip"),
      R"(,"launcher_version":"0.3.0","launcher_url":")" + server_->url(prefix_ + "/l") + "\""));
  write_file(install_ / "version.json", R"({"version":"2.0.0","channel":"stable","sha256":"aa"})");
  EXPECT_EQ(run().exit_code, 0);
  for (const auto& line : log_messages())
    EXPECT_EQ(line.find("auncher update"), std::string::npos) << line;
  EXPECT_EQ(client_runs(1).size(), 1u);
}

TEST_F(LauncherRun, FailedSelfUpdateIsLoggedAndTheRunGoesOn) {
  publish(manifest("aa", server_->url(prefix_ + "/p.zip"),
                   R"(,"launcher_version":"0.3.0","launcher_url":")" +
                       server_->url(prefix_ + "/missing") + R"(","launcher_sha256":"bb")"));
  write_file(install_ / "version.json", R"({"version":"2.0.0","channel":"stable","sha256":"aa"})");
  // Nothing is published under /missing, so the download ends in a 404. The launcher file stays as
  // it was, and the run goes on to start the client with exit code 0.
  EXPECT_EQ(run().exit_code, 0);
  EXPECT_TRUE(logged("[ERROR] Launcher self-update failed: HTTP 404 Not Found downloading " +
                     server_->url(prefix_ + "/missing")));
  EXPECT_EQ(read_file(install_ / "marlune_launcher"),
            read_file(::marlune::testing::builtFile(MARLUNE_LAUNCHER_BINARY)));
  EXPECT_EQ(client_runs(1).size(), 1u);
}

TEST_F(LauncherRun, MinimumVersionStopPrintsSixLinesAndOpensTheDownloadPage) {
  // The hashes "ff" and "00" differ, so an update would be due. The required version 1.0.0 is
  // above 0.2.0 and stops it before the payload is requested.
  publish(manifest("ff", server_->url(prefix_ + "/p.zip"), R"(,"min_launcher_version":"1.0.0")"));
  write_file(install_ / "version.json", R"({"version":"1.0.0","channel":"stable","sha256":"00"})");
  const auto r = run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "This launcher is too old to install the latest update.\nPlease download the latest "
            "version from:\n"
            "https://marlune.app/download\n\nRequired launcher: v1.0.0\nInstalled: v0.2.0\n");
  EXPECT_TRUE(logged("[ERROR] Launcher too old (need >= 1.0.0). Please reinstall Marlune."));
  // This line also ends a check that was stopped, so by itself it does not mean that the
  // installation is current.
  EXPECT_TRUE(logged("[INFO] No update needed"));
  // The shell creates the file before its line is written: wait for the whole line.
  ASSERT_TRUE(wait_until(tmp_.path(), [&] {
    if (!fs::exists(tmp_ / "xdg-open.args")) return false;
    const std::string args = read_file(tmp_ / "xdg-open.args");
    return !args.empty() && args.back() == '\n';
  }));
  // The fake opener writes one line per call, so a single line means that the page was opened
  // once.
  EXPECT_EQ(read_lines(tmp_ / "xdg-open.args"),
            (std::vector<std::string>{"https://marlune.app/download"}));
  EXPECT_EQ(requests_of_this_test(), (std::vector<std::string>{"/stable/latest-linux.json"}));
  EXPECT_EQ(client_runs(1).size(), 1u);
}

TEST_F(LauncherRun, ManifestFailuresAreLoggedAndTheClientStillStarts) {
  // The server answers every path used below /status/404 with that status, so the manifest path
  // can simply be appended.
  const std::string base404 = server_->url("/status/404");
  const auto r = run({}, base404);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(logged("[ERROR] Update failed: HTTP 404 Not Found fetching " + base404 +
                     "/stable/latest-linux.json"));
  EXPECT_EQ(client_runs(1).size(), 1u);

  const std::string plain = "http://127.0.0.1:" + std::to_string(server_->port());
  EXPECT_EQ(run({}, plain).exit_code, 0);
  EXPECT_TRUE(
      logged("[ERROR] Update failed: failed to fetch " + plain + "/stable/latest-linux.json"));
  // The record is appended to by both launcher runs of this test, so the count is the total: one
  // client from each.
  EXPECT_EQ(client_runs(2).size(), 2u);
}

TEST_F(LauncherRun, EmptyManifestHashSkipsTheUpdate) {
  publish(manifest("", server_->url(prefix_ + "/p.zip")));
  write_file(install_ / "version.json", R"({"version":"1.0.0","channel":"stable","sha256":"00"})");
  EXPECT_EQ(run().exit_code, 0);
  EXPECT_TRUE(logged("[ERROR] Manifest has no sha256; skipping update"));
  // As with the minimum-version stop, the error is followed by the ordinary closing line, and the
  // run still ends with 0.
  EXPECT_TRUE(logged("[INFO] No update needed"));
}

TEST_F(LauncherRun, FailedPayloadUpdateReportsAndStartsTheInstalledClient) {
  // These bytes cannot match the hash "ab", so the download completes and then fails the
  // comparison.
  const std::string url = publish_file("payload.zip", "not the published bytes");
  publish(manifest("ab", url));
  const std::string before = R"({"version":"1.0.0","channel":"stable","sha256":"00"})";
  write_file(install_ / "version.json", before);
  const auto r = run();
  EXPECT_EQ(r.exit_code, 0);
  const std::string mismatch =
      "SHA-256 mismatch: expected ab, got " + sha256_hex("not the published bytes");
  EXPECT_EQ(r.err, "Failed to update to v2.0.0:\n" + mismatch +
                       "\n\nLaunching the current version instead.\n");
  EXPECT_TRUE(logged("[ERROR] Update failed: " + mismatch));
  // The old record is kept, so the hashes still differ at the next start and the update is tried
  // again.
  EXPECT_EQ(read_file(install_ / "version.json"), before);
  EXPECT_TRUE(fs::exists(install_ / "temp"));
  // The temp directory remains after the failure, but the mismatching zip is deleted from it.
  EXPECT_FALSE(fs::exists(install_ / "temp/update.zip"));
  EXPECT_EQ(client_runs(1).size(), 1u);
}

TEST_F(LauncherRun, UpdateWhoseClientStartFailsIsFollowedByASecondAttempt) {
  // The payload's app/ holds no marlune_app: the swap succeeds, the start fails.
  const auto src = tmp_ / "payload-noexe";
  write_file(src / "app/readme.txt", "no client");
  run_checked("cd '" + src.string() +
              "' && python3 -c \"import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1],'w') as "
              "z:\n  z.write('app/readme.txt')\" '" +
              (tmp_ / "noexe.zip").string() + "'");
  const std::string zip = read_file(tmp_ / "noexe.zip");
  publish(manifest(sha256_hex(zip), publish_file("payload.zip", zip)));
  write_file(install_ / "version.json", R"({"version":"1.0.0","channel":"stable","sha256":"00"})");
  const auto r = run();
  // Both starts fail, the one after the update and the fallback, since the new app/ is already in
  // place. The same message therefore appears twice on stderr, and the exit code is 1.
  EXPECT_EQ(r.exit_code, 1);
  const std::string missing =
      "App executable not found: " + (install_ / "app/marlune_app").string() +
      ". Please reinstall Marlune.";
  EXPECT_EQ(r.err, "Failed to update to v2.0.0:\n" + missing +
                       "\n\nLaunching the current version instead.\nFailed to launch Marlune:\n" +
                       missing + "\n\nPlease reinstall the application.\n");
  EXPECT_TRUE(logged("[ERROR] Update failed: " + missing));
  EXPECT_TRUE(logged("[ERROR] Failed to launch app: " + missing));
  // The new hash is recorded although the client could not start: the record follows the swap, not
  // the start.
  EXPECT_NE(read_file(install_ / "version.json").find(sha256_hex(zip)), std::string::npos);
  EXPECT_FALSE(fs::exists(install_ / "temp"));
  // The client that did work is still there, in the tree set aside by the swap.
  EXPECT_TRUE(fs::exists(install_ / "app_old/marlune_app"));
}

TEST_F(LauncherRun, UnreadableRecordStartsTheClientWithoutACheck) {
  write_file(install_ / "version.json", "{broken");
  EXPECT_EQ(run().exit_code, 0);
  EXPECT_TRUE(logged("[ERROR] Failed to read version: failed to parse " +
                     (install_ / "version.json").string()));
  // A record that exists but cannot be parsed is not treated like a missing one: nothing is
  // adopted and the server is not contacted. The client starts all the same.
  EXPECT_TRUE(requests_of_this_test().empty());
  EXPECT_EQ(client_runs(1).size(), 1u);
}

TEST_F(LauncherRun, MissingClientExitsWithStatusOne) {
  fs::remove(install_ / "app/marlune_app");
  publish(manifest("aa", server_->url(prefix_ + "/p.zip")));
  // The record matches the manifest, so no update gets in the way and the missing executable is
  // the only cause of the failure.
  write_file(install_ / "version.json", R"({"version":"2.0.0","channel":"stable","sha256":"aa"})");
  const auto r = run();
  EXPECT_EQ(r.exit_code, 1);
  const std::string missing =
      "App executable not found: " + (install_ / "app/marlune_app").string() +
      ". Please reinstall Marlune.";
  EXPECT_EQ(r.err,
            "Failed to launch Marlune:\n" + missing + "\n\nPlease reinstall the application.\n");
  EXPECT_TRUE(logged("[ERROR] Failed to launch app: " + missing));
}

TEST_F(LauncherRun, CleansUpTheOldLauncher) {
  write_file(install_ / "marlune_launcher_old", "previous");
  publish(manifest("aa", server_->url(prefix_ + "/p.zip")));
  write_file(install_ / "version.json", R"({"version":"2.0.0","channel":"stable","sha256":"aa"})");
  EXPECT_EQ(run().exit_code, 0);
  EXPECT_FALSE(fs::exists(install_ / "marlune_launcher_old"));
  // The cleanup is the second message, directly after the starting line and before the versions
  // are compared.
  EXPECT_EQ(log_messages().at(1), "[INFO] Cleaned up old launcher");
}

TEST_F(LauncherRun, MigratesABundledLauncherAndMakesItExecutable) {
  // The copy in app/ arrives without its execute bit, as a payload delivers it.
  const std::string bundled = "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > \"" +
                              (tmp_ / "migrated.args").string() + "\"\n";
  write_file(install_ / "app/marlune_launcher", bundled, fs::perms(0644));
  // Waits for the relaunched script too. Otherwise the check that no client was started could run
  // while a process was still able to start one.
  const auto r = run_all({"--minimized"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The first launcher ended at the hand-over: it went no further in the log
  // and started no client (the bundled one starts none).
  EXPECT_EQ(log_messages().back(), "[INFO] Launcher migrated from bundled copy. Re-launching...");
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(read_file(install_ / "marlune_launcher"), bundled);
  EXPECT_EQ(fs::status(install_ / "marlune_launcher").permissions() & fs::perms::mask,
            fs::perms(0755));
  EXPECT_FALSE(fs::exists(install_ / "app/marlune_launcher"));
  EXPECT_TRUE(fs::exists(install_ / "marlune_launcher_old"));
  ASSERT_TRUE(
      wait_until(tmp_.path(), [&] { return read_lines(tmp_ / "migrated.args").size() >= 2; }));
  // Unlike after a self-update, no --skip-launcher-update is added: the arguments are passed on as
  // they came.
  EXPECT_EQ(read_lines(tmp_ / "migrated.args"),
            (std::vector<std::string>{install_.string(), "--minimized"}));
  EXPECT_TRUE(logged("[INFO] Found bundled launcher in app/, migrating..."));
  EXPECT_TRUE(logged("[INFO] Launcher migrated from bundled copy. Re-launching..."));
}

TEST_F(LauncherRun, InterruptedSwapIsRepairedBeforeAnythingElse) {
  // Reproduces a stop halfway through the swap: the old tree has been moved aside and no new one
  // has taken its place.
  fs::rename(install_ / "app", install_ / "app_old");
  publish(manifest("aa", server_->url(prefix_ + "/p.zip")));
  write_file(install_ / "version.json", R"({"version":"2.0.0","channel":"stable","sha256":"aa"})");
  EXPECT_EQ(run().exit_code, 0);
  EXPECT_TRUE(fs::exists(install_ / "app/marlune_app"));
  // The old tree is moved back and not copied, so app_old is gone. The matching hash "aa" keeps an
  // update from creating it anew.
  EXPECT_FALSE(fs::exists(install_ / "app_old"));
  EXPECT_EQ(client_runs(1).size(), 1u);
}

// 64 MiB; under AddressSanitizer a process also carries its shadow memory and
// the quarantine of freed blocks, about twice its own: the bound there is
// three times as large, far below a body kept whole.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMemoryBoundKiB = 3 * 64 * 1024;
#else
// Counted in KiB because Linux reports ru_maxrss in that unit: 64 * 1024 is 65536 KiB.
constexpr long kMemoryBoundKiB = 64 * 1024;
#endif

TEST_F(LauncherRun, AnEndlessManifestIsRefusedWithinBoundedMemory) {
  // 2 GiB in chunks, no length announced.
  const std::string base = server_->url("/stream/2147483648");
  const auto r = run({}, base);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(logged("[ERROR] Update failed: response larger than 1048576 bytes from " + base +
                     "/stable/latest-linux.json"));
  EXPECT_EQ(client_runs(1).size(), 1u);
  // For RUSAGE_CHILDREN the peak is that of the largest child waited for so far, not a sum.
  // Children of earlier tests in the same process count too, so they must also stay below the
  // bound.
  rusage children{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, kMemoryBoundKiB) << "KiB at most, of the largest process reaped";
}
