// marlune_launcher killed at each file-system call of an update, under strace's
// fault injection, then started again: the second start brings up exactly one
// client of a whole tree (the old version or the new), and so does every start
// after it.
//
// strace counts the calls of each kind in each thread apart, so the sweep
// kills at the n-th call of one kind at a time, for every n a run without
// faults makes. The main thread makes none of the changing calls (renames,
// links, removals, syncs, mode changes, copies) before the update's worker
// thread starts, so each of the worker's is reached; of the writes, the
// worker's first ones (its download and first extracted files) share their
// numbers with the main thread's earlier log lines, which come first.
// Processes the launcher starts are let go at their exec: a client or a
// re-executed launcher runs without faults.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <sstream>

#include "support.h"
#include "test_paths.h"

using namespace marlune::launcher::test;

namespace {

// The calls that change files: where a kill can leave something half done.
const char* FILE_CALLS =
    "rename,renameat,renameat2,link,linkat,symlink,symlinkat,unlink,unlinkat,rmdir,mkdir,mkdirat,"
    "fsync,fdatasync,syncfs,chmod,fchmod,fchmodat,truncate,ftruncate,copy_file_range,sendfile,"
    "write,pwrite64,writev";

// The client notes its version, the run that started it and a file of its own tree.
std::string fake_client(const std::string& version) {
  return "#!/bin/sh\necho \"client " + version +
         " $MARLUNE_TEST_RUN $(cat lib/data.txt)\" >> \"$MARLUNE_TEST_RECORD\"\n";
}

void write_tree(const fs::path& app, const std::string& version) {
  write_file(app / "marlune_app", fake_client(version), fs::perms(0755));
  write_file(app / "lib/data.txt", "data-of-" + version);
}

std::string zip_of_tree(const TempDir& scratch, const std::string& version) {
  const auto src = scratch / ("tree-" + version);
  write_tree(src / "app", version);
  const auto zip = scratch / ("payload-" + version + ".zip");
  run_checked("cd '" + src.string() +
              "' && python3 -c \"import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1],'w',"
              "zipfile.ZIP_DEFLATED) as z:\n  [z.write(p,p) for p in "
              "('app/marlune_app','app/lib/data.txt')]\" '" +
              zip.string() + "'");
  return read_file(zip);
}

// Which of `count` calls of one kind to kill at: all of a few; of many (the
// chunks of a download) the first and last ones and an even spread between.
std::vector<int> kill_points(int count) {
  constexpr int EDGE = 4, SPREAD = 8;
  std::vector<int> out;
  for (int n = 1; n <= count; ++n) {
    const bool edge = n <= EDGE || n > count - EDGE;
    const int inner = count - 2 * EDGE;
    if (edge || inner <= SPREAD || (n - EDGE) % (inner / SPREAD + 1) == 0) out.push_back(n);
  }
  return out;
}

struct ClientStart {
  std::string version;
  std::string run;
  std::string data;
};

class LauncherKill : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ReleaseServer();
    scratch_ = new TempDir();
    new_zip_ = zip_of_tree(*scratch_, "new");
    launcher_ = read_file(::marlune::testing::builtFile(MARLUNE_LAUNCHER_BINARY));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete scratch_;
    server_ = nullptr;
    scratch_ = nullptr;
  }

  void SetUp() override {
    const auto probe =
        run_process({"strace", "-f", "-qq", "-o", (tmp_ / "trace.txt").string(), "true"});
    ASSERT_EQ(probe.exit_code, 0) << "strace cannot trace here (scripts/setup installs it): "
                                  << probe.err;
  }

  // The installation before the run: the launcher, the old tree, and the
  // record of the published payload (so no payload update) or of an older one.
  void install(bool payload_pending) {
    std::error_code ec;
    fs::remove_all(install_, ec);
    fs::remove(record(), ec);
    fs::create_directories(install_);
    write_file(install_ / "marlune_launcher", launcher_, fs::perms(0755));
    write_tree(install_ / "app", "old");
    const std::string sha = payload_pending ? "00" : sha256_hex(new_zip_);
    write_file(
        install_ / "version.json",
        R"({"version":"1.0.0","channel":"stable","installed_at":"1","sha256":")" + sha + "\"}");
  }

  void publish(const std::string& extra = "") {
    const std::string zip_url = publish_file("payload.zip", new_zip_);
    server_->put(prefix_.substr(1) + "/stable/latest-linux.json",
                 R"({"version":"2.0.0","url":")" + zip_url + R"(","sha256":")" +
                     sha256_hex(new_zip_) + R"(","size":1)" + extra + "}");
  }
  std::string publish_file(const std::string& name, const std::string& content) {
    server_->put(prefix_.substr(1) + "/" + name, content);
    return server_->url(prefix_ + "/" + name);
  }

  fs::path record() const { return tmp_ / "client.record"; }

  GroupResult run(const std::string& tag, const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> argv = wrapper;
    argv.push_back((install_ / "marlune_launcher").string());
    return run_process_group(argv, {{"MARLUNE_RELEASE_URL", server_->url(prefix_)},
                                    {"SSL_CERT_FILE", server_->ca_file().string()},
                                    {"MARLUNE_TEST_RECORD", record().string()},
                                    {"MARLUNE_TEST_RUN", tag},
                                    {"no_proxy", "127.0.0.1"},
                                    {"NO_PROXY", "127.0.0.1"}});
  }

  std::vector<ClientStart> starts_of(const std::string& tag) const {
    std::vector<ClientStart> out;
    for (const auto& line : read_lines(record())) {
      std::istringstream words(line);
      std::string client;
      ClientStart s;
      words >> client >> s.version >> s.run >> s.data;
      if (s.run == tag) out.push_back(s);
    }
    return out;
  }

  // The one client a run started, of a whole tree of the old or the new version.
  void expect_one_client(const std::string& tag, const std::string& where) {
    const auto starts = starts_of(tag);
    ASSERT_EQ(starts.size(), 1u) << where << ": clients started by the " << tag << " run";
    EXPECT_TRUE(starts[0].version == "old" || starts[0].version == "new") << where;
    EXPECT_EQ(starts[0].data, "data-of-" + starts[0].version) << where << ": a mixed tree";
  }

  // A run traced without faults: for each kind of call of `calls`, how many
  // of them its busiest thread makes. Checked like every run.
  std::map<std::string, int> traced_run(const char* calls,
                                        const std::function<void(const std::string&)>& check) {
    const auto trace = tmp_ / "trace.txt";
    const auto r = run("killed", {"strace", "-f", "-b", "execve", "-qq", "-o", trace.string(),
                                  std::string("-etrace=") + calls});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    expect_one_client("killed", "the traced run");
    check("the traced run");
    std::map<std::pair<std::string, std::string>, int> per_thread;
    for (const auto& line : read_lines(trace)) {
      std::istringstream words(line);
      std::string pid, call;
      words >> pid >> call;
      const auto paren = call.find('(');
      if (paren == std::string::npos) continue;  // a signal, or a call resumed
      ++per_thread[{pid, call.substr(0, paren)}];
    }
    std::map<std::string, int> most;
    for (const auto& [key, n] : per_thread) most[key.second] = std::max(most[key.second], n);
    return most;
  }

  // Kills the launcher at each call of `calls` in turn (the n-th call of one
  // kind), then starts it again, and once more; `check` looks at the
  // installation after the last start.
  void sweep(const std::function<void()>& prepare, const char* calls,
             const std::function<void(const std::string&)>& check) {
    prepare();
    const auto counts = traced_run(calls, check);
    int points = 0;
    for (const auto& [call, count] : counts) {
      for (const int n : kill_points(count)) {
        ++points;
        prepare();
        const std::string where = "killed at " + call + " #" + std::to_string(n);
        const auto killed = run(
            "killed", {"strace", "-f", "-b", "execve", "-qq", "-o", "/dev/null", "-etrace=" + call,
                       "-einject=" + call + ":signal=KILL:when=" + std::to_string(n)});
        EXPECT_LE(starts_of("killed").size(), 1u) << where;
        const auto again = run("restart");
        EXPECT_EQ(again.exit_code, 0) << where << ": " << again.err;
        expect_one_client("restart", where);
        const auto later = run("later");
        EXPECT_EQ(later.exit_code, 0) << where << ": " << later.err;
        expect_one_client("later", where);
        check(where);
        if (::testing::Test::HasFailure()) return;  // one kill point's report is enough
      }
    }
    EXPECT_GT(points, 0) << "nothing was killed";
    std::cout << "[ swept    ] " << points << " kill points\n";
  }

  // After an update that had to happen: the new tree, recorded, the old one
  // kept as the backup, nothing left over.
  void expect_new_installed(const std::string& where) {
    const auto later = starts_of("later");
    if (!later.empty()) {
      EXPECT_EQ(later.back().version, "new") << where;
    }
    EXPECT_EQ(read_file(install_ / "app/lib/data.txt"), "data-of-new") << where;
    EXPECT_EQ(read_file(install_ / "app_old/lib/data.txt"), "data-of-old") << where;
    EXPECT_NE(read_file(install_ / "version.json").find(sha256_hex(new_zip_)), std::string::npos)
        << where;
    EXPECT_FALSE(fs::exists(install_ / "temp")) << where;
    EXPECT_FALSE(fs::exists(install_ / "update.journal")) << where;
  }

  static ReleaseServer* server_;
  static TempDir* scratch_;
  static std::string new_zip_;
  static std::string launcher_;
  TempDir tmp_;
  fs::path install_ = tmp_ / "install";
  std::string prefix_ =
      "/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

