/*
 * Keeps the state of one direct call current from two sides: the operations the user starts and
 * the server's incoming-call stream. An opened stream is followed by reconcile, which asks the
 * server for its active call and so makes up for events missed in between. A timer watches a
 * ringing call, and an accepted one puts the audio, screen and ongoing-call services in call mode
 * until it ends. Changes go out through publish, while callModeId_ and endingCallId_ keep repeated
 * or overlapping events from starting or ending things twice.
 */
#include "features/calls/state/call_notifier.h"

#include "core/async/task.h"
#include "core/services/api/grpc_client.h"
#include "core/services/api/ops/ops_support.h"
#include "core/services/voice/call_device_services.h"
#include "core/state/answer.h"
#include "core/utils/log.h"

#include "marlune/calls.grpc.pb.h"

#include <QRegularExpression>

namespace marlune::calls {
namespace {

using models::CallInfo;
using models::CallInfoState;

const QString& tag() {
  static const QString t = QString::fromLatin1(CallNotifier::kTag);
  return t;
}

void say(const QString& line) {
  log(line, tag());
}

}  // namespace

QString extractCallError(const QString& text) {
  // The capture is lazy and stops at the first closing bracket or the end of the text: "Error
  // (code: 5, message: Callee offline)" gives "Callee offline".
  static const QRegularExpression pattern(QStringLiteral("message:\\s*(.+?)(?:\\)|$)"));
  const auto match = pattern.match(text);
  return match.hasMatch() ? match.captured(1).trimmed() : text;
}

CallNotifier::CallNotifier(Services services, QObject* parent)
    : state::Notifier<CallState>(CallState{}, parent),
      services_(std::move(services)),
      reconnect_(services_.scheduler ? *services_.scheduler : Scheduler::system(),
                 std::mt19937(services_.randomSeed)) {
  // Stores the same fallback the reconnect helper took above, so the timer code can use
  // services_.scheduler without a null check.
  if (!services_.scheduler) {
    services_.scheduler = &Scheduler::system();
  }
}

CallNotifier::~CallNotifier() {
  // Set first, so that a stream callback or startStream running during the teardown schedules no
  // further reconnect. The server is not told of an end here; destruction just drops local
  // resources.
  disposed_ = true;
  stream_.reset();
  reconnect_.cancel();
  cancelRingingTimer();
  stopOngoing();
}

void CallNotifier::publish(const CallState::Change& change) {
  setState(state().copyWith(change));
}

// ----- the incoming-call stream -----

void CallNotifier::start() {
  startStream();
}

void CallNotifier::startStream() {
  // Dropping the old stream and the pending retry first keeps to one stream at a time, whether
  // start or a retry led here.
  stream_.reset();
  reconnect_.cancelPending();
  if (disposed_ || !services_.client) {
    return;
  }
  say(QStringLiteral("Starting call event stream"));
  try {
    stream_ = services_.client->streamIncomingCalls(
        [this](const models::CallEventUpdate& update) { handleEvent(update.call); },
        [this](const std::optional<api::GrpcError>& error) { onStreamDone(error); });
  } catch (const std::exception& e) {
    log(QStringLiteral("Call event stream error: ") + errorText(e), tag(), {.error = errorText(e)});
    reconnect_.scheduleReconnect([this] { startStream(); });
    return;
  }
  spawn(reconcile());
}

void CallNotifier::onStreamDone(const std::optional<api::GrpcError>& error) {
  if (error) {
    log(QStringLiteral("Call event stream error: ") + errorText(*error), tag(),
        {.error = errorText(*error)});
  } else {
    say(QStringLiteral("Call event stream ended"));
  }
  stream_.reset();
  if (!disposed_) {
    reconnect_.scheduleReconnect([this] { startStream(); });
  }
}

// Apart from ringing, an event is acted on only when it names the current call, so a late event
// for an earlier call cannot disturb a newer one.
void CallNotifier::handleEvent(const CallInfo& call) {
  say(QStringLiteral("Call event: ") + call.id + QStringLiteral(" state=") +
      callStateName(call.state) + QStringLiteral(" caller=") + call.callerName +
      QStringLiteral(" callee=") + call.calleeName);
  const bool outgoing = call.callerId == services_.userId;
  const auto& current = state().activeCall;
  const bool isCurrent = current && current->id == call.id;
  switch (call.state) {
    case CallInfoState::ringing: {
      // A repeated ringing event, such as the one for a call initiateCall has already stored, must
      // not restart the timer or announce the call again.
      if (isCurrent) {
        return;
      }
      // An accepted call, or one's own call that still rings, wins over a new one, while an
      // incoming call that still rings is replaced by it.
      if (current && (state().isAccepted() || (state().isRinging() && state().isOutgoing))) {
        say(QStringLiteral("Ignoring ringing call ") + call.id + QStringLiteral(" while in call ") +
            current->id);
        return;
      }
      if (callModeId_ && *callModeId_ != call.id) {
        stopOngoing();
      }
      publish({.activeCall = call, .isOutgoing = outgoing, .clearCall = true});
      armRingingTimer(call);
      if (!outgoing) {
        announceIncoming(call);
      }
      return;
    }
    case CallInfoState::accepted: {
      if (!isCurrent) {
        return;
      }
      cancelRingingTimer();
      // An outgoing call takes its accepted record from this event; an answered one gets it from
      // the result in answerCall, together with the credentials.
      if (state().isOutgoing) {
        publish({.activeCall = call});
        if (services_.voice.updateChannelName) {
          services_.voice.updateChannelName(QStringLiteral("Call with ") + call.calleeName);
        }
      }
      onCallAccepted();
      return;
    }
    case CallInfoState::declined:
    case CallInfoState::missed:
    case CallInfoState::ended: {
      if (!isCurrent) {
        return;
      }
      // Copied because publish clears the call before leaveVoiceFor needs its channel. Clearing
      // comes first so that the voice drop that follows finds no accepted call in
      // voiceConnectionChanged and starts no endCall.
      const CallInfo ended = *current;
      cancelRingingTimer();
      onCallEnded();
      publish({.clearCall = true});
      leaveVoiceFor(ended, true);
      return;
    }
    case CallInfoState::busy: {
      if (!isCurrent) {
        return;
      }
      const CallInfo refused = *current;
      cancelRingingTimer();
      stopOngoing();
      publish({.error = QStringLiteral("User is busy"), .clearCall = true});
      leaveVoiceFor(refused, true);
      return;
    }
    case CallInfoState::unspecified:
      return;
  }
}

void CallNotifier::announceIncoming(const CallInfo& call) {
  const auto& n = services_.notices;
  if (!n.allowed || !n.allowed()) {
    return;
  }
  const QString body = call.callerName + QStringLiteral(" is calling you");
  if (n.inApp) {
    // The tap can come long after this method has returned, so the closure holds copies and not
    // the notifier. Call c1 on channel d7 gives the payload "call:c1:d7".
    auto route = n.route;
    const QString callId = call.id;
    const QString channelId = call.channelId;
    n.inApp(QStringLiteral("call"), QStringLiteral("Incoming Call"), body,
            [route, callId, channelId] {
              if (route) {
                route(QStringLiteral("call:") + callId + QLatin1Char(':') + channelId);
              }
            });
  }
  if (n.desktop && !(n.windowFocused && n.windowFocused())) {
    n.desktop(call.id, call.callerName, call.channelId);
  }
}

QCoro::Task<> CallNotifier::reconcile() {
  if (!services_.client) {
    co_return;
  }
  // An event that changed the call while the server answered is newer than
  // the answer, which then changes nothing.
  const QString before = state().callId();
  std::optional<CallInfo> server;
  try {
    auto ask = services_.client->getActiveCall();
    server = co_await tasks_.guard(ask);
  } catch (const std::exception& e) {
    log(QStringLiteral("Reconcile getActiveCall failed: ") + errorText(e), tag(),
        {.error = errorText(e)});
    co_return;
  }
  const auto& current = state().activeCall;
  // With no call before and an answer naming c1, a stream event that brought c1 meanwhile passes,
  // but one that brought c2 makes the answer stale.
  if (state().callId() != before && (!server || state().callId() != server->id)) {
    co_return;
  }
  if (!server) {
    if (current) {
      say(QStringLiteral("Reconcile: server has no active call, clearing stale state (was ") +
          current->id + QLatin1Char(')'));
      onCallEnded();
      publish({.clearCall = true});
      cancelRingingTimer();
    }
    co_return;
  }
  const bool outgoing = server->callerId == services_.userId;
  if (!current || current->id != server->id) {
    publish({.activeCall = *server, .isOutgoing = outgoing, .clearCall = true});
  } else if (current->state != server->state) {
    publish({.activeCall = *server, .isOutgoing = outgoing});
  }
  armRingingTimer(*server);
  // Reconcile runs again after a reopened stream; the callModeId_ test keeps a call already in
  // call mode from entering it once more.
  if (server->state == CallInfoState::accepted && callModeId_ != server->id) {
    onCallAccepted();
  }
}

// ----- the ringing watchdog -----

void CallNotifier::armRingingTimer(const CallInfo& call) {
  // Cancelling first leaves at most one timer, and for a call no longer ringing that is all this
  // does. Reconciling a call that still rings starts the full 35 seconds anew.
  cancelRingingTimer();
  if (call.state != CallInfoState::ringing) {
    return;
  }
  const QString id = call.id;
  ringingTimer_ = services_.scheduler->schedule(kRingingTimeoutMs, [this, id] {
    // Zeroed before the handler runs, since the timer has fired and its id must not be cancelled
    // later.
    ringingTimer_ = 0;
    onRingingTimeout(id);
  });
}

void CallNotifier::cancelRingingTimer() {
  if (ringingTimer_ != 0) {
    services_.scheduler->cancel(ringingTimer_);
    ringingTimer_ = 0;
  }
}

void CallNotifier::onRingingTimeout(const QString& callId) {
  const auto& current = state().activeCall;
  if (!current || current->id != callId || current->state != CallInfoState::ringing) {
    return;
  }
  const CallInfo stuck = *current;
  say(QStringLiteral("Defensive: activeCall ") + callId +
      QStringLiteral(" stuck in Ringing past ") + QString::number(kRingingTimeoutMs / 1000) +
      QStringLiteral("s — clearing locally"));
  // No EndCall is sent on this path; a call the server still holds comes back with the next
  // reconcile.
  onCallEnded();
  publish({.clearCall = true});
  leaveVoiceFor(stuck, false);
}

// ----- call mode -----

void CallNotifier::onCallAccepted() {
  if (services_.audioRouting) {
    spawn(services_.audioRouting->enterCallMode());
  }
  if (services_.screen) {
    const bool video = services_.voice.videoEnabled && services_.voice.videoEnabled();
    spawn(video ? services_.screen->enterVideoCall() : services_.screen->enterVoiceCall());
  }
  const auto& call = state().activeCall;
  // Accepted events can repeat, so the ongoing-call service is started once per call id. The id is
  // kept even without that service, because reconcile tests it too.
  if (call && callModeId_ != call->id) {
    callModeId_ = call->id;
    if (services_.ongoing) {
      spawn(services_.ongoing->startOngoingCall(
          call->id, state().isOutgoing ? call->calleeName : call->callerName));
    }
  }
}

void CallNotifier::onCallEnded() {
  // Calls that were never accepted come through here as well: stopOngoing then returns at once,
  // while the audio and screen services are told to leave regardless.
  stopOngoing();
  if (services_.audioRouting) {
    spawn(services_.audioRouting->leaveCallMode());
  }
  if (services_.screen) {
    spawn(services_.screen->leaveCall());
  }
}

void CallNotifier::stopOngoing() {
  if (!callModeId_) {
    return;
  }
  const QString id = *std::exchange(callModeId_, std::nullopt);
  if (services_.ongoing) {
    spawn(services_.ongoing->stopOngoingCall(id));
  }
}

void CallNotifier::leaveVoiceFor(const CallInfo& call, bool userInitiated) {
  const auto& v = services_.voice;
  // Voice in another channel, or in none, is left as it is: the end of a call must not drop the
  // user from an unrelated channel.
  if (!v.leave || !v.channelId || v.channelId() != call.channelId) {
    return;
  }
  // The leave function is a parameter so that the coroutine frame owns it while it runs; a throw
  // is swallowed, as the call is already cleared.
  auto leave = [](std::function<QCoro::Task<>(bool)> leave, bool userInitiated) -> QCoro::Task<> {
    try {
      co_await leave(userInitiated);
    } catch (const std::exception&) {
    }
  };
  spawn(leave(v.leave, userInitiated));
}

void CallNotifier::voiceConnectionChanged(bool wasConnected, bool connected) {
  if (!wasConnected || connected || !state().isAccepted()) {
    return;
  }
  // endCall leaves voice while the state still holds the call, so the drop it causes arrives here
  // and must not start a second endCall.
  if (endingCallId_ && *endingCallId_ == state().callId()) {
    return;
  }
  say(QStringLiteral("Voice disconnected while in call - ending call"));
  spawn(endCall(false));
}

// ----- operations -----

QCoro::Task<bool> CallNotifier::initiateCall(QString channelId) {
  if (state().inCall()) {
    publish({.error = QStringLiteral("Already in a call")});
    co_return false;
  }
  publish({.isLoading = true});
  try {
    auto start = services_.client->initiateCall(channelId);
    const models::InitiateCallResult result = co_await tasks_.guard(start);
    if (result.call.state == CallInfoState::busy) {
      // The callee is in another call: the server answers the call already over.
      say(QStringLiteral("Call ") + result.call.id + QStringLiteral(" to ") +
          result.call.calleeName + QStringLiteral(": user is busy"));
      publish({.isLoading = false, .error = QStringLiteral("User is busy")});
      co_return false;
    }
    publish({.activeCall = result.call,
             .voiceEndpoint = result.voiceEndpoint,
             .voiceToken = result.voiceToken,
             .voiceCertFingerprint = result.voiceCertFingerprint,
             .isOutgoing = true,
             .isLoading = false,
             .clearCall = true});
    // Armed here because the stream's ringing event for this id returns early once the call is
    // current.
    armRingingTimer(result.call);
    say(QStringLiteral("Call initiated: ") + result.call.id + QStringLiteral(" to ") +
        result.call.calleeName);
    co_return true;
  } catch (const std::exception& e) {
    const QString text = errorText(e);
    say(QStringLiteral("Failed to initiate call: ") + text);
    publish({.isLoading = false, .error = extractCallError(text)});
    co_return false;
  }
}

QCoro::Task<bool> CallNotifier::answerCall(bool accept) {
  if (!state().isRinging()) {
    publish({.error = QStringLiteral("No incoming call to answer")});
    co_return false;
  }
  const QString callId = state().callId();
  publish({.isLoading = true});
  try {
    auto send = services_.client->answerCall(callId, accept);
    const models::AnswerCallResult result = co_await tasks_.guard(send);
    if (state().callId() != callId) {
      // The call ended while the answer was on its way.
      publish({.isLoading = false});
      co_return true;
    }
    if (accept) {
      cancelRingingTimer();
      // Call mode is not entered here; onCallAccepted does that, from the stream's accepted event
      // or from reconcile.
      publish({.activeCall = result.call,
               .voiceEndpoint = result.voiceEndpoint,
               .voiceToken = result.voiceToken,
               .voiceCertFingerprint = result.voiceCertFingerprint,
               .isLoading = false});
      say(QStringLiteral("Call accepted: ") + callId);
    } else {
      cancelRingingTimer();
      publish({.isLoading = false, .clearCall = true});
      say(QStringLiteral("Call declined: ") + callId);
    }
    co_return true;
  } catch (const std::exception& e) {
    const QString text = errorText(e);
    say(QStringLiteral("Failed to answer call: ") + text);
    publish({.isLoading = false, .error = extractCallError(text)});
    co_return false;
  }
}

QCoro::Task<> CallNotifier::endCall(bool userInitiated) {
  const std::optional<CallInfo> call = state().activeCall;
  cancelRingingTimer();
  onCallEnded();
  const auto& v = services_.voice;
  // With no current call, voice is left whatever its channel; with one, it is left only when it is
  // on that call's channel.
  const bool voiceIsCall = !call || (v.channelId && v.channelId() == call->channelId);
  if (v.leave && voiceIsCall) {
    if (call) {
      endingCallId_ = call->id;
    }
    try {
      auto leave = v.leave(userInitiated);
      co_await tasks_.guard(leave);
    } catch (const std::exception& e) {
      say(QStringLiteral("Failed to disconnect voice: ") + errorText(e));
    }
    endingCallId_.reset();
  }
  // A call that came in while voice was being left stays.
  if (!call || state().callId() == call->id) {
    publish({.isLoading = false, .clearCall = true});
  }
  // The server is told last, after the local state is settled, so a slow or failing request does
  // not hold up the hang-up.
  if (call) {
    sendEndCall(call->id);
  }
}

// The coroutine takes the client and id as parameters and does not use the notifier, so it does
// not depend on the notifier's lifetime. The request gets 5000 ms, and a failure is just logged.
void CallNotifier::sendEndCall(const QString& callId) {
  if (!services_.client) {
    return;
  }
  // EndCall with a deadline of its own: the operation on the client has none.
  auto send = [](api::GrpcClient* client, QString callId) -> QCoro::Task<> {
    try {
      ::marlune::EndCallRequest request;
      request.set_call_id(callId.toStdString());
      auto call = client->acknowledged<::marlune::CallService>(
          &api::AsyncApi<::marlune::CallService>::EndCall, std::move(request),
          std::chrono::milliseconds(kEndCallTimeoutMs));
      co_await call;
      log(QStringLiteral("Call ended: ") + callId, tag());
    } catch (const std::exception& e) {
      log(QStringLiteral("EndCall RPC failed (non-fatal, call already torn down): ") + errorText(e),
          tag());
    }
  };
  spawn(send(services_.client, callId));
}

Answer* CallNotifier::answer(bool accept) {
  return Answer::run(
      this, [this, accept] { return answerCall(accept); }, [](bool ok) { return ok; });
}

Answer* CallNotifier::hangUp() {
  return Answer::run(this, [this] { return endCall(true); });
}

}  // namespace marlune::calls
