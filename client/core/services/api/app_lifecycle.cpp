/*
 * Maps Qt's application state onto the client's own lifecycle values and keeps a focus flag whose
 * changes go to registered listeners. Focus has two sources: application state changes, hooked up
 * in the constructor, and the window's activation once start() has run. Both end in setFocused,
 * which drops repeats, so listeners hear real changes only.
 */
#include "core/services/api/app_lifecycle.h"

#include "core/async/uncaught.h"
#include "core/utils/log.h"

#include <QGuiApplication>
#include <QWindow>

namespace marlune::api {

AppLifecycleState appLifecycleStateFromQt(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
      return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
      return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
      return AppLifecycleState::paused;
  }
  return AppLifecycleState::inactive;
}

AppLifecycleState currentAppLifecycleState() {
  // The cast gives null both without an application object and for a plain QCoreApplication.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    return AppLifecycleState::resumed;
  }
  return appLifecycleStateFromQt(QGuiApplication::applicationState());
}

void onAppLifecycleStateChanged(QObject* context, std::function<void(AppLifecycleState)> handler) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) {
    return;
  }
  QObject::connect(app, &QGuiApplication::applicationStateChanged, context,
                   guarded([handler = std::move(handler)](Qt::ApplicationState state) {
                     handler(appLifecycleStateFromQt(state));
                   }));
}

WindowFocusService::WindowFocusService(QObject* parent) : QObject(parent) {
  // The second test is needed because a run without a GUI application also reads as resumed; such
  // a service starts unfocused until start() is called.
  focused_ = currentAppLifecycleState() == AppLifecycleState::resumed &&
             qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
  onAppLifecycleStateChanged(
      this, [this](AppLifecycleState state) { setFocused(state == AppLifecycleState::resumed); });
}

WindowFocusService::ListenerId WindowFocusService::addListener(Listener listener) {
  const ListenerId id = nextId_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void WindowFocusService::removeListener(ListenerId id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void WindowFocusService::start(QWindow* window) {
  static const QString kAppLifecycleTag = QStringLiteral("WindowFocusService");
  if (started_) {
    return;
  }
  // Set before the null test, so a call without a window uses up the one start as well.
  started_ = true;
  if (window == nullptr) {
    focused_ = true;
    log(QStringLiteral("Desktop focus tracking skipped"), kAppLifecycleTag,
        {.error = QStringLiteral("no main window")});
    return;
  }
  window_ = window;
  connect(window, &QWindow::activeChanged, this, [this] {
    if (window_) {
      setFocused(window_->isActive());
    }
  });
  // Assigned directly, so listeners are not told this starting value; isFocused() gives it.
  focused_ = window->isActive();
  log(QStringLiteral("WindowFocusService initialized (desktop), focused: ") +
          (focused_ ? QStringLiteral("true") : QStringLiteral("false")),
      kAppLifecycleTag);
}

void WindowFocusService::setFocused(bool focused) {
  if (focused == focused_) {
    return;
  }
  focused_ = focused;
  log(focused ? QStringLiteral("Window focused") : QStringLiteral("Window blurred"),
      QStringLiteral("WindowFocusService"));
  // Iterating over a copy lets a listener add or remove entries during its call; the change counts
  // from the next notification.
  const auto listeners = listeners_;
  for (const auto& [id, listener] : listeners) {
    listener(focused);
  }
}

}  // namespace marlune::api
