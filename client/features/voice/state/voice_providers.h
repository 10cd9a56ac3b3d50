#pragma once

#include "core/providers/voice/audio_prefs.h"
#include "core/providers/voice/last_voice_session.h"
#include "core/providers/voice/voice_kicks.h"
#include "core/providers/voice/voice_notifier.h"
#include "core/providers/voice/voice_signaling.h"
#include "core/services/voice/voice_recovery.h"
#include "core/state/provider.h"

#include <QString>

#include <memory>

namespace marlune {
class ExtraWindowHost;
}

namespace marlune::voice {

class VideoFFI;

// The video engine binding the session and the video settings use: the
// process-wide one, or none when making it threw. Tests point it at a binding
// of their own before anything reads it.
struct VideoFfiHolder {
  VideoFFI* ffi = nullptr;
};
extern const state::Provider<VideoFfiHolder> videoFfiProvider;

class StreamPopoutNotifier;

// The extra-window facility: window processes of `program`, made on first
// use. Start-up names the client's own executable; without a program (a test
// that set none) every window fails to start.
struct ExtraWindowsHolder {
  ExtraWindowsHolder();
  ~ExtraWindowsHolder();
  QString program;
  ExtraWindowHost& host();

 private:
  std::unique_ptr<ExtraWindowHost> host_;
};
extern const state::Provider<ExtraWindowsHolder> extraWindowsProvider;

// The open stream pop-out windows.
extern const state::Provider<StreamPopoutNotifier> streamPopoutProvider;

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
class VoiceQualityNotifier;
class VoiceDebugNotifier;

// The running session's connection rating, measured while connected.
extern const state::Provider<VoiceQualityNotifier> voiceQualityProvider;

// The debug statistics, polled once a debug view was first opened.
extern const state::Provider<VoiceDebugNotifier> voiceDebugProvider;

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
