#pragma once

#include "core/services/voice/video_types.h"

#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>
#include <set>
#include <vector>

namespace marlune {
class SettingsStore;
}

namespace marlune::voice {

class VideoFFI;

// ----- The voice settings and the device check -----

// The segmented level meter: 20 segments, the lit count the level clamped to
// 0..1 times 20, halves up.
inline constexpr int kLedSegments = 20;
int ledLitCount(double level);
// "unlit", "lit", "orange" (lit 14..17) or "red" (lit 18, 19).
QString ledSegmentTone(int index, int litCount);

// "Level: 42%".
QString micLevelText(double level);
// "Speaking" above the threshold, else "Silent".
QString speakingWord(double level, double threshold);
// The threshold slider's reading: 0..0.5 shown as 0..100 % (the value × 200,
// rounded, and "%"), in the voice settings and the audio sheet alike.
QString thresholdPercentText(double threshold);
// The threshold mark's place on the bar, 0..1.
double thresholdMarkFraction(double threshold);

// A device picker's entries, {text, value}: "Default" (value "") and then each
// of `devices` (a list of {id, name, isDefault}; anything else counts as none)
// by name, the system default marked " (Default)". The voice settings, the
// device check and the audio sheet list their devices with it.
QVariantList deviceChoices(const QVariant& devices);

// The noise suppression line under the picker.
QString noiseEngineDescription(int engine);

// The record-and-play button.
enum class RecordPlayState { idle, recording, playing };
struct RecordButtonView {
  QString icon;  // "record", "recordError", "play"
  QString text;
  bool enabled = false;
};
RecordButtonView recordButtonView(RecordPlayState state, int secondsLeft);

// The device check's level bar: "error" above 0.7, "orange" above 0.3, else "green".
QString deviceCheckLevelTone(double level);

// "show_device_test": absent counts as true.
inline constexpr const char* kShowDeviceTestKey = "show_device_test";
bool shouldShowDeviceTest(const SettingsStore& store);

// ----- The video settings -----

inline constexpr const char* kVideoQualityKey = "video_quality_preset";
inline constexpr const char* kVideoCodecKey = "video_codec";
// The chosen camera, also what a video session opens.
inline constexpr const char* kVideoCameraKey = "video_camera_device_id";

// A stored preset: 0..2 name themselves; 3 (ultra, not offered) and every
// other value give high.
VideoQuality resolveSavedQuality(qint64 stored);
// Gives the stored preset and codec back to the engine (results ignored); the
// camera is not applied here.
void applySavedVideoPrefs(VideoFFI& video, const SettingsStore& store);

// The "Current Configuration" chips.
struct VideoConfigChips {
  QString size;     // "1280x720", "?" for a missing side
  QString fps;      // "30fps", "?fps"
  QString bitrate;  // "2.5 Mbit/s" or "?"
  QString codec;    // "H.264" when not given
};
VideoConfigChips videoConfigChips(const QJsonObject& config);

// One row of a probe block: a backend that worked, or one that failed and why.
struct ProbeRow {
  QString backend;
  bool ok = false;
  QString failure;
  bool operator==(const ProbeRow&) const = default;
};
// The rows of one codec's encode or decode block, known backends first.
std::vector<ProbeRow> probeDiagnosticsRows(const HwCapabilities& caps, const QString& codecKey,
                                           bool encode);
// "Encode / H.264".
QString probeBlockTitle(VideoCodecType codec, bool encode);
// Whether any encode or decode failure was recorded.
bool probeHasFailures(const HwCapabilities& caps);

// A codec chip's tool tip.
QString codecToolTip(VideoCodecType codec, bool usable, const std::optional<HwCapabilities>& caps);
// "blocked", "hardware" or "software".
QString codecChipIcon(VideoCodecType codec, bool usable, const std::optional<HwCapabilities>& caps);

}  // namespace marlune::voice
