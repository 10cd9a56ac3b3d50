#pragma once

#include "core/services/api/broadcast.h"
#include "core/services/voice/video_types.h"
#include "core/state/notifier.h"
#include "core/utils/scheduler.h"
#include "features/games/data/game_database.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace marlune::games {

// A known game found running.
struct DetectedGame {
  GameEntry entry;
  // The matched process when the game was first reported.
  std::int64_t processId = 0;
  QString executablePath;
  // The poll at which it was reported (the second of two sightings in a row).
  QDateTime started;
  // Its window on the latest poll, none when no window of its executables was found.
  std::optional<std::int64_t> windowHandle;

  DetectedGame withWindowHandle(std::optional<std::int64_t> handle) const;
  bool operator==(const DetectedGame&) const = default;
};

// The reported games, in the order their processes appear in the process list.
using DetectedGames = std::vector<DetectedGame>;

// Lower-cased process name to window handle: each name's first window titled
// otherwise than the name, else its first window; windows without a process
// name or with handle 0 are left out.
QHash<QString, std::int64_t> buildHandleByExe(const std::vector<voice::WindowInfo>& windows);

// Polls the process and window lists while anyone subscribes, and reports the
// known games seen on two polls in a row. Every event is the whole list, sent
// only when it changed. Everything runs on the caller's (UI) thread.
class GameDetectionService {
 public:
  static constexpr int kPollIntervalMs = 5000;

  struct Services {
    std::function<std::vector<voice::ProcessInfo>()> listProcesses;
    std::function<std::vector<voice::WindowInfo>()> listWindows;
    Scheduler* scheduler = &Scheduler::system();
    // The local wall clock.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    int intervalMs = kPollIntervalMs;
  };
  using Listener = std::function<void(const DetectedGames&)>;

  GameDetectionService(GameDatabase database, Services services);
  ~GameDetectionService();
  GameDetectionService(const GameDetectionService&) = delete;
  GameDetectionService& operator=(const GameDetectionService&) = delete;

  // The first subscriber starts polling: the current list at once, a poll
  // now, then one every interval. When the last one goes polling stops,
  // pending sightings are forgotten and the current games kept (they are the
  // first event of the next start). A broadcast: nothing is replayed to later
  // subscribers. `onDone` runs when the service is disposed.
  [[nodiscard]] state::Subscription subscribe(Listener onGames, std::function<void()> onDone = {});

  const DetectedGames& current() const { return current_; }
  int subscriberCount() const { return subscribers_; }
  bool isPolling() const { return timer_ != 0; }

  // Stops the timer and ends every subscription.
  void dispose();

 private:
  void maybeStart();
  void maybeStop();
  void scheduleNext();
  // One poll; a failed list call ends it before any change and throws.
  void tick();
  void publish();

  GameDatabase database_;
  Services services_;
  api::Broadcast<DetectedGames> stream_;
  int subscribers_ = 0;
  Scheduler::TimerId timer_ = 0;
  QHash<QString, QDateTime> pending_;
  DetectedGames current_;
  QHash<QString, std::size_t> currentIndex_;
  std::shared_ptr<GameDetectionService*> self_;
};

}  // namespace marlune::games
