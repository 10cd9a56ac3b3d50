/*
 * Turns outside signals into observable state: channel states become a connectivity status, and
 * application lifecycle and window visibility merge into one visible flag. The status is published
 * for each mapped channel state, while the flag passes through apply, which publishes changes
 * only.
 */
#include "core/services/api/connectivity.h"

namespace marlune::api {
namespace {

// Gives the starting value only: inactive and detached count as visible here, whereas later they
// leave the flag as it is.
bool visibleIn(AppLifecycleState state) {
  return state != AppLifecycleState::paused && state != AppLifecycleState::hidden;
}

}  // namespace

ConnectivityNotifier::ConnectivityNotifier(Broadcast<ChannelState>& channelStates, QObject* parent)
    : Notifier(ConnectivityState{}, parent) {
  subscription_ =
      channelStates.listen([this](const ChannelState& state) { onConnectionStateChanged(state); });
}

void ConnectivityNotifier::onConnectionStateChanged(ChannelState channelState) {
  ConnectivityState next;
  switch (channelState) {
    case ChannelState::connecting:
      next.status = ConnectivityStatus::connecting;
      break;
    case ChannelState::ready:
      next.status = ConnectivityStatus::online;
      break;
    case ChannelState::transientFailure:
    case ChannelState::shutdown:
      next.status = ConnectivityStatus::offline;
      break;
    // A gRPC channel may go idle merely for lack of calls, so online stays. From offline, idle
    // gives connecting.
    case ChannelState::idle:
      if (state().status == ConnectivityStatus::online) {
        return;
      }
      next.status = ConnectivityStatus::connecting;
      break;
  }
  setState(next);
}

AppVisibleNotifier::AppVisibleNotifier(QObject* parent)
    : AppVisibleNotifier(currentAppLifecycleState(), parent) {}

AppVisibleNotifier::AppVisibleNotifier(AppLifecycleState initial, QObject* parent)
    : Notifier(visibleIn(initial), parent) {
  onAppLifecycleStateChanged(this,
                             [this](AppLifecycleState state) { onLifecycleStateChanged(state); });
}

bool AppVisibleNotifier::shownIn(QWindow::Visibility visibility) {
  return visibility != QWindow::Hidden && visibility != QWindow::Minimized;
}

void AppVisibleNotifier::apply(bool visible) {
  if (visible != state()) {
    setState(visible);
  }
}

void AppVisibleNotifier::followWindow(QWindow* window) {
  window_ = window;
  if (window == nullptr) {
    return;
  }
  connect(window, &QWindow::visibilityChanged, this,
          [this](QWindow::Visibility visibility) { apply(shownIn(visibility)); });
  // The signal reports later changes only, so the present visibility is applied by hand.
  apply(shownIn(window->visibility()));
}

void AppVisibleNotifier::onLifecycleStateChanged(AppLifecycleState lifecycle) {
  switch (lifecycle) {
    case AppLifecycleState::paused:
    case AppLifecycleState::hidden:
      apply(false);
      break;
    case AppLifecycleState::resumed:
      // Resuming with a minimised window keeps the flag false. window_ is also null after the
      // window's destruction, and then resuming alone means visible.
      apply(window_ == nullptr || shownIn(window_->visibility()));
      break;
    // Losing focus does not take the window off the screen, so the flag stays.
    case AppLifecycleState::inactive:
    case AppLifecycleState::detached:
      break;
  }
}

NetworkChangeService& NetworkChangeService::instance() {
  static NetworkChangeService service;
  return service;
}

QCoro::Task<bool> DeviceStateService::isProtectedDataAvailable() {
  co_return true;
}

}  // namespace marlune::api
