// The friends panel offscreen over 5,000 friends (a fifth of them close, a
// third online): the All tab from the view's creation to its first frame
// swapped, and one friend's presence update on screen, with the friend rows
// the view made anew for it ("rebuilt"; a keyed row changes in place, 0).
// Run inside scripts/test-session.
#include "app/startup/startup.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "features/friends/state/friends_providers.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QtQml/QQmlExtensionPlugin>

#include <chrono>
#include <memory>

Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace {

using namespace marlune;
using Clock = std::chrono::steady_clock;

constexpr int kFriends = 5'000;

FriendsState bigList() {
  FriendsState s;
  s.friends.reserve(kFriends);
  for (int i = 0; i < kFriends; ++i) {
    models::FriendInfo f;
    f.id = QStringLiteral("f") + QString::number(i);
    f.username = QStringLiteral("friend") + QString::number(i);
    f.status = i % 3 == 0 ? models::UserStatus::online : models::UserStatus::offline;
    f.isCloseFriend = i % 5 == 0;
    f.description = i % 4 == 0 ? QStringLiteral("Out for lunch") : QString();
    s.friends.append(f);
  }
  return s;
}

// The container, the friends state and one window with the panel on All.
struct Scene {
  Scene() {
    state::ProvidersQml::setContainer(&container);
    exposeFrameProvidersToQml();
    friends().setStateForTest(bigList());
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  }
  ~Scene() {
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
  }
  FriendsNotifier& friends() { return container.read(friendsStateProvider); }
  // Shows the panel on All; the time to its first frame swapped.
  double show() {
    root.reset();
    QCoreApplication::processEvents();
    const auto start = Clock::now();
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Marlune\nWindow { width: 900; height: 720; visible: true\n"
        "  FriendsPanel { objectName: \"panel\"; anchors.fill: parent; currentTab: 1 } }",
        QUrl(QStringLiteral("qrc:/people_bench.qml")));
    root.reset(component.create());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (window == nullptr) {
      qFatal("%s", qPrintable(component.errorString()));
    }
    bool swapped = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { swapped = true; });
    while (!swapped) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    this->window = window;
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  QSet<QQuickItem*> tiles() const {
    QSet<QQuickItem*> found;
    QList<QQuickItem*> queue = {window->contentItem()};
    while (!queue.isEmpty()) {
      QQuickItem* next = queue.takeFirst();
      if (next->objectName() == QLatin1String("friendTile") && next->isVisible()) {
        found.insert(next);
      }
      queue.append(next->childItems());
    }
    return found;
  }
  // Runs the event loop until the window has rendered a frame.
  void nextFrame() {
    bool swapped = false;
    auto c = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { swapped = true; });
    window->contentItem()->update();
    while (!swapped) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    QObject::disconnect(c);
  }

  state::ProviderContainer container;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  QQuickWindow* window = nullptr;
};

Scene& scene() {
  static auto* s = new Scene();
  return *s;
}

void BM_AllTabFirstFrame(benchmark::State& st) {
  for (auto _ : st) {
    st.SetIterationTime(scene().show());
  }
  st.counters["friends"] = kFriends;
}
BENCHMARK(BM_AllTabFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OnePresenceUpdate(benchmark::State& st) {
  Scene& s = scene();
  s.show();
  s.nextFrame();
  int step = 0;
  double rebuilt = 0;
  for (auto _ : st) {
    const QSet<QQuickItem*> before = s.tiles();
    models::PresenceUpdate u;
    u.type = models::PresenceUpdateType::updated;
    u.userId = QStringLiteral("f5");  // a close friend on screen
    u.username = QStringLiteral("friend5");
    u.status = ++step % 2 == 0 ? models::UserStatus::online : models::UserStatus::away;
    s.friends().handlePresenceUpdate(u);
    s.nextFrame();
    const QSet<QQuickItem*> after = s.tiles();
    rebuilt += static_cast<double>((after - before).size());
  }
  st.counters["rebuilt"] = benchmark::Counter(rebuilt, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OnePresenceUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete &scene();
  return 0;
}
