/*
 * Keeps the client reachable from a tray icon and decides what the window's close button does.
 * After attachWindow, init sets up the backend, connects its signals and then installs an event
 * filter on the window. Close events go through eventFilter to onWindowClose, which hides the
 * window or calls forceQuit; tray clicks and menu entries lead to showWindow or forceQuit. The
 * flag active_ turns the close handling on, and isQuitting_ makes quitting happen once.
 */
#include "core/services/desktop/system_tray_service.h"

#include "core/providers/desktop/preference_providers.h"
#include "core/utils/log.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWindow>

#include <stdexcept>

namespace marlune {
namespace {

const QString kSystemTrayServiceTag = QStringLiteral("SystemTrayService");

// setIcon must succeed first: it creates tray_, which setMenu, setToolTip and show use without a
// check. Only remove checks it, because forceQuit can run after a failed setIcon.
class QtTrayBackend final : public TrayBackend {
 public:
  void setIcon(const QString& assetPath) override {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
      throw std::runtime_error("the tray needs a widget application");
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
      throw std::runtime_error("no system tray is available on this desktop");
    }
    const QImage image(QStringLiteral(":/") + assetPath);
    if (image.isNull()) {
      throw std::runtime_error("the image could not be read");
    }
    tray_ = std::make_unique<QSystemTrayIcon>(QIcon(QPixmap::fromImage(image)));
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              // Trigger is a plain click; other reasons, such as the request for the context menu,
              // do not open the window.
              if (reason == QSystemTrayIcon::Trigger) {
                emit leftClicked();
              }
            });
  }
  void setMenu(const QList<TrayMenuEntry>& entries) override {
    menu_ = std::make_unique<QMenu>();
    for (const TrayMenuEntry& entry : entries) {
      if (entry.key.isEmpty()) {
        menu_->addSeparator();
        continue;
      }
      QAction* action = menu_->addAction(entry.label);
      // The key is copied into the handler because the entry belongs to the caller's list, which
      // may be gone when the item is clicked.
      connect(action, &QAction::triggered, this,
              [this, key = entry.key] { emit menuItemClicked(key); });
    }
    tray_->setContextMenu(menu_.get());
  }
  void setToolTip(const QString& text) override { tray_->setToolTip(text); }
  void show() override { tray_->show(); }
  void remove() override {
    if (tray_) {
      tray_->hide();
    }
  }

 private:
  // Declared before tray_ so that it is destroyed after it: QSystemTrayIcon does not own its
  // context menu.
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace

std::unique_ptr<TrayBackend> makeSystemTrayBackend() {
  return std::make_unique<QtTrayBackend>();
}

SystemTrayService::SystemTrayService(std::unique_ptr<TrayBackend> backend, QObject* parent)
    : QObject(parent), backend_(std::move(backend)) {}

SystemTrayService::~SystemTrayService() {
  dispose();
}

void SystemTrayService::attachWindow(QWindow* window, std::function<void()> quit) {
  window_ = window;
  quit_ = std::move(quit);
}

QCoro::Task<> SystemTrayService::init(state::ProviderContainer& container) {
  if (container_ != nullptr) {
    throw std::logic_error("SystemTrayService.init: the container is already set");
  }
  // Set before the icon is tried, so a failed init also uses up the one permitted call.
  container_ = &container;
  try {
    backend_->setIcon(kIconPath);
  } catch (const std::exception& e) {
    log(QStringLiteral("Tray icon load failed (") + kIconPath + QStringLiteral("): ") +
            errorText(e) + QStringLiteral(" — skipping tray"),
        kSystemTrayServiceTag);
    // A window kept hidden for the tray (a minimised start) would be out of
    // reach without one.
    if (window_ && !window_->isVisible()) {
      showWindow();
    }
    co_return;
  }
  backend_->setMenu({{kOpenKey, QStringLiteral("Open Marlune")},
                     {QString(), QString()},
                     {kQuitKey, QStringLiteral("Quit Marlune")}});
  backend_->setToolTip(QStringLiteral("Marlune"));
  connect(backend_.get(), &TrayBackend::leftClicked, this, &SystemTrayService::showWindow);
  connect(backend_.get(), &TrayBackend::menuItemClicked, this, [this](const QString& key) {
    if (key == kOpenKey) {
      showWindow();
    } else if (key == kQuitKey) {
      forceQuit();
    }
  });
  backend_->show();
  if (window_) {
    window_->installEventFilter(this);  // consulted before the filters installed earlier
  }
  active_ = true;
  log(QStringLiteral("SystemTrayService initialized"), kSystemTrayServiceTag);
  co_return;
}

bool SystemTrayService::eventFilter(QObject* watched, QEvent* event) {
  if (active_ && watched == window_.data() && event->type() == QEvent::Close) {
    // Ignoring the event refuses the close, and returning true keeps it from reaching the window,
    // so onWindowClose alone decides what happens.
    event->ignore();
    onWindowClose();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void SystemTrayService::onWindowClose() {
  if (isQuitting_) {
    return;
  }
  // Without a container there is no setting to read, and the window hides.
  const bool closeToTray =
      container_ == nullptr || container_->read(windowSettingsProvider).state().closeToTray;
  if (closeToTray) {
    if (window_) {
      window_->hide();
    }
    log(QStringLiteral("Window hidden to tray"), kSystemTrayServiceTag);
    return;
  }
  forceQuit();
}

void SystemTrayService::forceQuit() {
  if (isQuitting_) {
    return;
  }
  // Set before quit_ runs, so a close request or a second forceQuit that the shutdown causes
  // returns at once.
  isQuitting_ = true;
  backend_->remove();
  if (quit_) {
    quit_();
  } else {
    QCoreApplication::quit();
  }
}

void SystemTrayService::showWindow() {
  if (!window_) {
    return;
  }
  window_->setFlag(Qt::Tool, false);  // a minimised start kept it off the taskbar
  window_->show();
  window_->raise();
  window_->requestActivate();
}

// Can run more than once, as both the provider's disposal and the destructor call it. It does not
// hide the tray icon, which goes with the backend, and container_ stays set, so init cannot be
// called again.
void SystemTrayService::dispose() {
  if (window_) {
    window_->removeEventFilter(this);
  }
  if (backend_) {
    disconnect(backend_.get(), nullptr, this, nullptr);
  }
  active_ = false;
}

const state::Provider<SystemTrayService> systemTrayServiceProvider(
    QStringLiteral("systemTrayService"), [](state::Ref& ref) {
      auto service = std::make_unique<SystemTrayService>(makeSystemTrayBackend());
      // The raw pointer is taken before the return moves ownership away. The provider only creates
      // the service; attachWindow and init are left to its user.
      ref.onDispose([raw = service.get()] { raw->dispose(); });
      return service;
    });

}  // namespace marlune
