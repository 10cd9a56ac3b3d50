/*
 * Keeps the video settings as cached state for QML: load() merges the stored choices with what the
 * engine reports, and the list and label getters build their values from that cache on each read.
 * One shared signal, changed, covers every property, so an operation updates its fields first and
 * emits last. Quality and codec changes wait for the engine's verdict, while a camera choice
 * reaches the engine only when a preview starts. Without a store, loading and the three change
 * operations do nothing.
 */
#include "video_settings_qml.h"

#include "core/services/voice/video_ffi.h"
#include "core/state/qml_providers.h"
#include "core/storage/settings_store.h"
#include "features/voice/settings/voice_settings_rules.h"
#include "features/voice/state/voice_providers.h"
#include "shared/widgets/frame_ui.h"

#include <QJsonDocument>

namespace marlune::voice {
namespace {

constexpr int kSnackMs = 2000;

// Builds one row as a map, whose keys QML reads as properties of a JavaScript object.
QVariantMap entry(std::initializer_list<std::pair<const char*, QVariant>> fields) {
  QVariantMap m;
  for (const auto& [k, v] : fields) m.insert(QLatin1String(k), v);
  return m;
}

}  // namespace

VideoSettingsModel::VideoSettingsModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {
  // Without a container both pointers stay null, so load() returns at once and loaded_ stays
  // false.
  if (container_ != nullptr) {
    video_ = container_->read(videoFfiProvider).ffi;
    store_ = &container_->read(settingsStoreProvider);
  }
  load();
}

VideoSettingsModel::VideoSettingsModel(VideoFFI* video, SettingsStore* store, QObject* parent)
    : QObject(parent), video_(video), store_(store) {
  load();
}

VideoSettingsModel::~VideoSettingsModel() {
  // previewRunning_ turns true only in startPreviewOn(), so this stops a preview only if this
  // model started it.
  if (previewRunning_ && video_ != nullptr) video_->stopPreview();
}

void VideoSettingsModel::load() {
  if (store_ == nullptr) return;
  const QString qualityKey = QLatin1String(kVideoQualityKey);
  // A saved preset wins over the engine's current one; medium is used when there is neither a
  // saved preset nor an engine.
  quality_ = store_->contains(qualityKey)
                 ? resolveSavedQuality(store_->getInt(qualityKey))
                 : (video_ != nullptr ? video_->getVideoQuality() : VideoQuality::medium);
  if (video_ != nullptr) {
    usable_ = video_->getSupportedCodecs();
    caps_ = video_->getCapabilities();
  }
  const QString codecKey = QLatin1String(kVideoCodecKey);
  // With no stored codec, codec_ keeps its value, which is h264 on the first load.
  if (store_->contains(codecKey)) {
    codec_ = videoCodecFromValue(static_cast<int>(store_->getInt(codecKey)));
  }
  // The camera list has to be read before the stored id, which is checked against it below.
  cameras_ = video_ != nullptr ? video_->listCameras() : std::vector<CameraDevice>{};
  const QString cameraKey = QLatin1String(kVideoCameraKey);
  cameraId_.reset();
  if (store_->contains(cameraKey)) {
    const QString stored = store_->getString(cameraKey);
    const bool attached = std::any_of(cameras_.begin(), cameras_.end(),
                                      [&](const CameraDevice& c) { return c.id == stored; });
    if (attached) {
      cameraId_ = stored;
    } else {
      store_->remove(cameraKey);  // no longer attached: forgotten silently
    }
  }
  refreshConfig();
  loaded_ = true;
  emit changed();
}

void VideoSettingsModel::refreshConfig() {
  if (video_ == nullptr) return;
  const auto text = video_->getVideoConfig();
  // No answer keeps the previous configuration, whereas text that is not a JSON object clears it,
  // which also removes its chips and its anchor.
  if (!text) return;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    config_.reset();
  } else {
    config_ = doc.object();
  }
}

