#include "shared/router/root_controller.h"

#include "core/providers/auth_state.h"
#include "core/state/qml_providers.h"

namespace marlune {

RootController::RootController(QObject* parent) : QObject(parent) {
  if (state::ProviderContainer* container = state::ProvidersQml::container()) {
    subscription_ = container->listen(authStateProvider,
                                      [this](const AuthState& previous, const AuthState& next) {
                                        if (!previous.isAuthenticated && next.isAuthenticated) {
                                          emit signedIn();
                                        }
                                      });
  }
}

}  // namespace marlune
