/*
 * Runs the microphone level meters and the record-and-play check on scheduler timers. Both models
 * take the audio engine and the scheduler once, at construction. Each poll schedules its successor
 * before it reads the level, so polling goes on until the destructor cancels it. The panel model
 * also holds the engine's input monitor for its lifetime, while the device check only reads. The
 * record check goes from idle to recording to playing and back, with one timer pending at a time.
 */
#include "voice_settings_panel_qml.h"
#include "voice_settings_rules_qml.h"

#include "core/providers/scheduler_provider.h"
#include "core/services/voice/audio_ffi.h"
#include "core/state/qml_providers.h"
#include "core/storage/settings_store.h"
#include "shared/widgets/frame_ui.h"

#include <cmath>

namespace marlune::voice {
namespace {

constexpr int kPanelSnackMs = 2000;

AudioFFI* containerAudio(state::ProviderContainer* c) {
  return c != nullptr ? c->read(audioFfiProvider).ffi : nullptr;
}
// The system scheduler stands in when there is no container, so the models can use their scheduler
// pointer without a null check.
Scheduler& containerScheduler(state::ProviderContainer* c) {
  return c != nullptr ? c->read(schedulerProvider).get() : Scheduler::system();
}
// A level read counts as a change at 0.01 or more either way.
bool movedEnough(double next, double shown) {
  // Comparisons with NaN are false, so a NaN that comes or goes is tested apart. From 0.30 to
  // 0.305 is no change, from 0.30 to 0.32 is one, and from NaN to NaN is none.
  return std::isnan(next) != std::isnan(shown) || std::abs(next - shown) >= 0.01;
}

}  // namespace

VoiceSettingsPanelModel::VoiceSettingsPanelModel(QObject* parent)
    : QObject(parent),
      audio_(containerAudio(state::ProvidersQml::container())),
      scheduler_(&containerScheduler(state::ProvidersQml::container())) {
  start();
}

VoiceSettingsPanelModel::VoiceSettingsPanelModel(AudioFFI* audio, Scheduler& scheduler,
                                                 QObject* parent)
    : QObject(parent), audio_(audio), scheduler_(&scheduler) {
  start();
}

VoiceSettingsPanelModel::~VoiceSettingsPanelModel() {
  // The timer callbacks capture this, so both must be cancelled before the object is gone.
  scheduler_->cancel(pollTimer_);
  scheduler_->cancel(recordTimer_);
  if (monitorEngine_ != nullptr) {
    monitorEngine_->stopInputMonitor();
    monitorEngine_ = nullptr;
  }
}

void VoiceSettingsPanelModel::start() {
  // Remembering the engine marks the monitor as started by this object; the destructor stops it
  // only then.
  if (monitorEngine_ == nullptr && audio_ != nullptr) {
    audio_->startInputMonitor();
    monitorEngine_ = audio_;
  }
  pollTimer_ = scheduler_->schedule(kLevelPollMs, [this] { pollLevel(); });
}

void VoiceSettingsPanelModel::pollLevel() {
  pollTimer_ = scheduler_->schedule(kLevelPollMs, [this] { pollLevel(); });
  if (audio_ == nullptr) return;
  const double next = audio_->getInputLevel();
  // level_ is the last announced reading, so slow drift adds up: from 0.500, a read of 0.505 is
  // silent and a following 0.511 signals.
  if (movedEnough(next, level_)) {
    level_ = next;
    emit levelChanged();
  }
}

void VoiceSettingsPanelModel::testSpeakers() {
  if (audio_ != nullptr) audio_->testAudio();
  showInfoSnack(QStringLiteral("Playing test sound..."), kPanelSnackMs);
}

void VoiceSettingsPanelModel::recordAndPlay() {
  // A press while recording or playing is ignored, so two countdowns cannot run side by side.
  if (audio_ == nullptr || record_ != RecordPlayState::idle) return;
  if (!audio_->recordSample()) {
    showInfoSnack(QStringLiteral("Could not start recording"), kPanelSnackMs);
    return;
  }
  record_ = RecordPlayState::recording;
  secondsLeft_ = kRecordSeconds;
  emit recordChanged();
  recordTimer_ = scheduler_->schedule(1000, [this] { countDown(); });
}

// With 3 seconds to record, the ticks leave 2, 1 and 0. At 0 playback starts, and the playing
// state then lasts kPlaybackMs by the timer, without asking the engine whether the sample has
// ended.
void VoiceSettingsPanelModel::countDown() {
  recordTimer_ = 0;
  --secondsLeft_;
  if (secondsLeft_ >= 1) {
    emit recordChanged();
    recordTimer_ = scheduler_->schedule(1000, [this] { countDown(); });
    return;
  }
  if (audio_ == nullptr) {
    record_ = RecordPlayState::idle;
    emit recordChanged();
    return;
  }
  record_ = RecordPlayState::playing;
  emit recordChanged();
  audio_->playRecordedSample();
  recordTimer_ = scheduler_->schedule(kPlaybackMs, [this] {
    recordTimer_ = 0;
    record_ = RecordPlayState::idle;
    emit recordChanged();
  });
}

DeviceCheckModel::DeviceCheckModel(QObject* parent)
    : QObject(parent),
      audio_(containerAudio(state::ProvidersQml::container())),
      scheduler_(&containerScheduler(state::ProvidersQml::container())) {
  // Without a container store_ stays null; shouldShow() then answers true and confirmJoin() stores
  // nothing.
  if (auto* c = state::ProvidersQml::container()) store_ = &c->read(settingsStoreProvider);
  pollTimer_ = scheduler_->schedule(VoiceSettingsPanelModel::kLevelPollMs, [this] { poll(); });
}

DeviceCheckModel::DeviceCheckModel(AudioFFI* audio, Scheduler& scheduler, SettingsStore* store,
                                   QObject* parent)
    : QObject(parent), audio_(audio), scheduler_(&scheduler), store_(store) {
  pollTimer_ = scheduler_->schedule(VoiceSettingsPanelModel::kLevelPollMs, [this] { poll(); });
}

DeviceCheckModel::~DeviceCheckModel() {
  scheduler_->cancel(pollTimer_);
}

void DeviceCheckModel::poll() {
  pollTimer_ = scheduler_->schedule(VoiceSettingsPanelModel::kLevelPollMs, [this] { poll(); });
  if (audio_ == nullptr) return;
  const double next = audio_->getInputLevel();
  if (movedEnough(next, lastRead_)) {
    lastRead_ = next;
    level_ = next;
    emit levelChanged();
  }
}

bool DeviceCheckModel::shouldShow() const {
  return store_ == nullptr || shouldShowDeviceTest(*store_);
}

void DeviceCheckModel::confirmJoin(bool dontShowAgain) {
  // Joining without the tick writes nothing, so it cannot turn the check back on.
  if (dontShowAgain && store_ != nullptr) {
    store_->setBool(QLatin1String(kShowDeviceTestKey), false);
  }
}

bool VoiceSettingsFormsQml::shouldShowDeviceTest() {
  auto* c = state::ProvidersQml::container();
  return c == nullptr || voice::shouldShowDeviceTest(c->read(settingsStoreProvider));
}

}  // namespace marlune::voice
