// The voice and video settings' view models over the engines' test builds:
// record and play back on a fake clock, the device check's tick, the stored
// video choices and the synthetic camera's preview.
#include "core/services/voice/audio_ffi.h"
#include "core/services/voice/video_ffi.h"
#include "core/storage/settings_store.h"
#include "core/utils/scheduler.h"
#include "features/voice/presentation/standalone_preview_view.h"
#include "features/voice/presentation/video_settings_qml.h"
#include "features/voice/presentation/voice_settings_panel_qml.h"
#include "features/voice/settings/voice_settings_rules.h"
#include "marlune_audio_variants.h"
#include "marlune_video_variants.h"
#include "voice_test_support.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

namespace marlune::voice {
namespace {

using testing::EngineFile;

// The settings panel's record-and-play steps on a fake clock, with the engine
// of the recording build; the input monitor is held while the panel lives.
TEST(VoiceSettingsPanelModel, RecordCountsDownPlaysBackAndReleasesTheMonitor) {
  static AudioFFI audio(std::vector<std::string>{MARLUNE_AUDIO_VARIANT_TEXTS_FROM_FILES});
  EngineFile log{"MARLUNE_AUDIO_CALL_LOG"};
  FakeScheduler clock;
  // Collects the button's text at each change signal, so the starting text is not in the list
  // until the panel returns to it at the end.
  QStringList texts;
  {
    // The inner scope ends the panel's life before the last checks, as its destructor is what
    // stops the input monitor.
    VoiceSettingsPanelModel panel(&audio, clock);
    EXPECT_TRUE(panel.holdsInputMonitor());
    QObject::connect(&panel, &VoiceSettingsPanelModel::recordChanged,
                     [&] { texts << panel.recordText(); });
    EXPECT_EQ(panel.recordText(), "Record & Play");
    panel.recordAndPlay();
    // A refused recording raises no change signal, so an empty list means that this machine cannot
    // record, not that the panel failed.
    if (texts.isEmpty()) GTEST_SKIP() << "the engine could not record here";
    panel.recordAndPlay();  // inert while recording
    // The countdown takes three one-second steps: 3s shows at once, 2s after 1000 ms, 1s after
    // 2000 ms, and playback starts at 3000 ms. The second advance then runs the playback time out.
    clock.advance(3000);
    clock.advance(VoiceSettingsPanelModel::kPlaybackMs);
    EXPECT_EQ(texts, (QStringList{"Recording… 3s", "Recording… 2s", "Recording… 1s",
                                  "Playing back…", "Record & Play"}));
    // One call each, although the button was pressed twice: the press during the recording must
    // not reach the engine.
    EXPECT_EQ(log.calls("audio_record_sample").size(), 1);
    EXPECT_EQ(log.calls("audio_play_recorded_sample").size(), 1);
  }
  // The monitor is started and stopped once each; an unequal count would leave the microphone open
  // after the panel has closed.
  EXPECT_EQ(log.calls("audio_start_input_monitor").size(), 1);
  EXPECT_EQ(log.calls("audio_stop_input_monitor").size(), 1);
  // A timer left behind would call into a destroyed panel.
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(VoiceSettingsPanelModel, ClosedDuringTheCountdownNeverPlaysBack) {
  static AudioFFI audio(std::vector<std::string>{MARLUNE_AUDIO_VARIANT_TEXTS_FROM_FILES});
  EngineFile log{"MARLUNE_AUDIO_CALL_LOG"};
  FakeScheduler clock;
  {
    VoiceSettingsPanelModel panel(&audio, clock);
    panel.recordAndPlay();
    // Closes the panel one second into the countdown, with two seconds left before playback would
    // start.
    clock.advance(1000);
  }
  // Runs far past the point where playback was due. No skip is needed here, since a machine that
  // cannot record plays nothing back either.
  clock.advance(10000);
  EXPECT_TRUE(log.calls("audio_play_recorded_sample").isEmpty());
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(VoiceSettingsPanelModel, WithoutAnEngineNothingRecordsAndTheLevelStays) {
  FakeScheduler clock;
  // The panel must accept a null engine: it holds no monitor, the button stays in its idle state
  // and the level poll leaves the meter at zero.
  VoiceSettingsPanelModel panel(nullptr, clock);
  EXPECT_FALSE(panel.holdsInputMonitor());
  panel.recordAndPlay();
  EXPECT_EQ(panel.recordText(), "Record & Play");
  clock.advance(500);
  EXPECT_EQ(panel.level(), 0.0);
}

// The device check stores "Don't show this again" only with the tick.
TEST(DeviceCheckModel, TheTickTurnsTheCheckOffOnlyWhenJoining) {
  FakeScheduler clock;
  QTemporaryDir dir;
  SettingsStore store(dir.filePath(QStringLiteral("s.ini")));
  // The check needs no engine for this part; the answer comes from the settings store alone.
  DeviceCheckModel check(nullptr, clock, &store);
  EXPECT_TRUE(check.shouldShow());
  // Joining without the tick must not write a refusal, so the check shows again next time.
  check.confirmJoin(false);
  EXPECT_TRUE(check.shouldShow());
  check.confirmJoin(true);
  EXPECT_FALSE(check.shouldShow());
  // The fallback is true, so reading false proves that the value was stored and is not just
  // missing.
  EXPECT_FALSE(store.getBool(QLatin1String(kShowDeviceTestKey), true));
}

class VideoSettingsModelTest : public ::testing::Test {
 protected:
  // The engine is shared by the fixture's tests. Holding the result of init in a static makes it
  // run once, on first use; the cast to void only silences the unused variable.
  static VideoFFI& engine() {
    static VideoFFI ffi(std::vector<std::string>{MARLUNE_VIDEO_VARIANT_SCRIPTED_TEXTS});
    static const bool ready = ffi.init();
    (void)ready;
    return ffi;
  }
  QTemporaryDir dir;
  // Has to follow dir, because members are initialised in the order of their declaration and the
  // path comes from it.
  SettingsStore store{dir.filePath(QStringLiteral("s.ini"))};
  EngineFile cameras{"MARLUNE_VIDEO_CAMERAS_FILE",
                     R"([{"id":"cam-a","name":"Front","capabilities":[]},)"
                     R"({"id":"cam-b","name":"Desk","capabilities":[]}])"};
  // Error keys join the backend and the codec, so nvenc_h264 is a failed nvenc encoder for H.264,
  // next to a working openh264.
  EngineFile encoders{"MARLUNE_VIDEO_ENCODERS_FILE",
                      R"({"encode":{"h264":["openh264"],"errors":{"nvenc_h264":"no driver"}}})"};
};

TEST_F(VideoSettingsModelTest, LoadsTheStoredChoicesAndForgetsAMissingCamera) {
  // The stored values are written before the model exists, because it loads them when it is built.
  // Neither 7 nor 4 is a usable choice; they fall back to high quality and H.264.
  store.setInt(QLatin1String(kVideoQualityKey), 7);
  store.setInt(QLatin1String(kVideoCodecKey), 4);
  store.setString(QLatin1String(kVideoCameraKey), QStringLiteral("gone"));
  VideoSettingsModel model(&engine(), &store);
  EXPECT_EQ(model.selectedQuality(), static_cast<int>(VideoQuality::high));
  EXPECT_EQ(model.selectedCodec(), static_cast<int>(VideoCodecType::h264));
  // The stored camera is not in the engine's list, so the selection turns to automatic and the key
  // is removed. The first camera listed, Front, then fills both labels.
  EXPECT_EQ(model.selectedCameraId(), "");
  EXPECT_FALSE(store.contains(QLatin1String(kVideoCameraKey)));
  EXPECT_EQ(model.cameraLine(), "Camera: Front");
  EXPECT_EQ(model.automaticCameraLabel(), "Automatic — Front");
  // Stops the test here if there is no probe, since the first block is indexed below.
  ASSERT_TRUE(model.hasProbe());
  EXPECT_TRUE(model.probeFailed());
  const QVariantList rows = model.probeBlocks()[0].toMap()["rows"].toList();
  ASSERT_EQ(rows.size(), 2);
  // The failed backend comes first: the rows follow a fixed order of backends, not success before
  // failure.
  EXPECT_EQ(rows[0].toMap()["backend"], "nvenc");
  EXPECT_EQ(rows[0].toMap()["failure"], "no driver");
  EXPECT_EQ(rows[1].toMap()["backend"], "openh264");
  QStringList anchors;
  for (const QVariant& a : model.anchors()) anchors << a.toMap()["label"].toString();
  EXPECT_TRUE(anchors.contains("Camera"));
}

TEST_F(VideoSettingsModelTest, OnlyWhatTheEngineTakesIsStored) {
  VideoSettingsModel model(&engine(), &store);
  model.changeQuality(static_cast<int>(VideoQuality::low));
  // Low quality is stored as 0, so the fallback of -1 tells a stored value from a missing one.
  EXPECT_EQ(store.getInt(QLatin1String(kVideoQualityKey), -1), 0);
  EXPECT_EQ(model.selectedQuality(), 0);
  model.changeQuality(static_cast<int>(VideoQuality::ultra));  // not offered
  EXPECT_EQ(model.selectedQuality(), 0);

  // No engine: refused, nothing stored, the selection stays.
  VideoFFI missing(std::vector<std::string>{"libmarlune_video_nowhere.so"});
  // A second, empty store keeps the quality stored above from hiding what the model without an
  // engine does.
  QTemporaryDir other;
  SettingsStore fresh(other.filePath(QStringLiteral("s.ini")));
  VideoSettingsModel without(&missing, &fresh);
  // With nothing stored the quality is medium, unlike a stored value that is not offered, which
  // becomes high.
  EXPECT_EQ(without.selectedQuality(), static_cast<int>(VideoQuality::medium));
  without.changeQuality(static_cast<int>(VideoQuality::high));
  without.changeCodec(static_cast<int>(VideoCodecType::h264));
  // Asks whether the key exists rather than for its value, because a fallback could hide a write.
  EXPECT_FALSE(fresh.contains(QLatin1String(kVideoQualityKey)));
  EXPECT_FALSE(fresh.contains(QLatin1String(kVideoCodecKey)));
  EXPECT_EQ(without.selectedQuality(), static_cast<int>(VideoQuality::medium));
  EXPECT_EQ(without.cameraLine(), "No camera detected");
  EXPECT_FALSE(without.hasProbe());

  // The automatic entry removes the stored camera.
  model.changeCamera(QStringLiteral("cam-b"));
  EXPECT_EQ(store.getString(QLatin1String(kVideoCameraKey)), "cam-b");
  EXPECT_EQ(model.cameraLine(), "Camera: Desk");
  // An empty id stands for the automatic entry. The key is removed, not stored as an empty text.
  model.changeCamera(QString());
  EXPECT_FALSE(store.contains(QLatin1String(kVideoCameraKey)));
}

// The standalone preview pulls the synthetic camera's frames and pushes the
// window's orientation once per change (a square window counts as upright).
TEST_F(VideoSettingsModelTest, ThePreviewShowsFramesAndPushesTheOrientation) {
  static VideoFFI camera(std::vector<std::string>{MARLUNE_VIDEO_VARIANT_SYNTHETIC_CAMERA});
  static const bool ready = camera.init();
  ASSERT_TRUE(ready);
  EngineFile log{"MARLUNE_VIDEO_CALL_LOG"};
  FakeScheduler clock;
  StandalonePreviewView view;
  view.useEngine(&camera, &clock);
  QStringList pushed;
  // Four sizes give two calls. 1280x720 is wide and pushes 3, 1000x700 is wide again and pushes
  // nothing, 600x900 is upright and pushes 1, and the square 700x700 counts as upright and so
  // changes nothing.
  view.syncCaptureOrientation(QSize(1280, 720));
  view.syncCaptureOrientation(QSize(1000, 700));
  view.syncCaptureOrientation(QSize(600, 900));
  view.syncCaptureOrientation(QSize(700, 700));
  EXPECT_EQ(log.calls("video_set_capture_orientation"),
            (QStringList{"video_set_capture_orientation 3", "video_set_capture_orientation 1"}));
  EXPECT_EQ(view.pushedOrientation(), 1);

  ASSERT_TRUE(camera.startPreview(QStringLiteral("synthetic:0")));
  // The camera's frames come on its own thread: each tick pulls, until one is there.
  const bool shown = testing_support::pollUntil([&] {
    clock.advance(StandalonePreviewView::kPollMs);
    return view.hasFrame();
  });
  // Stops the camera before the assertion, since a failed ASSERT leaves the test at once and would
  // keep the static engine's preview running.
  camera.stopPreview();
  ASSERT_TRUE(shown);
  // The label holds the frame's size and the last pushed orientation, the 1 from above. The size
  // is left open, as the synthetic camera chooses it.
  EXPECT_TRUE(view.label().contains(QRegularExpression(QStringLiteral(R"(^\d+x\d+ ·push 1$)"))))
      << view.label().toStdString();
}

}  // namespace
}  // namespace marlune::voice
