#pragma once

#include "core/providers/voice/audio_prefs.h"
#include "core/providers/voice/last_voice_session.h"
#include "core/providers/voice/voice_kicks.h"
#include "core/providers/voice/voice_notifier.h"
#include "core/providers/voice/voice_signaling.h"
#include "core/services/voice/voice_recovery.h"
#include "core/state/provider.h"

namespace marlune::voice {

// The signed-in user's voice settings (none while nobody is signed in), made
// anew only when the signed-in user's id changes.
extern const state::Provider<AudioPrefsNotifier> audioPrefsProvider;

// The roster of the voice session; lives as long as the container.
extern const state::Provider<VoiceSignalingNotifier> voiceSignalingProvider;

// The automatic rejoin counter the reconnect banner follows.
extern const state::Provider<VoiceAutoReconnectNotifier> voiceAutoReconnectProvider;

// The one voice session.
extern const state::Provider<VoiceNotifier> voiceStateProvider;

// The last voice session (one key for the machine) and its keep-alive.
extern const state::Provider<LastVoiceSessionNotifier> lastVoiceSessionProvider;
extern const state::Provider<VoiceSessionRefresherNotifier> voiceSessionRefresherProvider;

class VoicePreferredRegionNotifier;
class VoiceJoinRoad;

// The region sent with joins, resolved once per container.
extern const state::Provider<VoicePreferredRegionNotifier> voicePreferredRegionProvider;

// The join road the channel list calls.
extern const state::Provider<VoiceJoinRoad> voiceJoinProvider;

// The server's voice kicks, followed while signed in.
extern const state::Provider<VoiceKickListenerNotifier> voiceKickListenerProvider;

// The voice providers the views reach by name.
void exposeVoiceProvidersToQml();

// The last voice session is forgotten at sign-out and when another account
// signs in, so that nobody is offered the previous account's channel.
void registerVoiceSessionResets();

}  // namespace marlune::voice
