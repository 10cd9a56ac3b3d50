// The chat state under load: a burst of streamed messages merged into a
// channel that already holds 2,000 (merge, cache write and list-model diff),
// and opening a channel with 10,000 cached messages to its first published
// state.
#include "bench_support.h"
#include "core/database/message_database.h"
#include "core/models/chat/chat_models.h"
#include "core/services/api/grpc_client.h"
#include "core/utils/scheduler.h"
#include "features/chat/state/chat_state.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

namespace {

using namespace marlune;

constexpr qint64 kBaseMs = 1'700'000'000'000;
const QString kKey(64, QLatin1Char('3'));

models::ChatMessage message(int i, qint64 ms) {
  models::ChatMessage m;
  m.id = QStringLiteral("m%1").arg(i);
  m.channelId = QStringLiteral("c1");
  m.authorId = QStringLiteral("u%1").arg(i % 17);
  m.authorName = QStringLiteral("user %1").arg(i % 17);
  m.content = QStringLiteral("message number %1 with a little text in it").arg(i);
  m.timestamp = QDateTime::fromMSecsSinceEpoch(ms);
  return m;
}

ChatNotifier::Services services(MessageDatabase& cache, FakeScheduler& scheduler) {
  ChatNotifier::Services s;
  s.client = &bench::offlineClient();
  s.scheduler = &scheduler;
  s.now = [] { return QDateTime::fromMSecsSinceEpoch(kBaseMs); };
  s.recentMessages = [&cache](const QString& id) { return cache.recentMessages(id); };
  s.upsertMessage = [&cache](const models::ChatMessage& m) { cache.upsertMessage(m); };
  s.upsertMessages = [&cache](const QList<models::ChatMessage>& l) { cache.upsertMessages(l); };
  s.offline = [] { return true; };
  return s;
}

// 10,000 stream items into a channel of 2,000, one merge each, with the
// cache write and the list model following every change; no view attached,
// so the list is trimmed back to 2,000 each time (the steady state of a
// reader at the newest end). Argument 0 leaves the cache out, to show its share.
void BM_StreamBurstIntoFullChannel(benchmark::State& state) {
  const bool withCache = state.range(0) != 0;
  bench::app("bench_chat_state");
  QTemporaryDir dir;
  MessageDatabase cache;
  cache.openAtPath(dir.path(), kKey);
  FakeScheduler scheduler;
  constexpr int kHeld = 2000;
  constexpr int kBurst = 10'000;
  std::int64_t longestNs = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = services(cache, scheduler);
    if (!withCache) {
      s.upsertMessage = nullptr;
    }
    ChatNotifier notifier(QStringLiteral("c1"), std::move(s));
    for (int i = 0; i < kHeld; ++i) {
      notifier.applyIncomingMessage(message(i, kBaseMs + i * 1000));
    }
    const int first = (round + 1) * 1'000'000;
    ++round;
    state.ResumeTiming();
    QElapsedTimer one;
    for (int i = 0; i < kBurst; ++i) {
      one.start();
      notifier.applyIncomingMessage(message(first + i, kBaseMs + (kHeld + i) * 1000));
      longestNs = std::max<std::int64_t>(longestNs, one.nsecsElapsed());
    }
    benchmark::DoNotOptimize(notifier.messageModel().rows().size());
    state.PauseTiming();
    notifier.dispose();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  state.counters["messages_per_s"] = benchmark::Counter(
      static_cast<double>(kBurst), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["longest_merge_us"] = static_cast<double>(longestNs) / 1000.0;
}
BENCHMARK(BM_StreamBurstIntoFullChannel)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// Opening a cached channel of 10,000 stored messages (offline, so the cache
// is all there is) to its first published state.
void BM_OpenCachedChannel(benchmark::State& state) {
  bench::app("bench_chat_state");
  QTemporaryDir dir;
  MessageDatabase cache;
  cache.openAtPath(dir.path(), kKey);
  QList<models::ChatMessage> stored;
  for (int i = 0; i < 10'000; ++i) {
    stored.append(message(i, kBaseMs + i * 1000));
  }
  cache.upsertMessages(stored);
  FakeScheduler scheduler;
  for (auto _ : state) {
    ChatNotifier notifier(QStringLiteral("c1"), services(cache, scheduler));
    bool published = false;
    auto sub = notifier.listen([&](const ChatState&, const ChatState& next) {
      published = published || next.count() > 0;
    });
    notifier.start();
    while (!published) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    benchmark::DoNotOptimize(notifier.state().count());
    state.PauseTiming();
    sub.reset();
    notifier.dispose();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenCachedChannel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
