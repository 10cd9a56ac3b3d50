// A burst of messages over many servers' channels through the all-messages
// handler (counts, times, the notification decision), and the direct-message
// list the views read, over thousands of conversations.
#include "bench_support.h"
#include "core/models/chat/chat_models.h"
#include "core/services/api/grpc_client.h"
#include "core/utils/scheduler.h"
#include "features/channels/state/channels_state.h"
#include "features/channels/state/channels_views.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>

#include <memory>

namespace {

using namespace marlune;

constexpr int kServers = 100;
constexpr int kChannelsPerServer = 50;

void BM_MessageBurst(benchmark::State& state) {
  bench::app("bench_channels");
  FakeScheduler scheduler;
  ChannelsNotifier::Services services;
  // The notifier gets bare pointers and, below, a lambda holding a reference to toasts. The
  // scheduler and toasts are declared before it, so they are destroyed after it.
  services.client = &bench::offlineClient();
  services.scheduler = &scheduler;
  services.signedIn = [] { return false; };
  services.windowFocused = [] { return true; };
  int toasts = 0;
  services.toast = [&](const QString&, const QString&, const QString&,
                       const std::optional<QString>&) { ++toasts; };
  ChannelsNotifier notifier(std::move(services));
  // The burst is written by bob, so none of it is the current user's own, and its "@alice" texts
  // name this user.
  notifier.setCurrentUser(QStringLiteral("me"), QStringLiteral("alice"));
  for (int s = 0; s < kServers; ++s) {
    for (int c = 0; c < kChannelsPerServer; ++c) {
      models::ChannelEvent event;
      event.type = models::ChannelEventType::created;
      models::ChannelInfo channel;
      channel.id = QStringLiteral("c%1-%2").arg(s).arg(c);
      channel.name = channel.id;
      channel.type = QStringLiteral("text");
      channel.serverId = QStringLiteral("s%1").arg(s);
      event.channel = channel;
      // Channels enter through the same event handler that announces a new one, so no server load
      // is needed before the burst.
      notifier.handleChannelEvent(event);
    }
  }
  QList<models::ChatMessage> burst;
  for (int i = 0; i < 10'000; ++i) {
    models::ChatMessage m;
    m.id = QStringLiteral("m%1").arg(i);
    // The server changes with every message and the channel after each 100: message 1234 goes to
    // c34-12. The 10,000 messages reach each of the 5,000 channels twice.
    m.channelId =
        QStringLiteral("c%1-%2").arg(i % kServers).arg((i / kServers) % kChannelsPerServer);
    m.authorId = QStringLiteral("bob");
    m.authorName = QStringLiteral("Bob");
    m.content = i % 10 == 0 ? QStringLiteral("hey @alice") : QStringLiteral("hello there");
    m.timestamp = QDateTime::fromMSecsSinceEpoch(1'000 + i);
    burst.append(m);
  }
  // The notifier outlives the iterations, so later rounds replay the same ids and timestamps over
  // the state the earlier ones left.
  for (auto _ : state) {
    for (const auto& m : burst) {
      notifier.handleMessage(m);
    }
  }
  state.SetItemsProcessed(state.iterations() * burst.size());
  benchmark::DoNotOptimize(toasts);
}
BENCHMARK(BM_MessageBurst)->Unit(benchmark::kMillisecond);

void BM_DirectMessagesByRecency(benchmark::State& state) {
  QList<models::ChannelInfo> dms;
  QHash<QString, qint64> times;
  QSet<QString> hidden;
  for (int i = 0; i < 2'000; ++i) {
    models::ChannelInfo dm;
    dm.id = QStringLiteral("d%1").arg(i);
    dm.type = QStringLiteral("dm");
    dm.members = {QStringLiteral("me"), QStringLiteral("u%1").arg(i)};
    dms.append(dm);
    // Every third conversation has no time at all. The rest get scattered, distinct ones, so list
    // order says nothing about recency: d11 gets 87109 and d13 gets 2947.
    if (i % 3 != 0) times.insert(dm.id, (i * 7919) % 100'000);
    // This hides 40 of the 2,000, some without a time, such as d150. The item count below still
    // includes them, as they are part of the input.
    if (i % 50 == 0) hidden.insert(dm.id);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(sortDmsByRecency(dms, hidden, times));
  }
  state.SetItemsProcessed(state.iterations() * dms.size());
}
BENCHMARK(BM_DirectMessagesByRecency)->Unit(benchmark::kMicrosecond);

}  // namespace
