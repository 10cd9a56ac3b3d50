/*
 * Runs one voice session over the audio engine and an optional video engine and mirrors it in
 * VoiceState. joinChannel() waits for the restored audio preferences, connects on a single worker
 * thread, then starts the level poll, the network watch, the roster and, outside stage mode, the
 * media keys; leaveChannel() takes these down again. The level poll also checks that the
 * connections live, and a loss or a network change goes through mediaRecovery() to a rebind or a
 * full rejoin. New MLS keys go to both engines, and they and roster changes rerun the per-sender
 * gate.
 */
#include "core/providers/voice/voice_notifier.h"

#include "core/async/task.h"
#include "core/async/worker.h"
#include "core/providers/voice/audio_prefs.h"
#include "core/providers/voice/voice_signaling.h"
#include "core/services/api/broadcast.h"
#include "core/services/api/grpc_client.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/services/crypto/crypto_service.h"
#include "core/services/crypto/voice_proof.h"
#include "core/services/desktop/permission_service.h"
#include "core/services/voice/audio_ffi.h"
#include "core/services/voice/video_ffi.h"
#include "core/services/voice/voice_mls_session.h"
#include "core/utils/log.h"

#include "marlune/friends.pb.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace marlune::voice {

// The first match wins. The wrong-SFU text is passed on whole because isWrongSfuError() looks for
// the same marker, which a friendly sentence would lose. Text that matches nothing is shown as the
// engine gave it.
QString humanizeVoiceError(const std::optional<QString>& engineError) {
  if (!engineError || engineError->isEmpty()) {
    return QStringLiteral("Failed to connect to voice server");
  }
  const QString& text = *engineError;
  if (text.contains(QLatin1String("ERR:WRONG_SFU:"))) {
    return text;
  }
  if (text.contains(QLatin1String("ERR:INVALID_TOKEN"))) {
    return QStringLiteral("Voice authentication failed. Please try again.");
  }
  if (text.contains(QLatin1String("ERR:USER_MISMATCH"))) {
    return QStringLiteral("Authentication error. Please log out and back in.");
  }
  if (text.contains(QLatin1String("ERR:NOT_MEMBER"))) {
    return QStringLiteral("You are not a member of this channel.");
  }
  if (text.contains(QLatin1String("ERR:TOKEN_REQUIRED"))) {
    return QStringLiteral("Voice authentication required.");
  }
  if (text.contains(QLatin1String("Connection refused")) ||
      text.contains(QLatin1String("connection reset"))) {
    return QStringLiteral("Voice server is not available. Please try again later.");
  }
  return text;
}

bool isWrongSfuError(const std::optional<QString>& text) {
  return text && text->contains(QLatin1String("ERR:WRONG_SFU:"));
}

// Deafening also mutes and remembers the mute from before; undeafening brings that back. An
// unmuted user goes to deafened, muted, saved false, and then to undeafened and unmuted. A user
// who was muted before deafening is still muted afterwards.
DeafenTransition computeDeafenTransition(bool isDeafened, bool isMuted, bool savedMute) {
  if (!isDeafened) {
    return {true, true, isMuted};
  }
  return {false, savedMute, savedMute};
}

// Keeps small changes from reaching the listeners: from 0.500 to 0.505 nothing is published, to
// 0.520 it is. A change of the speaking flag is published whatever the level. NaN is tested by
// itself because each comparison with it would be false.
bool shouldPublishLevel(double level, bool speaking, double lastLevel, bool lastSpeaking) {
  return std::isnan(level) || std::abs(level - lastLevel) >= 0.01 || speaking != lastSpeaking;
}

// The preferences-ready signal: a one-shot completion joins wait for.
class VoiceNotifier::ReadySignal : public QObject {
  Q_OBJECT
 public:
  bool done = false;
  void complete() {
    // Later calls do nothing, so the several paths that complete the signal need not know of each
    // other. Waiters check the flag first, as a signal sent earlier would not reach them.
    if (!done) {
      done = true;
      emit completed();
    }
  }
 signals:
  void completed();
};

VoiceNotifier::VoiceNotifier(Services services, QObject* parent)
    : state::Notifier<VoiceState>(VoiceState{}, parent),
      services_(std::move(services)),
      scheduler_(services_.scheduler ? *services_.scheduler : Scheduler::system()),
      worker_(std::make_unique<QThreadPool>()),
      ready_(std::make_shared<ReadySignal>()) {
  // One thread makes the blocking engine jobs run one after another in the order queued, so a
  // disconnect cannot overtake the connect before it.
  worker_->setMaxThreadCount(1);
  if (!services_.console) {
    services_.console = [](const QString& tag, const QString& text, int level) {
      writeDeveloperLog(text, tag, level, std::nullopt, std::nullopt);
    };
  }
  if (!services_.ensureMicrophone) {
    services_.ensureMicrophone = [] { return PermissionService::ensureMicrophone(); };
  }
  if (services_.audio) {
    services_.audio->init();
  }
  if (services_.video) {
    try {
      video_ = services_.video();
      if (video_) {
        video_->init();
        if (services_.applySavedVideoPrefs) {
          services_.applySavedVideoPrefs(*video_);
        }
      }
    } catch (const std::exception&) {
      // A video engine that fails to load or start is treated as absent, and voice goes on without
      // it.
      video_ = nullptr;
    }
  }
  if (video_ && services_.client) {
    // The report function holds the engine pointer and not this object; the destructor takes the
    // function out of the client again.
    VideoFFI* video = video_;
    services_.client->videoEngineReport = [video] { return video->engineReport(); };
  }
  if (services_.prefs) {
    // Preferences that are already loaded are restored now. Without any there is nothing to
    // restore, so joins are released at once instead of waiting for a sign-in.
    const auto current = services_.prefs->state();
    if (current) {
      applyPrefsForUser(current);
    } else {
      completeReady();
    }
    prefsSubscription_ = services_.prefs->listen(
        [this](const auto&, const std::shared_ptr<const AudioPrefs>& next) { followPrefs(next); });
  } else {
    completeReady();
  }
  if (services_.signaling) {
    signalingSubscription_ =
        services_.signaling->listen([this](const auto&, const VoiceSignalingState& next) {
          // The roster is reduced to sorted text such as "a:true,b:false", so that the gate runs
          // when a member or a capability changes, but not for a new order or for other changes to
          // the participants.
          QStringList parts;
          for (const auto& p : next.participants) {
            parts << p.userId + QLatin1Char(':') +
                         (p.perSenderCapable ? QStringLiteral("true") : QStringLiteral("false"));
          }
          parts.sort();
          QString signature = parts.join(QLatin1Char(','));
          if (signature != perSenderSignature_) {
            perSenderSignature_ = std::move(signature);
            runPerSenderGate();
          }
        });
  }
}

