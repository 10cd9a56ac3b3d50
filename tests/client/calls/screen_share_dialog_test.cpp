// The screen share picker on screen over the test's own engine lists, detected
// games and clock: the cards of each page, what "Stream" returns (a monitor's
// handle, a game's activity), a tab tap clearing the choice, the 15 s redraw,
// the placeholders and "Retry", with screenshots.
#include "core/providers/scheduler_provider.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "features/calls/presentation/screen_share_picker.h"
#include "features/games/state/game_providers.h"
#include "features/voice/state/voice_providers.h"
#include "spin_until.h"
#include "view_scene.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QSignalSpy>

namespace marlune::calls {
namespace {

using marlune::testing::spinUntil;

// Detection time given to every game built by the fixture's `game()` helper. The picker's clock
// starts 10 s later, so ages in the tests are `now` minus this value.
const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

// Fixture that replaces the engine's source lists, the game detection and both clocks with members
// of its own. The lambdas read those members at each call, so a test changes `windows`, `monitors`
// or `captureError` and then opens the dialog again, or clicks Retry, to have the picker load the
// new values. `detect()` goes before `open()`, so the games are in place when the picker loads.
class ScreenShareDialogTest : public ::testing::Test, protected marlune::testing::ViewScene {
 protected:
  void SetUp() override {
    container = std::make_unique<state::ProviderContainer>();
    // Timers run on the fake scheduler, so the redraw happens only when a test advances `clock`.
    container->read(schedulerProvider).scheduler = &clock;
    auto& sources = container->read(screenSourcesProvider);
    sources.listMonitors = [this] { return monitors; };
    sources.listWindows = [this] { return windows; };
    // Taking the error also empties it: the first load after a test sets `captureError` gets the
    // text, and a later load gets nothing unless it is set again.
    sources.takeLastCaptureError = [this] { return std::exchange(captureError, std::nullopt); };
    sources.getVideoConfig = [] {
      return std::optional<QString>(R"({"width": 1920, "height": 1080, "fps": 60})");
    };
    auto& games = container->read(games::gameSourcesProvider);
    // The path names no real resource, and the two empty lists below give the detection nothing to
    // match, so games running on the test machine cannot leak into the results.
    games.assetPath = QStringLiteral(":/no-such-games-list.json");
    games.listProcesses = [] { return std::vector<voice::ProcessInfo>{}; };
    games.listWindows = [] { return std::vector<voice::WindowInfo>{}; };
    games.clock = [this] { return now; };
    games::exposeGamesProvidersToQml();
    // Only a raw pointer is handed over; the fixture keeps ownership and has to clear it before
    // the container goes.
    state::ProvidersQml::setContainer(container.get());
  }
  // Teardown runs from the users to what they use: the scene first, then events still queued, then
  // the QML pointer to the container, and the container last. Freeing the container earlier would
  // leave the QML side with a dangling pointer.
  void TearDown() override {
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
    // The theme is one shared instance that outlives the test, so it is put back to dark for
    // whatever test runs next.
    ThemeQml::instance()->setDark(true);
  }

  // The detection runs over an empty database here (its list cannot be read)
  // and finds nothing: once it runs, the test's games stand for its list.
  void detect(games::DetectedGames list) {
    auto& database = container->read(games::gameDatabaseProvider);
    ASSERT_TRUE(spinUntil([&] { return !database.state().isLoading(); }));
    auto& detected = container->read(games::detectedGamesProvider);
    // The list is set only after the detection has delivered its own first value. Set earlier, it
    // could be overwritten by that empty result.
    ASSERT_TRUE(spinUntil([&] { return detected.state().hasValue(); }));
    detected.setData(std::move(list));
  }
  // Builds a detected game. A `handle` of `std::nullopt` stands for a game that is running but
  // whose window has not been found.
  static games::DetectedGame game(const QString& id, const QString& name,
                                  std::optional<std::int64_t> handle, const QString& exe) {
    games::DetectedGame g;
    g.entry.id = id;
    g.entry.name = name;
    g.entry.executables = {games::GameExecutable(exe, QStringLiteral("linux"))};
    g.started = kStart;
    g.windowHandle = handle;
    return g;
  }

