#pragma once

#include "core/services/voice/video_types.h"
#include "core/state/async_value.h"
#include "core/state/provider.h"
#include "features/games/data/game_database.h"
#include "features/games/services/game_detection_service.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace marlune::games {

// Where game detection reads from: the packaged game list, the video engine's
// process and window lists and the local wall clock. Tests set their own
// before anything reads the game providers.
struct GameSources {
  GameSources();
  QString assetPath;
  std::function<std::vector<voice::ProcessInfo>()> listProcesses;
  std::function<std::vector<voice::WindowInfo>()> listWindows;
  std::function<QDateTime()> clock;
};
extern const state::Provider<GameSources> gameSourcesProvider;

// The game database, built once per container from the user's overrides and
// the packaged list ("gameDatabase"). A failed load writes one console line
// and gives the empty database.
extern const state::Provider<state::AsyncNotifier<GameDatabase>> gameDatabaseProvider;

// The detection service, or none while the database loads.
class GameDetectionServiceSlot {
 public:
  explicit GameDetectionServiceSlot(std::unique_ptr<GameDetectionService> service = nullptr)
      : service_(std::move(service)) {}
  GameDetectionService* service() const { return service_.get(); }

 private:
  std::unique_ptr<GameDetectionService> service_;
};
extern const state::Provider<GameDetectionServiceSlot> gameDetectionServiceProvider;

// The service's lists ("detectedGames"); loading without a service, which
// readers take as an empty list. Subscribed for the provider's life, so
// detection polls from its first read on.
extern const state::Provider<state::AsyncNotifier<DetectedGames>> detectedGamesProvider;

// The list a reader takes: the value's data, else none.
const DetectedGames& detectedGamesOrEmpty(const state::AsyncValue<DetectedGames>& value);

void exposeGamesProvidersToQml();

}  // namespace marlune::games