VoiceNotifier::~VoiceNotifier() {
  dispose();
  if (services_.client && video_) {
    services_.client->videoEngineReport = nullptr;
  }
  // The worker's running job ends before the bindings it uses may go.
  worker_->waitForDone();
}

// May be called before destruction; the destructor's own call then does nothing. The flag is set
// first so that startNetworkWatch() and followPrefs() refuse work from here on.
void VoiceNotifier::dispose() {
  if (disposed_) {
    return;
  }
  disposed_ = true;
  tasks_.close();
  stopLevelPoll();
  stopNetworkWatch();
  stopCaptureWatch();
  prefsSubscription_.reset();
  signalingSubscription_.reset();
  // Waiting joins are released (and end, the notifier being gone).
  completeReady();
}

// A listener called by setState() may delete this notifier, so the guarded pointer is checked
// before the new state is read again.
void VoiceNotifier::publish(const VoiceState::Change& change) {
  QPointer<VoiceNotifier> self(this);
  setState(state().copyWith(change));
  if (self && state().error) {
    emit errorRaised(*state().error);
  }
}

void VoiceNotifier::console(const QString& text, int level, const char* tag) const {
  services_.console(QString::fromLatin1(tag), text, level);
}

// ----- small setters -----

void VoiceNotifier::setSelectingServer(bool on) {
  publish({.isSelectingServer = on});
}

void VoiceNotifier::setConnectingPhase(const std::optional<QString>& phase) {
  if (phase) {
    publish({.connectingPhase = *phase});
  } else {
    // Removing the phase takes a flag of its own, as a change that merely omits the phase does not
    // remove it.
    publish({.clearConnectingPhase = true});
  }
}

void VoiceNotifier::setSelectedSfu(const QString& id, const QString& region) {
  publish({.selectedSfuId = id, .selectedSfuRegion = region});
}

void VoiceNotifier::updateChannelName(const QString& name) {
  publish({.currentChannelName = name});
}

void VoiceNotifier::clearError() {
  publish({});
}

// ----- join and leave -----

void VoiceNotifier::setStageMode(bool on) {
  // Set this before joining: joinChannel() reads it to decide whether to send the voice state and
  // agree media keys, and passes it to the video engine again once connected.
  stage_ = on;
  if (services_.audio) {
    services_.audio->setStageMode(on);
  }
  if (video_) {
    video_->setStageMode(on);
  }
  publish({.isStage = on});
}

QCoro::Task<> VoiceNotifier::preferencesReady() {
  // The local share keeps the signal alive during the wait even if applyPrefsForUser() puts a new
  // one in its place. An already completed signal is not waited for, since it will not be sent
  // again.
  std::shared_ptr<ReadySignal> ready = ready_;
  if (!ready->done) {
    co_await qCoro(ready.get(), &ReadySignal::completed);
  }
}

// Checks what can be checked before it shows the session as connecting. False means that no
// session was made and that the reason is in the state's error. Only the audio connection decides
// the result; without video the call still starts.
QCoro::Task<bool> VoiceNotifier::joinChannel(QString channelId, QString channelName,
                                             QString endpoint, QString userId, QString voiceToken,
                                             Bytes certFingerprint,
                                             std::vector<RemoteVoiceState> initialParticipants) {
  const auto refuse = [this](const QString& text) {
    publish({.error = text});
    return false;
  };
  if (!services_.audio) {
    co_return refuse(QStringLiteral("Audio not initialized"));
  }
  if (endpoint.isEmpty()) {
    co_return refuse(QStringLiteral("No voice endpoint provided"));
  }
  if (voiceToken.isEmpty()) {
    co_return refuse(QStringLiteral("No voice token provided"));
  }
  if (userId.isEmpty()) {
    co_return refuse(QStringLiteral("User not authenticated"));
  }
  if (certFingerprint.size() != AudioFFI::kFingerprintSize) {
    co_return refuse(QStringLiteral("Voice server certificate not available"));
  }
  if (!services_.ensureMicrophone()) {
    co_return refuse(QStringLiteral(
        "Microphone permission denied. Grant it in Settings → Apps → Marlune → Permissions."));
  }

  publish({.isConnecting = true,
           .currentChannelId = channelId,
           .currentChannelName = channelName,
           .connectingPhase = QStringLiteral("Establishing voice connection…")});
  // Saved devices and the other audio settings are restored by a coroutine of their own; waiting
  // here lets them reach the engine before it connects.
  auto ready = preferencesReady();
  co_await tasks_.guard(ready);

  // The connects block until the voice server answers: they run on the
  // worker, audio first, so the window keeps drawing.
  struct Connected {
    bool audio = false;
    std::optional<QString> audioError;
    bool video = false;
    std::optional<QString> videoError;
  };
  AudioFFI* audio = services_.audio;
  VideoFFI* video = video_;
  // The job gets copies of its arguments and the bare engine pointers, and it touches no member of
  // the notifier, because it runs on another thread. The destructor waits for the worker, so the
  // pointers hold until the job is done.
  auto connect = onWorker<Connected>(
      *worker_, [audio, video, endpoint, channelId, userId, voiceToken, certFingerprint] {
        Connected out;
        out.audio = audio->connect(endpoint, channelId, userId, voiceToken, certFingerprint);
        if (!out.audio) {
          // Read within the same job, before another job on the worker can call the engine and
          // change its last error.
          out.audioError = audio->getLastError();
          return out;
        }
        if (video) {
          out.video = video->connect(endpoint, channelId, userId, voiceToken, certFingerprint);
          if (!out.video) {
            out.videoError = video->getLastError();
          }
        }
        return out;
      });
  const Connected connected = co_await tasks_.guard(connect);
  if (!connected.audio) {
    publish({.isConnecting = false,
             .error = humanizeVoiceError(connected.audioError),
             .clearConnectingPhase = true});
    co_return false;
  }
  // Kept for later: toggleVideo() refuses the camera without a video connection and quotes this
  // error, and the liveness checks leave out video that did not connect.
  videoConnected_ = connected.video;
  videoError_ = connected.videoError;
  if (video_ && !connected.video) {
    console(QStringLiteral("Video transport failed to connect: ") +
                connected.videoError.value_or(QStringLiteral("unknown error")),
            LogLevels::kWarning);
  }
  if (video_) {
    video_->setStageMode(stage_);
  }
  // Comes before the steps below because they depend on it: sendVoiceStateUpdate(), levelTick()
  // and runPerSenderGate() all return early while the state is not connected.
  publish({.isConnected = true, .isConnecting = false, .clearConnectingPhase = true});
  startLevelPoll();
  startNetworkWatch();
  // If the signaling already follows this channel, its roster is kept and not replaced by the
  // initial one.
  if (services_.signaling && services_.signaling->channelId() != channelId) {
    services_.signaling->subscribe(channelId, initialParticipants);
  }
  sessionUserId_ = userId;
  if (!stage_) {
    sendVoiceStateUpdate();
    startMediaKeys(channelId, userId);
  }
  co_return true;
}