  // Builds a new window with the dialog already opening, and returns once the picker has finished
  // loading. A second call replaces `root` and so destroys the previous scene: `window`, `dialog`
  // and `picker` are assigned anew, and pointers or spies taken from the earlier picker no longer
  // serve.
  void open() {
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Marlune\nWindow { width: 760; height: 580; visible: true; "
        "color: Theme.colors.surface\n property alias dialog: d\n"
        " ScreenShareDialog { id: d; Component.onCompleted: open() }\n}",
        QUrl(QStringLiteral("qrc:/screen_share_scene.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    dialog = root->property("dialog").value<QObject*>();
    ASSERT_NE(dialog, nullptr);
    picker = qvariant_cast<ScreenSharePicker*>(dialog->property("picker"));
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !picker->loading(); }));
  }
  // Reads one column of a model, with the column passed as a pointer to member. It looks at the
  // rows themselves, not at the cards drawn, so cards outside the visible area count too.
  QStringList rows(const state::KeyedListModelOf<SourceCardRow>& model,
                   QString SourceCardRow::*field) const {
    QStringList out;
    for (const auto& r : model.rows()) {
      out << r.*field;
    }
    return out;
  }
  // Clicks the tab with this label and returns once the page has settled, so a following click or
  // screenshot does not hit a page in motion. A label that matches no tab fails the test.
  void tapTab(const QString& label) {
    for (QQuickItem* tab : all(QStringLiteral("screenShareTab"))) {
      if (tab->property("text").toString() == label) {
        click(tab);
        // The page slides in.
        QQuickItem* pages = item(QStringLiteral("screenSharePages"));
        auto* view = pages->property("contentItem").value<QQuickItem*>();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(spinUntil([&] {
          // `qFuzzyCompare` is of no use when one side is 0, which is where the first page rests,
          // hence the 1.0 on both sides. Page 0 compares 1 with 1; page 2 of a view 700 wide would
          // compare 1401 with 1401.
          return qFuzzyCompare(1.0 + view->property("contentX").toReal(),
                               1.0 + page() * view->width()) &&
                 !view->property("moving").toBool();
        }));
        return;
      }
    }
    ADD_FAILURE() << "no tab " << label.toStdString();
  }
  int page() const {
    return item(QStringLiteral("screenSharePages"))->property("currentIndex").toInt();
  }
  // Asks the button itself, while `canStream()` asks the picker; checking both shows that the QML
  // binding follows the choice.
  bool streamEnabled() const {
    return item(QStringLiteral("screenShareStreamButton"))->isEnabled();
  }

  FakeScheduler clock;
  // Time as the games see it, apart from the scheduler: advancing `clock` does not move it, and
  // changing it fires no timer.
  QDateTime now = kStart.addSecs(10);
  // The last value is the engine handle. The second monitor has 0, which must still be a source
  // that can be chosen.
  std::vector<voice::MonitorInfo> monitors = {{0, 2560, 1440, true, 417},
                                              {1, 1920, 1080, false, 0}};
  // The second window has handle 33, the one the test's Emberfall game points to, so it belongs to
  // that game's card.
  std::vector<voice::WindowInfo> windows = {
      {QStringLiteral("notes.txt — Editor"), QStringLiteral("editor"), 21, 1200, 800},
      {QStringLiteral("Emberfall"), QStringLiteral("Emberfall.x86_64"), 33, 1920, 1080}};
  std::optional<QString> captureError;
  std::unique_ptr<state::ProviderContainer> container;
  QObject* dialog = nullptr;
  ScreenSharePicker* picker = nullptr;
};

TEST_F(ScreenShareDialogTest, StreamReturnsTheChosenSourceAndATabTapClearsIt) {
  detect({game(QStringLiteral("emberfall"), QStringLiteral("Emberfall"), 33,
               QStringLiteral("bin/emberfall.x86_64")),
          game(QStringLiteral("quarry"), QStringLiteral("Quarry"), std::nullopt,
               QStringLiteral("quarry"))});
  open();
  QSignalSpy picked(picker, &ScreenSharePicker::picked);
  EXPECT_EQ(texts(QStringLiteral("screenShareTitle")), QStringList{"Share Your Screen"});
  EXPECT_EQ(texts(QStringLiteral("screenShareConfigLabel")), QStringList{"1920x1080 · 60fps"});
  ASSERT_EQ(picker->gameRows().count(), 2);
  EXPECT_EQ(rows(picker->gameRows(), &SourceCardRow::title), (QStringList{"Emberfall", "Quarry"}));
  // Emberfall takes its text from window 33, whose process name has a capital E, and not from the
  // executable entry. Quarry has no window and is 10 s old, so it is still waiting.
  EXPECT_EQ(rows(picker->gameRows(), &SourceCardRow::subtitle),
            (QStringList{"Emberfall.x86_64", "Waiting for window…"}));
  EXPECT_EQ(rows(picker->gameRows(), &SourceCardRow::sizeText), (QStringList{"1920x1080", ""}));
  EXPECT_FALSE(picker->gameRows().rows()[0].disabled);
  EXPECT_TRUE(picker->gameRows().rows()[1].disabled);
  // The game's own window is not listed again.
  EXPECT_EQ(rows(picker->windowRows(), &SourceCardRow::title), QStringList{"notes.txt — Editor"});
  EXPECT_EQ(texts(QStringLiteral("detectedGamesHeading")), QStringList{"Detected games"});
  EXPECT_FALSE(streamEnabled());

  // A game without a window cannot be chosen.
  picker->choose(QStringLiteral("game:quarry"));
  EXPECT_FALSE(picker->canStream());
  // A game: its window with the game as activity.
  picker->choose(QStringLiteral("game:emberfall"));
  QCoreApplication::processEvents();
  EXPECT_TRUE(streamEnabled());
  EXPECT_TRUE(picker->gameRows().rows()[0].selected);
  shoot(QStringLiteral("screen-share-picker-applications"));
  click(item(QStringLiteral("screenShareStreamButton")));
  ASSERT_EQ(picked.count(), 1);
  auto result = picker->takeResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->sourceType, ScreenShareSourceType::window);
  // The target is the handle of the game's window; the game's id travels only in the activity.
  EXPECT_EQ(result->targetId, 33);
  ASSERT_TRUE(result->gameActivity);
  EXPECT_EQ(result->gameActivity->game_id(), "emberfall");
  EXPECT_TRUE(result->gameActivity->is_streaming());
  // Streaming counts from the detection time, not from the moment of the click, which `now` puts
  // 10 s later.
  EXPECT_EQ(result->gameActivity->started_at_unix_ms(), kStart.toMSecsSinceEpoch());

