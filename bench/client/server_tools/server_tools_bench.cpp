// The audit log and the server directory on screen (offscreen, inside
// scripts/test-session) against the in-process fake server, signed in as the
// owner of the server whose log is read:
// - 100 audit-log pages of 50 entries (5,000) appended to `AuditLogBody`, each
//   page timed from asking for it to the swap of the first frame after its
//   rows are in ("page_*"), beside the bare call of the same page with the
//   same client ("call_*"), so the rest is the model's and the view's part;
// - those 5,000 entries scrolled top to bottom, 240 px a frame, each frame
//   timed from the move to its swap;
// - the directory of `ServerDiscoveryScreen` loaded in pages of 20 until it
//   holds 2,000 servers, each page timed as the audit-log pages.
// Frames are timed on the UI thread (QSG_RENDER_LOOP=basic).
//
//   scripts/test-session build/bench/client/server_tools/bench_server_tools
//
// RelWithDebInfo on this machine while others built (load about 9), one run:
// - audit-log pages: 4.1 ms a page median (mean 4.1, p95 4.4, max 6.1 ms),
//   page 2 6.1 ms and page 100 4.0 ms, so flat in the list's length; the bare
//   call 0.96 ms median, leaving about 3 ms to the model and the view;
// - scrolling the 5,000 entries: 1,268 frames, 6.8 ms median (p95 7.2, p99
//   7.4, max 40 ms), 3 over 16 ms;
// - directory pages: 15.8 ms a page median (mean 15.2, p95 23.3, max 23.9 ms),
//   growing from 8.0 ms (page 2) to 23.9 ms (page 100, 2,000 servers): every
//   row's dates went through local time on each state change, and a quarter
//   of the time was glibc looking up the time zone file; the bare call 1.2 ms.
//   With each server's dates worked out once (two runs, a compiler running
//   beside them): 6.2-6.9 ms a page median (p95 10.6-12.0 ms), page 100
//   6.9-7.6 ms, so flat in the list's length.
#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/services/api/grpc_client.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "fake_api_server.h"
#include "fake_server_store.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/discovery/state/discovery_state.h"
#include "features/moderation/presentation/audit_log_qml.h"
#include "net_test_support.h"
#include "process_api_server.h"
#include "signed_in_scene.h"

#include <benchmark/benchmark.h>

#include "frame_stats.h"

#include "marlune/auth.pb.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace {

using namespace marlune;
using bench::FrameStats;

constexpr int kAuditPages = 100;
constexpr int kAuditPageSize = 50;
constexpr int kAuditEntries = kAuditPages * kAuditPageSize;
constexpr int kDirectoryPageSize = 20;
constexpr int kDirectoryServers = 2000;
constexpr double kScrollStep = 240;
const std::string kServer = "s1";

// Server s1 owned by "me" with 5,000 log entries of several kinds, a third
// with a target and a fifth with a reason; the directory of 2,000 servers.
void seedServer() {
  auto& store = testing::processApiServer().state().extension<fake::FakeServerStore>();
  std::lock_guard lock(store.mutex);
  store.servers.clear();
  auto& s = store.servers.emplace_back();
  s.set_id(kServer);
  s.set_name("Night Owls");
  s.set_owner_id("me");
  store.seedAuditLog(kServer, kAuditEntries, QDateTime::currentSecsSinceEpoch(),
                     {1, 2, 11, 20, 21, 40, 50, 70, 82}, "olive");
  int n = 0;
  for (auto& e : store.auditLog[kServer]) {
    if (n % 3 == 0) {
      e.set_target_type("channel");
      e.set_target_id("channel-" + std::to_string(100000 + n));
    }
    if (n % 5 == 0) e.set_reason("Tidying up after the event");
    ++n;
  }
  store.seedPublicDirectory(kDirectoryServers, "Guild");
  for (auto& p : store.publicServers) p.set_description("A public server of the directory");
}

// A signed-in container over the process's fake server and one window with
// `body` filling it.
class Scene : public bench::SignedInScene {
 public:
  explicit Scene(const char* body) {
    exposeAuthProvidersToQml();
    signIn();
    show(QByteArray("import QtQuick\nimport Marlune\nWindow { width: 900; height: 720; visible: "
                    "true; color: Theme.colors.surface\n  ") +
             body + "\n}",
         "qrc:/bench_server_tools_scene.qml");
  }
  api::GrpcClient& client() { return container->read(grpcClientProvider); }
  // The time from `change` to the swap of the first frame after `shown` holds.
  double frameAfter(
      const std::function<void()>& change,
      const std::function<bool()>& shown = [] { return true; }) {
    QElapsedTimer t;
    t.start();
    change();
    if (!waitFor(shown)) throw std::runtime_error("the change did not show");
    const int before = swapped;
    window->update();
    if (!waitFor([&] { return swapped > before; }, 10'000)) throw std::runtime_error("no frame");
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
  }
  template <typename T>
  T* find(const char* name) const {
    return root->findChild<T*>(QString::fromLatin1(name));
  }
};

// Median, p95 and max of `stats` as counters named `prefix`_….
void reportAs(benchmark::State& state, const std::string& prefix, const FrameStats& stats) {
  std::vector<double> sorted = stats.ms;
  std::sort(sorted.begin(), sorted.end());
  if (sorted.empty()) return;
  const auto at = [&](double q) {
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * (sorted.size() - 1)))];
  };
  double sum = 0;
  for (double v : sorted) sum += v;
  state.counters[prefix + "_mean_ms"] = sum / static_cast<double>(sorted.size());
  state.counters[prefix + "_median_ms"] = at(0.5);
  state.counters[prefix + "_p95_ms"] = at(0.95);
  state.counters[prefix + "_max_ms"] = sorted.back();
}