// True stands for the user's own choice, which also forgets the remembered session and clears the
// count of full rejoins. Kicks, key failures and recovery pass false, so the session stays on
// offer and the rejoin cap goes on counting.
QCoro::Task<> VoiceNotifier::leaveChannel(bool userInitiated) {
  if (userInitiated) {
    if (services_.forgetLastSession) {
      services_.forgetLastSession();
    }
    fullRejoinCount_ = 0;
    fullRejoinWindowStart_.reset();
  }
  // The polls end before the disconnect, or a liveness check could take the closing connections
  // for a loss and start a recovery.
  stopLevelPoll();
  stopNetworkWatch();
  retireMlsSession();
  sessionUserId_.reset();
  perSender_ = false;
  AudioFFI* audio = services_.audio;
  if (audio) {
    audio->setMlsPerSender(false);
  }
  if (services_.signaling) {
    services_.signaling->unsubscribe();
  }
  if (services_.closePopouts) {
    services_.closePopouts();
  }
  if (video_ && state().isVideoEnabled) {
    video_->stopVideo();
  }
  stopCaptureWatch();
  if (video_ && state().isScreenSharing) {
    video_->stopScreenShare();
  }
  endSharedGame();
  if (audio) {
    audio->setChannelKey(std::nullopt);
  }
  if (video_) {
    video_->setChannelKey(std::nullopt);
  }
  // Stage mode ends with the session in both engines, so the next call is
  // not sent as a stage.
  stage_ = false;
  if (audio) {
    audio->setStageMode(false);
  }
  if (video_) {
    video_->setStageMode(false);
  }
  if (audio) {
    audio->stopInputMonitor();
  }
  VideoFFI* video = video_;
  // Cleared before the wait below. The state still says connected until the engines are done, and
  // a camera started in that time is refused for want of a video connection.
  videoConnected_ = false;
  videoError_.reset();
  // The disconnect may block, so it runs on the worker, behind a connect that is still under way.
  // Video goes first and audio last, the reverse of connecting.
  auto disconnect = onWorker<bool>(*worker_, [audio, video] {
    if (video) {
      video->disconnect();
    }
    if (audio) {
      audio->disconnect();
    }
    return true;
  });
  co_await tasks_.guard(disconnect);
  // Published in one step after both engines have closed, so listeners do not see a half-ended
  // session.
  publish({.isConnected = false,
           .isSpeaking = false,
           .isVideoEnabled = false,
           .isScreenSharing = false,
           .isStage = false,
           .clearChannel = true,
           .clearFfiKeyFp = true,
           .clearMlsState = true});
}

// Both halves are needed: the audio engine must be able to key frames per sender, and the crypto
// library must be able to export the secrets.
bool VoiceNotifier::localPerSenderCapable() const {
  return services_.audio && services_.audio->hasPerSenderKeying() && services_.crypto &&
         services_.crypto->perSenderExportAvailable();
}

// Sends the whole state and not the difference, so a lost update is made good by the next one. The
// shared game goes along only during a screen share. Does nothing without a connected channel or a
// client.
void VoiceNotifier::sendVoiceStateUpdate() {
  const VoiceState& s = state();
  if (!s.currentChannelId || !s.isConnected || !services_.client) {
    return;
  }
  api::OwnVoiceState own;
  own.isDeafened = s.isDeafened;
  own.isMuted = s.isMuted;
  own.isScreenSharing = s.isScreenSharing;
  own.isVideoEnabled = s.isVideoEnabled;
  own.perSenderCapable = localPerSenderCapable();
  std::optional<::marlune::GameActivity> game;
  if (s.isScreenSharing && sharedGame_) {
    game = *sharedGame_;
  }
  // The coroutine gets copies and does not use the notifier, so it can finish after the notifier
  // has gone.
  auto send = [](api::GrpcClient* client, QString channelId, api::OwnVoiceState own,
                 std::optional<::marlune::GameActivity> game) -> QCoro::Task<> {
    try {
      co_await client->updateVoiceState(std::move(channelId), own, std::move(game));
    } catch (const std::exception&) {
      // The session goes on; the next change sends the state again.
    }
  };
  spawn(send(services_.client, *s.currentChannelId, own, std::move(game)));
}

// ----- camera and screen sharing -----

