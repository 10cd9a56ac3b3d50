/*
 * Shows one toast at a time over the window that holds the navigator. Showing first clears the
 * previous toast, then builds a new one from QML, ties its two signals to this service and
 * schedules its removal. A tap, a close, the timer or the next toast all end in the same removal
 * step, which resets the timer id, the tap action and the toast pointer together.
 */
#include "shared/widgets/notification_service.h"

#include "core/utils/log.h"
#include "shared/router/navigator_key.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

namespace marlune {
namespace {

// Returns a reference to the pointer itself, so the setter assigns through it and the getter reads
// the same slot. It holds null until the setter runs.
NavigatorKey*& keySlot() {
  static NavigatorKey* key = nullptr;
  return key;
}

}  // namespace

NotificationService& NotificationService::instance() {
  // Created on first use and never deleted, so its destructor does not run during static teardown,
  // when Qt's own objects may already be gone.
  static auto* service = new NotificationService();
  return *service;
}

void NotificationService::setNavigatorKey(NavigatorKey* key) {
  keySlot() = key;
}

NavigatorKey* NotificationService::navigatorKey() {
  return keySlot();
}

void NotificationService::removeCurrent() {
  Scheduler& scheduler = scheduler_ != nullptr ? *scheduler_ : Scheduler::system();
  if (timer_ != 0) {
    // The id goes back to 0, meaning no timer is pending, before cancel runs, so the same timer is
    // not cancelled twice.
    scheduler.cancel(std::exchange(timer_, 0));
  }
  onTap_ = nullptr;
  if (QQuickItem* toast = toast_.data()) {
    toast_.clear();
    toast->setVisible(false);
    // Deletion is deferred because this can run inside the toast's own signal; deleting the sender
    // there would destroy it while it is still emitting. Hiding it first makes it vanish at once.
    toast->deleteLater();
  }
}

void NotificationService::showNotification(const QString& icon, const QString& title,
                                           const QString& body, int durationMs,
                                           std::function<void()> onTap) {
  removeCurrent();
  NavigatorKey* key = navigatorKey();
  QQuickItem* navigator = key != nullptr ? key->currentContext() : nullptr;
  QQmlEngine* engine = navigator != nullptr ? qmlEngine(navigator) : nullptr;
  if (engine == nullptr) {
    return;  // no page to draw over
  }
  QQmlComponent component(
      engine, QUrl(QStringLiteral("qrc:/qt/qml/Marlune/shared/widgets/NotificationToast.qml")));
  QObject* object = component.createWithInitialProperties({{QStringLiteral("icon"), icon},
                                                           {QStringLiteral("title"), title},
                                                           {QStringLiteral("body"), body}},
                                                          qmlContext(navigator));
  auto* toast = qobject_cast<QQuickItem*>(object);
  if (toast == nullptr) {
    delete object;
    log(QStringLiteral("Toast could not be created: ") + component.errorString(),
        QStringLiteral("NotificationService"));
    return;
  }
  QQuickItem* overlay = navigator->window()->contentItem();
  // The QObject parent owns the toast's lifetime, while the parent item places it in the scene;
  // without the second it would not be drawn.
  toast->setParent(overlay);
  toast->setParentItem(overlay);
  toast->setZ(1000);
  toast_ = toast;
  onTap_ = std::move(onTap);
  // String-based connections, because the signals belong to the QML type and have no C++ member to
  // point at.
  connect(toast, SIGNAL(tapped()), this, SLOT(onToastTapped()));
  connect(toast, SIGNAL(closeClicked()), this, SLOT(onToastClosed()));
  Scheduler& scheduler = scheduler_ != nullptr ? *scheduler_ : Scheduler::system();
  QPointer<QQuickItem> shown = toast;
  timer_ = scheduler.schedule(durationMs, [this, shown] {
    // Zeroed first so removeCurrent does not cancel the timer that is firing.
    timer_ = 0;
    if (shown && shown == toast_) {
      removeCurrent();
    }
  });
}

void NotificationService::showNewMessageNotification(const QString& preview,
                                                     std::function<void()> onTap,
                                                     const QString& authorName) {
  showNotification(QStringLiteral("chat_bubble"), QStringLiteral("New message from ") + authorName,
                   preview, kDefaultDurationMs, std::move(onTap));
}

void NotificationService::showFriendRequestNotification(const QString& senderName,
                                                        std::function<void()> onTap) {
  showNotification(QStringLiteral("person_add"), QStringLiteral("Friend request"),
                   senderName + QStringLiteral(" wants to be your friend"), kDefaultDurationMs,
                   std::move(onTap));
}

void NotificationService::showFriendOnlineNotification(std::function<void()> onTap,
                                                       const QString& friendName) {
  showNotification(QStringLiteral("circle"), friendName + QStringLiteral(" is now online"), {},
                   kFriendOnlineDurationMs, std::move(onTap));
}

void NotificationService::onToastTapped() {
  // A replaced toast lives on until its deferred deletion, so a late signal from it must not
  // trigger the action of its successor.
  if (sender() != toast_.data()) {
    return;
  }
  // Copied because removeCurrent clears onTap_. The action runs last, so a toast it shows itself
  // is not removed here.
  std::function<void()> action = onTap_;
  removeCurrent();
  if (action) {
    action();
  }
}

void NotificationService::onToastClosed() {
  if (sender() == toast_.data()) {
    removeCurrent();
  }
}

}  // namespace marlune