QVariantList VideoSettingsModel::presets() const {
  QVariantList out;
  for (VideoQuality q : allVideoQualities()) {
    // Ultra is listed but marked unselectable, and changeQuality() refuses it as well, so both
    // places must agree.
    out.append(entry({{"value", static_cast<int>(q)},
                      {"title", videoQualityLabel(q)},
                      {"description", videoQualityDescription(q)},
                      {"selectable", q != VideoQuality::ultra}}));
  }
  return out;
}

QVariantList VideoSettingsModel::codecs() const {
  QVariantList out;
  for (VideoCodecType c : allVideoCodecs()) {
    // Codecs the engine does not offer stay in the list, flagged unusable, with an icon and
    // tooltip chosen from the same flag and the capabilities.
    const bool usable = usable_.count(c) > 0;
    out.append(entry({{"value", static_cast<int>(c)},
                      {"label", videoCodecLabel(c)},
                      {"usable", usable},
                      {"icon", codecChipIcon(c, usable, caps_)},
                      {"toolTip", codecToolTip(c, usable, caps_)}}));
  }
  return out;
}

bool VideoSettingsModel::hardwareTag() const {
  return caps_ && caps_->isHardwareEncoder(videoCodecKey(codec_));
}

VideoConfigChips VideoSettingsModel::chips() const {
  return config_ ? videoConfigChips(*config_) : VideoConfigChips{};
}

bool VideoSettingsModel::probeFailed() const {
  return caps_ && probeHasFailures(*caps_);
}

QVariantList VideoSettingsModel::probeBlocks() const {
  QVariantList out;
  if (!caps_) return out;
  // All encoder blocks come first, then the decoder blocks in the same codec order: with three
  // codecs, blocks 0 to 2 encode and 3 to 5 decode. A codec without probe rows still gets a block,
  // with an empty list.
  for (bool encode : {true, false}) {
    for (VideoCodecType c : allVideoCodecs()) {
      QVariantList rows;
      for (const ProbeRow& r : probeDiagnosticsRows(*caps_, videoCodecKey(c), encode)) {
        rows.append(entry({{"backend", r.backend}, {"ok", r.ok}, {"failure", r.failure}}));
      }
      out.append(
          entry({{"title", probeBlockTitle(c, encode)}, {"rows", rows}, {"decode", !encode}}));
    }
  }
  return out;
}

QVariantList VideoSettingsModel::cameras() const {
  QVariantList out;
  for (const CameraDevice& c : cameras_) out.append(entry({{"id", c.id}, {"name", c.name}}));
  return out;
}

QString VideoSettingsModel::cameraLine() const {
  if (cameras_.empty()) return QStringLiteral("No camera detected");
  // The first camera is the one shown for the automatic choice, matching automaticCameraLabel(),
  // and also when the chosen id is not in the list.
  const CameraDevice* shown = &cameras_.front();
  if (cameraId_) {
    for (const CameraDevice& c : cameras_) {
      if (c.id == *cameraId_) shown = &c;
    }
  }
  return QStringLiteral("Camera: ") + shown->name;
}

QString VideoSettingsModel::automaticCameraLabel() const {
  return cameras_.empty() ? QString() : QStringLiteral("Automatic — ") + cameras_.front().name;
}

bool VideoSettingsModel::supportsPreview() const {
  return video_ != nullptr && video_->supportsPreview();
}

// Sections without data get no anchor: with no configuration and no camera, only preview, quality
// and codec remain, in that order.
QVariantList VideoSettingsModel::anchors() const {
  QVariantList out;
  out.append(entry(
      {{"label", QStringLiteral("Camera Preview")}, {"key", QStringLiteral("video.preview")}}));
  if (config_) {
    out.append(entry({{"label", QStringLiteral("Current Configuration")},
                      {"key", QStringLiteral("video.current")}}));
  }
  out.append(entry(
      {{"label", QStringLiteral("Video Quality")}, {"key", QStringLiteral("video.quality")}}));
  out.append(
      entry({{"label", QStringLiteral("Video Codec")}, {"key", QStringLiteral("video.codec")}}));
  if (!cameras_.empty()) {
    out.append(
        entry({{"label", QStringLiteral("Camera")}, {"key", QStringLiteral("video.camera")}}));
  }
  return out;
}

