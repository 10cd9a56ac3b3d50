// Remote video views on screen (offscreen, inside scripts/test-session), each
// pulling a 1080p RGBA frame from a stand-in source that copies a prepared
// picture into the view's reuse buffer, as the engine binding does:
// - one view: a tick's pull and copy, and the time from the tick to the swap
//   of the frame that shows it (the texture upload and the render);
// - 25 views in a grid: the same for all 25 tiles a round, with the process's
//   CPU time per round and its resident memory after the rounds.
// Ticks are driven by a fake clock; frames are timed on the UI thread
// (QSG_RENDER_LOOP=basic).
//
//   scripts/test-session build/bench/client/voice/bench_remote_video_views
//
// RelWithDebInfo on this machine while others built (load about 15, software
// rendering offscreen): one tile, a tick's pull and copy 1.2 ms and tick to
// swap 9.9 ms median (p95 15.8 ms); 25 tiles, 1.7 ms of pull and copy and
// 4.8 ms to the swap per tile (121 ms a round of all 25), 71 ms of CPU a
// round, 490 MB resident (each 1080p tile keeps its 8 MB reuse buffer and its
// 8 MB texture).
#include "core/utils/scheduler.h"
#include "features/voice/presentation/remote_video_view.h"

#include <benchmark/benchmark.h>

#include "frame_stats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace {

using marlune::voice::DecodedVideoFrame;
using marlune::voice::RemoteVideoView;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

const std::vector<std::uint8_t>& picture() {
  static const std::vector<std::uint8_t> p(std::size_t(kWidth) * kHeight * 4, 0x7f);
  return p;
}

// The binding's copy: into the reuse buffer when its length matches.
std::optional<DecodedVideoFrame> pull(const QString&, std::vector<std::uint8_t>* reuse) {
  DecodedVideoFrame f{kWidth, kHeight, {}};
  if (reuse != nullptr && reuse->size() == picture().size()) {
    f.bytes = std::move(*reuse);
  } else {
    f.bytes.resize(picture().size());
  }
  std::memcpy(f.bytes.data(), picture().data(), picture().size());
  return f;
}

double cpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double residentMb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Scene {
  marlune::FakeScheduler clock;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  QQuickWindow* window = nullptr;
  std::vector<RemoteVideoView*> views;
  int swapped = 0;

  explicit Scene(int tiles) {
    RemoteVideoView::setDefaultSources({.pull = &pull, .scheduler = &clock, .console = {}});
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const int columns = tiles == 1 ? 1 : 5;
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Marlune\nWindow { width: 1600; height: 900; visible: true\n"
        "Grid { anchors.fill: parent; columns: " +
            QByteArray::number(columns) +
            "; spacing: 8\n Repeater { model: " + QByteArray::number(tiles) +
            "\n  RemoteVideoView { required property int index; userId: 'u' + index; "
            "width: " +
            QByteArray::number(tiles == 1 ? 1600 : 312) + "; height: width * 9 / 16 } } } }",
        QUrl(QStringLiteral("qrc:/remote_video_bench.qml")));
    root.reset(component.create());
    if (!root) throw std::runtime_error(component.errorString().toStdString());
    window = qobject_cast<QQuickWindow*>(root.get());
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] { ++swapped; });
    for (auto* v : root->findChildren<RemoteVideoView*>()) views.push_back(v);
    while (swapped == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  ~Scene() {
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    RemoteVideoView::setDefaultSources({});
  }
  bool anyPending() const {
    for (auto* v : views) {
      if (v->framePending()) return true;
    }
    return false;
  }
  // One tick of every view and the frame that shows them: (pull ms, to-swap ms).
  std::pair<double, double> round() {
    QElapsedTimer t;
    t.start();
    const int before = swapped;
    clock.advance(RemoteVideoView::kPollMs);
    const double pulled = double(t.nsecsElapsed()) / 1e6;
    while (anyPending() || swapped == before) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return {pulled, double(t.nsecsElapsed()) / 1e6};
  }
};

void run(benchmark::State& state, int tiles) {
  Scene scene(tiles);
  marlune::bench::FrameStats pullStats, frameStats;
  const double cpuBefore = cpuMs();
  int rounds = 0;
  for (auto _ : state) {
    const auto [pulled, shown] = scene.round();
    pullStats.add(pulled);
    frameStats.add(shown);
    state.SetIterationTime(shown / 1e3);
    ++rounds;
  }
  frameStats.report(state);
  double sum = 0;
  for (double v : pullStats.ms) sum += v;
  state.counters["pull_ms_per_tile"] = sum / double(std::max(1, rounds)) / tiles;
  state.counters["frame_ms_per_tile"] = state.counters["mean_ms"] / tiles;
  state.counters["cpu_ms_per_round"] = (cpuMs() - cpuBefore) / double(std::max(1, rounds));
  state.counters["rss_mb"] = residentMb();
}

void BM_OneTile1080p(benchmark::State& state) {
  run(state, 1);
}
void BM_TwentyFiveTiles1080p(benchmark::State& state) {
  run(state, 25);
}

BENCHMARK(BM_OneTile1080p)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwentyFiveTiles1080p)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QSG_RENDER_LOOP", "basic");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