void VoiceNotifier::toggleVideo() {
  if (!state().isConnected) {
    publish({.error = QStringLiteral("Must be connected to a voice channel first")});
    return;
  }
  if (!video_) {
    publish({.error = QStringLiteral("Video library not available")});
    return;
  }
  if (state().isVideoEnabled) {
    video_->stopVideo();
    publish({.isVideoEnabled = false});
    sendVoiceStateUpdate();
    return;
  }
  // Peers saw the share; a camera that then fails must not leave them seeing it.
  bool stoppedShare = false;
  if (state().isScreenSharing) {
    video_->stopScreenShare();
    publish({.isScreenSharing = false});
    endSharedGame();
    stoppedShare = true;
  }
  // Failing after the share was stopped still has to tell the peers; without a stopped share
  // nothing has changed for them and only the error is published.
  auto fail = [&](const QString& text) {
    publish({.error = text});
    if (stoppedShare) {
      sendVoiceStateUpdate();
    }
  };
  video_->stopPreview();
  const bool granted = services_.ensureCamera ? services_.ensureCamera()
                                              : PermissionService::ensureCamera([video = video_] {
                                                  return video->checkCameraPermissionLinux();
                                                });
  if (!granted) {
    fail(QStringLiteral(
        "Camera permission denied. Grant it in your desktop's privacy / portal settings."));
    return;
  }
  // Throws away an older error, so that the text read after a failed start below belongs to this
  // attempt.
  video_->takeLastCaptureError();
  if (!videoConnected_) {
    const QString engineText = videoError_.value_or(QString());
    fail(engineText.isEmpty()
             ? QStringLiteral("Camera unavailable — video connection not established. Try "
                              "leaving and rejoining the channel.")
             : QStringLiteral("Camera unavailable — video connection failed: ") + engineText +
                   QStringLiteral(". Try leaving and rejoining the channel."));
    return;
  }
  bool started = false;
  // The saved camera is tried first. If it is missing or does not start, the engine picks its own
  // through startVideo().
  const QString cameraId = services_.savedCameraId ? services_.savedCameraId() : QString();
  if (!cameraId.isEmpty()) {
    started = video_->startCameraById(cameraId);
    if (!started) {
      console(QStringLiteral("startCameraById(") + cameraId +
              QStringLiteral(") failed; falling back to startVideo()"));
    }
  }
  if (!started) {
    started = video_->startVideo();
  }
  if (started) {
    publish({.isVideoEnabled = true});
    sendVoiceStateUpdate();
    startCaptureWatch();
    return;
  }
  // The engine's own reason is shown if it left one, else a general sentence.
  const QString capture = video_->takeLastCaptureError().value_or(QString());
  fail(capture.isEmpty() ? QStringLiteral("Failed to start camera") : capture);
}

// Replaces a running camera or share with the new target. The activity is borrowed for the call
// and copied into sharedGame_ once the start has succeeded; without an activity the share simply
// carries no game.
void VoiceNotifier::startScreenShareByTarget(ScreenTargetKind kind, std::int64_t target,
                                             const ::marlune::GameActivity* gameActivity) {
  if (!state().isConnected) {
    publish({.error = QStringLiteral("Must be connected to a voice channel first")});
    return;
  }
  if (!video_) {
    publish({.error = QStringLiteral("Video library not available")});
    return;
  }
  bool stopped = false;
  if (state().isVideoEnabled) {
    video_->stopVideo();
    publish({.isVideoEnabled = false});
    stopped = true;
  }
  std::unique_ptr<::marlune::GameActivity> previousGame;
  if (state().isScreenSharing) {
    video_->stopScreenShare();
    // Held back instead of being reported right away, since what to send depends on the new share.
    // It also empties sharedGame_, so a failed start leaves no game behind.
    previousGame = std::move(sharedGame_);
    stopped = true;
  }
  video_->stopPreview();
  video_->takeLastCaptureError();
  if (video_->startScreenByTarget(kind, target)) {
    if (gameActivity) {
      sharedGame_ = std::make_unique<::marlune::GameActivity>(*gameActivity);
    } else {
      sharedGame_.reset();
    }
    publish({.isScreenSharing = true});
    sendVoiceStateUpdate();
    startCaptureWatch();
    // One presence update is enough. Going from game A to game B sends only B; going from game A
    // to a plain window sends A with streaming switched off.
    if (gameActivity) {
      sendRichPresence(*gameActivity);
    } else if (previousGame) {
      previousGame->set_is_streaming(false);
      sendRichPresence(*previousGame);
    }
    return;
  }
  const QString capture = video_->takeLastCaptureError().value_or(QString());
  publish({.error = capture.isEmpty() ? QStringLiteral("Failed to start screen share")
                                      : QStringLiteral("Screen share failed: ") + capture,
           .isScreenSharing = false});
  if (stopped) {
    // Peers still see the camera or share that was stopped above.
    sendVoiceStateUpdate();
  }
  if (previousGame) {
    previousGame->set_is_streaming(false);
    sendRichPresence(*previousGame);
  }
}

void VoiceNotifier::stopScreenShare() {
  if (video_) {
    video_->stopScreenShare();
    // Drops an error the ended capture may have left, or the next capture watch could report it
    // against a new camera or share.
    video_->takeLastCaptureError();
  }
  std::unique_ptr<::marlune::GameActivity> game = std::move(sharedGame_);
  publish({.isScreenSharing = false});
  sendVoiceStateUpdate();
  if (game) {
    game->set_is_streaming(false);
    sendRichPresence(*game);
  }
}

// Sends the game once more with streaming off. Moving it out of the member makes a second call do
// nothing. The sharing flag is left to the caller.
void VoiceNotifier::endSharedGame() {
  if (!sharedGame_) {
    return;
  }
  std::unique_ptr<::marlune::GameActivity> game = std::move(sharedGame_);
  game->set_is_streaming(false);
  sendRichPresence(*game);
}

void VoiceNotifier::sendRichPresence(const ::marlune::GameActivity& activity) {
  if (!services_.client) {
    return;
  }
  // The activity is copied into the coroutine because callers pass objects that end with their own
  // scope.
  auto send = [](api::GrpcClient* client, ::marlune::GameActivity activity) -> QCoro::Task<> {
    try {
      co_await client->setGameActivity(std::move(activity));
    } catch (const std::exception&) {
      // Rich presence is best effort.
    }
  };
  spawn(send(services_.client, activity));
}

// Stops an older timer first, so that changing from camera to share leaves one watch running and
// not two.
void VoiceNotifier::startCaptureWatch() {
  stopCaptureWatch();
  captureTimer_ = scheduler_.schedule(kCaptureWatchMs, [this] {
    captureTimer_ = 0;
    captureWatchTick();
  });
}

void VoiceNotifier::stopCaptureWatch() {
  if (captureTimer_ != 0) {
    scheduler_.cancel(captureTimer_);
    captureTimer_ = 0;
  }
}

// The watch ends by itself: with neither camera nor share on, no further tick is scheduled.
void VoiceNotifier::captureWatchTick() {
  if (!state().isVideoEnabled && !state().isScreenSharing) {
    return;
  }
  // Periodic: the next tick is due whatever this one finds.
  captureTimer_ = scheduler_.schedule(kCaptureWatchMs, [this] {
    captureTimer_ = 0;
    captureWatchTick();
  });
  if (!video_) {
    return;
  }
  // Asked for at each tick because a capture can fail well after its start was reported as
  // successful.
  const QString text = video_->takeLastCaptureError().value_or(QString());
  if (text.isEmpty()) {
    return;
  }
  // A camera error is only reported and the camera flag stays set. A failed share is also stopped,
  // which tells the peers and ends the game's streaming mark.
  if (!state().isScreenSharing) {
    publish({.error = QStringLiteral("Camera error: ") + text});
    return;
  }
  stopScreenShare();
  publish({.error = QStringLiteral("Screen share failed: ") + text});
}

