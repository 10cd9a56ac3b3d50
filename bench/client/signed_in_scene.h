#pragma once

// The view benchmarks' scene: a container signed in as "me" ("alice") over
// the process's fake server, and one window made from a QML document, with
// its swapped frames counted. A benchmark's scene derives from it, exposes
// the providers its views use, then calls signIn() and show().

#include "core/providers/api/api_providers.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "fake_api_server.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "process_api_server.h"

#include "marlune/auth.pb.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace marlune::bench {

class SignedInScene {
 public:
  SignedInScene() {
    fake::FakeApiServer& server = testing::processApiServer();
    ::marlune::User me;
    me.set_id("me");
    me.set_username("alice");
    server.state().setUserBytes(me.SerializeAsString());
    container = std::make_unique<state::ProviderContainer>();
    state::ProvidersQml::setContainer(container.get());
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  }
  SignedInScene(const SignedInScene&) = delete;
  SignedInScene& operator=(const SignedInScene&) = delete;
  virtual ~SignedInScene() {
    closeWindow();
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
  }

  // Fresh tokens from the fake server, and the signed-in state.
  void signIn() {
    auto [access, refresh] = testing::processApiServer().state().issueTokens();
    auto& client = container->read(grpcClientProvider);
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
    models::User user;
    user.id = QStringLiteral("me");
    user.username = QStringLiteral("alice");
    container->read(authStateProvider)
        .update(AuthState::signedIn(user, QString::fromStdString(access),
                                    QString::fromStdString(refresh)));
  }
  // The window of `document` (a whole QML document), once its first frame is out.
  void show(const QByteArray& document, const char* url) {
    QQmlComponent component(&engine);
    component.setData(document, QUrl(QString::fromLatin1(url)));
    root.reset(component.create());
    if (!root) throw std::runtime_error(component.errorString().toStdString());
    window = qobject_cast<QQuickWindow*>(root.get());
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] { ++swapped; });
    if (!waitFor([&] { return swapped > 0; })) throw std::runtime_error("no first frame");
  }
  void closeWindow() {
    root.reset();
    window = nullptr;
    QCoreApplication::processEvents();
  }
  // The time from `change` to the swap of the first frame after it for which
  // `shown` holds.
  double firstFrameShowing(
      const std::function<void()>& change,
      const std::function<bool()>& shown = [] { return true; }) {
    QElapsedTimer t;
    t.start();
    change();
    window->update();
    int before = swapped;
    while (true) {
      if (!waitFor([&] { return swapped > before; }, 10'000)) {
        throw std::runtime_error("no frame");
      }
      if (shown()) break;
      before = swapped;
      window->update();
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
  }
  bool waitFor(const std::function<bool()>& done, int ms = 60'000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
  }

  std::unique_ptr<state::ProviderContainer> container;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  QQuickWindow* window = nullptr;
  int swapped = 0;
};

// A view benchmark's main: offscreen unless a platform is set, frames on the
// UI thread, the process's fake server started and `seed` run before the
// benchmarks; a failure is printed under `name` and ends with 1.
inline int runViewBenchmarks(int argc, char** argv, const char* name,
                             const std::function<void()>& seed = {}) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QSG_RENDER_LOOP", "basic");
  benchmark::Initialize(&argc, argv);
  QGuiApplication app(argc, argv);
  try {
    testing::processApiServer();
    if (seed) seed();
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace marlune::bench
