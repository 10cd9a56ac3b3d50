/*
 * Holds the copy-with-changes step by which each new call state is made from the last, and the
 * state names used for logging.
 */
#include "features/calls/state/call_state.h"

namespace marlune::calls {

// An absent field means "unchanged", so a value can be emptied only through clearCall or
// clearError. Clearing and setting combine: clearCall with a new activeCall yields that call
// without the old voice token, while isLoading stays as it was.
CallState CallState::copyWith(const Change& c) const {
  CallState next = *this;
  if (c.clearCall) {
    next.activeCall.reset();
    next.voiceEndpoint.reset();
    next.voiceToken.reset();
    next.voiceCertFingerprint.reset();
    next.isOutgoing = false;
  }
  if (c.activeCall) next.activeCall = c.activeCall;
  if (c.voiceEndpoint) next.voiceEndpoint = c.voiceEndpoint;
  if (c.voiceToken) next.voiceToken = c.voiceToken;
  if (c.voiceCertFingerprint) next.voiceCertFingerprint = c.voiceCertFingerprint;
  if (c.isOutgoing) next.isOutgoing = *c.isOutgoing;
  if (c.isLoading) next.isLoading = *c.isLoading;
  // clearError wins even when the same change carries an error.
  next.error = c.clearError ? std::nullopt : c.error;
  return next;
}

QString callStateName(models::CallInfoState state) {
  using S = models::CallInfoState;
  const char* name = "unspecified";
  switch (state) {
    case S::unspecified:
      name = "unspecified";
      break;
    case S::ringing:
      name = "ringing";
      break;
    case S::accepted:
      name = "accepted";
      break;
    case S::declined:
      name = "declined";
      break;
    case S::missed:
      name = "missed";
      break;
    case S::ended:
      name = "ended";
      break;
    case S::busy:
      name = "busy";
      break;
  }
  return QStringLiteral("CallInfoState.") + QLatin1String(name);
}

}  // namespace marlune::calls
