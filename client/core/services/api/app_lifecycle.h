#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWindow;

namespace marlune::api {

// The application's lifecycle as the features see it.
enum class AppLifecycleState { detached, resumed, inactive, hidden, paused };

AppLifecycleState appLifecycleStateFromQt(Qt::ApplicationState state);
// The state now; `resumed` when no GUI application runs (tests, tools).
AppLifecycleState currentAppLifecycleState();
// Calls `handler` on every change of the GUI application's state, for as long
// as `context` lives. Does nothing without a GUI application.
void onAppLifecycleStateChanged(QObject* context, std::function<void(AppLifecycleState)> handler);

// The window-focus service: tells its listeners when the application window
// gains (true) or loses (false) focus.
class WindowFocusService : public QObject {
  Q_OBJECT
 public:
  using Listener = std::function<void(bool focused)>;
  using ListenerId = quint64;

  explicit WindowFocusService(QObject* parent = nullptr);

  ListenerId addListener(Listener listener);
  void removeListener(ListenerId id);

  bool isFocused() const { return focused_; }
  // Reports the window's focus; listeners hear only changes.
  void setFocused(bool focused);

  // Once: follows the main window's activation. Without a window (a headless
  // run) focus tracking is skipped and the window counts as focused.
  void start(QWindow* window);

 private:
  bool started_ = false;
  bool focused_ = false;
  QPointer<QWindow> window_;
  ListenerId nextId_ = 1;
  std::vector<std::pair<ListenerId, Listener>> listeners_;
};

}  // namespace marlune::api
