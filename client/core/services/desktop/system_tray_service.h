#pragma once

#include "core/state/provider.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QWindow;

namespace marlune {

// One entry of the tray menu; an empty key is a separator.
struct TrayMenuEntry {
  QString key;
  QString label;
};

// The desktop's system tray, behind an interface so the service can be tested.
class TrayBackend : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Throws std::runtime_error when the icon cannot be shown in a tray.
  virtual void setIcon(const QString& assetPath) = 0;
  virtual void setMenu(const QList<TrayMenuEntry>& entries) = 0;
  virtual void setToolTip(const QString& text) = 0;
  virtual void show() = 0;
  virtual void remove() = 0;

 signals:
  void leftClicked();
  void menuItemClicked(const QString& key);
};

// The tray over QSystemTrayIcon (needs a QApplication and a tray on the desktop).
std::unique_ptr<TrayBackend> makeSystemTrayBackend();

// The tray icon with "Open Marlune" / "Quit Marlune", and the window's close
// button: hide to the tray (`WindowSettings::closeToTray`, read at each close)
// or quit.
class SystemTrayService : public QObject {
  Q_OBJECT
 public:
  static inline const QString kIconPath = QStringLiteral("assets/icons/app_icon.png");
  static inline const QString kOpenKey = QStringLiteral("open_marlune");
  static inline const QString kQuitKey = QStringLiteral("quit_marlune");

  explicit SystemTrayService(std::unique_ptr<TrayBackend> backend, QObject* parent = nullptr);
  ~SystemTrayService() override;

  // The main window and the way the client ends (start-up passes the session
  // guard's exit). Must come before init.
  void attachWindow(QWindow* window, std::function<void()> quit);

  // Once per service (a second call throws std::logic_error). A tray icon that
  // cannot be set is logged and leaves the tray and close handling off; a
  // window hidden by a minimised start is then shown.
  QCoro::Task<> init(state::ProviderContainer& container);
  // Removes the tray icon and ends the client; later close requests do nothing.
  void forceQuit();
  // The intercepted close button.
  void onWindowClose();
  // Stops listening to the tray and the window.
  void dispose();

  bool active() const { return active_; }
  bool isQuitting() const { return isQuitting_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showWindow();

  std::unique_ptr<TrayBackend> backend_;
  QPointer<QWindow> window_;
  std::function<void()> quit_;
  state::ProviderContainer* container_ = nullptr;
  bool active_ = false;
  bool isQuitting_ = false;
};

extern const state::Provider<SystemTrayService> systemTrayServiceProvider;

}  // namespace marlune
