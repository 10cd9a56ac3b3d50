/*
 * Turns raw levels, device lists, stored settings, the video configuration and probe results into
 * the texts, tones and rows that the voice and video settings show. Most functions depend on their
 * arguments alone and nothing is remembered between calls. ledLitCount feeds ledSegmentTone, which
 * colours one segment at a time. probeDiagnosticsRows merges a probe's successes and failures for
 * one codec. Only shouldShowDeviceTest and applySavedVideoPrefs read the settings store, and only
 * the latter acts on the video engine.
 */
#include "voice_settings_rules.h"

#include "core/services/voice/video_ffi.h"
#include "core/storage/settings_store.h"

#include <QJsonValue>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace marlune::voice {
namespace {

QString wholePercent(double fraction) {
  // No clamping here: 0.42 gives "42%" and 1.2 gives "120%".
  return QString::number(std::lround(fraction * 100)) + QLatin1Char('%');
}

// The first of `keys` that is present and not null, as text; none otherwise.
std::optional<QString> firstPresent(const QJsonObject& config,
                                    std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const QJsonValue v = config.value(QLatin1String(key));
    // Absent and null both move on to the next key. An object or array does too, as no branch
    // below takes it, but an empty string counts as present and ends the search.
    if (v.isUndefined() || v.isNull()) continue;
    if (v.isDouble()) {
      const double d = v.toDouble();
      // Whole numbers go through qint64 because QString::number(double) keeps six significant
      // digits: 2500000 would read "2.5e+06". The 1e15 bound keeps the cast in range, and 29.97
      // stays "29.97".
      return d == std::floor(d) && std::abs(d) < 1e15 ? QString::number(static_cast<qint64>(d))
                                                      : QString::number(d);
    }
    if (v.isString()) return v.toString();
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  }
  return std::nullopt;
}

// The order of each list is the order of the rows in probeDiagnosticsRows. The lists are static,
// so the returned reference stays valid.
const std::vector<QString>& knownBackends(bool encode) {
  static const std::vector<QString> encoders = {QStringLiteral("nvenc"),
                                                QStringLiteral("quicksync"), QStringLiteral("amf"),
                                                QStringLiteral("openh264")};
  static const std::vector<QString> decoders = {QStringLiteral("mf_h264"),
                                                QStringLiteral("mf_hevc"), QStringLiteral("mf_av1"),
                                                QStringLiteral("openh264")};
  return encode ? encoders : decoders;
}

}  // namespace

int ledLitCount(double level) {
  // std::clamp lets NaN through, and converting NaN to int is undefined.
  if (std::isnan(level)) return 0;
  // 0.42 gives 8.4 + 0.5, floored to 8. 1.0 gives 20.5, floored to 20, so the count cannot pass
  // kLedSegments.
  return static_cast<int>(std::floor(std::clamp(level, 0.0, 1.0) * kLedSegments + 0.5));
}

QString ledSegmentTone(int index, int litCount) {
  // Unlit has to be tested first, or dark segments at the top would take a warning colour. With
  // litCount 16, segments 0..13 are "lit", 14 and 15 "orange", and the rest "unlit".
  if (index >= litCount) return QStringLiteral("unlit");
  if (index >= 18) return QStringLiteral("red");
  if (index >= 14) return QStringLiteral("orange");
  return QStringLiteral("lit");
}

QString micLevelText(double level) {
  return QStringLiteral("Level: ") + wholePercent(level);
}

QString speakingWord(double level, double threshold) {
  // The comparison is strict, so a level equal to the threshold is "Silent".
  return level > threshold ? QStringLiteral("Speaking") : QStringLiteral("Silent");
}

QString thresholdPercentText(double threshold) {
  return QString::number(std::lround(threshold * 200)) + QLatin1Char('%');
}