// ----- microphone, output and push-to-talk -----

void VoiceNotifier::toggleMute() {
  const bool muted = !state().isMuted;
  if (services_.audio) {
    services_.audio->setMute(muted);
  }
  publish({.isMuted = muted});
  sendVoiceStateUpdate();
}

void VoiceNotifier::toggleDeafen() {
  const auto next = computeDeafenTransition(state().isDeafened, state().isMuted, savedMute_);
  if (services_.audio) {
    services_.audio->setDeafen(next.isDeafened);
    // Undeafening writes the remembered mute back to the engine, where toggleMute() may have
    // changed it while the user was deafened.
    if (!next.isDeafened) {
      services_.audio->setMute(next.isMuted);
    }
  }
  savedMute_ = next.savedMute;
  publish({.isMuted = next.isMuted, .isDeafened = next.isDeafened});
  sendVoiceStateUpdate();
}

namespace {

// A missing notifier and preferences that are not loaded look the same to the setters: the change
// then applies to the engine and the state but is not saved.
std::shared_ptr<const AudioPrefs> prefsOf(AudioPrefsNotifier* prefs) {
  return prefs ? prefs->state() : nullptr;
}

}  // namespace

// The mute follows the switch: turning push-to-talk on closes the microphone until the key is
// held, and turning it off opens the microphone. A key held at that moment no longer counts as
// active.
void VoiceNotifier::setPttEnabled(bool on) {
  if (auto prefs = prefsOf(services_.prefs)) {
    prefs->setPttEnabled(on);
  }
  if (services_.audio) {
    services_.audio->setMute(on);
  }
  publish({.isMuted = on, .pttEnabled = on, .pttActive = false});
}

void VoiceNotifier::setPttKey(std::int64_t key) {
  if (auto prefs = prefsOf(services_.prefs)) {
    prefs->setPttKeyId(key);
  }
  publish({.pttKey = key});
}

// True means the event was used and should go no further. That holds for the first press, the
// matching release and repeats while the key is active. A release without a press, another key, or
// a press outside a session is left to others.
bool VoiceNotifier::handleKeyEvent(const PttKeyEvent& event) {
  const VoiceState& s = state();
  if (!s.pttEnabled || !s.isConnected || event.key != s.pttKey) {
    return false;
  }
  switch (event.kind) {
    case PttKeyEvent::Kind::down:
      if (!s.pttActive) {
        pttKeyDown();
        return true;
      }
      return false;
    case PttKeyEvent::Kind::up:
      if (s.pttActive) {
        pttKeyUp();
        return true;
      }
      return false;
    case PttKeyEvent::Kind::repeat:
      // The held key's repeats stay here: they would type into the composer.
      return s.pttActive;
  }
  return false;
}

// Opens the microphone for as long as the key is held. Unlike toggleMute(), neither this nor
// pttKeyUp() sends the voice state to the server, so talking does not cause a request per key
// press.
void VoiceNotifier::pttKeyDown() {
  if (!state().pttEnabled || !state().isConnected) {
    return;
  }
  if (services_.audio) {
    services_.audio->setMute(false);
  }
  publish({.isMuted = false, .pttActive = true});
}

void VoiceNotifier::pttKeyUp() {
  if (!state().pttEnabled || !state().isConnected) {
    return;
  }
  if (services_.audio) {
    services_.audio->setMute(true);
  }
  publish({.isMuted = true, .pttActive = false});
}

// A window without focus does not get the key's release, and the microphone would stay open;
// losing focus therefore counts as letting go.
void VoiceNotifier::windowFocusLost() {
  if (state().pttActive) {
    pttKeyUp();
  }
}

void VoiceNotifier::setActivationThreshold(double value) {
  if (services_.audio) {
    services_.audio->setActivationThreshold(value);
  }
  publish({.activationThreshold = value});
  if (auto prefs = prefsOf(services_.prefs)) {
    prefs->setActivationThreshold(value);
  }
}

void VoiceNotifier::setInputDevice(const std::optional<QString>& id) {
  if (services_.audio) {
    services_.audio->setInputDevice(id);
  }
  // Clearing the choice needs its own flag, since an empty id cannot be told apart from a field
  // that the change does not mention.
  if (id) {
    publish({.selectedInputDevice = *id});
  } else {
    publish({.clearInputDevice = true});
  }
  if (auto prefs = prefsOf(services_.prefs)) {
    prefs->setInputDevice(id);
  }
  if (services_.invalidateAudioDevices) {
    services_.invalidateAudioDevices();
  }
}

void VoiceNotifier::setOutputDevice(const std::optional<QString>& id) {
  if (services_.audio) {
    services_.audio->setOutputDevice(id);
  }
  if (id) {
    publish({.selectedOutputDevice = *id});
  } else {
    publish({.clearOutputDevice = true});
  }
  if (auto prefs = prefsOf(services_.prefs)) {
    prefs->setOutputDevice(id);
  }
  if (services_.invalidateAudioDevices) {
    services_.invalidateAudioDevices();
  }
}

void VoiceNotifier::setNoiseEngine(int engine) {
  if (services_.audio) {
    services_.audio->setNoiseEngine(engine);
  }
  publish({.noiseEngine = engine});
  if (auto prefs = prefsOf(services_.prefs)) {
    prefs->setNoiseEngine(engine);
  }
}

void VoiceNotifier::setAgc(bool on) {
  if (services_.audio) {
    services_.audio->setAgc(on);
  }
  publish({.agcEnabled = on});
  if (auto prefs = prefsOf(services_.prefs)) {
    prefs->setAgcEnabled(on);
  }
}

void VoiceNotifier::setAec(bool on) {
  if (services_.audio) {
    services_.audio->setAec(on);
  }
  publish({.aecEnabled = on});
  if (auto prefs = prefsOf(services_.prefs)) {
    prefs->setAecEnabled(on);
  }
}

void VoiceNotifier::setVoiceQuality(VoiceQuality quality) {
  if (services_.audio) {
    services_.audio->setQuality(quality);
  }
}

void VoiceNotifier::setVideoQuality(const QString& quality) {
  if (video_ && quality == QLatin1String("720p")) {
    video_->setVideoQuality(VideoQuality::low);
  }
}

