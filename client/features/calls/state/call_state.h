#pragma once

#include "core/models/calls/call_models.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

namespace marlune::calls {

// The client's one current direct call, replaced whole on every change.
struct CallState {
  Q_GADGET
  Q_PROPERTY(bool hasCall READ hasCall CONSTANT)
  Q_PROPERTY(QString callId READ callId CONSTANT)
  Q_PROPERTY(QString callerName READ callerName CONSTANT)
  Q_PROPERTY(QString calleeName READ calleeName CONSTANT)
  Q_PROPERTY(bool isRinging READ isRinging CONSTANT)
  Q_PROPERTY(bool isAccepted READ isAccepted CONSTANT)
  Q_PROPERTY(bool isOutgoing MEMBER isOutgoing CONSTANT)
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
 public:
  std::optional<models::CallInfo> activeCall;
  // The voice server of the call's media, its token and certificate fingerprint.
  std::optional<QString> voiceEndpoint;
  std::optional<QString> voiceToken;
  std::optional<QByteArray> voiceCertFingerprint;
  bool isOutgoing = false;
  // An initiate or answer request is running.
  bool isLoading = false;
  // Lasts one change: a change that does not name it clears it.
  std::optional<QString> error;

  // The fields to change; anything not given keeps its value except `error`.
  struct Change {
    std::optional<models::CallInfo> activeCall;
    std::optional<QString> voiceEndpoint;
    std::optional<QString> voiceToken;
    std::optional<QByteArray> voiceCertFingerprint;
    std::optional<bool> isOutgoing;
    std::optional<bool> isLoading;
    std::optional<QString> error;
    // Empties the call with its voice server, token and fingerprint, and
    // isOutgoing; applied before the values given in the same change.
    bool clearCall = false;
    bool clearError = false;
  };
  CallState copyWith(const Change& change) const;

  bool hasCall() const { return activeCall.has_value(); }
  QString callId() const { return activeCall ? activeCall->id : QString(); }
  QString callerName() const { return activeCall ? activeCall->callerName : QString(); }
  QString calleeName() const { return activeCall ? activeCall->calleeName : QString(); }
  bool isRinging() const {
    return activeCall && activeCall->state == models::CallInfoState::ringing;
  }
  bool isAccepted() const {
    return activeCall && activeCall->state == models::CallInfoState::accepted;
  }
  // Ringing or accepted: a call is in progress.
  bool inCall() const { return isRinging() || isAccepted(); }
  // An incoming call still ringing (the answer dialog's case).
  bool isIncomingRinging() const { return isRinging() && !isOutgoing; }
  // Endpoint, token and fingerprint all present; an empty one, as of an
  // offered voice server without its address, is none.
  bool hasVoiceCredentials() const {
    return voiceEndpoint && !voiceEndpoint->isEmpty() && voiceToken && !voiceToken->isEmpty() &&
           voiceCertFingerprint && !voiceCertFingerprint->isEmpty();
  }
  QString errorText() const { return error.value_or(QString()); }
};

// "CallInfoState." and the value's name, as the log lines print a state.
QString callStateName(models::CallInfoState state);

}  // namespace marlune::calls