  // Reopened: a plain window carries no activity.
  open();
  // `open()` made a new picker, so the signal needs a new spy.
  QSignalSpy again(picker, &ScreenSharePicker::picked);
  picker->choose(QStringLiteral("window:21"));
  ASSERT_EQ(picker->windowRows().count(), 1);
  EXPECT_TRUE(picker->windowRows().rows()[0].selected);
  picker->stream();
  result = picker->takeResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->targetId, 21);
  EXPECT_FALSE(result->gameActivity);

  // Tapping a tab clears the choice; a swipe (a page change without a tap) keeps it.
  open();
  picker->choose(QStringLiteral("window:21"));
  tapTab(QStringLiteral("Entire Screen"));
  EXPECT_EQ(page(), 1);
  EXPECT_FALSE(picker->canStream());
  EXPECT_FALSE(streamEnabled());
  EXPECT_EQ(rows(picker->monitorRows(), &SourceCardRow::title),
            (QStringList{"Screen 1", "Screen 2"}));
  EXPECT_EQ(rows(picker->monitorRows(), &SourceCardRow::subtitle),
            (QStringList{"2560x1440 (Primary)", "1920x1080"}));
  // A monitor returns its engine handle, 0 when it has none.
  const struct {
    QString key;
    std::int64_t handle;
  } monitorCases[] = {{"monitor:417", 417}, {"monitor:0", 0}};
  for (const auto& c : monitorCases) {
    picker->choose(c.key);
    // Reading the result from the choice leaves the dialog open, so the loop can go on to the next
    // monitor.
    result = picker->choice().result();  // what "Stream" would close with
    ASSERT_TRUE(result);
    EXPECT_EQ(result->sourceType, ScreenShareSourceType::monitor);
    EXPECT_EQ(result->targetId, c.handle);
    EXPECT_FALSE(result->gameActivity);
  }
  QCoreApplication::processEvents();
  shoot(QStringLiteral("screen-share-picker-screens"));
  // Changing the index directly stands in for the swipe. The choice left by the loop is handle 0,
  // so this also shows that a zero handle can be streamed.
  item(QStringLiteral("screenSharePages"))->setProperty("currentIndex", 0);
  EXPECT_TRUE(picker->canStream());
  tapTab(QStringLiteral("Devices"));
  EXPECT_EQ(page(), 2);
  EXPECT_FALSE(streamEnabled());

  // The close button gives no result.
  QSignalSpy closedSpy(dialog, SIGNAL(closed()));
  QSignalSpy none(picker, &ScreenSharePicker::picked);
  click(item(QStringLiteral("screenShareCloseButton")));
  ASSERT_TRUE(spinUntil([&] { return closedSpy.count() == 1; }));
  EXPECT_EQ(none.count(), 0);
}