// ----- level poll -----

void VoiceNotifier::startLevelPoll() {
  // Stopping first also resets the remembered level, so a new session publishes its first reading.
  stopLevelPoll();
  scheduleLevelTick();
}

void VoiceNotifier::scheduleLevelTick() {
  levelTimer_ = scheduler_.schedule(kLevelPollMs, [this] {
    levelTimer_ = 0;
    // Scheduled before the work so that a leave started inside levelTick() can cancel it.
    // Scheduled afterwards, it would bring the poll back to life after the session had ended.
    scheduleLevelTick();
    levelTick();
  });
}

void VoiceNotifier::stopLevelPoll() {
  if (levelTimer_ != 0) {
    scheduler_.cancel(levelTimer_);
    levelTimer_ = 0;
  }
  // Lies outside the range of real levels: even silence at 0 differs from it by 1, far above the
  // 0.01 needed, and so is published.
  lastLevel_ = -1.0;
  lastSpeaking_ = false;
}

void VoiceNotifier::levelTick() {
  if (!services_.audio || !state().isConnected) {
    return;
  }
  checkLiveness();
  // The check above may have started a leave. The state then still says connected until the
  // engines have closed, so the cleared timer is the sign that the poll was stopped.
  if (!state().isConnected || levelTimer_ == 0) {
    return;
  }
  const double level = services_.audio->getInputLevel();
  // The level has to be above the threshold, not equal to it, and a muted user does not count as
  // speaking however loud the input is.
  const bool speaking = level > state().activationThreshold && !state().isMuted;
  if (!shouldPublishLevel(level, speaking, lastLevel_, lastSpeaking_)) {
    return;
  }
  lastLevel_ = level;
  lastSpeaking_ = speaking;
  publish({.isSpeaking = speaking, .inputLevel = level});
}

// ----- media recovery -----

void VoiceNotifier::startNetworkWatch() {
  if (disposed_) {
    return;
  }
  // Each session starts with a clean count, so rebinds of an earlier call do not bring this one
  // closer to a full rejoin.
  rebindInFlight_ = false;
  rebindCount_ = 0;
  rebindWindowStart_.reset();
  cancelVerification();
  if (!networkSubscription_.active() && services_.networkChanges) {
    networkSubscription_ = services_.networkChanges->listen([this](const QStringList&) {
      if (state().isConnected) {
        // A network change alone does not force a rejoin, as moving the transports may be enough.
        // checkLiveness() passes true because there a connection is already lost.
        mediaRecovery(false);
      }
    });
  }
}

void VoiceNotifier::stopNetworkWatch() {
  cancelVerification();
  rebindInFlight_ = false;
  rebindCount_ = 0;
  rebindWindowStart_.reset();
  networkSubscription_.reset();
}

void VoiceNotifier::cancelVerification() {
  if (verifyTimer_ != 0) {
    scheduler_.cancel(verifyTimer_);
    verifyTimer_ = 0;
  }
}

// Called at each level tick. While a rebind is under way a loss is left for verifyRebind() to
// judge, so that the rebind gets its time. Video counts only if it connected in this session.
void VoiceNotifier::checkLiveness() {
  if (!state().isConnected || rebindInFlight_) {
    return;
  }
  const bool audioLost = services_.audio && services_.audio->isConnectionLost();
  const bool videoLost = videoConnected_ && video_ && video_->isConnectionLost();
  if (audioLost || videoLost) {
    mediaRecovery(true);
  }
}

// decideRecovery() picks the step from the attempts so far, their time window and whether a rebind
// is running. Its new count and window are stored for each outcome, also when nothing is to be
// done.
void VoiceNotifier::mediaRecovery(bool forceFullRejoin) {
  const auto decision = decideRecovery(rebindCount_, forceFullRejoin, state().isConnected,
                                       scheduler_.nowMs(), rebindInFlight_, rebindWindowStart_);
  rebindCount_ = decision.rebindCount;
  rebindWindowStart_ = decision.rebindWindowStartMs;
  switch (decision.action) {
    case RecoveryAction::skip:
      return;
    case RecoveryAction::fullRejoin:
      spawn(escalateToFullRejoin());
      return;
    case RecoveryAction::rebind:
      break;
  }
  rebindInFlight_ = true;
  console(
      QStringLiteral("Voice media: network change — migrating audio+video transports (attempt %1)")
          .arg(decision.rebindCount));
  // Both transports are tried even if the first fails. A session without a video connection counts
  // its video as done, while a missing audio engine counts as a failure.
  const bool audioDone = services_.audio && services_.audio->rebindTransport();
  const bool videoDone = !videoConnected_ || (video_ && video_->rebindTransport());
  if (audioDone && videoDone) {
    cancelVerification();
    // A rebind that reports success has not yet shown that media flows, so the connections are
    // looked at again after a delay. Until then rebindInFlight_ stays set.
    verifyTimer_ = scheduler_.schedule(kRebindVerifyMs, [this] {
      verifyTimer_ = 0;
      verifyRebind();
    });
    return;
  }
  rebindInFlight_ = false;
  spawn(escalateToFullRejoin());
}

void VoiceNotifier::verifyRebind() {
  rebindInFlight_ = false;
  if (!state().isConnected) {
    return;
  }
  const bool audioLost = services_.audio && services_.audio->isConnectionLost();
  const bool videoLost = videoConnected_ && video_ && video_->isConnectionLost();
  if (audioLost || videoLost) {
    spawn(escalateToFullRejoin());
    return;
  }
  // The rebind held, so the next network change starts counting from zero.
  rebindCount_ = 0;
  rebindWindowStart_.reset();
}

