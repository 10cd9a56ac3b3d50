/*
 * Turns the payload of a tapped notification into calls on a set of actions. Both handle functions
 * build the actions for a container and pass them to dispatch, which brings the window forward,
 * parses the payload and lets act choose the calls by kind. The window pointer and the feature
 * binder are process-wide statics, so setMainWindow and bindFeatureActions must run before a tap
 * for it to show the window or change the selection.
 */
#include "core/services/desktop/notification_router.h"

#include "core/providers/desktop/notification_requests.h"
#include "core/services/desktop/notification_payloads.h"
#include "core/utils/log.h"

#include <exception>

namespace marlune {
namespace {

const QString kNotificationRouterTag = QStringLiteral("NotificationRouter");

NotificationRouter::Binder& featureBinder() {
  static NotificationRouter::Binder binder;
  return binder;
}

// Calling an empty std::function throws std::bad_function_call, which would end the routing;
// skipping an unset action lets the ones after it still run.
template <typename F, typename... Args>
void call(const F& action, Args&&... args) {
  if (action) {
    action(std::forward<Args>(args)...);
  }
}

std::optional<QString> serverOrNone(const QString& id) {
  return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

// The server is selected before its channel, and the chat opens after both. A mention with target
// c1, server s1 and message m1 runs selectServer(s1), selectChannel(c1), openMobileChat(c1) and
// requestScroll(c1, m1).
void act(const ParsedNotificationPayload& p, const QString& payload, const NotificationActions& a) {
  const QString& kind = p.kind;
  if (kind == QLatin1String("dm")) {
    if (!p.targetId.isEmpty()) {
      call(a.selectServer, std::nullopt);
      call(a.selectChannel, p.targetId);
      call(a.openMobileChat, p.targetId);
    }
  } else if (kind == QLatin1String("channel") || kind == QLatin1String("mention") ||
             kind == QLatin1String("reply")) {
    // An empty target leaves the current selection as it is. With a target but no server id,
    // serverOrNone passes none, which selects home.
    if (!p.targetId.isEmpty()) {
      call(a.selectServer, serverOrNone(p.serverId));
      call(a.selectChannel, p.targetId);
      call(a.openMobileChat, p.targetId);
      if (kind != QLatin1String("channel") && !p.messageId.isEmpty()) {
        call(a.requestScroll, p.targetId, p.messageId);
      }
    }
  } else if (kind == NotificationPayloads::kFriendRequest) {
    call(a.selectServer, std::nullopt);
    call(a.selectChannel, QString());
    call(a.requestFriendsPendingTab);
  } else if (kind == QLatin1String("friend_accepted") || kind == QLatin1String("friend_online")) {
    call(a.selectServer, std::nullopt);
    // Unlike "dm", an empty target still goes home and clears the channel; only opening the chat
    // is skipped.
    call(a.selectChannel, p.targetId);
    if (!p.targetId.isEmpty()) {
      call(a.openMobileChat, p.targetId);
    }
  } else if (kind == QLatin1String("unknown")) {
    writeDeveloperLog(QStringLiteral("Unknown notification payload: ") + payload,
                      kNotificationRouterTag, LogLevels::kDefault, std::nullopt, std::nullopt);
  }
  // "call" and "update" only bring the window forward.
}

}  // namespace

QPointer<QWindow>& NotificationRouter::mainWindow() {
  static QPointer<QWindow> window;
  return window;
}

void NotificationRouter::setMainWindow(QWindow* window) {
  mainWindow() = window;
}

void NotificationRouter::bindFeatureActions(Binder binder) {
  featureBinder() = std::move(binder);
}

void NotificationRouter::focusWindow() {
  if (QWindow* window = mainWindow()) {
    window->setFlag(Qt::Tool, false);  // a minimised start kept it off the taskbar
    window->show();
    window->raise();
    window->requestActivate();
  }
}

NotificationActions NotificationRouter::actionsFor(state::ProviderContainer& container) {
  NotificationActions actions;
  // The actions can outlive the container, so they hold a QPointer and do nothing once it is gone.
  QPointer<state::ProviderContainer> guard(&container);
  actions.requestScroll = [guard](const QString& channelId, const QString& messageId) {
    if (guard) {
      guard->read(pendingScrollMessageIdProvider).request(channelId, messageId);
    }
  };
  actions.requestFriendsPendingTab = [guard] {
    if (guard) {
      guard->read(friendsPendingTabRequestProvider).request();
    }
  };
  // Runs last, so a binder may also replace the two requests set above.
  if (const Binder& binder = featureBinder()) {
    binder(container, actions);
  }
  return actions;
}

void NotificationRouter::dispatch(const QString& payload, const NotificationActions& actions) {
  // Comes before the parse, so an empty or unknown payload still brings the window forward.
  focusWindow();
  const std::optional<ParsedNotificationPayload> parsed = ParsedNotificationPayload::parse(payload);
  if (!parsed) {
    return;
  }
  // An action that throws stops the ones after it, while the ones before it stay done.
  try {
    act(*parsed, payload, actions);
  } catch (...) {
    writeDeveloperLog(QStringLiteral("NotificationRouter failed to dispatch payload=") + payload +
                          QStringLiteral(": ") + errorText(std::current_exception()),
                      kNotificationRouterTag, LogLevels::kError, std::nullopt, std::nullopt);
  }
}

void NotificationRouter::handleWithRef(const QString& payload, state::Ref& ref) {
  handleWithContainer(payload, ref.container());
}

void NotificationRouter::handleWithContainer(const QString& payload,
                                             state::ProviderContainer& container) {
  dispatch(payload, actionsFor(container));
}

}  // namespace marlune