void VideoSettingsModel::changeQuality(int preset) {
  const VideoQuality q = videoQualityFromValue(preset);
  if (busy_ || q == VideoQuality::ultra || store_ == nullptr) return;
  // Set and announced before the engine call, so bindings see the busy state and a handler of this
  // signal that asks for another change is turned away by the guard above.
  busy_ = true;
  emit changed();
  const bool accepted = video_ != nullptr && video_->setVideoQuality(q);
  busy_ = false;
  // On refusal the store and quality_ are untouched, so the final signal makes the selector read
  // the old preset again. Having no engine counts as a refusal.
  if (accepted) {
    store_->setInt(QLatin1String(kVideoQualityKey), static_cast<int>(q));
    refreshConfig();
    quality_ = q;
    showSuccessSnack(QStringLiteral("Video quality set to ") + videoQualityLabel(q), kSnackMs);
  } else {
    showInfoSnack(QStringLiteral("Failed to change video quality"), kSnackMs);
  }
  emit changed();
}

void VideoSettingsModel::changeCodec(int value) {
  const VideoCodecType c = videoCodecFromValue(value);
  if (busy_ || store_ == nullptr) return;
  busy_ = true;
  emit changed();
  // usable_ is not consulted here: the engine's answer decides, and a refusal becomes the "not
  // available" message.
  const bool accepted = video_ != nullptr && video_->setCodec(c);
  busy_ = false;
  if (accepted) {
    store_->setInt(QLatin1String(kVideoCodecKey), static_cast<int>(c));
    refreshConfig();
    codec_ = c;
    showSuccessSnack(QStringLiteral("Video codec set to ") + videoCodecLabel(c), kSnackMs);
  } else {
    showInfoSnack(videoCodecLabel(c) + QStringLiteral(" is not available on this system"),
                  kSnackMs);
  }
  emit changed();
}

void VideoSettingsModel::changeCamera(const QString& id) {
  if (busy_ || store_ == nullptr) return;
  const QString key = QLatin1String(kVideoCameraKey);
  // Automatic is remembered as the absence of the key, so the next load() finds nothing stored and
  // leaves cameraId_ unset.
  if (id.isEmpty()) {
    store_->remove(key);
    cameraId_.reset();
  } else {
    store_->setString(key, id);
    cameraId_ = id;
  }
  // The camera is passed only when a preview starts, so a running one is stopped and started
  // again. If the new camera fails, previewRunning_ turns false and previewError_ says why.
  if (previewRunning_ && video_ != nullptr) {
    video_->stopPreview();
    startPreviewOn(cameraId_);
  }
  emit changed();
}

void VideoSettingsModel::startPreviewOn(const std::optional<QString>& cameraId) {
  previewRunning_ = video_ != nullptr && video_->startPreview(cameraId);
  if (previewRunning_) {
    previewError_.reset();
    return;
  }
  // The engine's reason is taken only after a failed start; a missing or empty one gives way to
  // the general text, so previewError_ is never blank after a failure.
  const auto why = video_ != nullptr ? video_->takeLastCaptureError() : std::nullopt;
  previewError_ = why && !why->isEmpty() ? *why : QStringLiteral("Failed to start camera preview.");
}

void VideoSettingsModel::toggleStandalonePreview(bool sessionVideoShown) {
  // Checked before sessionVideoShown, so a running preview can be switched off even while the
  // call's video is shown.
  if (previewRunning_) {
    stopStandalonePreview();
    return;
  }
  if (sessionVideoShown) return;
  startPreviewOn(cameraId_);
  emit changed();
}

void VideoSettingsModel::stopStandalonePreview() {
  // With nothing running this returns without a signal, and the error of a failed start stays
  // visible.
  if (!previewRunning_) return;
  if (video_ != nullptr) video_->stopPreview();
  previewRunning_ = false;
  previewError_.reset();
  emit changed();
}

}  // namespace marlune::voice
