#pragma once

#include "core/async/task_scope.h"
#include "core/providers/voice/voice_state.h"
#include "core/services/voice/voice_recovery.h"
#include "core/state/notifier.h"
#include "core/utils/scheduler.h"
#include "core/utils/secret_bytes.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThreadPool;

namespace marlune {
class CryptoFFI;
class GameActivity;
namespace api {
class GrpcClient;
template <typename T>
class Broadcast;
}  // namespace api
}  // namespace marlune

namespace marlune::voice {

enum class VoiceQuality;
enum class ScreenTargetKind : std::uint8_t;
class AudioFFI;
class AudioPrefs;
class AudioPrefsNotifier;
class VideoFFI;
class VoiceMlsSession;
class VoiceMlsEvent;
class VoiceSignalingNotifier;
struct RemoteVoiceState;
struct VoiceSignalingState;

// The engine error put into VoiceState.error after a failed connect.
QString humanizeVoiceError(const std::optional<QString>& engineError);
// The error of a join refused because the chosen voice server is not the one
// the token was minted for; the join road retries once.
bool isWrongSfuError(const std::optional<QString>& text);

// The state after a media-key event, or none when the event changes nothing.
std::optional<VoiceState> applyMlsEventToState(const VoiceState& state, const VoiceMlsEvent& event);
// Per-sender frame keying: the local side and every participant capable (an
// empty roster counts as all capable).
bool shouldEnablePerSender(const std::vector<bool>& participantsCapable, bool localCapable);

struct DeafenTransition {
  bool isDeafened = false;
  bool isMuted = false;
  bool savedMute = false;
};
// Deafening mutes and saves the mute state; undeafening restores the saved one.
DeafenTransition computeDeafenTransition(bool isDeafened, bool isMuted, bool savedMute);

// The level poll publishes a level that moved by 0.01 or more (or is not a
// number), or a change of the speaking state.
bool shouldPublishLevel(double level, bool speaking, double lastLevel, bool lastSpeaking);

// One key event as the push-to-talk handler sees it.
struct PttKeyEvent {
  enum class Kind { down, up, repeat };
  Kind kind = Kind::down;
  std::int64_t key = 0;
};

// The one local voice session: connects the audio and video engines for a
// channel, tells the server the own voice state, keeps the microphone level,
// push-to-talk and audio settings, recovers lost media and agrees the media
// keys. All on the UI thread; the engines' blocking connects and disconnects
// run in order on a worker thread of its own.
class VoiceNotifier : public state::Notifier<VoiceState> {
  Q_OBJECT
 public:
  static constexpr int kLevelPollMs = 100;
  static constexpr int kRebindVerifyMs = 3000;
  static constexpr int kMlsHandshakeTimeoutMs = 12000;
  static constexpr int kCaptureWatchMs = 1000;
  static constexpr const char* kTag = "VoiceControls";
  static constexpr const char* kMlsTag = "VoiceMls";
  // Shown when the account's id cannot carry end-to-end encrypted voice.
  static inline const QString kUnusableIdText = QStringLiteral(
      "Voice is unavailable: this account's id cannot be used for end-to-end encrypted voice.");

  // A line for the developer console only (tag, text, level).
  using Console = std::function<void(const QString&, const QString&, int)>;

  struct Services {
    api::GrpcClient* client = nullptr;
    Scheduler* scheduler = nullptr;
    // The engine bindings, or none. The video one is taken at creation and
    // dropped when taking or initialising it throws.
    AudioFFI* audio = nullptr;
    std::function<VideoFFI*()> video;
    VoiceSignalingNotifier* signaling = nullptr;
    AudioPrefsNotifier* prefs = nullptr;
    const CryptoFFI* crypto = nullptr;
    api::Broadcast<QStringList>* networkChanges = nullptr;
    // Microphone permission; PermissionService's when unset.
    std::function<bool()> ensureMicrophone;
    // The last voice session's clear (a user-initiated leave forgets it).
    std::function<void()> forgetLastSession;
    // Raises the automatic rejoin counter.
    std::function<void()> requestAutoReconnect;
    // Device pickers list the devices again.
    std::function<void()> invalidateAudioDevices;
    // Closes every stream pop-out window.
    std::function<void()> closePopouts;
    // Gives the remembered video preset and codec to the engine, once it is
    // initialised at creation.
    std::function<void(VideoFFI&)> applySavedVideoPrefs;

    // Camera permission; PermissionService's over the video engine when unset.
    std::function<bool()> ensureCamera;
    // The camera chosen in the video settings, or "".
    std::function<QString()> savedCameraId;
    Console console;
  };

  explicit VoiceNotifier(Services services, QObject* parent = nullptr);
  ~VoiceNotifier() override;

  // Container disposal: stops the polls and watches and releases waiting
  // joins; neither leaves the channel nor disconnects the engines.
  void dispose();

  AudioFFI* audio() const { return services_.audio; }
  VideoFFI* video() const { return video_; }