// Leaves the session and asks for a new join, but only a limited number of times per window, so
// that a server that cannot be reached does not cause endless rejoining. Beyond the cap the
// session is still left, and reconnecting is up to the user.
QCoro::Task<> VoiceNotifier::escalateToFullRejoin() {
  cancelVerification();
  const std::int64_t now = scheduler_.nowMs();
  // The window begins with its first rejoin and does not move with later ones. Once it has run
  // out, the next escalation opens a new window and the count starts again.
  if (!fullRejoinWindowStart_ || now - *fullRejoinWindowStart_ > kFullRejoinWindowMs) {
    fullRejoinWindowStart_ = now;
    fullRejoinCount_ = 0;
  }
  // Tested before counting, so exactly kMaxFullRejoins automatic rejoins fit in a window and the
  // one after them is capped.
  const bool capped = fullRejoinCount_ >= kMaxFullRejoins;
  ++fullRejoinCount_;
  if (capped) {
    console(
        QStringLiteral("Voice media: auto-rejoin cap reached — leaving manual reconnect banner"),
        LogLevels::kWarning);
  } else {
    console(
        QStringLiteral("Voice media: recovery escalated — auto full rejoin (Strategy B) (%1/%2)")
            .arg(fullRejoinCount_)
            .arg(kMaxFullRejoins),
        LogLevels::kWarning);
  }
  auto leave = leaveChannel(false);
  // The new join is asked for only after the engines have disconnected. Passing false to
  // leaveChannel() matters here: true would reset the count and the cap would not be reached.
  co_await tasks_.guard(leave);
  if (!capped && services_.requestAutoReconnect) {
    services_.requestAutoReconnect();
  }
}

// ----- audio preferences -----

void VoiceNotifier::completeReady() {
  ready_->complete();
}

void VoiceNotifier::followPrefs(const std::shared_ptr<const AudioPrefs>& prefs) {
  if (disposed_) {
    return;
  }
  if (!prefs) {
    handleLogout();
    return;
  }
  // Further snapshots of the same user are ignored; restoring is meant for a change of user. No
  // preferences at all means that the user signed out.
  if (prefs->userId() != prefsUserId_) {
    applyPrefsForUser(prefs);
  }
}

void VoiceNotifier::applyPrefsForUser(std::shared_ptr<const AudioPrefs> prefs) {
  // A completed signal cannot make anyone wait again, so later joins get a new one. One that is
  // still open is kept, because joins may already be waiting on it.
  if (ready_->done) {
    ready_ = std::make_shared<ReadySignal>();
  }
  prefsUserId_ = prefs->userId();
  spawn(restoreSavedDevices(std::move(prefs)));
}

QCoro::Task<> VoiceNotifier::restoreSavedDevices(std::shared_ptr<const AudioPrefs> prefs) {
  // Completed however this ends, also when the notifier goes meanwhile.
  std::shared_ptr<ReadySignal> ready = ready_;
  // Holds its own share of the signal: should ready_ be replaced while the devices are being
  // listed, the joins waiting on this one are still released.
  struct Complete {
    std::shared_ptr<ReadySignal> ready;
    ~Complete() { ready->complete(); }
  } complete{ready};
  AudioFFI* audio = services_.audio;
  if (!audio) {
    co_return;
  }
  const auto savedInput = prefs->getInputDevice();
  const auto savedOutput = prefs->getOutputDevice();
  // Listing asks the sound server: on the worker.
  auto list = onWorker<AudioDevices>(*worker_, [audio] { return audio->listDevices(); });
  const AudioDevices devices = co_await tasks_.guard(list);
  // A saved device that is not plugged in now is left out and shown as no choice. The saved
  // preference is not changed, so the device is found again the next time the preferences are
  // restored.
  const auto listed = [](const std::vector<AudioDevice>& list, const std::optional<QString>& id) {
    return id &&
           std::any_of(list.begin(), list.end(), [&](const AudioDevice& d) { return d.id == *id; });
  };
  const std::optional<QString> input =
      listed(devices.inputDevices, savedInput) ? savedInput : std::nullopt;
  const std::optional<QString> output =
      listed(devices.outputDevices, savedOutput) ? savedOutput : std::nullopt;
  if (input) {
    audio->setInputDevice(input);
  }
  if (output) {
    audio->setOutputDevice(output);
  }
  const int noise = prefs->getNoiseEngine();
  audio->setNoiseEngine(noise);
  const bool agc = prefs->getAgcEnabled();
  audio->setAgc(agc);
  const bool aec = prefs->getAecEnabled();
  audio->setAec(aec);
  const auto threshold = prefs->getActivationThreshold();
  if (threshold) {
    audio->setActivationThreshold(*threshold);
  }
  const bool ptt = prefs->getPttEnabled();
  const std::int64_t key = prefs->getPttKeyId().value_or(kSpaceKeyId);
  // Push-to-talk starts with the microphone closed, before the key has been pressed for the first
  // time.
  if (ptt) {
    audio->setMute(true);
  }
  // A threshold that was not saved keeps its current value. For each device exactly one of the
  // pair applies: the id if it was found, or the clear flag if not.
  VoiceState::Change change{.activationThreshold = threshold.value_or(state().activationThreshold),
                            .pttEnabled = ptt,
                            .pttKey = key,
                            .noiseEngine = noise,
                            .agcEnabled = agc,
                            .aecEnabled = aec,
                            .selectedInputDevice = input,
                            .selectedOutputDevice = output,
                            .clearInputDevice = !input,
                            .clearOutputDevice = !output};
  // The mute is touched only for push-to-talk; otherwise a mute the user has already set stays.
  if (ptt) {
    change.isMuted = true;
    change.pttActive = false;
  }
  publish(change);
}

void VoiceNotifier::handleLogout() {
  // Forgetting the user makes a later sign-in, even by the same user, restore the preferences
  // again.
  prefsUserId_.reset();
  if (services_.audio) {
    services_.audio->setInputDevice(std::nullopt);
    services_.audio->setOutputDevice(std::nullopt);
  }
  publish({.clearInputDevice = true, .clearOutputDevice = true});
  completeReady();
}

// ----- media keys -----

void VoiceNotifier::startMediaKeys(const QString& channelId, const QString& userId) {
  // Without MLS no media key can be agreed, so the session is ended with an error instead of going
  // on without keys. The remembered session is kept, as the user did not ask to leave.
  if (!services_.crypto || !services_.crypto->mlsAvailable()) {
    console(QStringLiteral("[VoiceMls] DLL lacks MLS symbols — voice unavailable until update"), 0,
            kMlsTag);
    publish({.error = QStringLiteral("Voice client out of date. Please update.")});
    spawn(leaveChannel(false));
    return;
  }
  // The media keys are agreed under the account's id as a UUID; with any
  // other id no key can be agreed, and no rejoin would change that.
  if (!parseUuidBytes(userId)) {
    console(QStringLiteral("[VoiceMls] user_id is not a UUID: ") + userId +
                QStringLiteral(" — voice cannot be encrypted"),
            0, kMlsTag);
    publish({.error = kUnusableIdText});
    spawn(leaveChannel(false));
    return;
  }
  // An older session is retired before the new one is made, so that mls_ refers to the one for
  // this channel.
  retireMlsSession();
  VoiceMlsSession::Params params;
  params.client = services_.client;
  params.crypto = services_.crypto;
  params.scheduler = &scheduler_;
  params.channelId = channelId;
  params.userId = userId;
  params.handshakeTimeoutMs = kMlsHandshakeTimeoutMs;
  params.onEvent = [this](const VoiceMlsEvent& event) { onMlsEvent(event); };
  params.onKey = [this](ByteView key, std::uint64_t epoch) { onMlsKey(key, epoch); };
  // The output function is copied into the session, so its log lines do not go through this
  // notifier.
  params.console = [console = services_.console](const QString& text, int level) {
    console(QString::fromLatin1(kMlsTag), text, level);
  };
  mls_ = std::make_shared<VoiceMlsSession>(std::move(params));
  mls_->start();
}

