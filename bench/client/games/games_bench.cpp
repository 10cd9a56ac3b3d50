// Game detection's cost per poll: one poll of the detection service over a
// fake proc tree of 2,000 processes against 5,000 known games (the walk, its
// JSON text, the binding's parse, the matching), the matching alone, and the
// walk over this machine's /proc.
#include "core/services/voice/video_types.h"
#include "core/utils/scheduler.h"
#include "features/games/services/game_detection_service.h"
#include "processes.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace marlune::games {
namespace {

namespace fs = std::filesystem;

// FakeTree names its games after pids, the highest being 2950, so kGames must stay above that for
// each of them to have an entry.
constexpr int kGames = 5000;
constexpr int kProcesses = 2000;

// Builds three executables per game, 15,000 in all, two for Linux and one for Windows. Game i's
// "bin/Game<i>.x86_64" ends in the file name that the fake processes use.
GameDatabase manyGames() {
  QList<GameEntry> entries;
  entries.reserve(kGames);
  const QString linux = QStringLiteral("linux");
  for (int i = 0; i < kGames; ++i) {
    GameEntry e;
    e.id = QStringLiteral("game-%1").arg(i);
    e.name = QStringLiteral("Game %1").arg(i);
    e.executables = {
        GameExecutable(QStringLiteral("bin/Game%1-Launcher").arg(i), linux, true),
        GameExecutable(QStringLiteral("bin/Game%1.x86_64").arg(i), linux),
        GameExecutable(QStringLiteral("Game%1.exe").arg(i), QStringLiteral("windows"))};
    entries.append(std::move(e));
  }
  return GameDatabase::fromEntries(std::move(entries));
}

// 2,000 process entries, one in fifty a known game, the rest ordinary programs.
class FakeTree {
 public:
  FakeTree() {
    // mkdtemp writes the chosen name over the X's, so it needs this modifiable string rather than
    // a temporary's text.
    std::string t = (fs::temp_directory_path() / "marlune-bench-proc-XXXXXX").string();
    root_ = mkdtemp(t.data());
    for (int pid = 1000; pid < 1000 + kProcesses; ++pid) {
      const fs::path entry = root_ / std::to_string(pid);
      fs::create_directories(entry);
      // Pids 1000, 1050 and so on up to 2950 become games, 40 in all: pid 1050 links to
      // /opt/games/Game1050.x86_64, the file name of game-1050.
      const std::string exe = pid % 50 == 0 ? "/opt/games/Game" + std::to_string(pid) + ".x86_64"
                                            : "/usr/bin/program-" + std::to_string(pid);
      // The link's target need not exist, so no programs have to be created.
      fs::create_symlink(exe, entry / "exe");
      // Arguments are NUL-terminated as in a real /proc cmdline. The NULs are written as single
      // characters, since a string literal would stop at them.
      std::ofstream(entry / "cmdline") << exe << '\0' << "--flag" << '\0';
      std::ofstream(entry / "comm") << "program\n";
    }
  }
  // Removes the links themselves without following them to their targets.
  ~FakeTree() { fs::remove_all(root_); }
  std::string root() const { return root_.string(); }

 private:
  fs::path root_;
};

// What the client does with the engine's process text.
std::vector<voice::ProcessInfo> listFrom(const std::string& root) {
  // Goes through text and back on purpose, so that writing and parsing it are part of the measured
  // cost.
  const std::string text = video::engine::processesText(video::engine::listProcesses(root));
  return voice::parseProcessList(QString::fromStdString(text));
}

// The tree and clock are declared before the service that uses them, so they are destroyed after
// it. With no windows listed, processes are its only input.
void BM_PollOverFakeTree(benchmark::State& state) {
  FakeTree tree;
  FakeScheduler clock;
  GameDetectionService::Services s;
  const std::string root = tree.root();
  s.listProcesses = [root] { return listFrom(root); };
  s.listWindows = [] { return std::vector<voice::WindowInfo>{}; };
  s.scheduler = &clock;
  GameDetectionService service(manyGames(), std::move(s));
  std::size_t reported = 0;
  auto sub = service.subscribe([&](const DetectedGames& games) { reported = games.size(); });
  for (auto _ : state) {
    // Moves the fake clock on by one poll interval, so a poll costs its own work and no real
    // waiting.
    clock.advance(GameDetectionService::kPollIntervalMs);
  }
  // The size from the last report the subscriber received, not a sum over the iterations.
  state.counters["games"] = static_cast<double>(reported);
  state.SetLabel("2000 processes, 5000 games");
}
BENCHMARK(BM_PollOverFakeTree)->Unit(benchmark::kMicrosecond);

// Prepares the database and process list before timing, leaving just detectAll in the loop. Again
// 40 of the 2,000 are games, here Game0, Game50 and so on to Game1950.
void BM_MatchOnly(benchmark::State& state) {
  const GameDatabase db = manyGames();
  std::vector<voice::ProcessInfo> processes;
  for (int i = 0; i < kProcesses; ++i) {
    const QString name =
        i % 50 == 0 ? QStringLiteral("Game%1.x86_64").arg(i) : QStringLiteral("program-%1").arg(i);
    processes.push_back({i, name, QStringLiteral("/usr/bin/") + name});
  }
  for (auto _ : state) {
    // Keeps the otherwise unused result, so the matching cannot be optimized away.
    benchmark::DoNotOptimize(db.detectAll(processes));
  }
}
BENCHMARK(BM_MatchOnly)->Unit(benchmark::kMicrosecond);

// Does no matching. The time depends on what the machine is running, so the process count of the
// last walk is reported beside it.
void BM_WalkThisMachine(benchmark::State& state) {
  std::size_t count = 0;
  for (auto _ : state) {
    count = listFrom("/proc").size();
  }
  state.counters["processes"] = static_cast<double>(count);
}
BENCHMARK(BM_WalkThisMachine)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace marlune::games

BENCHMARK_MAIN();