QVariantList deviceChoices(const QVariant& devices) {
  QVariantList out{QVariantMap{{QStringLiteral("text"), QStringLiteral("Default")},
                               {QStringLiteral("value"), QString()}}};
  // toList gives an empty list for a value that isn't one, which leaves just the "Default" entry.
  for (const QVariant& entry : devices.toList()) {
    const QVariantMap device = entry.toMap();
    const QString name = device.value(QStringLiteral("name")).toString();
    out.push_back(
        QVariantMap{{QStringLiteral("text"), device.value(QStringLiteral("isDefault")).toBool()
                                                 ? name + QStringLiteral(" (Default)")
                                                 : name},
                    {QStringLiteral("value"), device.value(QStringLiteral("id")).toString()}});
  }
  return out;
}

double thresholdMarkFraction(double threshold) {
  // The mark uses the level's own 0..1 scale, not the doubled reading of thresholdPercentText: a
  // threshold of 0.25 sits a quarter of the way along while its text says "50%".
  return std::isnan(threshold) ? 0.0 : std::clamp(threshold, 0.0, 1.0);
}

QString noiseEngineDescription(int engine) {
  switch (engine) {
    case 0:
      return QStringLiteral("Noise suppression disabled");
    case 1:
      return QStringLiteral("Good quality, minimal latency (~10ms)");
    case 3:
      return QStringLiteral("Best quality, adds ~40ms latency");
    default:
      return QStringLiteral("Unknown engine");
  }
}

RecordButtonView recordButtonView(RecordPlayState state, int secondsLeft) {
  // The switch has no default, so a compiler can warn when a new state is left out. Idle leaves
  // the switch for the final return, the one view with an enabled button; secondsLeft matters only
  // while recording.
  switch (state) {
    case RecordPlayState::recording:
      return {QStringLiteral("recordError"),
              QStringLiteral("Recording… ") + QString::number(secondsLeft) + QLatin1Char('s'),
              false};
    case RecordPlayState::playing:
      return {QStringLiteral("play"), QStringLiteral("Playing back…"), false};
    case RecordPlayState::idle:
      break;
  }
  return {QStringLiteral("record"), QStringLiteral("Record & Play"), true};
}

QString deviceCheckLevelTone(double level) {
  // The higher bound is tested first and both are strict: 0.7 itself is "orange" and 0.3 itself
  // "green".
  if (level > 0.7) return QStringLiteral("error");
  if (level > 0.3) return QStringLiteral("orange");
  return QStringLiteral("green");
}

bool shouldShowDeviceTest(const SettingsStore& store) {
  const QString key = QLatin1String(kShowDeviceTestKey);
  return !store.contains(key) || store.getBool(key, true);
}

VideoQuality resolveSavedQuality(qint64 stored) {
  switch (stored) {
    case 0:
      return VideoQuality::low;
    case 1:
      return VideoQuality::medium;
    case 2:
      return VideoQuality::high;
    default:
      return VideoQuality::high;
  }
}

void applySavedVideoPrefs(VideoFFI& video, const SettingsStore& store) {
  const QString quality = QLatin1String(kVideoQualityKey);
  // The contains check matters because resolveSavedQuality gives a preset for any number. Without
  // a stored value the engine isn't called at all and keeps the preset it has; the codec below
  // works the same way.
  if (store.contains(quality)) {
    (void)video.setVideoQuality(resolveSavedQuality(store.getInt(quality)));
  }
  const QString codec = QLatin1String(kVideoCodecKey);
  if (store.contains(codec)) {
    (void)video.setCodec(videoCodecFromValue(static_cast<int>(store.getInt(codec))));
  }
}

VideoConfigChips videoConfigChips(const QJsonObject& config) {
  VideoConfigChips chips;
  const QString unknown = QStringLiteral("?");
  // Each side is looked up separately, the negotiated value before the plain one, so {"width":
  // 1280} alone gives "1280x?".
  chips.size = firstPresent(config, {"negotiated_width", "width"}).value_or(unknown) +
               QLatin1Char('x') +
               firstPresent(config, {"negotiated_height", "height"}).value_or(unknown);
  chips.fps =
      firstPresent(config, {"negotiated_fps", "fps"}).value_or(unknown) + QStringLiteral("fps");
  const QJsonValue bitrate = config.value(QLatin1String("bitrate"));
  // Only a JSON number counts here, unlike the fields read with firstPresent: 2500000 gives "2.5
  // Mbit/s", while the same figure as a string gives "?".
  chips.bitrate = bitrate.isDouble() ? QString::number(bitrate.toDouble() / 1'000'000.0, 'f', 1) +
                                           QStringLiteral(" Mbit/s")
                                     : unknown;
  chips.codec =
      firstPresent(config, {"actual_codec_name", "codec_name"}).value_or(QStringLiteral("H.264"));
  return chips;
}

