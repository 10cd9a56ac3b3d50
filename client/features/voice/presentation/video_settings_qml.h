#pragma once

#include "core/services/voice/video_types.h"
#include "features/voice/settings/voice_settings_rules.h"

#include <QtQml/qqmlregistration.h>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <set>

namespace marlune {
class SettingsStore;
namespace state {
class ProviderContainer;
}
}  // namespace marlune

namespace marlune::voice {

class VideoFFI;

// The video settings' state and operations: `VideoSettingsModel { id: video }`,
// loaded once made. Preset and codec changes go to the engine and are
// remembered only when it accepts them; a camera choice is only remembered
// (and restarts a running standalone preview).
class VideoSettingsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(int selectedQuality READ selectedQuality NOTIFY changed)  // -1 before loading
  Q_PROPERTY(int selectedCodec READ selectedCodec NOTIFY changed)
  Q_PROPERTY(QVariantList presets READ presets NOTIFY changed)
  Q_PROPERTY(QVariantList codecs READ codecs NOTIFY changed)
  Q_PROPERTY(bool hardwareTag READ hardwareTag NOTIFY changed)
  Q_PROPERTY(bool hasConfig READ hasConfig NOTIFY changed)
  // The "Current Configuration" chips ("" without a configuration).
  Q_PROPERTY(QString configSize READ configSize NOTIFY changed)
  Q_PROPERTY(QString configFps READ configFps NOTIFY changed)
  Q_PROPERTY(QString configBitrate READ configBitrate NOTIFY changed)
  Q_PROPERTY(QString configCodec READ configCodec NOTIFY changed)
  Q_PROPERTY(bool hasProbe READ hasProbe NOTIFY changed)
  Q_PROPERTY(bool probeFailed READ probeFailed NOTIFY changed)
  Q_PROPERTY(QVariantList probeBlocks READ probeBlocks NOTIFY changed)
  Q_PROPERTY(QVariantList cameras READ cameras NOTIFY changed)
  Q_PROPERTY(QString selectedCameraId READ selectedCameraId NOTIFY changed)  // "" automatic
  Q_PROPERTY(QString cameraLine READ cameraLine NOTIFY changed)
  Q_PROPERTY(QString automaticCameraLabel READ automaticCameraLabel NOTIFY changed)
  Q_PROPERTY(bool previewRunning READ previewRunning NOTIFY changed)
  Q_PROPERTY(QString previewError READ previewError NOTIFY changed)
  Q_PROPERTY(bool supportsPreview READ supportsPreview NOTIFY changed)
  Q_PROPERTY(QVariantList anchors READ anchors NOTIFY changed)

 public:
  explicit VideoSettingsModel(QObject* parent = nullptr);
  // For tests: an engine and a store of their own.
  VideoSettingsModel(VideoFFI* video, SettingsStore* store, QObject* parent = nullptr);
  ~VideoSettingsModel() override;

  bool loaded() const { return loaded_; }
  bool busy() const { return busy_; }
  int selectedQuality() const { return quality_ ? static_cast<int>(*quality_) : -1; }
  int selectedCodec() const { return static_cast<int>(codec_); }
  QVariantList presets() const;
  QVariantList codecs() const;
  bool hardwareTag() const;
  bool hasConfig() const { return config_.has_value(); }
  QString configSize() const { return chips().size; }
  QString configFps() const { return chips().fps; }
  QString configBitrate() const { return chips().bitrate; }
  QString configCodec() const { return chips().codec; }
  bool hasProbe() const { return caps_.has_value(); }
  bool probeFailed() const;
  QVariantList probeBlocks() const;
  QVariantList cameras() const;
  QString selectedCameraId() const { return cameraId_.value_or(QString()); }
  QString cameraLine() const;
  QString automaticCameraLabel() const;
  bool previewRunning() const { return previewRunning_; }
  QString previewError() const { return previewError_.value_or(QString()); }
  bool supportsPreview() const;
  QVariantList anchors() const;

  // Reads the remembered choices and the engine's offer; tells the engine nothing.
  Q_INVOKABLE void load();
  Q_INVOKABLE void changeQuality(int preset);
  Q_INVOKABLE void changeCodec(int codec);
  // "" is the automatic choice.
  Q_INVOKABLE void changeCamera(const QString& id);
  // `sessionVideoShown`: the call's own camera is on, and the preview stays off.
  Q_INVOKABLE void toggleStandalonePreview(bool sessionVideoShown);
  // The call's own video took the box: a running standalone preview stops.
  Q_INVOKABLE void stopStandalonePreview();

 signals:
  void changed();

 private:
  void refreshConfig();
  VideoConfigChips chips() const;
  void startPreviewOn(const std::optional<QString>& cameraId);

  state::ProviderContainer* container_ = nullptr;
  VideoFFI* video_ = nullptr;
  SettingsStore* store_ = nullptr;
  bool loaded_ = false;
  bool busy_ = false;
  std::optional<VideoQuality> quality_;
  VideoCodecType codec_ = VideoCodecType::h264;
  std::set<VideoCodecType> usable_ = {VideoCodecType::h264};
  std::optional<HwCapabilities> caps_;
  std::vector<CameraDevice> cameras_;
  std::optional<QString> cameraId_;
  bool previewRunning_ = false;
  std::optional<QString> previewError_;
  std::optional<QJsonObject> config_;
};

}  // namespace marlune::voice
