// The channel list on screen (offscreen, inside scripts/test-session) over the
// channels and categories states, loaded from the in-process fake server with
// one server of 500 channels in 50 categories (every tenth a voice channel):
// - the tree built to its first frame: from selecting the server in the list
//   to the swap of the first frame that shows its rows (the direct-message
//   list is shown in between, so each round builds the tree afresh);
// - 1,000 badge changes while the tree is shown, one unread message a change
//   over the channels in turn: each change's time from the count to the swap
//   of its frame, and how many took over 16 ms.
// Frames are timed on the UI thread (QSG_RENDER_LOOP=basic), so a frame's time
// holds the state's change, the row model's diff, delegate work, polish and
// rendering.
//
//   scripts/test-session build/bench/client/channels/bench_channel_list_views
//
// RelWithDebInfo on this machine while others built (load about 9): the tree
// of 550 rows to its first frame 45 ms median (p95 54 ms, 30 rounds); a badge
// change 5.8 ms a change (median 5.8 ms, p95 6.2 ms, max 11 ms, none over
// 16 ms). The row model's part of a change alone (bench_channel_tree) is
// about 0.17 ms.
#include "core/providers/api/api_providers.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "fake_api_server.h"
#include "fake_channel_store.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/categories_state.h"
#include "features/channels/state/channels_state.h"
#include "features/servers/state/servers_providers.h"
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

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace {

using namespace marlune;

constexpr int kCategories = 50;
constexpr int kChannels = 500;
constexpr int kBadgeChanges = 1000;
const QString kServer = QStringLiteral("s1");

void seedServer() {
  testing::processApiServer().state().extension<fake::FakeChannelStore>().with(
      [](fake::FakeChannelStore::Data& d) {
        d.channels.clear();
        d.categories.clear();
        for (int k = 0; k < kCategories; ++k) {
          ::marlune::Category category;
          category.set_id("k" + std::to_string(k));
          category.set_server_id(kServer.toStdString());
          category.set_name("Category " + std::to_string(k));
          category.set_position(k);
          d.categories.push_back(category);
        }
        for (int c = 0; c < kChannels; ++c) {
          ::marlune::Channel channel;
          channel.set_id("c" + std::to_string(c));
          channel.set_server_id(kServer.toStdString());
          channel.set_name("channel-" + std::to_string(c));
          channel.set_type(c % 10 == 0 ? ::marlune::CHANNEL_TYPE_VOICE
                                       : ::marlune::CHANNEL_TYPE_TEXT);
          channel.set_category_id("k" + std::to_string(c % kCategories));
          channel.set_position(c / kCategories);
          d.channels.push_back(channel);
        }
      });
}

using bench::FrameStats;

// A signed-in container over the process's fake server with the big server's
// channels and categories loaded, and a window with the channel list.
class Scene : public bench::SignedInScene {
 public:
  Scene() {
    exposeAuthProvidersToQml();
    exposeChannelsProvidersToQml();
    exposeServersProvidersToQml();
    signIn();
    testing::await(channels().loadChannels(kServer));
    testing::await(container->read(categoriesProvider).loadCategories(kServer));
    if (channels().state().channelsFor(kServer).size() != kChannels) {
      throw std::runtime_error("the server's channels did not load");
    }
    show(
        "import QtQuick\nimport Marlune\nWindow { width: 280; height: 900; visible: true; "
        "color: Theme.colors.surface\n  property string server: \"\"\n"
        "  ChannelList { objectName: \"list\"; anchors.fill: parent; serverId: server }\n}",
        "qrc:/bench_channel_list_scene.qml");
  }
  ChannelsNotifier& channels() { return container->read(channelsStateProvider); }
  // The tree's list view once it shows rows.
  QQuickItem* tree() const {
    return root->findChild<QQuickItem*>(QStringLiteral("serverChannelList"));
  }
  bool treeShown() const {
    QQuickItem* view = tree();
    return view != nullptr && view->isVisible() &&
           view->property("count").toInt() == kChannels + kCategories;
  }
};

void BM_TreeToFirstFrame(benchmark::State& state) {
  Scene scene;
  FrameStats frames;
  for (auto _ : state) {
    const double ms = scene.firstFrameShowing([&] { scene.root->setProperty("server", kServer); },
                                              [&] { return scene.treeShown(); });
    state.SetIterationTime(ms / 1e3);
    frames.add(ms);
    // Back to the direct messages: the tree's rows are dropped.
    scene.firstFrameShowing([&] { scene.root->setProperty("server", QString()); });
  }
  frames.report(state);
  state.counters["rows"] = kChannels + kCategories;
}
BENCHMARK(BM_TreeToFirstFrame)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BadgeChangesWhileShown(benchmark::State& state) {
  Scene scene;
  scene.firstFrameShowing([&] { scene.root->setProperty("server", kServer); },
                          [&] { return scene.treeShown(); });
  ChannelsNotifier& channels = scene.channels();
  for (auto _ : state) {
    FrameStats frames;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < kBadgeChanges; ++i) {
      const QString id = QStringLiteral("c%1").arg(i % kChannels);
      frames.add(scene.firstFrameShowing([&] { channels.incrementUnread(id); }));
    }
    state.SetIterationTime(static_cast<double>(total.nsecsElapsed()) / 1e9);
    frames.report(state);
  }
  state.counters["changes"] = kBadgeChanges;
}
BENCHMARK(BM_BadgeChangesWhileShown)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return marlune::bench::runViewBenchmarks(argc, argv, "bench_channel_list_views", seedServer);
}
