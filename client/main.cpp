/*
 * Starts the client: it names the application, loads the root QML from the resources, shows or
 * hides its window, then sets up logging and runs the event loop. Exceptions thrown while an event
 * is delivered end in the notify override, while the logger's start has its own catch because it
 * runs before the loop.
 */
#include "core/async/uncaught.h"
#include "core/services/file_logger.h"
#include "core/utils/log.h"

#include <QGuiApplication>
#include <QPixmapCache>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <exception>

// A statically linked QML plugin must be imported by name, or the linker may drop it.
Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace {

// The guarded zone: an exception that escapes an event handler, a slot or a
// timer ends here instead of unwinding through Qt.
class MarluneApplication : public QGuiApplication {
 public:
  using QGuiApplication::QGuiApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QGuiApplication::notify(receiver, event);
    } catch (...) {
      marlune::reportUncaughtError(std::current_exception(), marlune::currentStackTrace(1));
      // False tells Qt that the receiver did not handle the event; the loop then goes on.
      return false;
    }
  }
};

bool hasArgument(const QStringList& args, const QString& flag) {
  return args.contains(flag);
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication::setApplicationName(QStringLiteral("marlune"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Marlune"));
  QGuiApplication::setDesktopFileName(QStringLiteral("marlune"));
  MarluneApplication app(argc, argv);

  // Decoded-image cache: 64 MiB.
  QPixmapCache::setCacheLimit(64 * 1024);

  // Element 0 is the program itself, so the flags start at 1.
  const QStringList args = app.arguments().mid(1);
  const bool minimized = hasArgument(args, QStringLiteral("--minimized"));

  QQmlApplicationEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Marlune/qml/Main.qml")));
  // load() returns nothing, so an empty root list is the sign that it failed.
  if (engine.rootObjects().isEmpty()) {
    return 1;
  }
  // Null when the root object is not a window; the client then runs without showing one.
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  if (window != nullptr) {
    if (minimized) {
      window->setFlag(Qt::Tool, true);  // off the taskbar
      window->hide();
    } else {
      window->show();
      window->requestActivate();
    }
  }

  // A logger that throws is reported, and the client still starts.
  try {
    marlune::FileLogger::init(marlune::LogLevel::debug);
  } catch (...) {
    marlune::reportUncaughtError(std::current_exception(), marlune::currentStackTrace(1));
  }
  marlune::installDebugPrintCopy();

  return app.exec();
}
