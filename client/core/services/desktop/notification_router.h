#pragma once

#include "core/state/provider.h"

#include <QPointer>
#include <QString>
#include <QWindow>

namespace marlune {

// Where a tapped notification leads: the main window comes forward.
class NotificationRouter {
 public:
  // The main window that taps bring forward; set by start-up.
  static void setMainWindow(QWindow* window);
  static void handleWithContainer(const QString& payload, state::ProviderContainer& container);

 private:
  static QPointer<QWindow>& mainWindow();
};

}  // namespace marlune