TEST_F(ScreenShareDialogTest, AGameWithoutAWindowAgesAtTheNextRedraw) {
  windows.clear();
  detect({game(QStringLiteral("quarry"), QStringLiteral("Quarry"), std::nullopt,
               QStringLiteral("quarry"))});
  open();
  EXPECT_EQ(rows(picker->gameRows(), &SourceCardRow::subtitle), QStringList{"Waiting for window…"});
  // The headings show with an empty grid below, not the placeholder.
  EXPECT_EQ(texts(QStringLiteral("otherApplicationsHeading")), QStringList{"Other applications"});
  EXPECT_TRUE(texts(QStringLiteral("sourcesPlaceholderText")).filter("No windows").isEmpty());
  // The game is now 46 s old, past the 45 s wait, yet the text stays as it was: rows are worked
  // out again at the redraw, not when the clock is read.
  now = kStart.addSecs(46);
  EXPECT_EQ(rows(picker->gameRows(), &SourceCardRow::subtitle), QStringList{"Waiting for window…"});
  clock.advance(ScreenSharePicker::kRedrawMs);
  EXPECT_EQ(rows(picker->gameRows(), &SourceCardRow::subtitle),
            QStringList{"Window not found — try sharing your entire screen instead"});
}

TEST_F(ScreenShareDialogTest, EmptyListsShowTheirPlaceholderOrTheCaptureErrorWithRetry) {
  monitors.clear();
  windows.clear();
  open();
  // One placeholder on each of the first two pages.
  EXPECT_EQ(texts(QStringLiteral("sourcesPlaceholderText")),
            (QStringList{"No windows found", "No monitors found"}));
  EXPECT_EQ(item(QStringLiteral("sourcesRetryButton")), nullptr);

  const QString noDisplay =
      QStringLiteral("no X display (DISPLAY is not set); native Wayland windows cannot be shared");
  // The first `open()` has already loaded without an error; this text is taken by the load of the
  // next one. With both lists empty it replaces the placeholder on both pages.
  captureError = noDisplay;
  open();
  EXPECT_EQ(picker->error(), noDisplay);
  EXPECT_EQ(texts(QStringLiteral("sourcesPlaceholderText")), (QStringList{noDisplay, noDisplay}));
  ASSERT_NE(item(QStringLiteral("sourcesRetryButton")), nullptr);
  shoot(QStringLiteral("screen-share-picker-error"));
  // Retry loads again in the same dialog. The earlier load used up the error and there is now one
  // monitor, so the message goes although the window list is still empty.
  monitors = {{0, 1280, 720, true, 9}};
  click(item(QStringLiteral("sourcesRetryButton")));
  ASSERT_TRUE(spinUntil([&] { return picker->monitorRows().count() == 1; }));
  EXPECT_TRUE(picker->error().isEmpty());
}

// Takes the path the application uses: the dialog is created on a host item by
// `pickAndStartScreenShare`, and the picked source goes on to the voice session. The session's
// refusal is the proof of arrival, so no real capture is needed.
TEST_F(ScreenShareDialogTest, APickedSourceGoesToTheVoiceSession) {
  QQmlComponent component(&engine);
  component.setData(
      "import QtQuick\nWindow { width: 760; height: 580; visible: true\n"
      " Item { objectName: \"host\"; anchors.fill: parent } }",
      QUrl(QStringLiteral("qrc:/screen_share_host.qml")));
  root.reset(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  window = qobject_cast<QQuickWindow*>(root.get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  auto& voice = container->read(voice::voiceStateProvider);
  QStringList errors;
  QObject::connect(&voice, &voice::VoiceNotifier::errorRaised,
                   [&](const QString& text) { errors << text; });

  ScreenSharingQml sharing;
  QObject* opened = sharing.pickAndStartScreenShare(item(QStringLiteral("host")));
  ASSERT_NE(opened, nullptr);
  picker = qvariant_cast<ScreenSharePicker*>(opened->property("picker"));
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(spinUntil([&] { return !picker->loading(); }));
  picker->choose(QStringLiteral("monitor:417"));
  picker->stream();
  // Not in a session: the session itself refuses, so the choice reached it.
  ASSERT_TRUE(spinUntil([&] { return !errors.isEmpty(); }));
  EXPECT_EQ(errors, QStringList{"Must be connected to a voice channel first"});
}

}  // namespace
}  // namespace marlune::calls