ReleaseServer* LauncherKill::server_ = nullptr;
TempDir* LauncherKill::scratch_ = nullptr;
std::string LauncherKill::new_zip_;
std::string LauncherKill::launcher_;

}  // namespace

TEST_F(LauncherKill, PayloadUpdate) {
  publish();
  sweep([&] { install(true); }, FILE_CALLS,
        [&](const std::string& where) { expect_new_installed(where); });
}

TEST_F(LauncherKill, SelfUpdate) {
  // The published launcher is this one with a mark appended (an ELF file runs
  // with bytes after its end), so old and new tell apart.
  const std::string next = launcher_ + "\n# next launcher\n";
  publish(R"(,"launcher_version":"0.3.0","launcher_url":")" +
          publish_file("marlune_launcher", next) + R"(","launcher_sha256":")" + sha256_hex(next) +
          "\"");
  sweep([&] { install(false); }, FILE_CALLS,
        [&](const std::string& where) {
          const std::string now = read_file(install_ / "marlune_launcher");
          EXPECT_TRUE(now == next || now == launcher_) << where << ": a torn launcher";
          EXPECT_EQ(fs::status(install_ / "marlune_launcher").permissions() & fs::perms::owner_exec,
                    fs::perms::owner_exec)
              << where;
          EXPECT_EQ(read_file(install_ / "app/lib/data.txt"), "data-of-old") << where;
          EXPECT_FALSE(fs::exists(install_ / "temp")) << where;
        });
}

TEST_F(LauncherKill, MigrationWithAndWithoutAPendingUpdate) {
  publish();
  const std::string bundled = launcher_ + "\n# bundled launcher\n";
  for (const bool pending : {false, true}) {
    {
      sweep(
          [&] {
            install(pending);
            write_file(install_ / "app/marlune_launcher", bundled, fs::perms(0644));
          },
          FILE_CALLS,
          [&](const std::string& where) {
            EXPECT_EQ(read_file(install_ / "marlune_launcher"), bundled) << where;
            EXPECT_FALSE(fs::exists(install_ / "app/marlune_launcher")) << where;
            if (pending) {
              expect_new_installed(where);
            } else {
              EXPECT_EQ(read_file(install_ / "app/lib/data.txt"), "data-of-old") << where;
              EXPECT_FALSE(fs::exists(install_ / "temp")) << where;
            }
          });
    }
  }
}
