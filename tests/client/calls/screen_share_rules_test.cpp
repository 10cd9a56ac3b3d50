// The screen share picker's rules: the game activity, a game card's subtitle,
// the configuration label, the windows left after the games' own, the monitor
// texts, the kept capture error and the result of a choice.
#include "features/calls/state/screen_share_rules.h"

#include <gtest/gtest.h>

namespace marlune::calls {
namespace {

// Builds a detected game whose name is its id in capitals, so a mix-up of the two shows in a
// comparison. The start time ends in 456 ms to reveal any rounding to whole seconds.
games::DetectedGame detected(const QString& id, std::optional<std::int64_t> handle,
                             QList<games::GameExecutable> executables) {
  games::DetectedGame g;
  g.entry.id = id;
  g.entry.name = id.toUpper();
  g.entry.executables = std::move(executables);
  g.started = QDateTime::fromMSecsSinceEpoch(1'700'000'000'456);
  g.windowHandle = handle;
  return g;
}

// Only the process name and the handle matter to the rules under test; the title and the 800x600
// size are filler.
voice::WindowInfo window(const QString& process, std::int64_t handle) {
  return {QStringLiteral("Title of ") + process, process, handle, 800, 600};
}

TEST(ScreenShareRules, GameActivityStreamsFromTheDetectionTime) {
  const auto g = detected(QStringLiteral("emberfall"), 5, {});
  const auto a = gameActivityFor(g.entry, g.started);
  EXPECT_EQ(a.game_id(), "emberfall");
  EXPECT_EQ(a.game_name(), "EMBERFALL");
  EXPECT_TRUE(a.is_streaming());
  EXPECT_EQ(a.started_at_unix_ms(), 1'700'000'000'456);
}

// The age counts only while there is no window: at 90 s a game with one still shows its process
// name. Without one the limit is inclusive, so 45,000 ms is still waiting and 45,001 ms is not
// found.
TEST(ScreenShareRules, GameSubtitle) {
  const struct {
    bool hasWindow;
    std::int64_t elapsedMs;
    QString subtitle;
  } cases[] = {
      {true, 0, "emberfall"},
      {true, 90'000, "emberfall"},
      {false, 0, "Waiting for window…"},
      {false, 45'000, "Waiting for window…"},
      {false, 45'001, "Window not found — try sharing your entire screen instead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elapsedMs);
    EXPECT_EQ(detectedGameSubtitle(QStringLiteral("emberfall"), c.hasWindow, c.elapsedMs),
              c.subtitle);
  }
}

// A label needs a JSON object with whole numbers for width, height and fps. Other keys are
// ignored; a missing key, a fraction, a number in quotes, an array or text that is not JSON gives
// an empty label, not a partial one.
TEST(ScreenShareRules, ConfigurationLabel) {
  const struct {
    std::optional<QString> text;
    QString label;
  } cases[] = {
      {R"({"width": 1920, "height": 1080, "fps": 60, "codec": "vp8"})", "1920x1080 · 60fps"},
      {std::nullopt, ""},
      {"not json", ""},
      {"[1920, 1080, 60]", ""},
      {R"({"width": 1920, "height": 1080})", ""},
      {R"({"width": 1920.5, "height": 1080, "fps": 60})", ""},
      {R"({"width": "1920", "height": 1080, "fps": 60})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("none").toStdString());
    EXPECT_EQ(videoConfigLabel(c.text), c.label);
  }
}

// Windows are matched to a game by process name, not by handle. The path
// `C:\Games/Ember\EMBERFALL.EXE` is cut to its file name and compared without case, so it hides
// windows 1 and 4 and leaves 2 and 3, although the game's own handle is 1.
TEST(ScreenShareRules, GamesHideTheirOwnWindowsOnlyOnceTheyHaveOne) {
  using Exe = games::GameExecutable;
  const std::vector<voice::WindowInfo> windows = {
      window(QStringLiteral("Emberfall.exe"), 1), window(QStringLiteral("editor"), 2),
      window(QStringLiteral("quarry"), 3), window(QStringLiteral("emberfall.exe"), 4)};
  const struct {
    const char* name;
    games::DetectedGames games;
    std::vector<std::int64_t> kept;
  } cases[] = {
      {"no games", {}, {1, 2, 3, 4}},
      {"a path with either separator, any case",
       {detected(QStringLiteral("ember"), 1,
                 {Exe(QStringLiteral("C:\\Games/Ember\\EMBERFALL.EXE"), QStringLiteral("win32"))})},
       {2, 3}},
      {"a game still without a window hides nothing",
       {detected(QStringLiteral("ember"), std::nullopt,
                 {Exe(QStringLiteral("emberfall.exe"), QStringLiteral("win32"))})},
       {1, 2, 3, 4}},
      {"two games",
       {detected(QStringLiteral("ember"), 1,
                 {Exe(QStringLiteral("emberfall.exe"), QStringLiteral("win32"))}),
        detected(QStringLiteral("quarry"), 3,
                 {Exe(QStringLiteral("quarry"), QStringLiteral("linux"))})},
       {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> kept;
    for (const auto& w : otherWindows(windows, c.games)) {
      kept.push_back(w.handle);
    }
    EXPECT_EQ(kept, c.kept);
  }
  // The lookup gives a pointer, null for a handle that is not in the list, so callers have to
  // check it.
  EXPECT_EQ(windowByHandle(windows, 4)->processName, QStringLiteral("emberfall.exe"));
  EXPECT_EQ(windowByHandle(windows, 9), nullptr);
  // The name comes from the window when there is one, even if it differs from the executable.
  // Without a window it is the executable's file name in lower case, `bin/Ember.x86_64` becoming
  // `ember.x86_64`, and with no executables it is empty.
  const auto ember = detected(QStringLiteral("ember"), 9,
                              {Exe(QStringLiteral("bin/Ember.x86_64"), QStringLiteral("linux"))});
  EXPECT_EQ(gameProcessName(ember, nullptr), QStringLiteral("ember.x86_64"));
  EXPECT_EQ(gameProcessName(ember, &windows[1]), QStringLiteral("editor"));
  EXPECT_EQ(gameProcessName(detected(QStringLiteral("bare"), 9, {}), nullptr), QString());
}

TEST(ScreenShareRules, MonitorTextsAndTheKeptError) {
  // Titles count from 1 while the engine's index counts from 0.
  EXPECT_EQ(monitorTitle({0, 2560, 1440, true, 77}), QStringLiteral("Screen 1"));
  EXPECT_EQ(monitorSubtitle({0, 2560, 1440, true, 77}), QStringLiteral("2560x1440 (Primary)"));
  EXPECT_EQ(monitorSubtitle({1, 1920, 1080, false, 78}), QStringLiteral("1920x1080"));
  // With one dimension unknown there is no size text at all, not half of one.
  EXPECT_EQ(sizeText(1920, std::nullopt), QString());

  // The error is shown only when both lists came back empty. A single monitor or window is enough
  // to drop it, since there is then something to pick.
  const std::optional<QString> error = QStringLiteral("no X display");
  EXPECT_EQ(loadedSourcesError({}, {}, error), QStringLiteral("no X display"));
  EXPECT_EQ(loadedSourcesError({}, {}, std::nullopt), QString());
  EXPECT_EQ(loadedSourcesError({{0, 1, 1, true, 1}}, {}, error), QString());
  EXPECT_EQ(loadedSourcesError({}, {window(QStringLiteral("a"), 1)}, error), QString());
}

TEST(ScreenShareRules, AResultNeedsASourceAndCarriesOnlyAGamesActivity) {
  ScreenShareChoice none;
  EXPECT_FALSE(none.canStream());
  EXPECT_FALSE(none.result());

  // Handle 0 is a real target: what makes a choice streamable is that a source was set, not that
  // its handle is non-zero.
  ScreenShareChoice monitor{ScreenShareSourceType::monitor, 0, std::nullopt};
  ASSERT_TRUE(monitor.result());
  EXPECT_EQ(monitor.result()->sourceType, ScreenShareSourceType::monitor);
  EXPECT_EQ(monitor.result()->targetId, 0);
  EXPECT_FALSE(monitor.result()->gameActivity);

  // The detected game stored with the choice is turned into the activity in the result; the
  // monitor above had none and so carries no activity.
  ScreenShareChoice game{ScreenShareSourceType::window, 5,
                         detected(QStringLiteral("ember"), 5, {})};
  ASSERT_TRUE(game.result());
  ASSERT_TRUE(game.result()->gameActivity);
  EXPECT_EQ(game.result()->gameActivity->game_id(), "ember");
}

}  // namespace
}  // namespace marlune::calls
