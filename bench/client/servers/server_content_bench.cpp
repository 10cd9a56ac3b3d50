// Forum posts streamed into one channel, the filtered posts a forum view shows,
// and bursts of custom-emoji lookups.
#include "bench_support.h"
#include "core/services/api/grpc_client.h"
#include "core/utils/scheduler.h"
#include "features/channels/state/forum_state.h"
#include "features/servers/state/emoji_state.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>

namespace {

using namespace marlune;

models::ForumPostEvent postEvent(int n, qint64 activity) {
  models::ForumPostInfo post;
  post.id = QStringLiteral("p%1").arg(n);
  post.channelId = QStringLiteral("f1");
  post.title = post.id;
  post.tagIds = {QStringLiteral("t%1").arg(n % 3), QStringLiteral("t%1").arg(n % 5)};
  post.createdAt = n;
  post.lastActivityAt = activity;
  return models::ForumPostEvent{post};
}

// 10,000 new posts streamed into one channel, in activity order with some
// out of order; reports events per second.
void BM_StreamedForumPosts(benchmark::State& state) {
  bench::app("bench_server_content");
  FakeScheduler clock;
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ForumNotifier forum(bench::offlineClient(), clock);
    for (int i = 0; i < count; ++i) {
      forum.applyEvent(QStringLiteral("f1"), postEvent(i, (i % 7 == 0) ? i / 2 : i));
    }
    benchmark::DoNotOptimize(forum.state().postsFor(QStringLiteral("f1")).size());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_StreamedForumPosts)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The filtered posts with a two-tag filter over 10,000 posts, recomputed on
// each change of the channel.
void BM_FilteredForumPosts(benchmark::State& state) {
  bench::app("bench_server_content");
  FakeScheduler clock;
  ForumNotifier forum(bench::offlineClient(), clock);
  for (int i = 0; i < 10'000; ++i) {
    forum.applyEvent(QStringLiteral("f1"), postEvent(i, i));
  }
  forum.toggleTagFilter(QStringLiteral("f1"), QStringLiteral("t1"));
  forum.toggleTagFilter(QStringLiteral("f1"), QStringLiteral("t2"));
  ForumPostsNotifier shown(forum, QStringLiteral("f1"));
  int n = 10'000;
  for (auto _ : state) {
    forum.applyEvent(QStringLiteral("f1"), postEvent(n, n));
    ++n;
    benchmark::DoNotOptimize(shown.state().posts.size());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilteredForumPosts)->Unit(benchmark::kMicrosecond);

// One burst of lookups naming 10,000 ids (half of them twice), queued for one request.
void BM_QueueResolveBurst(benchmark::State& state) {
  bench::app("bench_server_content");
  QStringList ids;
  for (int i = 0; i < 10'000; ++i) {
    ids << QStringLiteral("emoji-%1").arg(i);
  }
  for (auto _ : state) {
    FakeScheduler clock;
    EmojiNotifier emoji(bench::offlineClient(), clock);
    for (int i = 0; i < ids.size(); i += 100) {
      emoji.queueResolve(ids.mid(i, 100));
      emoji.queueResolve(ids.mid(i, 50));
    }
    benchmark::DoNotOptimize(clock.pendingCount());
  }
  state.SetItemsProcessed(state.iterations() * ids.size());
}
BENCHMARK(BM_QueueResolveBurst)->Unit(benchmark::kMillisecond);

}  // namespace
