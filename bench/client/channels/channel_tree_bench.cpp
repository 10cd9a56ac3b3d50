// The channel list's tree of one server with 500 channels in 50 categories:
// building its rows into the keyed model the list view shows, and applying
// badge changes, each a new tree diffed against the shown one (one row
// changes per step).
#include "bench_support.h"
#include "core/state/keyed_list_model.h"
#include "features/channels/state/channels_views.h"

#include <benchmark/benchmark.h>

namespace {

using namespace marlune;

constexpr int kCategories = 50;
constexpr int kChannels = 500;

struct Tree {
  QList<models::ChannelInfo> channels;
  QList<models::CategoryInfo> categories;
};

Tree bigServer() {
  Tree tree;
  for (int k = 0; k < kCategories; ++k) {
    // Positions run against list order: k0 gets 50 and k49 gets 1, so the input does not arrive in
    // position order.
    tree.categories.append({.id = QStringLiteral("k%1").arg(k),
                            .serverId = QStringLiteral("s"),
                            .name = QStringLiteral("Category %1").arg(k),
                            .position = kCategories - k});
  }
  for (int c = 0; c < kChannels; ++c) {
    models::ChannelInfo channel;
    channel.id = QStringLiteral("c%1").arg(c);
    channel.name = QStringLiteral("channel-%1").arg(c);
    // Because 50 is a multiple of 10, the voice channels gather in k0, k10, k20, k30 and k40,
    // which hold nothing else; the other 45 categories are all text.
    channel.type = c % 10 == 0 ? QStringLiteral("voice") : QStringLiteral("text");
    channel.serverId = QStringLiteral("s");
    // Neighbouring channels land in different categories: c123 goes to k23 at position 2. Each
    // category ends up with ten channels, at positions 0 to 9.
    channel.categoryId = QStringLiteral("k%1").arg(c % kCategories);
    channel.position = c / kCategories;
    tree.channels.append(channel);
  }
  return tree;
}

void BM_BuildTree(benchmark::State& state) {
  bench::app("bench_channel_tree");
  const Tree tree = bigServer();
  for (auto _ : state) {
    // A new model each round makes setRows start from no rows, so the time covers a full fill plus
    // the model's construction and destruction.
    state::KeyedListModelOf<ChannelListRow> model;
    model.setRows(channelListRows(tree.channels, tree.categories, {}, {}, {}));
    benchmark::DoNotOptimize(model.rowCount());
  }
}
BENCHMARK(BM_BuildTree)->Unit(benchmark::kMicrosecond);

void BM_BadgeChange(benchmark::State& state) {
  bench::app("bench_channel_tree");
  const Tree tree = bigServer();
  state::KeyedListModelOf<ChannelListRow> model;
  QHash<QString, qint64> unread;
  model.setRows(channelListRows(tree.channels, tree.categories, {}, unread, {}));
  int changed = 0;
  // Connected after the first fill, so only the steps count. It counts signals, not rows: one
  // signal spanning several rows adds one.
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changed; });
  int step = 0;
  for (auto _ : state) {
    // The counts carry over between steps. Step 500 wraps to c0, so the 1,000 iterations raise
    // each channel twice, to 1 and then 2.
    unread[QStringLiteral("c%1").arg(step++ % kChannels)] += 1;
    model.setRows(channelListRows(tree.channels, tree.categories, {}, unread, {}));
  }
  state.counters["rowsChangedPerStep"] =
      benchmark::Counter(static_cast<double>(changed) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_BadgeChange)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
