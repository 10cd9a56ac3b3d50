#include "core/services/desktop/notification_router.h"

namespace marlune {

QPointer<QWindow>& NotificationRouter::mainWindow() {
  static QPointer<QWindow> window;
  return window;
}

void NotificationRouter::setMainWindow(QWindow* window) {
  mainWindow() = window;
}

void NotificationRouter::handleWithContainer(const QString& payload,
                                             state::ProviderContainer& container) {
  Q_UNUSED(payload);
  Q_UNUSED(container);
  if (QWindow* window = mainWindow()) {
    window->setFlag(Qt::Tool, false);
    window->show();
    window->raise();
    window->requestActivate();
  }
}

}  // namespace marlune
