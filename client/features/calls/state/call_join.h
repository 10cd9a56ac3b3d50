#pragma once

#include "core/models/calls/call_models.h"
#include "core/providers/voice/last_voice_session.h"
#include "features/voice/state/voice_join.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace marlune::state {
class ProviderContainer;
}

namespace marlune::calls {

class CallNotifier;

// Joins the media session of a call: the call's channel as "Call with <the
// other party>" (the caller of an answered call, the callee of one's own), that
// party as the one initial participant, one more try through a channel join
// after a wrong-server refusal; a join records the last voice session as a
// call. A failure stays in the voice session's error.
QCoro::Task<> connectToVoiceCall(voice::VoiceJoinServices services, models::CallInfo call,
                                 QString endpoint, QString voiceToken, QByteArray fingerprint);

// What rejoining the last call reads besides the join road.
struct CallRejoin {
  voice::VoiceJoinServices services;
  // The call notifier of a signed-in user id.
  std::function<CallNotifier*(const QString& userId)> calls;
  // Whether the view that asked is still shown.
  std::function<bool()> shown;
  std::function<void(const QString&)> showError;
};

// Places a new call on the last call's channel and joins its media; any
// failure (a refused start, missing credentials, a failed media join, a throw)
// forgets the last session and is shown while the view is, and a call placed
// for it is ended. A view no longer shown keeps the call without joining.
QCoro::Task<> reconnectVoiceCall(CallRejoin rejoin, voice::LastVoiceSession last);

// The outcome of the chat panel's call button.
struct DmCallOutcome {
  bool started = false;
  // The snack to show: the refusal's text, "Calling <name>..." when voice was
  // offered, else empty (nothing to show).
  QString text;
  // Whether the started call named its voice endpoint, token and fingerprint
  // (and so its voice join ran).
  bool voiceOffered = false;
  // A refused start: the call state's error text, "" when it had none.
  QString error;
};

// The chat panel's call button on a direct-message channel: starts the call
// and joins its voice session as "Calling <name>..." with the channel's other
// member, recording the last voice session when the join worked.
QCoro::Task<DmCallOutcome> startDmVoiceCall(voice::VoiceJoinServices services, CallNotifier* calls,
                                            QString channelId, QString channelName,
                                            QStringList memberIds);

// The call joins for the views: the home shells' accepted-call callback, the
// chat panel's call button and the reconnect banner.
class CallJoinRoad : public QObject {
  Q_OBJECT
 public:
  explicit CallJoinRoad(state::ProviderContainer& container, QObject* parent = nullptr);

  // The incoming-call listener's accepted call of `userId`: joins it with the
  // credentials the call state holds.
  Q_INVOKABLE void joinAcceptedCall(const QString& userId);
  // The chat header's call button on the direct-message channel `channelId`;
  // ends with dmCallStarted (only when voice was offered) or dmCallFailed and
  // the snack text to show.
  Q_INVOKABLE void startDmCall(const QString& channelId);
  Q_INVOKABLE void reconnectLastCall();
  // Rejoins the last call `last`, ending when the rejoin has; failures go to
  // `showError` while `shown` holds.
  QCoro::Task<> rejoinLast(voice::LastVoiceSession last, std::function<bool()> shown,
                           std::function<void(const QString&)> showError);

 signals:
  void dmCallStarted(const QString& channelId, const QString& text);
  void dmCallFailed(const QString& channelId, const QString& text);
  void reconnectFailed(const QString& text);

 private:
  state::ProviderContainer& container_;
};

}  // namespace marlune::calls
