#pragma once

#include "core/state/provider.h"

#include <QPointer>
#include <QString>
#include <QWindow>

#include <functional>
#include <optional>

namespace marlune {

// What a tapped notification may do. The feature layer that owns the servers
// and channels states binds the first three; the requests are bound here.
struct NotificationActions {
  std::function<void(const std::optional<QString>& serverId)> selectServer;  // none: home
  std::function<void(const QString& channelId)> selectChannel;               // "": none
  std::function<void(const QString& channelId)> openMobileChat;
  std::function<void(const QString& channelId, const QString& messageId)> requestScroll;
  std::function<void()> requestFriendsPendingTab;
};

// Where a tapped notification leads: the main window always comes forward,
// then the payload selects a server and a channel, opens the chat, asks the
// chat to scroll or the friends panel to show its Pending tab. Nothing is
// awaited and nothing is passed on: a failure is logged to the console.
class NotificationRouter {
 public:
  using Binder = std::function<void(state::ProviderContainer&, NotificationActions&)>;

  // The main window that taps bring forward; set by start-up.
  static void setMainWindow(QWindow* window);
  // Registered once by the feature layer (a later call replaces it).
  static void bindFeatureActions(Binder binder);

  // A toast's tap, from a notifier's provider reference.
  static void handleWithRef(const QString& payload, state::Ref& ref);
  // A desktop notification's tap, from the root container.
  static void handleWithContainer(const QString& payload, state::ProviderContainer& container);
  // The routing of a payload with the given actions (an unset one is skipped).
  static void dispatch(const QString& payload, const NotificationActions& actions);

  // The actions bound through a container.
  static NotificationActions actionsFor(state::ProviderContainer& container);
  // Shows, raises and focuses the main window (also from a later start).
  static void focusWindow();

 private:
  static QPointer<QWindow>& mainWindow();
};

}  // namespace marlune