void VoiceNotifier::retireMlsSession() {
  // Moving the pointer out makes mls_ empty at once, so runPerSenderGate() stops using the session
  // while it is still being closed. The coroutine below holds the share that keeps it alive until
  // then.
  std::shared_ptr<VoiceMlsSession> session = std::move(mls_);
  if (!session) {
    return;
  }
  auto run = [](std::shared_ptr<VoiceMlsSession> session) -> QCoro::Task<> {
    co_await session->dispose();
    // Released on a later turn of the loop: a leave may run inside one of the
    // session's own callbacks.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [keep = std::move(session)] {}, Qt::QueuedConnection);
  };
  spawn(run(std::move(session)));
}

void VoiceNotifier::setChannelKey(ByteView key) {
  if (services_.audio) {
    services_.audio->setChannelKey(key);
  }
  if (video_) {
    video_->setChannelKey(key);
  }
  // The state gets only the key's fingerprint, not the key itself.
  publish({.voiceFfiKeyFp = channelKeyFingerprint(key)});
}

// The engines get the key before the gate runs. Each new key brings the gate round again, so the
// sender seeds are taken afresh from the session.
void VoiceNotifier::onMlsKey(ByteView key, std::uint64_t) {
  setChannelKey(key);
  publish({.mlsProofSecret = deriveVoiceProofSecret(key)});
  runPerSenderGate();
}

// Works without side effects and returns nothing for events that do not concern the state, in
// which case onMlsEvent() publishes nothing. A new epoch also clears the last warning, as the
// group has moved on since.
std::optional<VoiceState> applyMlsEventToState(const VoiceState& state,
                                               const VoiceMlsEvent& event) {
  if (const auto* w = event.as<VoiceMlsWarning>()) {
    return state.copyWith({.mlsLastWarning = w->message});
  }
  if (event.as<VoiceMlsStreamClosed>()) {
    return state.copyWith({.mlsLastWarning = QStringLiteral("MLS stream closed by server")});
  }
  if (const auto* e = event.as<VoiceMlsEpoch>()) {
    return state.copyWith({.mlsEpoch = e->epoch, .clearMlsWarning = true});
  }
  if (const auto* r = event.as<VoiceMlsRoleEvent>()) {
    return state.copyWith({.mlsRole = r->role == VoiceMlsRole::founder ? QStringLiteral("founder")
                                                                       : QStringLiteral("joiner")});
  }
  return std::nullopt;
}

void VoiceNotifier::onMlsEvent(const VoiceMlsEvent& event) {
  console(QStringLiteral("[VoiceMls][") + state().currentChannelId.value_or(QString()) +
              QStringLiteral("] ") + event.text(),
          0, kMlsTag);
  if (const auto* disabled = event.as<VoiceMlsDisabled>()) {
    publish({.error = QStringLiteral("Voice E2EE failed: ") + disabled->reason});
    // Failed encryption is handled like a lost connection: leave and join again, within the same
    // cap on full rejoins.
    spawn(escalateToFullRejoin());
    return;
  }
  if (auto next = applyMlsEventToState(state(), event)) {
    // Set directly and not through publish(), which would raise an error still held in the state a
    // second time.
    setState(std::move(*next));
  }
}

// One peer that is not capable switches it off for everybody: {true, false} gives false. With
// nobody else in the channel the list is empty and the local ability alone decides.
bool shouldEnablePerSender(const std::vector<bool>& participantsCapable, bool localCapable) {
  return localCapable && std::all_of(participantsCapable.begin(), participantsCapable.end(),
                                     [](bool capable) { return capable; });
}

// Runs after each new key and each relevant roster change, and may be repeated freely because it
// works everything out from the current state. Stage sessions, and sessions without keys or a user
// id, are left alone.
void VoiceNotifier::runPerSenderGate() {
  AudioFFI* audio = services_.audio;
  if (stage_ || !state().isConnected || !audio || !mls_ || !sessionUserId_) {
    return;
  }
  const bool local = mls_->perSenderExportAvailable() && audio->hasPerSenderKeying();
  std::vector<RemoteVoiceState> roster;
  if (services_.signaling) {
    roster = services_.signaling->state().participants;
  }
  std::vector<bool> capable;
  for (const auto& p : roster) {
    capable.push_back(p.perSenderCapable);
  }
  if (!shouldEnablePerSender(capable, local)) {
    audio->setMlsPerSender(false);
    // The engine is told each time, but the message is written only when the setting really
    // changes.
    if (perSender_) {
      perSender_ = false;
      console(QStringLiteral("[VoiceMls] per-sender frame keying disabled (a peer is not capable "
                             "or group not converged)"),
              0, kMlsTag);
    }
    return;
  }
  // The own id is included, so the local sender gets a seed as well as the remote ones.
  QStringList ids{*sessionUserId_};
  for (const auto& p : roster) {
    ids << p.userId;
  }
  // The seeds go in before per-sender keying is switched on, so that the engine has them when it
  // starts to use them. A member without a seed is passed over.
  for (const QString& id : ids) {
    if (auto seed = mls_->senderRatchetSeed(id)) {
      audio->seedSenderRatchet(seed->first, seed->second);
    }
  }
  audio->setMlsPerSender(true);
  if (!perSender_) {
    perSender_ = true;
    console(QStringLiteral("[VoiceMls] per-sender frame keying ENABLED (%1 capable members)")
                .arg(roster.size() + 1),
            0, kMlsTag);
  }
}

}  // namespace marlune::voice

#include "voice_notifier.moc"
