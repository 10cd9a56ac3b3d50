// The /proc walk over small fake trees (links, command lines, command names,
// kernel threads, entries gone mid-walk) and its JSON text, then over this
// machine's /proc.
#include "processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace marlune::video::engine {
namespace {

namespace fs = std::filesystem;

// A proc directory of the test's making.
class FakeProc {
 public:
  FakeProc() {
    std::string t = (fs::temp_directory_path() / "marlune-proc-XXXXXX").string();
    root_ = mkdtemp(t.data());
  }
  ~FakeProc() { fs::remove_all(root_); }
  std::string root() const { return root_.string(); }
  void file(const std::string& name, const std::string& bytes = "") const {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name, std::ios::binary) << bytes;
  }
  void link(const std::string& name, const std::string& target) const {
    fs::create_directories((root_ / name).parent_path());
    fs::create_symlink(target, root_ / name);
  }
  void dir(const std::string& name) const { fs::create_directories(root_ / name); }

 private:
  fs::path root_;
};

std::string show(const std::optional<std::string>& s) {
  return s ? *s : "null";
}

TEST(ProcessWalk, FakeTree) {
  FakeProc proc;
  proc.link("123/exe", "/usr/games/Emberfall.x86_64");
  proc.file("123/cmdline", std::string("ember\0--fast\0", 13));
  proc.link("124/exe", "/opt/tide/tidewright (deleted)");
  // Links that cannot be read: the command line's first field, then the command name.
  proc.file("125/exe", "not a link");
  proc.file("125/cmdline", std::string("/usr/bin/lumen\0--fullscreen\0", 28));
  proc.file("125/comm", "lumen-main\n");
  proc.file("126/exe", "not a link");
  proc.file("126/cmdline", "");
  proc.file("126/comm", "a-long-name-cut\n");
  proc.file("127/exe", "not a link");
  // No link at all but a command line: listed by it.
  proc.file("128/cmdline", std::string("python3\0tool.py\0", 16));
  // A kernel thread: no link, an empty command line.
  proc.file("2/cmdline", "");
  proc.file("2/comm", "kthreadd\n");
  // Gone mid-walk: an entry emptied, one whose directory went, a stray file.
  proc.dir("130");
  proc.link("131", "/nonexistent/marlune-gone");
  proc.file("132", "not a directory");
  // Not processes.
  proc.file("self/comm", "x\n");
  proc.file("12a/comm", "y\n");
  proc.file("99999999999/comm", "z\n");
  proc.link("9/exe", "/bin/sh");

  std::vector<std::string> got;
  for (const auto& p : listProcesses(proc.root())) {
    got.push_back(std::to_string(p.pid) + " " + show(p.executableName) + " " +
                  show(p.executablePath));
  }
  const std::vector<std::string> expected{
      "9 sh /bin/sh",
      "123 Emberfall.x86_64 /usr/games/Emberfall.x86_64",
      "124 tidewright /opt/tide/tidewright",
      "125 lumen null",
      "126 a-long-name-cut null",
      "127 null null",
      "128 python3 null",
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(show(executableNameOf(125, proc.root())), "lumen");
  EXPECT_EQ(executableNameOf(2, proc.root()), std::nullopt);
  EXPECT_EQ(executableNameOf(77, proc.root()), std::nullopt);
  EXPECT_TRUE(listProcesses(proc.root() + "/missing").empty());
}

TEST(ProcessWalk, TheTextIsValidJsonWhateverANameHolds) {
  FakeProc proc;
  const std::string odd = "we\"ird\\na\nme\xff\xfe";
  proc.link("40/exe", "/games/" + odd);
  proc.file("41/exe", "not a link");
  proc.file("41/cmdline", "");
  proc.file("41/comm", "\xc3\x28tab\there\n");
  proc.file("42/exe", "not a link");

  const std::string text = processesText(listProcesses(proc.root()));
  // The parser refuses text that is not UTF-8, as the binding's does.
  const auto list = nlohmann::json::parse(text);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["pid"], 40);
  EXPECT_EQ(list[0]["executable_name"], "we\"ird\\na\nme\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(list[0]["executable_path"], "/games/we\"ird\\na\nme\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(list[1]["executable_name"], "\xef\xbf\xbd(tab\there");
  EXPECT_TRUE(list[1]["executable_path"].is_null());
  EXPECT_TRUE(list[2]["executable_name"].is_null());
  EXPECT_EQ(processesText({}), "[]");
}

TEST(ProcessWalk, ThisMachine) {
  const auto real = listProcesses();
  const auto self = std::find_if(real.begin(), real.end(),
                                 [](const ProcessInfo& p) { return p.pid == getpid(); });
  ASSERT_NE(self, real.end());
  EXPECT_EQ(self->executablePath, fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(self->executableName, "video_engine_test");
  EXPECT_TRUE(
      std::is_sorted(real.begin(), real.end(),
                     [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; }));
  EXPECT_NO_THROW(nlohmann::json::parse(processesText(real)));
}

}  // namespace
}  // namespace marlune::video::engine
