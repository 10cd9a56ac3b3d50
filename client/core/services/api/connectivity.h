#pragma once

#include "core/services/api/app_lifecycle.h"
#include "core/services/api/broadcast.h"
#include "core/services/api/grpc_client.h"
#include "core/state/notifier.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWindow>

namespace marlune::api {

// Whether the API channel is online, connecting or offline.
struct ConnectivityState {
  Q_GADGET
  Q_PROPERTY(Status status MEMBER status CONSTANT)
 public:
  enum class Status { online, connecting, offline };
  Q_ENUM(Status)
  Status status = Status::connecting;
};
using ConnectivityStatus = ConnectivityState::Status;

// Follows the channel's state; starts `connecting`.
class ConnectivityNotifier : public state::Notifier<ConnectivityState> {
  Q_OBJECT
  Q_PROPERTY(marlune::api::ConnectivityState state READ state NOTIFY changed)
 public:
  explicit ConnectivityNotifier(Broadcast<ChannelState>& channelStates, QObject* parent = nullptr);
  // Publishes a new state for every mapped channel state, even an equal one;
  // idle while online publishes nothing.
  void onConnectionStateChanged(ChannelState state);

 private:
  state::Subscription subscription_;
};

// True while the application is visible: once the main window is followed,
// false while it is hidden or minimised and true while it is shown, whatever
// the focus (on X11 a minimised window may change nothing else). Without a
// window it follows the application state ("inactive" changes nothing).
class AppVisibleNotifier : public state::Notifier<bool> {
  Q_OBJECT
  Q_PROPERTY(bool state READ state NOTIFY changed)
 public:
  explicit AppVisibleNotifier(QObject* parent = nullptr);
  explicit AppVisibleNotifier(AppLifecycleState initial, QObject* parent = nullptr);
  void onLifecycleStateChanged(AppLifecycleState state);
  void followWindow(QWindow* window);
  // Shown: any visibility but hidden and minimised.
  static bool shownIn(QWindow::Visibility visibility);

 private:
  void apply(bool visible);
  QPointer<QWindow> window_;
};

// Process-wide stream of network changes: the active connection kinds after
// each change. Nothing feeds it on the desktop.
class NetworkChangeService {
 public:
  static NetworkChangeService& instance();
  Broadcast<QStringList>& changes() { return changes_; }

 private:
  NetworkChangeService() = default;
  Broadcast<QStringList> changes_;
};

class DeviceStateService {
 public:
  // Whether protected data can be read now; always true on the desktop.
  static QCoro::Task<bool> isProtectedDataAvailable();
};

}  // namespace marlune::api