std::vector<ProbeRow> probeDiagnosticsRows(const HwCapabilities& caps, const QString& codecKey,
                                           bool encode) {
  const auto& backends = encode ? caps.encodeBackends : caps.decodeBackends;
  const auto& errors = encode ? caps.encodeErrors : caps.decodeErrors;
  std::vector<QString> succeeded;
  for (const auto& [key, list] : backends) {
    // A codec without an entry leaves the list empty, so no backend counts as worked. If a key
    // came twice, the last list would win.
    if (key == codecKey) succeeded = list;
  }
  const auto worked = [&](const QString& name) {
    return std::find(succeeded.begin(), succeeded.end(), name) != succeeded.end();
  };
  const auto failureOf = [&](const QString& key) -> std::optional<QString> {
    for (const auto& [k, text] : errors) {
      if (k == key) return text;
    }
    return std::nullopt;
  };
  // Error keys are read as backend, underscore, codec: for codec key "h264" the suffix is "_h264",
  // and "nvenc_h264" belongs to "nvenc".
  const QString suffix = QLatin1Char('_') + codecKey;
  const auto& known = knownBackends(encode);
  std::vector<ProbeRow> rows;
  for (const QString& name : known) {
    // Success wins over a recorded error for the same backend. A known backend with neither gets
    // no row.
    if (worked(name)) {
      rows.push_back({name, true, {}});
    } else if (auto failure = failureOf(name + suffix)) {
      rows.push_back({name, false, *failure});
    }
  }
  // Second pass, for failures of backends outside the known list; they follow in the order of
  // `errors`.
  for (const auto& [key, text] : errors) {
    // A key that is nothing but the suffix would leave an empty backend name.
    if (!key.endsWith(suffix) || key.size() == suffix.size()) continue;
    // Cutting from the end keeps names that contain underscores whole: "mf_h264_h264" gives
    // "mf_h264".
    const QString name = key.left(key.size() - suffix.size());
    // Known backends were settled by the first pass, so taking them again would double their rows.
    if (std::find(known.begin(), known.end(), name) != known.end() || worked(name)) continue;
    rows.push_back({name, false, text});
  }
  return rows;
}

QString probeBlockTitle(VideoCodecType codec, bool encode) {
  return (encode ? QStringLiteral("Encode") : QStringLiteral("Decode")) + QStringLiteral(" / ") +
         videoCodecLabel(codec);
}

bool probeHasFailures(const HwCapabilities& caps) {
  // Looks at the errors of all codecs, so it can be true while the rows of one codec show no
  // failure.
  return !caps.encodeErrors.empty() || !caps.decodeErrors.empty();
}

QString codecToolTip(VideoCodecType codec, bool usable, const std::optional<HwCapabilities>& caps) {
  if (!usable) return videoCodecLabel(codec) + QStringLiteral(" not available on this system");
  const QString key = videoCodecKey(codec);
  // Without probe results, or without a preferred encoder, the tip is the plain description. Past
  // the next return `caps` must be set, which is why it is dereferenced there without another
  // check.
  const auto encoder = caps ? caps->preferredEncoder(key) : std::nullopt;
  if (!encoder) return videoCodecDescription(codec);
  return videoCodecDescription(codec) + QStringLiteral("\nBackend: ") + *encoder +
         (caps->isHardwareEncoder(key) ? QStringLiteral(" (hardware)")
                                       : QStringLiteral(" (software)"));
}

QString codecChipIcon(VideoCodecType codec, bool usable,
                      const std::optional<HwCapabilities>& caps) {
  if (!usable) return QStringLiteral("blocked");
  // "software" also stands for a usable codec without probe results.
  return caps && caps->isHardwareEncoder(videoCodecKey(codec)) ? QStringLiteral("hardware")
                                                               : QStringLiteral("software");
}

}  // namespace marlune::voice