  // Joining and leaving.
  QCoro::Task<bool> joinChannel(QString channelId, QString channelName, QString endpoint,
                                QString userId, QString voiceToken, Bytes certFingerprint,
                                std::vector<RemoteVoiceState> initialParticipants = {});
  QCoro::Task<> leaveChannel(bool userInitiated = false);
  void setStageMode(bool on);

  // Small setters.
  void setSelectingServer(bool on);
  void setConnectingPhase(const std::optional<QString>& phase);
  void setSelectedSfu(const QString& id, const QString& region);
  void updateChannelName(const QString& name);
  void clearError();

  // Microphone, output and push-to-talk.
  void toggleMute();
  void toggleDeafen();
  void setPttEnabled(bool on);
  void setPttKey(std::int64_t key);
  bool handleKeyEvent(const PttKeyEvent& event);
  void pttKeyDown();
  void pttKeyUp();
  // The window lost focus: a held key's release may go to another window.
  void windowFocusLost();
  void setActivationThreshold(double value);
  void setInputDevice(const std::optional<QString>& id);
  void setOutputDevice(const std::optional<QString>& id);
  void setNoiseEngine(int engine);
  void setAgc(bool on);
  void setAec(bool on);
  void setVoiceQuality(VoiceQuality quality);
  void setVideoQuality(const QString& quality);

  // Camera and screen sharing (never on together); failures land in
  // VoiceState.error. A game activity given with a share is sent as rich
  // presence and with the voice-state updates while it lasts.
  Q_INVOKABLE void toggleVideo();
  // The activity (copied) when a detected game is shared, else null.
  void startScreenShareByTarget(ScreenTargetKind kind, std::int64_t target,
                                const ::marlune::GameActivity* gameActivity = nullptr);
  Q_INVOKABLE void stopScreenShare();

  // Media keys.
  void setChannelKey(ByteView key);
  bool perSenderEnabled() const { return perSender_; }
  // Media recovery, for the network watch and the media-key session.
  void mediaRecovery(bool forceFullRejoin);
  QCoro::Task<> escalateToFullRejoin();

  // Resolves once the saved devices and settings of the signed-in user are in
  // the engine (joins wait for it).
  QCoro::Task<> preferencesReady();

 signals:
  // Every error, at once, one signal per error (VoiceState.error lasts one change).
  void errorRaised(const QString& text);

 private:
  // View tests put chosen states in place through it.
  friend class VoiceViewsTestPeer;
  class ReadySignal;
  void publish(const VoiceState::Change& change);
  void console(const QString& text, int level = 0, const char* tag = kTag) const;
  void sendVoiceStateUpdate();
  bool localPerSenderCapable() const;
  void startCaptureWatch();
  void stopCaptureWatch();
  void captureWatchTick();
  // Rich presence in the background; failures are ignored.
  void sendRichPresence(const ::marlune::GameActivity& activity);
  // The share the engine just stopped: forgets its game, and a game share's
  // presence stops streaming.
  void endSharedGame();

  void startLevelPoll();
  void scheduleLevelTick();
  void stopLevelPoll();
  void levelTick();
  void startNetworkWatch();
  void stopNetworkWatch();
  void checkLiveness();
  void verifyRebind();
  void cancelVerification();

  void followPrefs(const std::shared_ptr<const AudioPrefs>& prefs);
  void applyPrefsForUser(std::shared_ptr<const AudioPrefs> prefs);
  QCoro::Task<> restoreSavedDevices(std::shared_ptr<const AudioPrefs> prefs);
  void handleLogout();
  void completeReady();

  void startMediaKeys(const QString& channelId, const QString& userId);
  void onMlsKey(ByteView key, std::uint64_t epoch);
  void onMlsEvent(const VoiceMlsEvent& event);
  void runPerSenderGate();
  void retireMlsSession();

  Services services_;
  Scheduler& scheduler_;
  VideoFFI* video_ = nullptr;
  std::unique_ptr<QThreadPool> worker_;
  bool disposed_ = false;

  Scheduler::TimerId levelTimer_ = 0;
  double lastLevel_ = -1.0;
  bool lastSpeaking_ = false;

  state::Subscription networkSubscription_;
  Scheduler::TimerId verifyTimer_ = 0;
  bool rebindInFlight_ = false;
  int rebindCount_ = 0;
  std::optional<std::int64_t> rebindWindowStart_;
  int fullRejoinCount_ = 0;
  std::optional<std::int64_t> fullRejoinWindowStart_;

  Scheduler::TimerId captureTimer_ = 0;
  std::unique_ptr<::marlune::GameActivity> sharedGame_;

  bool videoConnected_ = false;
  std::optional<QString> videoError_;
  bool stage_ = false;
  bool perSender_ = false;
  bool savedMute_ = false;
  std::optional<QString> sessionUserId_;
  std::shared_ptr<VoiceMlsSession> mls_;
  QString perSenderSignature_;

  std::shared_ptr<ReadySignal> ready_;
  std::optional<QString> prefsUserId_;
  state::Subscription prefsSubscription_;
  state::Subscription signalingSubscription_;
  TaskScope tasks_;  // last: ends before anything a call uses
};

}  // namespace marlune::voice
