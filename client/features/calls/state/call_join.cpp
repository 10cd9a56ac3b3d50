/*
 * Gets a call's media connected, whether the call was answered, just placed or placed again to
 * rejoin the last one. CallJoinRoad reads users, channels and call state from the provider
 * container and hands them to free coroutines that drive the call notifier and the voice notifier.
 * The call must be in the call state with its voice credentials before its media can be joined.
 * Either notifier can go away during a wait, so they are held in QPointers. A join that works is
 * recorded as the last voice session, from which a later rejoin starts.
 */
#include "features/calls/state/call_join.h"

#include "core/async/task.h"
#include "core/providers/voice/voice_notifier.h"
#include "core/providers/voice/voice_signaling.h"
#include "core/services/api/grpc_client.h"
#include "core/utils/log.h"
#include "features/auth/state/auth_providers.h"
#include "features/calls/state/call_notifier.h"
#include "features/calls/state/call_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/voice/state/voice_providers.h"

#include "marlune/voice.pb.h"

#include <QPointer>

namespace marlune::calls {
namespace {

Bytes bytesOf(const QByteArray& b) {
  return Bytes(b.begin(), b.end());
}

// The media join of a call; true when the session is connected.
QCoro::Task<bool> joinCallMedia(voice::VoiceJoinServices s, models::CallInfo call, QString endpoint,
                                QString voiceToken, QByteArray fingerprint) {
  const std::optional<QString> userId = s.localUserId ? s.localUserId() : std::nullopt;
  if (!userId || !s.voice) {
    co_return false;
  }
  // The notifier can be destroyed while a join is awaited; the guard then turns null and the
  // coroutine stops before touching it again.
  QPointer<voice::VoiceNotifier> guard(s.voice);
  // The other party: the caller of an answered call, the callee of one's own.
  const bool own = call.callerId == *userId;
  // With user u1, a call from u1 to u2 gives peer u2 under calleeName, and a call from u2 to u1
  // gives peer u2 under callerName.
  const QString peerId = own ? call.calleeId : call.callerId;
  const QString peerName = own ? call.calleeName : call.callerName;
  const std::vector<voice::RemoteVoiceState> roster = {
      {peerId, peerName, false, false, false, false, false}};
  const QString name = QStringLiteral("Call with ") + peerName;
  bool joined = co_await s.voice->joinChannel(call.channelId, name, endpoint, *userId, voiceToken,
                                              bytesOf(fingerprint), roster);
  if (!guard) {
    co_return false;
  }
  // There is one retry, and just for the wrong-server error: a fresh channel join yields a new
  // endpoint, token and fingerprint. Another error, or a missing client, leaves joined false.
  if (!joined && voice::isWrongSfuError(s.voice->state().error) && s.client) {
    auto onChosen = [guard](const ::marlune::SfuEndpoint& endpoint) {
      if (guard) {
        guard->setSelectedSfu(QString::fromStdString(endpoint.id()),
                              QString::fromStdString(endpoint.region()));
      }
    };
    const models::JoinChannelResult again =
        co_await s.client->joinChannel(call.channelId, onChosen);
    if (!guard) {
      co_return false;
    }
    joined = co_await s.voice->joinChannel(call.channelId, name, again.voiceEndpoint, *userId,
                                           again.voiceToken, bytesOf(again.voiceCertFingerprint),
                                           roster);
  }
  if (joined && s.last) {
    s.last->setActive(voice::LastVoiceSessionKind::call, call.channelId, peerName);
  }
  co_return joined;
}

}  // namespace

QCoro::Task<> connectToVoiceCall(voice::VoiceJoinServices s, models::CallInfo call,
                                 QString endpoint, QString voiceToken, QByteArray fingerprint) {
  co_await joinCallMedia(std::move(s), std::move(call), std::move(endpoint), std::move(voiceToken),
                         std::move(fingerprint));
}

// Each path that reaches the code after the try has set failure, while the successful and
// abandoned ones return from inside it. The dereference for showError depends on this, so a new
// branch has to do one or the other.
QCoro::Task<> reconnectVoiceCall(CallRejoin r, voice::LastVoiceSession last) {
  const QString fallback =
      QStringLiteral("Could not rejoin call with ") + last.channelName + QLatin1Char('.');
  // The text to show when the rejoin fails, and the call placed for it.
  std::optional<QString> failure;
  QPointer<CallNotifier> guard;
  QString placedCallId;
  try {
    const std::optional<QString> userId =
        r.services.localUserId ? r.services.localUserId() : std::nullopt;
    CallNotifier* calls = userId && r.calls ? r.calls(*userId) : nullptr;
    if (!calls) {
      if (r.services.last) {
        r.services.last->clear();
      }
      co_return;
    }
    guard = calls;
    if (!co_await calls->initiateCall(last.channelId)) {
      // initiateCall reports a refusal through the state's error, so it is read after the await;
      // an empty text or a vanished notifier gives the fallback.
      const QString error = guard ? guard->state().errorText() : QString();
      failure = error.isEmpty() ? fallback : error;
    } else if (guard) {
      const CallState s = guard->state();
      // Noted before the media join, so that a throw during the join still leaves the id for the
      // cleanup at the end.
      placedCallId = s.callId();
      if (!s.hasVoiceCredentials() || !s.activeCall) {
        failure = fallback;
      } else if (r.shown && !r.shown()) {
        // Unlike the failure paths, this also leaves the last session recorded.
        co_return;
      } else {
        QPointer<voice::VoiceNotifier> voice(r.services.voice);
        if (co_await joinCallMedia(r.services, *s.activeCall, *s.voiceEndpoint, *s.voiceToken,
                                   *s.voiceCertFingerprint)) {
          if (r.services.last) {
            // joinCallMedia has already recorded the call under the peer name of the call record;
            // this second write restores the name the last session had.
            r.services.last->setActive(voice::LastVoiceSessionKind::call, last.channelId,
                                       last.channelName);
          }
          co_return;
        }
        const QString error = voice ? voice->state().error.value_or(QString()) : QString();
        failure = error.isEmpty() ? fallback : error;
      }
    } else {
      co_return;
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (r.services.last) {
    r.services.last->clear();
  }
  if ((!r.shown || r.shown()) && r.showError) {
    r.showError(*failure);
  }
  // A call placed for a rejoin that has no voice is not left ringing.
  if (guard && !placedCallId.isEmpty() && guard->state().callId() == placedCallId) {
    co_await guard->endCall(true);
  }
}

QCoro::Task<DmCallOutcome> startDmVoiceCall(voice::VoiceJoinServices s, CallNotifier* calls,
                                            QString channelId, QString channelName,
                                            QStringList memberIds) {
  const std::optional<QString> userId = s.localUserId ? s.localUserId() : std::nullopt;
  if (!userId || !calls) {
    DmCallOutcome refused;
    refused.text = QStringLiteral("Not logged in");
    co_return refused;
  }
  QPointer<CallNotifier> guard(calls);
  if (!co_await calls->initiateCall(channelId)) {
    const QString error = guard ? guard->state().errorText() : QString();
    co_return DmCallOutcome{false, error.isEmpty() ? QStringLiteral("Failed to start call") : error,
                            false, error};
  }
  DmCallOutcome started;
  started.started = true;
  // The outcome stays started with an empty text, for which startDmCall emits no signal.
  if (!guard) {
    co_return started;
  }
  const CallState state = guard->state();
  started.voiceOffered = state.hasVoiceCredentials();
  // Without voice credentials no voice is joined, so nothing says "Calling".
  if (started.voiceOffered) {
    started.text = QStringLiteral("Calling ") + channelName + QStringLiteral("...");
  }
  if (state.hasVoiceCredentials() && s.voice) {
    QString peer;
    // Takes the first member that is not the user: members u1 and u2 with user u1 give peer u2. A
    // channel without members leaves the roster empty, and the join still goes ahead.
    for (const QString& id : memberIds) {
      if (id != *userId) {
        peer = id;
        break;
      }
    }
    std::vector<voice::RemoteVoiceState> roster;
    if (!peer.isEmpty()) {
      roster.push_back({peer, channelName, false, false, false, false, false});
    }
    // The "Calling ..." text is also the session's channel name, until the accepted event in
    // CallNotifier changes it to "Call with ...".
    auto join =
        s.voice->joinChannel(channelId, started.text, *state.voiceEndpoint, *userId,
                             *state.voiceToken, bytesOf(*state.voiceCertFingerprint), roster);
    const bool joined = co_await join;
    if (joined && s.last) {
      s.last->setActive(voice::LastVoiceSessionKind::call, channelId, channelName);
    }
  }
  co_return started;
}

CallJoinRoad::CallJoinRoad(state::ProviderContainer& container, QObject* parent)
    : QObject(parent), container_(container) {}

// Relies on answerCall having stored the credentials in the call state; before that, or once the
// call is cleared, this does nothing.
void CallJoinRoad::joinAcceptedCall(const QString& userId) {
  const CallState s = container_.read(callStateProviderFamily(userId)).state();
  if (!s.activeCall || !s.hasVoiceCredentials()) {
    return;
  }
  spawn(connectToVoiceCall(voice::VoiceJoinServices::fromContainer(container_), *s.activeCall,
                           *s.voiceEndpoint, *s.voiceToken, *s.voiceCertFingerprint));
}

void CallJoinRoad::startDmCall(const QString& channelId) {
  const auto channel = container_.read(channelsStateProvider).state().channelById(channelId);
  const QString channelName = channel ? channel->name : QString();
  const QStringList memberIds = channel ? channel->members : QStringList();
  QPointer<CallJoinRoad> self(this);
  const auto& user = container_.read(currentUserProvider).state();
  CallNotifier* calls = user ? &container_.read(callStateProviderFamily(user->id)) : nullptr;
  // The lambda captures nothing and takes its data as parameters, because the coroutine frame
  // keeps parameters, while captures would die with the closure when startDmCall returns.
  auto run = [](QPointer<CallJoinRoad> self, voice::VoiceJoinServices s, CallNotifier* calls,
                QString id, QString name, QStringList members) -> QCoro::Task<> {
    DmCallOutcome outcome;
    try {
      auto start = startDmVoiceCall(s, calls, id, name, members);
      outcome = co_await start;
    } catch (const std::exception& e) {
      outcome.started = false;
      outcome.text = errorText(e);
    }
    if (self) {
      if (outcome.started) {
        if (!outcome.text.isEmpty()) {
          emit self->dmCallStarted(id, outcome.text);
        }
      } else {
        emit self->dmCallFailed(id, outcome.text);
      }
    }
  };
  spawn(run(self, voice::VoiceJoinServices::fromContainer(container_), calls, channelId,
            channelName, memberIds));
}

void CallJoinRoad::reconnectLastCall() {
  const auto recent = container_.read(voice::lastVoiceSessionProvider).recentSession();
  if (!recent || recent->kind != voice::LastVoiceSessionKind::call) {
    return;
  }
  // The pointer serves as both the shown test and the signal's target, so once this object is
  // destroyed the rejoin counts as no longer shown.
  QPointer<CallJoinRoad> self(this);
  spawn(rejoinLast(
      *recent, [self] { return !self.isNull(); },
      [self](const QString& text) {
        if (self) emit self->reconnectFailed(text);
      }));
}

QCoro::Task<> CallJoinRoad::rejoinLast(voice::LastVoiceSession last, std::function<bool()> shown,
                                       std::function<void(const QString&)> showError) {
  // The callback can run after the container is gone, so it holds it weakly and answers null,
  // which reconnectVoiceCall treats as having no notifier.
  QPointer<state::ProviderContainer> container(&container_);
  CallRejoin r;
  r.services = voice::VoiceJoinServices::fromContainer(container_);
  r.calls = [container](const QString& userId) -> CallNotifier* {
    return container ? &container->read(callStateProviderFamily(userId)) : nullptr;
  };
  r.shown = std::move(shown);
  r.showError = std::move(showError);
  return reconnectVoiceCall(std::move(r), std::move(last));
}

}  // namespace marlune::calls
