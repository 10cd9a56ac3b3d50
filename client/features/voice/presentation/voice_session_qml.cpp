/*
 * Mirrors the voice session's state into single QML properties. Whenever the provider's object
 * changes, attach() drops its ties to the old notifier, listens to the new one and takes its state
 * at once. Each state is first converted to view types by shown(), then take() compares it field
 * by field and signals what differs. Calls from views go the other way, straight to the notifier.
 */
#include "voice_session_qml.h"

#include "core/providers/voice/voice_notifier.h"
#include "features/voice/state/voice_providers.h"

namespace marlune::voice {
namespace {

QString text(const std::optional<QString>& value) {
  return value.value_or(QString());
}

// A state's fields in the view's types.
struct Shown {
// Built from the same list as the view's members, so a field added there exists here too. shown()
// must still fill it, or it stays at its initial value.
#define MARLUNE_VOICE_VIEW_MEMBER(type, name, initial) type name = initial;
  MARLUNE_VOICE_VIEW_FIELDS(MARLUNE_VOICE_VIEW_MEMBER)
#undef MARLUNE_VOICE_VIEW_MEMBER
};

Shown shown(const VoiceState& s) {
  Shown v;
  v.isConnected = s.isConnected;
  v.isConnecting = s.isConnecting;
  v.isMuted = s.isMuted;
  v.isDeafened = s.isDeafened;
  v.isSpeaking = s.isSpeaking;
  v.currentChannelId = text(s.currentChannelId);
  v.currentChannelName = text(s.currentChannelName);
  v.inputLevel = s.inputLevel;
  v.activationThreshold = s.activationThreshold;
  v.pttEnabled = s.pttEnabled;
  v.pttActive = s.pttActive;
  // A QML number is a double, which holds whole numbers exactly up to 2^53; a larger key id would
  // be rounded.
  v.pttKey = static_cast<double>(s.pttKey);
  v.isVideoEnabled = s.isVideoEnabled;
  v.isScreenSharing = s.isScreenSharing;
  v.noiseEngine = s.noiseEngine;
  v.agcEnabled = s.agcEnabled;
  v.aecEnabled = s.aecEnabled;
  v.selectedInputDevice = text(s.selectedInputDevice);
  v.selectedOutputDevice = text(s.selectedOutputDevice);
  v.voiceFfiKeyFp = text(s.voiceFfiKeyFp);
  // An empty secret counts as none, so this can be false although the optional holds a value.
  v.hasProofSecret = s.mlsProofSecret.has_value() && !s.mlsProofSecret->empty();
  v.isSelectingServer = s.isSelectingServer;
  v.connectingPhase = text(s.connectingPhase);
  v.selectedSfuId = s.selectedSfuId;
  v.selectedSfuRegion = s.selectedSfuRegion;
  v.mlsRole = text(s.mlsRole);
  v.mlsEpoch = s.mlsEpoch ? static_cast<double>(*s.mlsEpoch) : -1.0;
  v.mlsLastWarning = text(s.mlsLastWarning);
  v.isStage = s.isStage;
  return v;
}

std::optional<QString> noneWhenEmpty(const QString& id) {
  return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

}  // namespace

VoiceSessionView::VoiceSessionView(QObject* parent) : QObject(parent) {
  // Connected before the name is set, so a change raised by setName() is not missed. The explicit
  // attach() covers the case where no signal came.
  connect(&ref_, &state::ProviderRef::objectChanged, this, &VoiceSessionView::attach);
  ref_.setName(voiceStateProvider.name());
  attach();
}

VoiceSessionView::~VoiceSessionView() = default;

VoiceNotifier* VoiceSessionView::notifier() const {
  return qobject_cast<VoiceNotifier*>(ref_.object());
}

void VoiceSessionView::attach() {
  // Both old ties go first, so that errors and states are not forwarded twice when attach() runs
  // again for the same notifier.
  listening_ = {};
  disconnect(errors_);
  VoiceNotifier* voice = notifier();
  if (voice != nullptr) {
    listening_ = voice->listen([this](const VoiceState&, const VoiceState& next) { take(next); });
    errors_ = connect(voice, &VoiceNotifier::errorRaised, this, &VoiceSessionView::errorRaised);
  }
  // Without a notifier a default state is taken, so the fields do not keep the last session's
  // values.
  take(voice != nullptr ? voice->state() : VoiceState{});
  emit availableChanged();
}

void VoiceSessionView::take(const VoiceState& state) {
  const Shown next = shown(state);
// Fields are stored and signalled one after another in list order, so a handler of an early signal
// can still read the old values of later fields.
#define MARLUNE_VOICE_VIEW_TAKE(type, name, initial) \
  if (name##_ != next.name) {                        \
    name##_ = next.name;                             \
    emit name##Changed();                            \
  }
  MARLUNE_VOICE_VIEW_FIELDS(MARLUNE_VOICE_VIEW_TAKE)
#undef MARLUNE_VOICE_VIEW_TAKE
}

void VoiceSessionView::toggleMute() {
  if (auto* v = notifier()) v->toggleMute();
}
void VoiceSessionView::toggleDeafen() {
  if (auto* v = notifier()) v->toggleDeafen();
}
void VoiceSessionView::setPttEnabled(bool on) {
  if (auto* v = notifier()) v->setPttEnabled(on);
}
void VoiceSessionView::setPttKey(double key) {
  if (auto* v = notifier()) v->setPttKey(static_cast<std::int64_t>(key));
}
void VoiceSessionView::setActivationThreshold(double value) {
  if (auto* v = notifier()) v->setActivationThreshold(value);
}
void VoiceSessionView::setInputDevice(const QString& id) {
  if (auto* v = notifier()) v->setInputDevice(noneWhenEmpty(id));
}
void VoiceSessionView::setOutputDevice(const QString& id) {
  if (auto* v = notifier()) v->setOutputDevice(noneWhenEmpty(id));
}
void VoiceSessionView::setNoiseEngine(int engine) {
  if (auto* v = notifier()) v->setNoiseEngine(engine);
}
void VoiceSessionView::setAgc(bool on) {
  if (auto* v = notifier()) v->setAgc(on);
}
void VoiceSessionView::setAec(bool on) {
  if (auto* v = notifier()) v->setAec(on);
}
void VoiceSessionView::clearError() {
  if (auto* v = notifier()) v->clearError();
}

}  // namespace marlune::voice
