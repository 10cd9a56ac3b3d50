/*
 * Links the root view to the provider container: sign-ins come out as a signal, and paths go in to
 * the current router. Without a container both do nothing.
 */
#include "shared/router/root_controller.h"

#include "core/providers/auth_state.h"
#include "core/state/qml_providers.h"
#include "shared/router/router.h"

namespace marlune {

RootController::RootController(QObject* parent) : QObject(parent) {
  if (state::ProviderContainer* container = state::ProvidersQml::container()) {
    subscription_ = container->listen(authStateProvider,
                                      [this](const AuthState& previous, const AuthState& next) {
                                        // Only the change from signed out to signed in counts, so
                                        // other updates of a signed-in state emit nothing.
                                        if (!previous.isAuthenticated && next.isAuthenticated) {
                                          emit signedIn();
                                        }
                                      });
  }
}

void Navigation::go(const QString& path) {
  if (state::ProviderContainer* container = state::ProvidersQml::container()) {
    // Read anew on each call, so no router is kept that a flag change has replaced.
    container->read(routerProvider).go(path);
  }
}

}  // namespace marlune
