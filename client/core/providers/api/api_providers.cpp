/*
 * Declares how the client's connection services are created and, where needed, shut down. Each
 * provider has a name and a factory that returns the service it builds, and the connectivity
 * notifier is fed by the shared gRPC client. A separate function hands the two notifiers to QML.
 */
#include "core/providers/api/api_providers.h"

#include "core/async/task.h"

namespace marlune {

const state::Provider<api::GrpcClient> grpcClientProvider(
    QStringLiteral("grpcClient"), [](state::Ref& ref) {
      auto client = std::make_unique<api::GrpcClient>();
      // The raw pointer is taken because `client` itself is moved out on return. dispose() gives a
      // task, which spawn starts since this callback cannot wait for it.
      ref.onDispose([raw = client.get()] { spawn(raw->dispose()); });
      return client;
    });

const state::Provider<api::ConnectionRecoveryService> connectionRecoveryServiceProvider(
    QStringLiteral("connectionRecoveryService"), [](state::Ref& ref) {
      auto service = std::make_unique<api::ConnectionRecoveryService>();
      // Runs before the service is returned, so users of the provider get it already initialised.
      service->init();
      ref.onDispose([raw = service.get()] { raw->dispose(); });
      return service;
    });

const state::Provider<api::WindowFocusService> windowFocusServiceProvider(
    QStringLiteral("windowFocusService"),
    [](state::Ref&) { return std::make_unique<api::WindowFocusService>(); });

const state::Provider<api::ConnectivityNotifier> connectivityProvider(
    QStringLiteral("connectivity"), [](state::Ref& ref) {
      // Using the provider's client ties the notifier to the same connection the API calls go
      // through, not to one of its own.
      auto& client = ref.read(grpcClientProvider);
      return std::make_unique<api::ConnectivityNotifier>(client.connectionStateChanges());
    });

const state::Provider<api::AppVisibleNotifier> appVisibleProvider(
    QStringLiteral("appVisible"),
    [](state::Ref&) { return std::make_unique<api::AppVisibleNotifier>(); });

void exposeApiProvidersToQml() {
  state::exposeToQml(connectivityProvider);
  state::exposeToQml(appVisibleProvider);
}

}  // namespace marlune
