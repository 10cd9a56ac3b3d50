/*
 * Supplies the decisions and texts behind the screen share picker. Detected games and listed
 * windows are matched by executable name, so that a game with a window is not offered a second
 * time among the other windows. A completed choice becomes a ScreenShareResult, with a game
 * activity attached when a game was picked. ScreenSources gathers the native capture calls behind
 * one provider.
 */
#include "features/calls/state/screen_share_rules.h"

#include "core/services/voice/video_ffi.h"

#include <nlohmann/json.hpp>

namespace marlune::calls {

::marlune::GameActivity gameActivityFor(const games::GameEntry& entry,
                                        const QDateTime& detectedAt) {
  ::marlune::GameActivity activity;
  activity.set_game_id(entry.id.toStdString());
  activity.set_game_name(entry.name.toStdString());
  activity.set_is_streaming(true);
  activity.set_started_at_unix_ms(detectedAt.toMSecsSinceEpoch());
  return activity;
}

QString detectedGameSubtitle(const QString& processName, bool hasWindowHandle,
                             std::int64_t elapsedMs) {
  // A window handle wins whatever time has passed; without one, the waiting text holds up to and
  // including kWindowWaitMs.
  if (hasWindowHandle) {
    return processName;
  }
  if (elapsedMs <= kWindowWaitMs) {
    return QStringLiteral("Waiting for window…");
  }
  return QStringLiteral("Window not found — try sharing your entire screen instead");
}

QString videoConfigLabel(const std::optional<QString>& configJson) {
  if (!configJson) {
    return {};
  }
  // With exceptions switched off, malformed JSON gives a discarded value, which is not an object
  // and so ends in an empty label.
  const auto object = nlohmann::json::parse(configJson->toStdString(), nullptr, false);
  if (!object.is_object()) {
    return {};
  }
  auto integer = [&](const char* key) -> std::optional<std::int64_t> {
    const auto it = object.find(key);
    // Only JSON integers are accepted; an fps of 60.0 would leave the whole label empty. Width
    // 1920, height 1080 and fps 60 give "1920x1080 · 60fps".
    if (it == object.end() || !it->is_number_integer()) {
      return std::nullopt;
    }
    return it->get<std::int64_t>();
  };
  const auto width = integer("width");
  const auto height = integer("height");
  const auto fps = integer("fps");
  if (!width || !height || !fps) {
    return {};
  }
  return QStringLiteral("%1x%2 · %3fps").arg(*width).arg(*height).arg(*fps);
}

QSet<QString> gameExecutableKeys(const games::DetectedGames& games) {
  QSet<QString> keys;
  for (const auto& game : games) {
    // A game without a window cannot stand in for its windows, so its executables hide nothing
    // from the general list.
    if (!game.windowHandle) {
      continue;
    }
    for (const auto& executable : game.entry.executables) {
      keys.insert(executable.matchKey());
    }
  }
  return keys;
}

std::vector<voice::WindowInfo> otherWindows(const std::vector<voice::WindowInfo>& windows,
                                            const games::DetectedGames& games) {
  const QSet<QString> keys = gameExecutableKeys(games);
  std::vector<voice::WindowInfo> out;
  for (const auto& window : windows) {
    // Only the window's side is lower-cased here, so the match depends on matchKey() giving
    // lower-case names.
    if (!keys.contains(window.processName.toLower())) {
      out.push_back(window);
    }
  }
  return out;
}

// The result points into the given vector and is valid only while that vector is alive and
// unchanged; null means no window has the handle.
const voice::WindowInfo* windowByHandle(const std::vector<voice::WindowInfo>& windows,
                                        std::int64_t handle) {
  for (const auto& window : windows) {
    if (window.handle == handle) {
      return &window;
    }
  }
  return nullptr;
}

// The real window's process name is preferred; the first listed executable is only a fallback
// until a window is known.
QString gameProcessName(const games::DetectedGame& game, const voice::WindowInfo* window) {
  if (window) {
    return window->processName;
  }
  if (!game.entry.executables.isEmpty()) {
    return game.entry.executables.first().matchKey();
  }
  return {};
}

QString sizeText(std::optional<std::int64_t> width, std::optional<std::int64_t> height) {
  if (!width || !height) {
    return {};
  }
  return QStringLiteral("%1x%2").arg(*width).arg(*height);
}

QString monitorTitle(const voice::MonitorInfo& monitor) {
  // Monitor indexes count from 0 but are shown from 1.
  return QStringLiteral("Screen ") + QString::number(monitor.index + 1);
}

QString monitorSubtitle(const voice::MonitorInfo& monitor) {
  return sizeText(monitor.width, monitor.height) +
         (monitor.isPrimary ? QStringLiteral(" (Primary)") : QString());
}

QString loadedSourcesError(const std::vector<voice::MonitorInfo>& monitors,
                           const std::vector<voice::WindowInfo>& windows,
                           const std::optional<QString>& captureError) {
  // A capture error is reported only if nothing at all was listed; with one usable source the
  // picker stays free of it.
  if (!monitors.empty() || !windows.empty()) {
    return {};
  }
  return captureError.value_or(QString());
}

std::optional<ScreenShareResult> ScreenShareChoice::result() const {
  if (!canStream()) {
    return std::nullopt;
  }
  ScreenShareResult out;
  // Both optionals are dereferenced unchecked, so canStream() has to imply that they are set.
  out.sourceType = *sourceType;
  out.targetId = *targetId;
  if (game) {
    out.gameActivity = gameActivityFor(game->entry, game->started);
  }
  return out;
}

// Each lambda fetches the FFI object when it is called, so creating ScreenSources queries no
// monitors or windows.
ScreenSources::ScreenSources()
    : listMonitors([] { return voice::getVideoFFI().listMonitors(); }),
      listWindows([] { return voice::getVideoFFI().listWindows(); }),
      takeLastCaptureError([] { return voice::getVideoFFI().takeLastCaptureError(); }),
      getVideoConfig([] { return voice::getVideoFFI().getVideoConfig(); }) {}

const state::Provider<ScreenSources> screenSourcesProvider(
    QStringLiteral("screenSources"), [](state::Ref&) { return std::make_unique<ScreenSources>(); });

}  // namespace marlune::calls
