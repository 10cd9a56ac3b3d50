/*
 * Turns changes in the state container into effects on the root view: a signal on sign-in, and the
 * theme mode and accent colour set on the theme singleton. The container must be installed before
 * a RootController is made, because the constructor looks for it once and subscribes to nothing if
 * there is none. Navigation looks it up on each call instead.
 */
#include "app/router/root_controller.h"

#include "app/router/router_provider.h"
#include "core/providers/desktop/theme_providers.h"
#include "core/state/qml_providers.h"
#include "features/auth/state/auth_providers.h"
#include "shared/theme/theme_qml.h"

namespace marlune {

RootController::RootController(QObject* parent) : QObject(parent) {
  if (state::ProviderContainer* container = state::ProvidersQml::container()) {
    subscription_ = container->listen(authStateProvider,
                                      [this](const AuthState& previous, const AuthState& next) {
                                        if (!previous.isAuthenticated && next.isAuthenticated) {
                                          emit signedIn();
                                        }
                                      });
    // Qt 6.4 offers no platform colour scheme: "system" without a desktop
    // preference keeps the dark theme, the client's own default.
    themeMode_ = container->listen(
        effectiveThemeModeProvider,
        [](const ThemeMode&, const ThemeMode& mode) {
          ThemeQml::instance()->setDark(mode != ThemeMode::light);
        },
        true);
    accent_ = container->listen(
        accentColorProvider,
        [](const QColor&, const QColor& accent) { ThemeQml::instance()->setAccent(accent); }, true);
  }
}

void Navigation::go(const QString& path) {
  if (state::ProviderContainer* container = state::ProvidersQml::container()) {
    // The router is read anew each time because a change of sign-in or key flags replaces it.
    container->read(routerProvider).go(path);
  }
}

}  // namespace marlune
