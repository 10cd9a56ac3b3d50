// Detection fed the way the client is: the stand-in engine's walk over a fake
// proc tree, its JSON text and the binding's parse, polled on a fake clock.
#include "core/services/voice/video_types.h"
#include "core/utils/scheduler.h"
#include "features/games/services/game_detection_service.h"
#include "processes.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace marlune::games {
namespace {

namespace fs = std::filesystem;

// A temporary folder laid out like /proc, with one numbered folder per process, removed again on
// destruction. Processes can be added and ended between polls, since each poll walks the folder
// anew.
class FakeProc {
 public:
  FakeProc() {
    // mkdtemp replaces the six X characters in the buffer it is given, so the template has to be a
    // writable string and not a literal.
    std::string t = (fs::temp_directory_path() / "marlune-games-proc-XXXXXX").string();
    root_ = mkdtemp(t.data());
  }
  ~FakeProc() { fs::remove_all(root_); }
  std::string root() const { return root_.string(); }
  void process(int pid, const std::string& exe) const {
    fs::create_directories(root_ / std::to_string(pid));
    // The target need not exist: a symbolic link stores its target as plain text, and that text is
    // what reading the link gives back.
    fs::create_symlink(exe, root_ / std::to_string(pid) / "exe");
  }
  // Another user's process: no readable link, a command line.
  void foreign(int pid, const std::string& cmdline) const {
    fs::create_directories(root_ / std::to_string(pid));
    // A regular file cannot be read as a link, so the walk has to fall back to the command line,
    // as it would when the real link is denied.
    std::ofstream(root_ / std::to_string(pid) / "exe") << "unreadable";
    // Linux ends each argument in cmdline with a NUL byte, so the fake file does the same.
    std::ofstream(root_ / std::to_string(pid) / "cmdline", std::ios::binary) << cmdline << '\0';
  }
  void end(int pid) const { fs::remove_all(root_ / std::to_string(pid)); }

 private:
  fs::path root_;
};

TEST(ProcTreeDetection, TheEnginesListFeedsDetection) {
  FakeProc proc;
  // Linux adds " (deleted)" to the link of a program whose file was removed while it runs; the
  // path checked below comes without it.
  proc.process(300, "/opt/games/Emberfall.x86_64 (deleted)");
  // A quote, backslashes and a line break have to survive the JSON text. The byte 0xff is not
  // valid UTF-8 and comes out as U+FFFD.
  proc.process(301, "/usr/bin/we\"ird\\na\nme\xff");
  proc.foreign(302, "/home/bob/games/tidewright");
  const QString linux = QStringLiteral("linux");
  GameEntry ember{QStringLiteral("emberfall"),
                  QStringLiteral("Emberfall"),
                  {},
                  {GameExecutable(QStringLiteral("bin/Emberfall.x86_64"), linux)},
                  {},
                  {}};
  GameEntry tide{QStringLiteral("tidewright"),
                 QStringLiteral("Tidewright"),
                 {},
                 {GameExecutable(QStringLiteral("tidewright"), linux)},
                 {},
                 {}};

  FakeScheduler clock;
  std::vector<voice::ProcessInfo> lastList;
  GameDetectionService::Services s;
  s.listProcesses = [&] {
    // Each poll goes the whole way: walk the folder, write the JSON text, parse it. The parsed
    // list is kept so that it can be checked apart from what detection makes of it.
    lastList = voice::parseProcessList(QString::fromStdString(
        video::engine::processesText(video::engine::listProcesses(proc.root()))));
    return lastList;
  };
  s.listWindows = [] {
    // The title "Emberfall" differs from the process name "Emberfall.x86_64"; the handle 51 is
    // found through the process name.
    return std::vector<voice::WindowInfo>{
        {QStringLiteral("Emberfall"), QStringLiteral("Emberfall.x86_64"), 51, 640, 480}};
  };
  s.scheduler = &clock;
  s.clock = [&] { return QDateTime::fromMSecsSinceEpoch(clock.nowMs()); };
  GameDetectionService service(GameDatabase::fromEntries({ember, tide}), std::move(s));
  std::vector<DetectedGames> events;
  // Subscribing polls at once, so lastList is filled before the clock has moved.
  auto sub = service.subscribe([&](const DetectedGames& games) { events.push_back(games); });

  // The odd name decodes; the foreign process has a name and no path.
  ASSERT_EQ(lastList.size(), 3u);
  EXPECT_EQ(lastList[0].executablePath, QStringLiteral("/opt/games/Emberfall.x86_64"));
  EXPECT_EQ(lastList[1].executableName, QStringLiteral("we\"ird\\na\nme\uFFFD"));
  EXPECT_EQ(lastList[2].executableName, QStringLiteral("tidewright"));
  EXPECT_EQ(lastList[2].executablePath, QString());

  clock.advance(GameDetectionService::kPollIntervalMs);
  // The first event is the empty list sent at subscription, the second the report after the second
  // sighting.
  ASSERT_EQ(events.size(), 2u);
  ASSERT_EQ(events[1].size(), 2u);
  EXPECT_EQ(events[1][0].entry.id, QStringLiteral("emberfall"));
  EXPECT_EQ(events[1][0].processId, 300);
  EXPECT_EQ(events[1][0].windowHandle, std::optional<std::int64_t>(51));
  EXPECT_EQ(events[1][1].entry.id, QStringLiteral("tidewright"));
  // A game is detected by its name even when its path could not be read.
  EXPECT_EQ(events[1][1].executablePath, QString());

  // The game's process ends between polls: it leaves the list.
  proc.end(300);
  // A single poll without the process is enough to remove the game, while reporting it took two
  // sightings.
  clock.advance(GameDetectionService::kPollIntervalMs);
  ASSERT_EQ(events.size(), 3u);
  ASSERT_EQ(events[2].size(), 1u);
  EXPECT_EQ(events[2][0].entry.id, QStringLiteral("tidewright"));
}

}  // namespace
}  // namespace marlune::games
