/*
 * Keeps the roster of a voice channel in step with its event stream and tells the server whose
 * video to forward. Events arrive through handleEvent, which copies the current state, edits the
 * copy and publishes it whole; a change to the subscribed streams also starts a debounced push.
 * When the stream ends, a delayed subscribe reopens it with the old roster, and reconcile later
 * removes those the new stream did not mention. An empty channelId_ turns late callbacks into
 * no-ops.
 */
#include "core/providers/voice/voice_signaling.h"

#include "core/async/task.h"
#include "core/services/api/grpc_client.h"
#include "core/services/voice/audio_ffi.h"
#include "core/utils/log.h"

#include "marlune/voice.pb.h"

#include <algorithm>

namespace marlune::voice {

// The values are matched to the fields by position, so their order must follow the declaration in
// RemoteVoiceState. Swapping two of the bools would still compile.
RemoteVoiceState RemoteVoiceState::fromEvent(const ::marlune::VoiceStateEvent& event) {
  return {QString::fromStdString(event.user_id()),
          QString::fromStdString(event.username()),
          event.is_muted(),
          event.is_deafened(),
          event.is_video_enabled(),
          event.is_screen_sharing(),
          event.per_sender_capable()};
}

// The result points into participants and is valid only until that vector changes; null means the
// user is not in the roster.
const RemoteVoiceState* VoiceSignalingState::participant(const QString& userId) const {
  auto it = std::find_if(participants.begin(), participants.end(),
                         [&](const RemoteVoiceState& p) { return p.userId == userId; });
  return it == participants.end() ? nullptr : &*it;
}

QStringList VoiceSignalingState::screenShareUserIds() const {
  QStringList out;
  for (const auto& p : participants) {
    if (p.isScreenSharing) {
      out << p.userId;
    }
  }
  return out;
}

CallLayoutSnapshot VoiceSignalingState::layoutSnapshot() const {
  CallLayoutSnapshot snapshot;
  for (const auto& p : participants) {
    snapshot.videoByUserId.emplace_back(p.userId, p.publishes());
  }
  snapshot.screenShareUserIds = screenShareUserIds();
  snapshot.activeSpeakerId = activeSpeakerId;
  return snapshot;
}

struct VoiceSignalingNotifier::Stream {
  std::unique_ptr<api::VoiceEventStream> call;
};

// reconnect_ is built from scheduler_, which is built from services_, so these members must stay
// declared in that order.
VoiceSignalingNotifier::VoiceSignalingNotifier(Services services, QObject* parent)
    : Notifier(VoiceSignalingState{}, parent),
      services_(std::move(services)),
      scheduler_(services_.scheduler != nullptr ? *services_.scheduler : Scheduler::system()),
      reconnect_(scheduler_, std::mt19937(services_.randomSeed)) {
  if (services_.recovery != nullptr) {
    services_.recovery->registerResyncable(this);
  }
}

// Leaves the recovery service first so that it holds no pointer to a dying object. The timers are
// cancelled because their callbacks capture this.
VoiceSignalingNotifier::~VoiceSignalingNotifier() {
  if (services_.recovery != nullptr) {
    services_.recovery->unregisterResyncable(this);
  }
  tasks_.close();
  stream_.reset();
  reconnect_.cancel();
  cancelTimer(debounceTimer_);
  cancelTimer(retryTimer_);
  cancelTimer(reconcileTimer_);
}

// Zero means no timer is armed. Timer callbacks reset their own id before doing any work, so a
// timer that has fired is not cancelled again here.
void VoiceSignalingNotifier::cancelTimer(Scheduler::TimerId& timer) {
  if (timer != 0) {
    scheduler_.cancel(timer);
    timer = 0;
  }
}

void VoiceSignalingNotifier::subscribe(const QString& channelId,
                                       const std::vector<RemoteVoiceState>& initialParticipants,
                                       bool reconcileWithSnapshot) {
  stream_.reset();
  reconnect_.cancelPending();
  channelId_ = channelId;

  VoiceSignalingState next;
  // Copied before setState, because on a reconnect initialParticipants refers to the very roster
  // that setState replaces. Of duplicate user ids the first entry is kept.
  for (const auto& p : initialParticipants) {
    if (next.participant(p.userId) == nullptr) {
      next.participants.push_back(p);
    }
  }
  // The stream choices outlive a reconnect; the active speaker starts empty until an event names
  // one.
  next.subscribedStreams = state().subscribedStreams;
  setState(std::move(next));

  cancelTimer(reconcileTimer_);
  // Confirmations must come from the new stream, so those gathered from the old one are discarded.
  seen_.clear();
  if (reconcileWithSnapshot && !state().participants.empty()) {
    reconcileTimer_ = scheduler_.schedule(kReconcileMs, [this] {
      reconcileTimer_ = 0;
      reconcile();
    });
  }

  if (services_.client == nullptr) {
    return;
  }
  auto stream = std::make_unique<Stream>();
  try {
    stream->call = services_.client->streamVoiceEvents(
        channelId, [this](const ::marlune::VoiceSignalingEvent& event) { handleEvent(event); },
        [this](const std::optional<api::GrpcError>&) { streamEnded(); });
  } catch (const std::exception& e) {
    log(QStringLiteral("Voice events stream did not open"), debugLabel(), {.error = errorText(e)});
    // A stream that fails to open takes the same path as one that ended, so it is tried again
    // later.
    streamEnded();
    return;
  }
  stream_ = std::move(stream);
}

void VoiceSignalingNotifier::unsubscribe() {
  stream_.reset();
  reconnect_.cancel();
  cancelTimer(debounceTimer_);
  cancelTimer(reconcileTimer_);
  seen_.clear();
  keyframeSentAtMs_.clear();
  channelId_.reset();
  setState(VoiceSignalingState{});
}

// Only a channel still wanted is reopened. It is checked again when the delay is over, since
// unsubscribe may have run in between.
void VoiceSignalingNotifier::streamEnded() {
  if (!channelId_) {
    return;
  }
  reconnect_.scheduleReconnect([this] {
    if (channelId_) {
      subscribe(*channelId_, state().participants, true);
    }
  });
}

void VoiceSignalingNotifier::handleEvent(const ::marlune::VoiceSignalingEvent& event) {
  if (event.has_voice_state()) {
    handleVoiceState(event.voice_state());
  } else if (event.has_active_speakers()) {
    handleSpeakers(event.active_speakers());
  }
}

void VoiceSignalingNotifier::handleVoiceState(const ::marlune::VoiceStateEvent& event) {
  // An event received, not just a stream opened, is what counts as being connected.
  reconnect_.markConnected();
  const QString userId = QString::fromStdString(event.user_id());
  // The roster holds the other participants only.
  if (services_.localUserId) {
    if (const auto local = services_.localUserId(); local && *local == userId) {
      return;
    }
  }
  if (event.is_leaving()) {
    removeParticipant(userId);
    return;
  }
  // Recorded before the early return for unchanged states; otherwise a participant whose state
  // stayed the same would look silent to reconcile and be removed.
  seen_.insert(userId);

  const RemoteVoiceState* previous = state().participant(userId);
  const RemoteVoiceState next = RemoteVoiceState::fromEvent(event);
  const bool subscribed = state().isSubscribedTo(userId);
  const bool drop = !next.publishes() && subscribed;
  // Applies only when someone begins to publish, so a later mute event does not bring back a
  // stream the user has turned off. With 9 streams subscribed a tenth is added; with 10 none is.
  const bool automatic = next.publishes() && (previous == nullptr || !previous->publishes()) &&
                         !subscribed && state().subscribedStreams.size() < kAutoSubscribeLimit;
  // An identical state can still need a drop, because subscribeToStream accepts a participant who
  // is not publishing.
  if (previous != nullptr && *previous == next && !drop && !automatic) {
    return;
  }

  VoiceSignalingState updated = state();
  auto it = std::find_if(updated.participants.begin(), updated.participants.end(),
                         [&](const RemoteVoiceState& p) { return p.userId == userId; });
  if (it != updated.participants.end()) {
    *it = next;
  } else {
    updated.participants.push_back(next);
  }
  if (drop) {
    updated.subscribedStreams.removeAll(userId);
  } else if (automatic) {
    updated.subscribedStreams << userId;
  }
  setState(std::move(updated));
  if (drop || automatic) {
    schedulePush();
  }
}

void VoiceSignalingNotifier::handleSpeakers(const ::marlune::ActiveSpeakersEvent& event) {
  reconnect_.markConnected();
  const ::marlune::ActiveSpeaker* chosen = nullptr;
  for (const auto& speaker : event.speakers()) {
    if (speaker.is_speaking() &&
        (chosen == nullptr || speaker.audio_level() < chosen->audio_level())) {
      chosen = &speaker;
    }
  }
  std::optional<QString> speakerId;
  if (chosen != nullptr) {
    speakerId = QString::fromStdString(chosen->user_id());
  }
  // speakerId is empty when nobody speaks, which clears the previous speaker. An unchanged speaker
  // causes no new state.
  if (speakerId == state().activeSpeakerId) {
    return;
  }
  VoiceSignalingState updated = state();
  updated.activeSpeakerId = speakerId;
  setState(std::move(updated));
}

void VoiceSignalingNotifier::removeParticipant(const QString& userId) {
  VoiceSignalingState updated = state();
  const auto before = updated.participants.size();
  std::erase_if(updated.participants,
                [&](const RemoteVoiceState& p) { return p.userId == userId; });
  // The engine is reset only for someone who was in the roster, while the subscription and speaker
  // entries are cleaned up in either case.
  if (updated.participants.size() != before && services_.audio) {
    if (AudioFFI* audio = services_.audio()) {
      audio->resetParticipant(userId);
    }
  }
  const bool wasSubscribed = updated.subscribedStreams.removeAll(userId) > 0;
  if (updated.activeSpeakerId == userId) {
    updated.activeSpeakerId.reset();
  }
  setState(std::move(updated));
  if (wasSubscribed) {
    schedulePush();
  }
}

// Accepts roster members only. The automatic limit does not apply to an explicit request.
void VoiceSignalingNotifier::subscribeToStream(const QString& userId) {
  if (state().isSubscribedTo(userId) || state().participant(userId) == nullptr) {
    return;
  }
  VoiceSignalingState updated = state();
  updated.subscribedStreams << userId;
  setState(std::move(updated));
  schedulePush();
}

void VoiceSignalingNotifier::unsubscribeFromStream(const QString& userId) {
  if (!state().isSubscribedTo(userId)) {
    return;
  }
  VoiceSignalingState updated = state();
  updated.subscribedStreams.removeAll(userId);
  setState(std::move(updated));
  schedulePush();
}

void VoiceSignalingNotifier::reconcile() {
  if (!channelId_) {
    return;
  }
  // The ids are collected first because removeParticipant replaces the state whose participants
  // are being looped over.
  QStringList silent;
  for (const auto& p : state().participants) {
    if (!seen_.contains(p.userId)) {
      silent << p.userId;
    }
  }
  for (const auto& userId : silent) {
    removeParticipant(userId);
  }
}

// Each call restarts the delay, so changes 20 ms apart end in one push, 80 ms after the last. A
// new change also gets a full set of retries.
void VoiceSignalingNotifier::schedulePush() {
  cancelTimer(debounceTimer_);
  cancelTimer(retryTimer_);
  pushFailures_ = 0;
  debounceTimer_ = scheduler_.schedule(kDebounceMs, [this] {
    debounceTimer_ = 0;
    sendPush();
  });
}

void VoiceSignalingNotifier::sendPush() {
  if (!channelId_ || services_.client == nullptr) {
    return;
  }
  // Sends the whole set as it stands now, not a difference, so a retry carries the newest choices.
  spawn(pushOnce(state().subscribedStreams, *channelId_));
}

// The arguments are taken by value because the coroutine can outlive the caller's variables.
QCoro::Task<> VoiceSignalingNotifier::pushOnce(QStringList userIds, QString channelId) {
  try {
    auto call = services_.client->updateStreamSubscriptions(std::move(userIds), channelId);
    co_await tasks_.guard(call);
  } catch (const std::exception& e) {
    const int failures = pushFailures_;
    if (failures >= kMaxRetries) {
      log(QStringLiteral("Stream subscriptions not sent; dropped until the next change"),
          debugLabel(), {.error = errorText(e)});
      co_return;
    }
    pushFailures_ = failures + 1;
    cancelTimer(retryTimer_);
    // The wait doubles with each failure: 250, 500, 1000, 2000 and 4000 ms. The sixth failure in a
    // row gives up.
    retryTimer_ = scheduler_.schedule(kRetryBaseMs << failures, [this] {
      retryTimer_ = 0;
      sendPush();
    });
    co_return;
  }
  // An overlapping push that failed may have left a retry armed, which this success makes
  // needless.
  cancelTimer(retryTimer_);
  pushFailures_ = 0;
}

void VoiceSignalingNotifier::requestKeyframe(const QString& userId) {
  if (!channelId_ || services_.client == nullptr) {
    return;
  }
  const std::int64_t now = scheduler_.nowMs();
  if (auto it = keyframeSentAtMs_.find(userId);
      it != keyframeSentAtMs_.end() && now - it->second < kKeyframeIntervalMs) {
    return;
  }
  // Stamped before sending, so calls made while the request is under way are held back too. After
  // one at 1000 ms, a call at 2100 is ignored and one at 2200 goes out.
  keyframeSentAtMs_[userId] = now;
  spawn(sendKeyframeRequest(*channelId_, userId));
}

QCoro::Task<> VoiceSignalingNotifier::sendKeyframeRequest(QString channelId, QString userId) {
  try {
    // userId is not moved, since the failure path still needs it.
    auto call = services_.client->requestKeyframe(std::move(channelId), userId);
    co_await tasks_.guard(call);
  } catch (const std::exception&) {
    // Forgotten, so that the next request for this sender goes out at once.
    keyframeSentAtMs_.erase(userId);
  }
}

QCoro::Task<> VoiceSignalingNotifier::resync() {
  if (channelId_) {
    subscribe(*channelId_, state().participants, true);
  }
  // subscribe does not send the stream choices itself, so they are pushed separately.
  if (!state().subscribedStreams.isEmpty()) {
    schedulePush();
  }
  co_return;
}

}  // namespace marlune::voice
