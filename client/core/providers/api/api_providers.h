#pragma once

#include "core/services/api/app_lifecycle.h"
#include "core/services/api/connection_recovery_service.h"
#include "core/services/api/connectivity.h"
#include "core/services/api/grpc_client.h"
#include "core/services/api/session_lifecycle_guard.h"
#include "core/state/provider.h"

namespace marlune {

// The one API client of the container; disposed with it.
extern const state::Provider<api::GrpcClient> grpcClientProvider;
extern const state::Provider<api::ConnectionRecoveryService> connectionRecoveryServiceProvider;
extern const state::Provider<api::WindowFocusService> windowFocusServiceProvider;
extern const state::Provider<api::ConnectivityNotifier> connectivityProvider;
extern const state::Provider<api::AppVisibleNotifier> appVisibleProvider;
using api::sessionLifecycleParticipantsProvider;

// Makes "connectivity" and "appVisible" readable from QML; called once at start-up.
void exposeApiProvidersToQml();

}  // namespace marlune
