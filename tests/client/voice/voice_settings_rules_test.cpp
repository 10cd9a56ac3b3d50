// The voice and video settings' rules: the level meter, the threshold and
// record-and-play texts, the device check's switch and colours, the saved
// video preferences, the configuration chips, the probe rows and the codec
// chips.
#include "features/voice/settings/voice_settings_rules.h"
#include "core/services/voice/audio_ffi.h"
#include "core/services/voice/video_ffi.h"
#include "core/storage/settings_store.h"
#include "marlune_audio_variants.h"
#include "marlune_video_variants.h"
#include "voice_test_support.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTemporaryDir>

namespace marlune::voice {
namespace {

using testing::EngineFile;

// The meter has 20 segments and rounds to the nearest: 0.72 gives 14.4 and lights 14, 0.025 gives
// 0.5 and lights one, 0.024 gives 0.48 and lights none. Levels outside 0 to 1 are clamped.
TEST(VoiceSettingsRules, LevelMeterSegmentsAndTones) {
  struct Case {
    double level;
    int lit;
  } cases[] = {{0.0, 0},  {0.72, 14}, {0.9, 18},  {1.0, 20},
               {1.7, 20}, {-0.2, 0},  {0.025, 1}, {0.024, 0}};
  for (const auto& c : cases) EXPECT_EQ(ledLitCount(c.level), c.lit) << c.level;
  // 0.9 lights 18: the last four orange; 1.0 lights all 20, the last two red.
  EXPECT_EQ(ledSegmentTone(13, 18), "lit");
  EXPECT_EQ(ledSegmentTone(14, 18), "orange");
  EXPECT_EQ(ledSegmentTone(17, 18), "orange");
  // With 18 lit the last lit index is 17, so index 18 stays dark whatever its colour would be.
  EXPECT_EQ(ledSegmentTone(18, 18), "unlit");
  EXPECT_EQ(ledSegmentTone(18, 20), "red");
  EXPECT_EQ(ledSegmentTone(19, 20), "red");
  for (int i = 0; i < 14; ++i) EXPECT_EQ(ledSegmentTone(i, 14), "lit") << i;
}

TEST(VoiceSettingsRules, ThresholdLevelAndNoiseTexts) {
  // The text counts 0.5 as the full scale, so 0.01 reads 2 %. The mark's position below uses the
  // threshold itself as the fraction and clamps it at 1, so text and mark must not share one
  // conversion.
  EXPECT_EQ(thresholdPercentText(0.01), "2%");
  EXPECT_EQ(thresholdPercentText(0.5), "100%");
  EXPECT_EQ(thresholdPercentText(0.0), "0%");
  EXPECT_DOUBLE_EQ(thresholdMarkFraction(0.01), 0.01);
  EXPECT_DOUBLE_EQ(thresholdMarkFraction(0.5), 0.5);
  EXPECT_DOUBLE_EQ(thresholdMarkFraction(1.5), 1.0);
  EXPECT_EQ(micLevelText(0.424), "Level: 42%");
  // A level equal to the threshold still counts as silent; only a higher one is speaking.
  EXPECT_EQ(speakingWord(0.2, 0.2), "Silent");
  EXPECT_EQ(speakingWord(0.21, 0.2), "Speaking");
  EXPECT_EQ(noiseEngineDescription(0), "Noise suppression disabled");
  EXPECT_EQ(noiseEngineDescription(1), "Good quality, minimal latency (~10ms)");
  // The engine ids have a gap: 2 is not known although 3 is, so a range check would not do.
  EXPECT_EQ(noiseEngineDescription(2), "Unknown engine");
  EXPECT_EQ(noiseEngineDescription(3), "Best quality, adds ~40ms latency");
}

TEST(VoiceSettingsRules, DeviceChoicesStartWithDefaultAndMarkTheSystemDefault) {
  const auto device = [](const char* id, const char* name, bool isDefault) {
    return QVariantMap{{"id", id}, {"name", name}, {"isDefault", isDefault}};
  };
  // Flattens each choice to text=value, so that a whole list can be compared in one step.
  const auto shown = [](const QVariantList& choices) {
    QStringList out;
    for (const QVariant& c : choices) {
      const QVariantMap m = c.toMap();
      out << m.value("text").toString() + "=" + m.value("value").toString();
    }
    return out;
  };
  // The first entry has an empty value and is there even when the device list is missing or empty.
  // The system's own default gets a suffix in its text only; its value stays the plain device id.
  const struct {
    const char* name;
    QVariant devices;
    QStringList choices;
  } cases[] = {
      {"none", QVariant(), {"Default="}},
      {"empty", QVariantList(), {"Default="}},
      {"devices",
       QVariantList{device("tone_a", "Tone", true), device("quiet", "Quiet", false)},
       {"Default=", "Tone (Default)=tone_a", "Quiet=quiet"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(deviceChoices(c.devices)), c.choices) << c.name;
  }
}

TEST(VoiceSettingsRules, RecordButtonByState) {
  // The second argument is the number of seconds left and shows only while recording. The button
  // is enabled in the idle state alone, which keeps a second recording from starting over a
  // running one.
  const auto idle = recordButtonView(RecordPlayState::idle, 0);
  EXPECT_EQ(idle.text, "Record & Play");
  EXPECT_TRUE(idle.enabled);
  EXPECT_EQ(recordButtonView(RecordPlayState::recording, 3).text, "Recording… 3s");
  EXPECT_EQ(recordButtonView(RecordPlayState::recording, 1).text, "Recording… 1s");
  EXPECT_FALSE(recordButtonView(RecordPlayState::recording, 2).enabled);
  EXPECT_EQ(recordButtonView(RecordPlayState::recording, 2).icon, "recordError");
  const auto playing = recordButtonView(RecordPlayState::playing, 0);
  EXPECT_EQ(playing.text, "Playing back…");
  EXPECT_EQ(playing.icon, "play");
  EXPECT_FALSE(playing.enabled);
}

TEST(VoiceSettingsRules, DeviceCheckSwitchAndLevelColours) {
  // The bounds belong to the calmer colour: 0.3 is still green and 0.7 still orange. A level above
  // 1 needs no clamping and reads as error.
  struct Case {
    double level;
    const char* tone;
  } cases[] = {{0.0, "green"},  {0.3, "green"},  {0.31, "orange"},
               {0.7, "orange"}, {0.71, "error"}, {1.4, "error"}};
  for (const auto& c : cases) EXPECT_EQ(deviceCheckLevelTone(c.level), c.tone) << c.level;

  QTemporaryDir dir;
  SettingsStore store(dir.filePath(QStringLiteral("s.ini")));
  // A missing key means that the check is shown, so a new user gets it without any stored setting.
  EXPECT_TRUE(shouldShowDeviceTest(store));
  store.setBool(QLatin1String(kShowDeviceTestKey), false);
  EXPECT_FALSE(shouldShowDeviceTest(store));
}

TEST(VoiceSettingsRules, SavedQualityResolution) {
  // Only 0, 1 and 2 are taken as stored. Any other number becomes high rather than the nearest
  // choice, so -1 gives high and not low.
  struct Case {
    qint64 stored;
    VideoQuality quality;
  } cases[] = {{0, VideoQuality::low},  {1, VideoQuality::medium}, {2, VideoQuality::high},
               {3, VideoQuality::high}, {4, VideoQuality::high},   {-1, VideoQuality::high}};
  for (const auto& c : cases) EXPECT_EQ(resolveSavedQuality(c.stored), c.quality) << c.stored;
}

TEST(VoiceSettingsRules, SavedPreferencesReachTheEngine) {
  static VideoFFI video(std::vector<std::string>{MARLUNE_VIDEO_VARIANT_SCRIPTED_TEXTS});
  EngineFile log{"MARLUNE_VIDEO_CALL_LOG"};
  QTemporaryDir dir;
  SettingsStore store(dir.filePath(QStringLiteral("s.ini")));
  // With an empty store no call is made at all, so the engine keeps its own defaults.
  applySavedVideoPrefs(video, store);
  EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();

  // Ultra is not offered (high), and 4 names no codec (H.264); the camera is not applied.
  store.setInt(QLatin1String(kVideoQualityKey), 3);
  store.setInt(QLatin1String(kVideoCodecKey), 4);
  store.setString(QLatin1String(kVideoCameraKey), QStringLiteral("/dev/video0"));
  applySavedVideoPrefs(video, store);
  // Compares the whole log, so a camera call, or quality and codec in the other order, would fail.
  EXPECT_EQ(log.lines(), (QStringList{"video_set_video_quality 2", "video_set_codec 1"}));
}

// Text that does not parse gives an empty object, not an error, so a typo in a test's JSON would
// show up as missing fields.
QJsonObject json(const char* text) {
  return QJsonDocument::fromJson(text).object();
}

TEST(VoiceSettingsRules, ConfigurationChips) {
  // The negotiated size wins over the requested one, so 1280x720 is shown for a 1920x1080 request.
  // A null negotiated rate counts as missing and falls back to fps. The bitrate is divided by a
  // million and keeps one decimal.
  const auto negotiated = videoConfigChips(json(
      R"({"width":1920,"height":1080,"negotiated_width":1280,"negotiated_height":720,
          "fps":60,"negotiated_fps":null,"bitrate":2500000,"codec_name":"H.265"})"));
  EXPECT_EQ(negotiated.size, "1280x720");
  EXPECT_EQ(negotiated.fps, "60fps");
  EXPECT_EQ(negotiated.bitrate, "2.5 Mbit/s");
  EXPECT_EQ(negotiated.codec, "H.265");
  // A missing number becomes a question mark in its own place, so a known width is still shown.
  // The codec can also come from actual_codec_name.
  const auto sparse = videoConfigChips(json(R"({"width":640,"actual_codec_name":"AV1"})"));
  EXPECT_EQ(sparse.size, "640x?");
  EXPECT_EQ(sparse.fps, "?fps");
  EXPECT_EQ(sparse.bitrate, "?");
  EXPECT_EQ(sparse.codec, "AV1");
  EXPECT_EQ(videoConfigChips(json(R"({"bitrate":6000000})")).bitrate, "6.0 Mbit/s");
  // With no codec name of either kind the chip shows H.264.
  EXPECT_EQ(videoConfigChips(QJsonObject()).codec, "H.264");
}

TEST(VoiceSettingsRules, ProbeRowsKnownBackendsFirstThenOthers) {
  HwCapabilities caps;
  // vaapi is listed as working and has an error as well, which must not turn it into a failed row.
  caps.encodeBackends = {{"h264", {"quicksync", "openh264", "vaapi"}}, {"h265", {}}};
  // The key is split into backend and codec, so nvenc_h265 must not show up among the H.264 rows.
  // The key "_h264" leaves an empty backend name and gives no row.
  caps.encodeErrors = {{"nvenc_h264", "no NVIDIA driver"},
                       {"vaapi_h264", "ignored: it worked"},
                       {"v4l2m2m_h264", "no device"},
                       {"nvenc_h265", "no NVIDIA driver"},
                       {"_h264", "nameless"}};
  // v4l2m2m is known here only from its error and still gets a row, after the others.
  const std::vector<ProbeRow> h264 = {{"nvenc", false, "no NVIDIA driver"},
                                      {"quicksync", true, {}},
                                      {"openh264", true, {}},
                                      {"v4l2m2m", false, "no device"}};
  EXPECT_EQ(probeDiagnosticsRows(caps, "h264", true), h264);
  // An empty list of working backends does not hide the block's failures.
  EXPECT_EQ(probeDiagnosticsRows(caps, "h265", true),
            (std::vector<ProbeRow>{{"nvenc", false, "no NVIDIA driver"}}));
  // AV1 has neither backends nor errors, and the capabilities hold encoder data only, so asking
  // for the decoders of H.264 gives no rows either.
  EXPECT_TRUE(probeDiagnosticsRows(caps, "av1", true).empty());
  EXPECT_TRUE(probeDiagnosticsRows(caps, "h264", false).empty());
  EXPECT_TRUE(probeHasFailures(caps));
  EXPECT_FALSE(probeHasFailures(HwCapabilities{}));
  EXPECT_EQ(probeBlockTitle(VideoCodecType::h264, true), "Encode / H.264");
  EXPECT_EQ(probeBlockTitle(VideoCodecType::av1, false), "Decode / AV1");
}

TEST(VoiceSettingsRules, CodecChipsByUsabilityAndEncoder) {
  HwCapabilities caps;
  // One codec has a software encoder and the other a hardware one, so both icons and both tooltip
  // endings are covered.
  caps.encodeBackends = {{"h264", {"openh264"}}, {"h265", {"nvenc"}}};
  const std::optional<HwCapabilities> probe = caps;
  // An unusable codec is settled first: it gets the blocked icon and its own text, with no backend
  // line.
  EXPECT_EQ(codecToolTip(VideoCodecType::av1, false, probe), "AV1 not available on this system");
  EXPECT_EQ(codecChipIcon(VideoCodecType::av1, false, probe), "blocked");
  EXPECT_EQ(codecToolTip(VideoCodecType::h264, true, probe),
            videoCodecDescription(VideoCodecType::h264) + "\nBackend: openh264 (software)");
  EXPECT_EQ(codecChipIcon(VideoCodecType::h264, true, probe), "software");
  EXPECT_EQ(codecToolTip(VideoCodecType::h265, true, probe),
            videoCodecDescription(VideoCodecType::h265) + "\nBackend: nvenc (hardware)");
  EXPECT_EQ(codecChipIcon(VideoCodecType::h265, true, probe), "hardware");
  // Without a probe the backend is not known, so the tooltip is the plain description with no
  // second line.
  EXPECT_EQ(codecToolTip(VideoCodecType::h264, true, std::nullopt),
            videoCodecDescription(VideoCodecType::h264));
}

}  // namespace
}  // namespace marlune::voice
