#pragma once

#include "core/state/provider.h"
#include "features/calls/state/call_notifier.h"

namespace marlune::calls {

// The direct call of each signed-in user id ("callState", keyed by the id).
// It follows the API client (rebuilt with it), the voice session's connected
// flag, the notification switches and the window focus. The member of the
// empty id follows no stream.
extern const state::Family<CallNotifier, QString> callStateProviderFamily;

class CallHistoryNotifier;
// The user's past calls ("callHistory"), started again with each new API client.
extern const state::Provider<CallHistoryNotifier> callHistoryProvider;

class CallJoinRoad;
// The call joins the views start ("callJoin").
extern const state::Provider<CallJoinRoad> callJoinProvider;

// The call providers the views reach by name.
void exposeCallProvidersToQml();

}  // namespace marlune::calls
