// Start-up to the first frame of the root view, under the offscreen platform:
// from Startup::run (container, crypto library check, tray, notification and
// invite-link jobs, cache key, cache) to the first frame swapped that shows
// the root view, each iteration with an empty profile (a fresh data folder).
// The secret store must be reachable: run inside scripts/test-session.
#include "core/async/task.h"
#include "core/services/crypto/crypto_ffi.h"
#include "shared/startup/startup.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace {

// The crypto library as built beside the client (the bench runs elsewhere).
marlune::StartupChecks benchChecks() {
  marlune::StartupChecks checks = marlune::StartupChecks::production();
  checks.cryptoFailure = [](marlune::state::ProviderContainer&) -> std::optional<QString> {
    static marlune::CryptoFFI ffi(std::vector<std::string>{MARLUNE_CRYPTO_LIBRARY});
    if (ffi.status() == marlune::CryptoInitStatus::ready) {
      return std::nullopt;
    }
    return ffi.initError().value_or(marlune::cryptoInitStatusText(ffi.status()));
  };
  return checks;
}

void BM_StartupToFirstRootFrame(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir profile;
    qputenv("XDG_DATA_HOME", QFile::encodeName(profile.path()));
    auto engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Marlune/qml/Main.qml")));
    auto* window = qobject_cast<QQuickWindow*>(engine->rootObjects().value(0));
    if (window == nullptr) {
      state.SkipWithError("Main.qml did not load");
      break;
    }
    window->show();
    bool rootFrame = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, [window, &rootFrame] {
      if (window->findChild<QQuickItem*>(QStringLiteral("marluneApp")) != nullptr) {
        rootFrame = true;
      }
    });
    auto startup = std::make_unique<marlune::Startup>(window, benchChecks());
    state.ResumeTiming();

    marlune::spawn(startup->run());
    QElapsedTimer limit;
    limit.start();
    while (!rootFrame && !startup->fatal() && limit.elapsed() < 30000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    state.PauseTiming();
    if (!rootFrame) {
      state.SkipWithError(startup->fatal() ? qPrintable(startup->fatal()->title)
                                           : "no root frame within 30 s");
    }
    startup.reset();
    engine.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
    if (!rootFrame) {
      break;
    }
  }
}
BENCHMARK(BM_StartupToFirstRootFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication::setApplicationName(QStringLiteral("marlune"));
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
