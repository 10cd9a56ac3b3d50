#pragma once

#include "core/utils/scheduler.h"
#include "features/voice/settings/voice_settings_rules.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace marlune {
class SettingsStore;
namespace state {
class ProviderContainer;
}
}  // namespace marlune

namespace marlune::voice {

class AudioFFI;

// The voice settings' own state: the microphone level (the engine's input
// monitor is held while the panel lives and polled every 100 ms) and the
// record-and-play check. `VoiceSettingsPanelModel { id: panel }`.
class VoiceSettingsPanelModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double level READ level NOTIFY levelChanged)
  Q_PROPERTY(QString recordIcon READ recordIcon NOTIFY recordChanged)
  Q_PROPERTY(QString recordText READ recordText NOTIFY recordChanged)
  Q_PROPERTY(bool recordEnabled READ recordEnabled NOTIFY recordChanged)

 public:
  static constexpr int kLevelPollMs = 100;
  static constexpr int kRecordSeconds = 3;
  static constexpr int kPlaybackMs = 4000;

  explicit VoiceSettingsPanelModel(QObject* parent = nullptr);
  // For tests: an engine (or none) and a clock of their own.
  VoiceSettingsPanelModel(AudioFFI* audio, Scheduler& scheduler, QObject* parent = nullptr);
  ~VoiceSettingsPanelModel() override;

  double level() const { return level_; }
  QString recordIcon() const { return recordButtonView(record_, secondsLeft_).icon; }
  QString recordText() const { return recordButtonView(record_, secondsLeft_).text; }
  bool recordEnabled() const { return recordButtonView(record_, secondsLeft_).enabled; }
  bool holdsInputMonitor() const { return monitorEngine_ != nullptr; }

  // "Test Speakers": the engine's test sound, and the snack in every case.
  Q_INVOKABLE void testSpeakers();
  // "Record & Play": 3 s recorded, then played back for 4 s.
  Q_INVOKABLE void recordAndPlay();

 signals:
  void levelChanged();
  void recordChanged();

 private:
  void start();
  void pollLevel();
  void countDown();

  AudioFFI* audio_ = nullptr;
  Scheduler* scheduler_ = nullptr;
  AudioFFI* monitorEngine_ = nullptr;  // the engine whose input monitor we started
  double level_ = 0.0;
  RecordPlayState record_ = RecordPlayState::idle;
  int secondsLeft_ = 0;
  Scheduler::TimerId pollTimer_ = 0;
  Scheduler::TimerId recordTimer_ = 0;
};

// The device check before a voice join: the microphone level polled every
// 100 ms (the input monitor is not started here), and the "Don't show this
// again" choice, stored only by "Join Voice". `DeviceCheckModel { id: check }`.
class DeviceCheckModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double level READ level NOTIFY levelChanged)
  Q_PROPERTY(QString levelTone READ levelTone NOTIFY levelChanged)

 public:
  explicit DeviceCheckModel(QObject* parent = nullptr);
  DeviceCheckModel(AudioFFI* audio, Scheduler& scheduler, SettingsStore* store,
                   QObject* parent = nullptr);
  ~DeviceCheckModel() override;

  double level() const { return level_; }
  QString levelTone() const { return deviceCheckLevelTone(level_); }

  // Whether the check is due before a join.
  Q_INVOKABLE bool shouldShow() const;
  // "Join Voice": with the tick, the check is turned off for later joins.
  Q_INVOKABLE void confirmJoin(bool dontShowAgain);

 signals:
  void levelChanged();

 private:
  void poll();

  AudioFFI* audio_ = nullptr;
  Scheduler* scheduler_ = nullptr;
  SettingsStore* store_ = nullptr;
  double level_ = 0.0;
  double lastRead_ = 0.0;
  Scheduler::TimerId pollTimer_ = 0;
};

}  // namespace marlune::voice
