#include "app/startup/startup.h"
#include "core/async/task.h"
#include "core/async/uncaught.h"
#include "core/services/desktop/deep_link_service.h"
#include "core/services/desktop/extra_windows.h"
#include "core/services/desktop/link_handoff.h"
#include "core/services/file_logger.h"
#include "core/storage/file_tls.h"
#include "core/utils/log.h"
#include "features/voice/presentation/stream_popout_qml.h"
#include "shared/theme/theme_qml.h"

#include <QApplication>
#include <QLocale>
#include <QPixmapCache>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlNetworkAccessManagerFactory>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <exception>
#include <memory>

Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace {

// The QML engine's network access: remote images (attachments' pictures) trust
// the API's test roots as the client's own file fetches do.
class FileNetworkFactory final : public QQmlNetworkAccessManagerFactory {
 public:
  QNetworkAccessManager* create(QObject* parent) override {
    return new marlune::FileNetworkAccessManager(parent);
  }
};

// The guarded zone: an exception that escapes an event handler, a slot or a
// timer ends here instead of unwinding through Qt. A widget application,
// because the system tray's menu is a widget.
class MarluneApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      marlune::reportUncaughtError(std::current_exception(), marlune::currentStackTrace(1));
      return false;
    }
  }
};

// Errors of the view toolkit: on the console (Qt's own report) and in the log.
void logQmlErrors(const QList<QQmlError>& errors) {
  for (const QQmlError& error : errors) {
    if (marlune::FileLogger::instance() != nullptr) {
      marlune::log(error.toString() + QStringLiteral("\n") + error.url().toString(),
                   QStringLiteral("QQmlError"), {.level = marlune::LogLevels::kError});
    }
  }
}

// A stream pop-out window: no log, no container, none of the main window's
// state; it talks to the main window that started it over the window channel.
int runPopout(QGuiApplication& app, const marlune::PopoutArguments& popout) {
  marlune::ThemeQml::instance()->setDark(true);
  marlune::ExtraWindowClient channel(popout.windowId);
  marlune::voice::StreamPopoutController controller(&channel, popout.userId,
                                                    marlune::Scheduler::system());
  QObject::connect(&controller, &marlune::voice::StreamPopoutController::windowClosed, &app,
                   &QCoreApplication::quit, Qt::QueuedConnection);
  QQmlApplicationEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.setInitialProperties(
      {{QStringLiteral("windowController"), QVariant::fromValue(&controller)},
       {QStringLiteral("userId"), popout.userId},
       {QStringLiteral("username"), popout.username},
       {QStringLiteral("isScreenShare"), popout.isScreenShare}});
  engine.load(
      QUrl(QStringLiteral("qrc:/qt/qml/Marlune/features/voice/presentation/StreamPopoutApp.qml")));
  if (engine.rootObjects().isEmpty()) {
    return 1;
  }
  channel.attach(qobject_cast<QWindow*>(engine.rootObjects().first()));
  channel.start();
  return app.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication::setApplicationName(QStringLiteral("marlune"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Marlune"));
  QGuiApplication::setDesktopFileName(QStringLiteral("marlune"));
  MarluneApplication app(argc, argv);

  // Both kinds of window speak English (United States) only.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

  // Decoded-image cache: 64 MiB (the limit is in KiB).
  QPixmapCache::setCacheLimit(64 * 1024);

  const QStringList args = app.arguments().mid(1);
  std::optional<marlune::PopoutArguments> popout;
  try {
    popout = marlune::PopoutArguments::parse(args);
  } catch (const std::exception& e) {
    marlune::writeDeveloperLog(QString::fromUtf8(e.what()), QStringLiteral("main"),
                               marlune::LogLevels::kError, std::nullopt, std::nullopt);
    return 2;
  }
  if (popout) {
    return runPopout(app, *popout);
  }

  // A start while a client already runs ends at once: a link is handed over,
  // and a plain start brings the running client's window forward.
  const bool minimized = args.contains(QStringLiteral("--minimized"));
  if (const std::optional<QUrl> link = marlune::DeepLinkService::linkFromArguments(args)) {
    if (marlune::LinkHandoff::handOver(*link)) {
      return 0;
    }
  } else if (!minimized && marlune::LinkHandoff::askToActivate()) {
    return 0;
  }

  marlune::ThemeQml::instance();  // palette and font for the Basic style

  // Made after the window, but declared before the engine so that it goes
  // after it: the views let go of the providers they read while the container
  // still stands (a view that reads one from a container being destroyed
  // throws).
  std::unique_ptr<marlune::Startup> startup;
  FileNetworkFactory network;  // outlives the engine
  QQmlApplicationEngine engine;
  engine.setNetworkAccessManagerFactory(&network);
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Marlune/qml/Main.qml")));
  if (engine.rootObjects().isEmpty()) {
    return 1;
  }
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  marlune::applyStartVisibility(window, minimized);

  try {
    marlune::FileLogger::init(marlune::LogLevel::debug);
  } catch (...) {
    marlune::reportUncaughtError(std::current_exception(), marlune::currentStackTrace(1));
  }
  marlune::installDebugPrintCopy();
  QObject::connect(&engine, &QQmlEngine::warnings, &engine, &logQmlErrors);

  startup = std::make_unique<marlune::Startup>(window, marlune::StartupChecks::production());
  marlune::spawn(startup->run());

  const int code = app.exec();
  return code;
}
