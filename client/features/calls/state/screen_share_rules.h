#pragma once

#include "core/services/voice/video_types.h"
#include "core/state/provider.h"
#include "features/games/services/game_detection_service.h"

#include "marlune/friends.pb.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace marlune::calls {

enum class ScreenShareSourceType { monitor = 0, window = 1 };

// What the screen share picker closes with.
struct ScreenShareResult {
  ScreenShareSourceType sourceType = ScreenShareSourceType::monitor;
  // A monitor's engine handle (0 when it gave none) or a window's handle.
  std::int64_t targetId = 0;
  // Only when a detected game was chosen.
  std::optional<::marlune::GameActivity> gameActivity;
};

// The rich-presence activity of a shared game: streaming, started when the
// detection reported it (whole milliseconds, rounded down).
::marlune::GameActivity gameActivityFor(const games::GameEntry& entry, const QDateTime& detectedAt);

inline constexpr std::int64_t kWindowWaitMs = 45'000;
// A game card's subtitle: the process name once the game has a window, else a
// wait note that turns into advice after 45 s.
QString detectedGameSubtitle(const QString& processName, bool hasWindowHandle,
                             std::int64_t elapsedMs);

// "1920x1080 · 60fps" from the engine's configuration text; "" when it is
// missing, not a JSON object or lacks an integer width, height or fps.
QString videoConfigLabel(const std::optional<QString>& configJson);

// The lower-cased executable file names of the games that have a window.
QSet<QString> gameExecutableKeys(const games::DetectedGames& games);
// The engine's windows, in its order, without those of the games' executables.
std::vector<voice::WindowInfo> otherWindows(const std::vector<voice::WindowInfo>& windows,
                                            const games::DetectedGames& games);
// The first window with that handle, or null.
const voice::WindowInfo* windowByHandle(const std::vector<voice::WindowInfo>& windows,
                                        std::int64_t handle);
// A game card's process name: its window's, else the match key of the entry's
// first executable, else "".
QString gameProcessName(const games::DetectedGame& game, const voice::WindowInfo* window);

// "1920x1080", or "" unless both are known.
QString sizeText(std::optional<std::int64_t> width, std::optional<std::int64_t> height);
QString monitorTitle(const voice::MonitorInfo& monitor);
QString monitorSubtitle(const voice::MonitorInfo& monitor);

// The capture error kept after a load: only when both lists are empty.
QString loadedSourcesError(const std::vector<voice::MonitorInfo>& monitors,
                           const std::vector<voice::WindowInfo>& windows,
                           const std::optional<QString>& captureError);

// The picker's current choice.
struct ScreenShareChoice {
  std::optional<ScreenShareSourceType> sourceType;
  std::optional<std::int64_t> targetId;
  std::optional<games::DetectedGame> game;

  bool canStream() const { return sourceType.has_value() && targetId.has_value(); }
  // The result "Stream" closes with; none until a source is chosen.
  std::optional<ScreenShareResult> result() const;
};

// Where the picker reads the video engine; getVideoFFI's unless a test sets
// its own before the picker opens.
struct ScreenSources {
  ScreenSources();
  std::function<std::vector<voice::MonitorInfo>()> listMonitors;
  std::function<std::vector<voice::WindowInfo>()> listWindows;
  std::function<std::optional<QString>()> takeLastCaptureError;
  std::function<std::optional<QString>()> getVideoConfig;
};
extern const state::Provider<ScreenSources> screenSourcesProvider;

}  // namespace marlune::calls
