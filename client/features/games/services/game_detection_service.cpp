/*
 * Turns repeated snapshots of processes and windows into a list of running games and broadcasts it
 * when it changes. The first subscriber leads through maybeStart to a publish, a tick and a timer;
 * the timer's callback schedules its successor and ticks again until maybeStop or dispose cancels
 * it. tick moves an id from pending_ to current_ on its second sighting in a row, and
 * currentIndex_ maps ids to positions in current_, so those two must change together. Callbacks
 * reach the service through self_, which is nulled on destruction.
 */
#include "features/games/services/game_detection_service.h"

#include "core/async/uncaught.h"

#include <QSet>

#include <utility>

namespace marlune::games {

namespace {

// The handle under the first executable of `entry` that is not a launcher
// and has a window (any OS tag).
std::optional<std::int64_t> handleFor(const GameEntry& entry,
                                      const QHash<QString, std::int64_t>& handles) {
  // Executables are tried in the entry's order, so with windows open for two of them the one
  // listed first gives the handle.
  for (const GameExecutable& executable : entry.executables) {
    if (executable.isLauncher()) {
      continue;
    }
    const auto it = handles.constFind(executable.matchKey());
    if (it != handles.constEnd()) {
      return *it;
    }
  }
  return std::nullopt;
}

}  // namespace

DetectedGame DetectedGame::withWindowHandle(std::optional<std::int64_t> handle) const {
  DetectedGame copy = *this;
  copy.windowHandle = handle;
  return copy;
}

QHash<QString, std::int64_t> buildHandleByExe(const std::vector<voice::WindowInfo>& windows) {
  QHash<QString, std::int64_t> handles;
  QSet<QString> titled;
  for (const voice::WindowInfo& window : windows) {
    if (window.processName.isEmpty() || window.handle == 0) {
      continue;
    }
    const QString key = window.processName.toLower();
    const bool isTitled = window.title != window.processName;
    // If "game.exe" has a window titled "game.exe" with handle 5, then one titled "My Game" with
    // handle 7, the map ends with 7. A later titled window with handle 9 changes nothing, because
    // the key is already in `titled`.
    const auto it = handles.find(key);
    if (it == handles.end()) {
      handles.insert(key, window.handle);
      if (isTitled) {
        titled.insert(key);
      }
    } else if (isTitled && !titled.contains(key)) {
      *it = window.handle;
      titled.insert(key);
    }
  }
  return handles;
}

GameDetectionService::GameDetectionService(GameDatabase database, Services services)
    : database_(std::move(database)),
      services_(std::move(services)),
      self_(std::make_shared<GameDetectionService*>(this)) {}

GameDetectionService::~GameDetectionService() {
  dispose();
  *self_ = nullptr;
}

state::Subscription GameDetectionService::subscribe(Listener onGames,
                                                    std::function<void()> onDone) {
  // A closed stream takes no more listeners: onDone runs at once and the subscriber count stays as
  // it was.
  if (stream_.isClosed()) {
    if (onDone) {
      onDone();
    }
    return {};
  }
  auto inner =
      std::make_shared<state::Subscription>(stream_.listen(std::move(onGames), std::move(onDone)));
  ++subscribers_;
  // The returned handle may outlive the service, so it holds only a weak reference and checks it
  // before touching the count.
  std::weak_ptr<GameDetectionService*> weak = self_;
  auto counted = std::make_shared<bool>(true);
  state::Subscription handle([weak, inner, counted] {
    inner->reset();
    auto self = weak.lock();
    // The exchange lets the count drop once for this subscription, even if the callback were to
    // run again.
    if (!self || *self == nullptr || !std::exchange(*counted, false)) {
      return;
    }
    --(*self)->subscribers_;
    (*self)->maybeStop();
  });
  if (subscribers_ == 1) {
    maybeStart();
  }
  return handle;
}

void GameDetectionService::maybeStart() {
  if (timer_ != 0) {
    return;
  }
  publish();
  try {
    tick();
  } catch (...) {
    // No timer: the next start tries again.
    reportUncaughtError(std::current_exception(), currentStackTrace());
    return;
  }
  // The state is checked again because the publish and the poll run listeners, which may have
  // dropped the last subscription, started the timer or disposed the service.
  if (subscribers_ > 0 && timer_ == 0 && !stream_.isClosed()) {
    scheduleNext();
  }
}

void GameDetectionService::maybeStop() {
  if (subscribers_ > 0) {
    return;
  }
  if (timer_ != 0) {
    // Zeroing timer_ along with the cancel matters: maybeStart returns early while it is non-zero.
    services_.scheduler->cancel(std::exchange(timer_, 0));
  }
  // Without this, a sighting from before the pause and one after it would count as two in a row.
  pending_.clear();
}

void GameDetectionService::scheduleNext() {
  std::weak_ptr<GameDetectionService*> weak = self_;
  timer_ = services_.scheduler->schedule(services_.intervalMs, [weak] {
    auto self = weak.lock();
    if (!self || *self == nullptr) {
      return;
    }
    GameDetectionService* service = *self;
    // The timer runs on whatever the poll does.
    service->scheduleNext();
    // timer_ already holds the next timer here, so if this poll leads to the last unsubscribe,
    // maybeStop has the right one to cancel.
    runGuarded([service] { service->tick(); });
  });
}

void GameDetectionService::tick() {
  const GameDetections detections = database_.detectAll(services_.listProcesses());
  const QHash<QString, std::int64_t> handles = buildHandleByExe(services_.listWindows());
  const QDateTime now = services_.clock();

  bool changed = false;
  DetectedGames next;
  next.reserve(detections.size());
  for (const auto& [id, detection] : detections) {
    const std::optional<std::int64_t> handle = handleFor(detection.entry, handles);
    const auto known = currentIndex_.constFind(id);
    if (known == currentIndex_.constEnd()) {
      // With polls at 0 s and 5 s, a new game is only noted at 0 s and is reported at 5 s, with 5
      // s as its start.
      if (!pending_.contains(id)) {
        pending_.insert(id, now);
        continue;
      }
      next.push_back(DetectedGame{detection.entry, detection.process.pid,
                                  detection.process.executablePath, now, handle});
      pending_.remove(id);
      changed = true;
      continue;
    }
    // A known game keeps the process id, path and start time of its first report; only the window
    // handle is brought up to date.
    const DetectedGame& game = current_[*known];
    if (game.windowHandle == handle) {
      next.push_back(game);
    } else {
      next.push_back(game.withWindowHandle(handle));
      changed = true;
    }
    pending_.remove(id);
  }
  // This catches games that ended: with two current games and one still found, next has one
  // element. A game missed on a single poll leaves the list and needs two sightings again to
  // return.
  if (next.size() != current_.size()) {
    changed = true;
  }
  if (!pending_.isEmpty()) {
    QSet<QString> seen;
    seen.reserve(static_cast<qsizetype>(detections.size()));
    for (const auto& [id, detection] : detections) {
      seen.insert(id);
    }
    // Ids not seen on this poll lose their pending sighting. erase returns the following iterator,
    // so the loop header has no increment.
    for (auto it = pending_.begin(); it != pending_.end();) {
      it = seen.contains(it.key()) ? std::next(it) : pending_.erase(it);
    }
  }
  if (!changed) {
    return;
  }
  current_ = std::move(next);
  // Positions shift when games come and go, so the index is rebuilt from the new list before
  // anything is published.
  currentIndex_.clear();
  for (std::size_t i = 0; i < current_.size(); ++i) {
    currentIndex_.insert(current_[i].entry.id, i);
  }
  publish();
}

void GameDetectionService::publish() {
  // A copy: a listener may subscribe, unsubscribe or poll meanwhile.
  const DetectedGames games = current_;
  stream_.add(games);
}

// The destructor calls this too; timer_ is zeroed so that a second call has no timer to cancel.
void GameDetectionService::dispose() {
  if (timer_ != 0) {
    services_.scheduler->cancel(std::exchange(timer_, 0));
  }
  stream_.close();
}

}  // namespace marlune::games
