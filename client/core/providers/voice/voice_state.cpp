/*
 * Builds the next voice session state from the current one and a set of optional changes. copyWith
 * copies the whole state, overlays the values that were given, then applies the clearing flags,
 * and leaves the original untouched. A new field has to be added to VoiceState, to Change and to
 * copyWith, or changes to it are silently lost.
 */
#include "core/providers/voice/voice_state.h"

namespace marlune::voice {

namespace {

// Works for plain and optional fields alike. An empty value means "not given", so this can never
// empty an optional field; that is what the clearing flags are for.
template <typename F, typename V>
void take(F& field, const std::optional<V>& value) {
  if (value) {
    field = *value;
  }
}

}  // namespace

VoiceState VoiceState::copyWith(const Change& c) const {
  VoiceState next = *this;
  take(next.isConnected, c.isConnected);
  take(next.isConnecting, c.isConnecting);
  take(next.isMuted, c.isMuted);
  take(next.isDeafened, c.isDeafened);
  take(next.isSpeaking, c.isSpeaking);
  take(next.currentChannelId, c.currentChannelId);
  take(next.currentChannelName, c.currentChannelName);
  // Assigned directly rather than through take, so that a missing error overwrites the old one.
  next.error = c.error;
  take(next.inputLevel, c.inputLevel);
  take(next.activationThreshold, c.activationThreshold);
  take(next.pttEnabled, c.pttEnabled);
  take(next.pttActive, c.pttActive);
  take(next.pttKey, c.pttKey);
  take(next.isVideoEnabled, c.isVideoEnabled);
  take(next.isScreenSharing, c.isScreenSharing);
  take(next.noiseEngine, c.noiseEngine);
  take(next.agcEnabled, c.agcEnabled);
  take(next.aecEnabled, c.aecEnabled);
  take(next.selectedInputDevice, c.selectedInputDevice);
  take(next.selectedOutputDevice, c.selectedOutputDevice);
  take(next.voiceFfiKeyFp, c.voiceFfiKeyFp);
  take(next.mlsProofSecret, c.mlsProofSecret);
  take(next.isSelectingServer, c.isSelectingServer);
  take(next.connectingPhase, c.connectingPhase);
  take(next.selectedSfuId, c.selectedSfuId);
  take(next.selectedSfuRegion, c.selectedSfuRegion);
  take(next.mlsRole, c.mlsRole);
  take(next.mlsEpoch, c.mlsEpoch);
  take(next.mlsLastWarning, c.mlsLastWarning);
  take(next.isStage, c.isStage);
  // The flags come after the values so that they win: a change with both a currentChannelId and
  // clearChannel ends with no channel.
  if (c.clearChannel) {
    next.currentChannelId.reset();
    next.currentChannelName.reset();
  }
  if (c.clearConnectingPhase) {
    next.connectingPhase.reset();
  }
  if (c.clearFfiKeyFp) {
    next.voiceFfiKeyFp.reset();
  }
  if (c.clearInputDevice) {
    next.selectedInputDevice.reset();
  }
  if (c.clearOutputDevice) {
    next.selectedOutputDevice.reset();
  }
  if (c.clearMlsState) {
    next.mlsProofSecret.reset();
    next.mlsRole.reset();
    next.mlsEpoch.reset();
    next.mlsLastWarning.reset();
  }
  // Drops the warning alone and keeps the role, epoch and proof secret, unlike clearMlsState.
  if (c.clearMlsWarning) {
    next.mlsLastWarning.reset();
  }
  return next;
}

}  // namespace marlune::voice
