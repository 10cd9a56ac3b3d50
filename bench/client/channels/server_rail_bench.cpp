// The desktop server rail on screen (offscreen, inside scripts/test-session)
// over the servers, arrangement and channels states, loaded from the
// in-process fake server with 100 servers: 10 favourites, 10 folders of six
// (every other one open) and 30 ungrouped:
// - the rail built to its first frame: from showing the body to the swap of
//   the first frame that lists every section (the body is dropped in between,
//   so each round builds it afresh);
// - 1,000 mention changes while it is shown, one mention a change over the
//   ungrouped servers' channels in turn: each change's time from the count to
//   the swap of its frame, and how many took over 16 ms.
// Frames are timed on the UI thread (QSG_RENDER_LOOP=basic). The window is
// tall enough for every entry, so the whole rail is built each round.
//
//   scripts/test-session build/bench/client/channels/bench_server_rail
//
// RelWithDebInfo on this machine while others built: the rail of 100 servers
// (41 sections) to its first frame 118 ms median (p95 177 ms, 30 rounds); a
// mention change 6.0 ms median from the count to its frame (p95 8.9 ms, max
// 14 ms, none over 16 ms in 1,000).
#include "core/providers/api/api_providers.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "fake_api_server.h"
#include "fake_channel_store.h"
#include "fake_server_store.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/servers/state/server_organization_state.h"
#include "features/servers/state/server_rail_layout.h"
#include "features/servers/state/servers_providers.h"
#include "features/servers/state/servers_state.h"
#include "net_test_support.h"
#include "process_api_server.h"
#include "signed_in_scene.h"

#include <benchmark/benchmark.h>

#include "frame_stats.h"

#include "marlune/auth.pb.h"
#include "marlune/channels.pb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace {

using namespace marlune;

constexpr int kServers = 100;
constexpr int kFavorites = 10;
constexpr int kFolders = 10;
constexpr int kFolderSize = 6;
constexpr int kUngrouped = kServers - kFavorites - kFolders * kFolderSize;
constexpr int kSections = 1 + kFolders + kUngrouped;
constexpr int kMentionChanges = 1000;

std::string serverId(int n) {
  return "s" + std::to_string(n);
}

void seed() {
  fake::FakeApiServer& server = testing::processApiServer();
  auto& store = server.state().extension<fake::FakeServerStore>();
  {
    std::lock_guard lock(store.mutex);
    store.servers.clear();
    for (int n = 0; n < kServers; ++n) {
      auto& s = store.servers.emplace_back();
      s.set_id(serverId(n));
      s.set_name("Server " + std::to_string(n));
      s.set_member_count(n + 1);
    }
    auto& org = store.organizationOf("");
    org.Clear();
    for (int n = 0; n < kFavorites; ++n) {
      auto* pref = org.add_preferences();
      pref->set_server_id(serverId(n));
      pref->set_is_favorite(true);
      pref->set_position(n);
    }
    for (int f = 0; f < kFolders; ++f) {
      auto* folder = org.add_folders();
      folder->set_id("f" + std::to_string(f));
      folder->set_name("Folder " + std::to_string(f));
      folder->set_position(f);
      for (int k = 0; k < kFolderSize; ++k) {
        folder->add_server_ids(serverId(kFavorites + f * kFolderSize + k));
      }
    }
  }
  server.state().extension<fake::FakeChannelStore>().with([](fake::FakeChannelStore::Data& d) {
    d.channels.clear();
    d.categories.clear();
    for (int n = kServers - kUngrouped; n < kServers; ++n) {
      ::marlune::Channel channel;
      channel.set_id("c" + std::to_string(n));
      channel.set_server_id(serverId(n));
      channel.set_name("general");
      channel.set_type(::marlune::CHANNEL_TYPE_TEXT);
      d.channels.push_back(channel);
    }
  });
}

using bench::FrameStats;

// A signed-in container over the process's fake server with the servers, the
// arrangement and the ungrouped servers' channels loaded, and a window whose
// rail body is shown while `shown` is set.
class Scene : public bench::SignedInScene {
 public:
  Scene() {
    exposeAuthProvidersToQml();
    exposeChannelsProvidersToQml();
    exposeServersProvidersToQml();
    signIn();
    testing::await(container->read(serversProvider).loadServers());
    auto& organization = container->read(serverOrganizationProvider);
    if (!waitFor([&] { return organization.state().folderCount() == kFolders; })) {
      throw std::runtime_error("the arrangement did not load");
    }
    for (int f = 0; f < kFolders; f += 2) {
      testing::await(organization.toggleFolderExpanded(QStringLiteral("f%1").arg(f)));
    }
    for (int n = kServers - kUngrouped; n < kServers; ++n) {
      testing::await(channels().loadChannels(QString::fromStdString(serverId(n))));
    }
    if (container->read(serverRailLayoutProvider).state().size() != kSections) {
      throw std::runtime_error("the rail layout is not the seeded one");
    }
    show(
        "import QtQuick\nimport Marlune\nWindow { width: 72; height: 4000; visible: true; "
        "color: Theme.colors.surface\n  property bool shown: false\n"
        "  Loader { anchors.fill: parent; active: shown\n"
        "    sourceComponent: ServerRailBody { objectName: \"rail\"; selectedServerId: \"s50\" } "
        "}\n}",
        "qrc:/bench_server_rail_scene.qml");
  }
  ChannelsNotifier& channels() { return container->read(channelsStateProvider); }
  bool railShown() const {
    auto* rail = root->findChild<QQuickItem*>(QStringLiteral("rail"));
    return rail != nullptr && rail->property("count").toInt() == kSections;
  }
};

void BM_RailToFirstFrame(benchmark::State& state) {
  Scene scene;
  FrameStats frames;
  for (auto _ : state) {
    const double ms = scene.firstFrameShowing([&] { scene.root->setProperty("shown", true); },
                                              [&] { return scene.railShown(); });
    state.SetIterationTime(ms / 1e3);
    frames.add(ms);
    scene.firstFrameShowing([&] { scene.root->setProperty("shown", false); });
  }
  frames.report(state);
  state.counters["servers"] = kServers;
  state.counters["sections"] = kSections;
}
BENCHMARK(BM_RailToFirstFrame)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MentionChangesWhileShown(benchmark::State& state) {
  Scene scene;
  scene.firstFrameShowing([&] { scene.root->setProperty("shown", true); },
                          [&] { return scene.railShown(); });
  ChannelsNotifier& channels = scene.channels();
  for (auto _ : state) {
    FrameStats frames;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < kMentionChanges; ++i) {
      const QString id = QStringLiteral("c%1").arg(kServers - kUngrouped + i % kUngrouped);
      frames.add(scene.firstFrameShowing([&] { channels.incrementMention(id); }));
    }
    state.SetIterationTime(static_cast<double>(total.nsecsElapsed()) / 1e9);
    frames.report(state);
  }
  state.counters["changes"] = kMentionChanges;
}
BENCHMARK(BM_MentionChangesWhileShown)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return marlune::bench::runViewBenchmarks(argc, argv, "bench_server_rail", seed);
}
