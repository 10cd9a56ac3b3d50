// The call view's decisions as tables: what it derives from the session and
// the roster, the layout rules and each layout's tiles, the grid's columns,
// the tile contents, the header's duration, the shortened ids, the pulse
// rings, the controls' looks, the stream menu, the volume row's texts and the
// home screen's voice-state rules.
#include "features/calls/state/call_view_rules.h"

#include <gtest/gtest.h>

namespace marlune::calls {
namespace {

using Map = std::vector<std::pair<QString, bool>>;

// The rows also fix the order of the title's sources: a call's other party wins over the current
// channel ("dm" gives way to "Call with Bob"), then a channel name, then the plain "Voice Call".
TEST(CallViewRules, TheViewDerivesItsParticipantsSharersSpeakerAndTitle) {
  // The snapshot lists "me" among the sharers, yet the local isScreenSharing flag decides: without
  // it "me" is dropped and {"u3"} remains, with it "me" comes first and appears once.
  voice::CallLayoutSnapshot roster{{{"u2", true}, {"u3", false}}, {"u3", "me"}, std::nullopt};
  struct Case {
    const char* what;
    CallViewInputs in;
    Map map;
    QStringList sharers;
    std::optional<QString> speaker;
    QString title;
  };
  // In the two call rows Bob is once the called party and once the caller, and both give the same
  // title. The accepted call adds u9 with video off, because no roster entry says otherwise.
  const Case cases[] = {
      {"not connected: nobody, the channel's name",
       {.signedInUserId = "me", .currentChannelName = "General", .snapshot = roster},
       {},
       {"u3"},
       std::nullopt,
       "General"},
      {"connected: the local user first, then the roster in its order",
       {.signedInUserId = "me",
        .isConnected = true,
        .isScreenSharing = true,
        .isSpeaking = true,
        .snapshot = roster},
       {{"me", true}, {"u2", true}, {"u3", false}},
       {"me", "u3"},
       QString("me"),
       "Voice Call"},
      {"no signed-in user: the key self and the view's channel",
       {.isConnected = true, .channelName = "Lobby"},
       {{"self", false}},
       {},
       std::nullopt,
       "Lobby"},
      {"a ringing call names the other party but does not add them",
       {.signedInUserId = "me",
        .isConnected = true,
        .currentChannelName = "dm",
        .call = CallParties{"me", "alice", "u9", "Bob", false}},
       {{"me", false}},
       {},
       std::nullopt,
       "Call with Bob"},
      {"an accepted call adds the other party (the caller) once",
       {.signedInUserId = "me",
        .isConnected = true,
        .isVideoEnabled = true,
        .call = CallParties{"u9", "Bob", "me", "alice", true}},
       {{"me", true}, {"u9", false}},
       {},
       std::nullopt,
       "Call with Bob"},
  };
  for (const Case& c : cases) {
    const CallViewModelValues v = deriveCallView(c.in);
    EXPECT_EQ(v.videoByUserId, c.map) << c.what;
    EXPECT_EQ(v.screenShareUserIds, c.sharers) << c.what;
    EXPECT_EQ(v.activeSpeakerId, c.speaker) << c.what;
    EXPECT_EQ(v.title, c.title) << c.what;
    // The count follows the derived map, not the roster: the first row has two people in its
    // snapshot and still expects 0, since the local user is not connected.
    EXPECT_EQ(v.participantCount, int(c.map.size())) << c.what;
  }
}

// Order matters where several rules fit. A lone local user with video gets the self preview even
// while sharing, and two participants get the direct call even with speaker view on and somebody
// speaking.
TEST(CallViewRules, TheFirstLayoutRuleThatAppliesWins) {
  const Map two{{"me", false}, {"u2", true}};
  const Map three{{"me", false}, {"u2", true}, {"u3", false}};
  struct Case {
    Map map;
    QStringList sharers;
    bool speakerView, speaking;
    CallLayout layout;
  };
  // One sharer among three beats speaker view, but two sharers cancel the screen-share layout and
  // the choice falls through to the speaker. Speaker view with nobody speaking stays a grid, and
  // so does a single participant who is not the local user.
  const Case cases[] = {
      {{}, {}, false, false, CallLayout::waiting},
      {{{"me", false}}, {}, false, false, CallLayout::waiting},
      {{{"me", true}}, {"me"}, false, false, CallLayout::selfPreview},
      {{{"u2", false}}, {}, false, false, CallLayout::grid},
      {three, {"u2"}, true, true, CallLayout::screenShare},
      {three, {"u2", "u3"}, true, true, CallLayout::speaker},
      {three, {}, true, false, CallLayout::grid},
      {two, {}, true, true, CallLayout::directCall},
      {two, {"u2", "me"}, false, false, CallLayout::directCall},
      {three, {}, false, true, CallLayout::grid},
  };
  for (const Case& c : cases) {
    // The rows carry no name, so a failure prints the number of participants and the sharers to
    // identify its row.
    EXPECT_EQ(chooseCallLayout(c.map, "me", c.sharers, c.speakerView, c.speaking), c.layout)
        << c.map.size() << " " << c.sharers.join(",").toStdString();
  }
}

// The order of the tiles is part of the expectation. The main tile comes first and the others keep
// the map's order, so with u3 speaking the result is u3, me, u2; in a direct call the other party
// precedes "me" although the map lists "me" first.
TEST(CallViewRules, EachLayoutSetsItsTilesFlags) {
  const Map three{{"me", false}, {"u2", true}, {"u3", true}};
  using S = TileSlot;
  struct Case {
    CallLayout layout;
    Map map;
    QStringList sharers;
    std::optional<QString> speaker;
    std::vector<TileSpec> tiles;
  };
  // Reading the six flags after the slot: the first equals the map's video value; the second marks
  // the speaker, except in the screen-share layout, where u2 speaks and stays unmarked; the third
  // is set for main tiles; the fourth marks sharers in the grid and the shared main tile, but
  // nobody in the speaker layout; the fifth is off for the small tile alone; the last marks the
  // local user.
  const Case cases[] = {
      {CallLayout::grid,
       three,
       {"u2", "u3"},
       QString("u3"),
       {{"me", S::grid, false, false, false, false, true, true},
        {"u2", S::grid, true, false, false, true, true, false},
        {"u3", S::grid, true, true, false, true, true, false}}},
      {CallLayout::directCall,
       {{"me", true}, {"u2", false}},
       {},
       QString("me"),
       {{"u2", S::main, false, false, true, false, true, false},
        {"me", S::pip, true, true, false, false, false, true}}},
      {CallLayout::speaker,
       three,
       {"u2", "u3"},
       QString("u3"),
       {{"u3", S::main, true, true, true, false, true, false},
        {"me", S::strip, false, false, false, false, true, true},
        {"u2", S::strip, true, false, false, false, true, false}}},
      {CallLayout::screenShare,
       three,
       {"u2"},
       QString("u2"),
       {{"u2", S::main, true, false, true, true, true, false},
        {"me", S::strip, false, false, false, false, true, true},
        {"u3", S::strip, true, false, false, false, true, false}}},
      {CallLayout::selfPreview,
       {{"me", true}},
       {},
       std::nullopt,
       {{"me", S::main, true, false, true, false, true, true}}},
      {CallLayout::waiting, {}, {}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layoutTiles(c.layout, c.map, "me", c.sharers, c.speaker), c.tiles) << int(c.layout);
  }
}

TEST(CallViewRules, GridColumnsAndTileWidths) {
  struct Case {
    double inner;
    int columns;
    double tile;
  };
  // The rows fit one column per started 308 pixels, with at least one, and gaps of 8 between the
  // tiles. For 784 that is 784 / 308 = 2.55, so 3 columns, and (784 - 2 * 8) / 3 = 256. The pair
  // 308 and 309 pins the step from one column to two.
  const Case cases[] = {
      {0, 1, 0},     {200, 1, 200}, {308, 1, 308},    {309, 2, 150.5},
      {616, 2, 304}, {784, 3, 256}, {1264, 5, 246.4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gridColumns(c.inner), c.columns) << c.inner;
    EXPECT_DOUBLE_EQ(gridTileWidth(c.inner, c.columns), c.tile) << c.inner;
  }
}

TEST(CallViewRules, TileContentAndTexts) {
  using C = TileContent;
  struct Case {
    bool video, local, poppedOut, subscribed;
    C content;
  };
  // Video off gives the initial whatever the other flags say. With video on, a popped-out remote
  // stream shows its notice even when subscribed, while the local tile ignores both flags and
  // plays its video.
  const Case cases[] = {
      {false, false, true, true, C::initial},      {true, false, true, true, C::poppedOut},
      {true, true, true, false, C::video},         {true, false, false, true, C::video},
      {true, false, false, false, C::placeholder},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tileContent(c.video, c.local, c.poppedOut, c.subscribed), c.content);
  }
  // Eight characters stay whole, while ten become the first four, three dots and the last four.
  // The accented id shows that characters are counted and upper-cased, not UTF-8 bytes; an empty
  // id gives "?" as its initial and stays empty when shortened.
  for (auto [id, initial, shortId] :
       std::vector<std::tuple<QString, QString, QString>>{{"", "?", ""},
                                                          {"abcdefgh", "A", "abcdefgh"},
                                                          {"abcdefghij", "A", "abcd...ghij"},
                                                          {"éclair-user-42", "É", "écla...r-42"}}) {
    EXPECT_EQ(tileInitial(id), initial);
    EXPECT_EQ(shortenUserId(id), shortId);
  }
  EXPECT_EQ(streamPlaceholderText("Bob", true), "Bob is sharing their screen");
  EXPECT_EQ(streamPlaceholderText("Bob", false), "Bob has video on");
  EXPECT_EQ(poppedOutText("Bob"), "Bob's stream is in a separate window");
}

TEST(CallViewRules, TheHeadersDuration) {
  // Hours appear from 3600 seconds on and are not padded: 3725 = 3600 + 2 * 60 + 5 gives
  // "1:02:05". A negative duration, as from a start time ahead of the clock, is held at zero.
  for (auto [seconds, text] : std::vector<std::pair<std::int64_t, QString>>{{0, "00:00"},
                                                                            {247, "04:07"},
                                                                            {3599, "59:59"},
                                                                            {3600, "1:00:00"},
                                                                            {3725, "1:02:05"},
                                                                            {36000, "10:00:00"},
                                                                            {-5, "00:00"}}) {
    EXPECT_EQ(formatCallDuration(seconds), text) << seconds;
  }
}

TEST(CallViewRules, PulseRingsGrowFromTheDiscAndFade) {
  struct Case {
    int ring;
    double value, radius, opacity;
  };
  // Ring 1 runs half a cycle ahead of ring 0 and wraps around. For a size of 160 the radius is 48
  // + 32 * phase and the opacity 0.4 * (1 - phase): ring 0 at 0.75 gives 48 + 24 = 72 and 0.1, and
  // ring 1 at 0.5 has wrapped to phase 0, so it is back at 48 and 0.4.
  const Case cases[] = {
      {0, 0.0, 48, 0.4}, {1, 0.0, 64, 0.2},  {0, 0.5, 64, 0.2},
      {1, 0.5, 48, 0.4}, {0, 0.75, 72, 0.1},
  };
  for (const Case& c : cases) {
    const PulseRing r = pulseRing(c.ring, c.value, 160);
    EXPECT_DOUBLE_EQ(r.radius, c.radius);
    EXPECT_NEAR(r.opacity, c.opacity, 1e-12);
  }
}

TEST(CallViewRules, ControlButtonsFollowTheirFlags) {
  using B = ControlButton;
  struct Case {
    B button;
    bool muted, deafened, video, sharing;
    QString toolTip;
    bool danger, active;
  };
  // Each row also sets flags that belong to other buttons, to show that they have no influence.
  // Muted and deafened colour their button as danger, camera and sharing as active, and the
  // settings button stays neutral with all four set.
  const Case cases[] = {
      {B::microphone, true, true, false, false, "Unmute", true, false},
      {B::deafen, true, true, false, false, "Undeafen", true, false},
      {B::microphone, false, false, true, true, "Mute", false, false},
      {B::deafen, false, false, true, true, "Deafen", false, false},
      {B::camera, false, false, true, false, "Stop Video", false, true},
      {B::camera, false, false, false, true, "Start Video", false, false},
      {B::screenShare, false, false, false, true, "Stop Sharing", false, true},
      {B::screenShare, false, false, true, false, "Share Screen", false, false},
      {B::settings, true, true, true, true, "Settings", false, false},
  };
  for (const Case& c : cases) {
    const ControlButtonLook look =
        controlButtonLook(c.button, c.muted, c.deafened, c.video, c.sharing);
    EXPECT_EQ(look.toolTip, c.toolTip);
    EXPECT_EQ(look.danger, c.danger) << c.toolTip.toStdString();
    EXPECT_EQ(look.active, c.active) << c.toolTip.toStdString();
  }
}

TEST(CallViewRules, TheStreamMenuAndTheVolumeRow) {
  using E = StreamMenuEntry;
  EXPECT_EQ(streamMenuEntries(true, false), (std::vector{E::openPopout, E::stopWatching}));
  EXPECT_EQ(streamMenuEntries(true, true), (std::vector{E::returnToMain, E::stopWatching}));
  // Without a subscription the choices are the two loading ones, even when the stream is flagged
  // as popped out.
  EXPECT_EQ(streamMenuEntries(false, true), (std::vector{E::loadStream, E::loadAndPopOut}));
  EXPECT_EQ(streamMenuLabel(E::returnToMain), "Return to main window");
  struct Case {
    double volume;
    QString percent, icon;
  };
  // The icon is muted at exactly 0, low below 1 and high from 1 up. The percentage is rounded, so
  // 0.005 shows "1%", and volumes above 1 are not capped at 100%.
  const Case cases[] = {
      {0.0, "0%", "audio-volume-muted-symbolic"},  {0.9, "90%", "audio-volume-low-symbolic"},
      {1.0, "100%", "audio-volume-high-symbolic"}, {0.005, "1%", "audio-volume-low-symbolic"},
      {2.0, "200%", "audio-volume-high-symbolic"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(volumePercent(c.volume), c.percent) << c.volume;
    EXPECT_EQ(volumeIcon(c.volume), c.icon) << c.volume;
  }
  // The settings store keeps a user's volume under this key, so changing its form would lose the
  // volumes already stored.
  EXPECT_EQ(userVolumeKey("u2"), "user_volume_u2");
}

// The function compares the previous facts with the next ones, so expanding depends on a change
// and not on a state that merely lasts.
TEST(CallViewRules, TheHomeScreensFourVoiceStateRules) {
  using A = HomeVoiceAction;
  const HomeVoiceFacts off{};
  const HomeVoiceFacts on{.isConnected = true};
  const HomeVoiceFacts camera{.isConnected = true, .isVideoEnabled = true};
  const HomeVoiceFacts sharing{.isConnected = true, .isScreenSharing = true};
  const voice::CallViewState closed;
  // Just the presence of a start time matters to the rules, so the real time will do here. The
  // fourth argument of copyWith is that start time, the first is the expanded flag.
  const voice::CallViewState started = closed.copyWith({}, {}, {}, QDateTime::currentDateTime());
  const voice::CallViewState open = started.copyWith(true);
  struct Case {
    const char* what;
    std::optional<HomeVoiceFacts> previous;
    HomeVoiceFacts next;
    voice::CallViewState view;
    bool ringing;
    std::vector<A> actions;
  };
  // Actions are compared in order. Joining with the camera on while a call rings has two reasons
  // to expand and still yields one expand, after startTimer. Leaving yields a lone reset, although
  // the view is open and its timer runs.
  const Case cases[] = {
      {"first connection starts the timer", std::nullopt, on, closed, false, {A::startTimer}},
      {"a running timer is kept", off, on, started, false, {}},
      {"the camera expands", on, camera, started, false, {A::expand}},
      {"a share after the camera does not", camera, sharing, started, false, {}},
      {"already expanded", on, camera, open, false, {}},
      {"a direct call expands on connecting", off, on, started, true, {A::expand}},
      {"a direct call while connected does not", on, on, started, true, {}},
      {"joining with the camera on", off, camera, closed, true, {A::startTimer, A::expand}},
      {"leaving resets", camera, off, open, false, {A::reset}},
      {"nothing changes", off, off, closed, false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(homeVoiceActions(c.previous, c.next, c.view, c.ringing), c.actions) << c.what;
  }
}

}  // namespace
}  // namespace marlune::calls
