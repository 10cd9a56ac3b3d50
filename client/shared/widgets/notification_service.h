#pragma once

#include "core/utils/scheduler.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>

#include <functional>

namespace marlune {

class NavigatorKey;

// The in-app toast: one at a time, drawn at the top right of the window over
// the page of the root navigator. Shows nothing while the navigator's key is
// unset or its navigator is not on screen.
class NotificationService : public QObject {
  Q_OBJECT
 public:
  static constexpr int kDefaultDurationMs = 4000;
  static constexpr int kFriendOnlineDurationMs = 3000;

  static NotificationService& instance();
  // Set once by start-up, before the provider container exists.
  static void setNavigatorKey(NavigatorKey* key);
  static NavigatorKey* navigatorKey();

  // Replaces a toast already shown. `icon` names an icon of ThemeIcon.
  void showNotification(const QString& icon, const QString& title, const QString& body = {},
                        int durationMs = kDefaultDurationMs, std::function<void()> onTap = {});
  // The toasts of the producers that use the built-in texts.
  void showNewMessageNotification(const QString& preview, std::function<void()> onTap,
                                  const QString& authorName);
  void showFriendRequestNotification(const QString& senderName, std::function<void()> onTap);
  void showFriendOnlineNotification(std::function<void()> onTap, const QString& friendName);

  QQuickItem* currentToast() const { return toast_.data(); }

  // Timers for the display time (tests pass a fake clock).
  void setScheduler(Scheduler* scheduler) { scheduler_ = scheduler; }

 private slots:
  void onToastTapped();
  void onToastClosed();

 private:
  NotificationService() = default;
  void removeCurrent();

  std::function<void()> onTap_;
  Scheduler* scheduler_ = nullptr;
  QPointer<QQuickItem> toast_;
  Scheduler::TimerId timer_ = 0;
};

}  // namespace marlune