// The body with its first page in; the model behind it.
AuditLogModel* openAuditLog(Scene& scene) {
  auto* model = scene.root->findChild<AuditLogModel*>();
  if (model == nullptr) throw std::runtime_error("no audit-log model");
  if (!scene.waitFor([&] { return model->count() == kAuditPageSize && !model->loading(); })) {
    throw std::runtime_error("the first audit-log page did not load");
  }
  return model;
}

const char* const kAuditScene = "AuditLogBody { anchors.fill: parent; serverId: \"s1\" }";

void BM_AuditLogPages(benchmark::State& state) {
  FrameStats pages;
  FrameStats calls;
  double firstPage = 0;
  double lastPage = 0;
  for (auto _ : state) {
    Scene scene(kAuditScene);
    AuditLogModel* model = openAuditLog(scene);
    QElapsedTimer total;
    total.start();
    for (int page = 2; page <= kAuditPages; ++page) {
      const int expected = page * kAuditPageSize;
      const double ms =
          scene.frameAfter([&] { model->loadMore(); }, [&] { return model->count() == expected; });
      pages.add(ms);
      if (page == 2) firstPage = ms;
      if (page == kAuditPages) lastPage = ms;
      // The same page asked for again with the same client, nothing shown.
      const QString before = QStringLiteral("audit-%1").arg((page - 1) * kAuditPageSize);
      QElapsedTimer t;
      t.start();
      auto call = scene.client().getAuditLog(QString::fromStdString(kServer), before);
      testing::await(call);
      calls.add(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    state.SetIterationTime(static_cast<double>(total.nsecsElapsed()) / 1e9);
  }
  reportAs(state, "page", pages);
  reportAs(state, "call", calls);
  state.counters["page2_ms"] = firstPage;
  state.counters["page100_ms"] = lastPage;
  state.counters["entries"] = kAuditEntries;
}
BENCHMARK(BM_AuditLogPages)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AuditLogScroll(benchmark::State& state) {
  Scene scene(kAuditScene);
  AuditLogModel* model = openAuditLog(scene);
  for (int page = 2; page <= kAuditPages; ++page) {
    model->loadMore();
    if (!scene.waitFor([&] { return model->count() == page * kAuditPageSize; })) {
      throw std::runtime_error("an audit-log page did not load");
    }
  }
  auto* list = scene.find<QQuickItem>("auditLogList");
  if (list == nullptr) throw std::runtime_error("no audit-log list");
  scene.frameAfter([] {});
  for (auto _ : state) {
    FrameStats frames;
    QElapsedTimer total;
    total.start();
    list->setProperty("contentY", list->property("originY"));
    scene.frameAfter([] {});
    for (;;) {
      const double y = list->property("contentY").toDouble();
      const double end = list->property("originY").toDouble() +
                         list->property("contentHeight").toDouble() - list->height();
      if (y >= end) break;
      frames.add(
          scene.frameAfter([&] { list->setProperty("contentY", std::min(end, y + kScrollStep)); }));
    }
    state.SetIterationTime(static_cast<double>(total.nsecsElapsed()) / 1e9);
    frames.report(state);
  }
  state.counters["entries"] = model->count();
}
BENCHMARK(BM_AuditLogScroll)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DirectoryPages(benchmark::State& state) {
  FrameStats pages;
  FrameStats calls;
  double firstPage = 0;
  double lastPage = 0;
  for (auto _ : state) {
    Scene scene("ServerDiscoveryScreen { anchors.fill: parent }");
    auto* list = scene.find<QQuickItem>("directoryList");
    if (list == nullptr) throw std::runtime_error("no directory list");
    DiscoveryNotifier& directory = scene.container->read(discoveryProvider);
    const auto count = [&] { return list->property("count").toInt(); };
    if (!scene.waitFor([&] { return count() == kDirectoryPageSize; })) {
      throw std::runtime_error("the first directory page did not load");
    }
    QElapsedTimer total;
    total.start();
    for (int page = 2; page * kDirectoryPageSize <= kDirectoryServers; ++page) {
      const int expected = page * kDirectoryPageSize;
      const double ms = scene.frameAfter([&] { spawn(directory.loadMore()); },
                                         [&] { return count() == expected; });
      pages.add(ms);
      if (page == 2) firstPage = ms;
      if (expected == kDirectoryServers) lastPage = ms;
      QElapsedTimer t;
      t.start();
      auto call = scene.client().listPublicServers(QString(), expected - kDirectoryPageSize);
      testing::await(call);
      calls.add(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    state.SetIterationTime(static_cast<double>(total.nsecsElapsed()) / 1e9);
  }
  reportAs(state, "page", pages);
  reportAs(state, "call", calls);
  state.counters["page2_ms"] = firstPage;
  state.counters["page100_ms"] = lastPage;
  state.counters["servers"] = kDirectoryServers;
}
BENCHMARK(BM_DirectoryPages)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return marlune::bench::runViewBenchmarks(argc, argv, "bench_server_tools", seedServer);
}
