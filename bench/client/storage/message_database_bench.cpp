// Cost of the message cache with and without its cipher: upserting 100,000
// messages (messages per second) and searching them (median query time).
// Argument 1 = keyed (SQLCipher), 0 = the same engine without a key.
#include "core/database/message_database.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <memory>
#include <random>

namespace marlune {
namespace {

const QString kKey =
    QStringLiteral("8f14e45fceea167a5a36dedd4bea2543c4ca4238a0b923820dcc509a6f75849b");
constexpr int kMessages = 100000;
constexpr int kPage = 100;
constexpr int kVocabulary = 5000;

QString word(int i) {
  return QStringLiteral("w%1x").arg(i, 4, 36, QLatin1Char('0'));
}

QList<QList<models::ChatMessage>> makePages() {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> pick(0, kVocabulary - 1);
  QList<QList<models::ChatMessage>> pages;
  QList<models::ChatMessage> page;
  for (int i = 0; i < kMessages; ++i) {
    QStringList words;
    for (int w = 0; w < 12; ++w) words.append(word(pick(rng)));
    models::ChatMessage m;
    m.id = QStringLiteral("msg-%1").arg(i);
    m.channelId = QStringLiteral("ch-%1").arg(i % 50);
    m.authorId = QStringLiteral("user-%1").arg(i % 200);
    m.authorName = QStringLiteral("Author %1").arg(i % 200);
    m.content = words.join(QLatin1Char(' '));
    m.timestamp = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000LL + i * 1000LL);
    page.append(std::move(m));
    if (page.size() == kPage) {
      pages.append(page);
      page.clear();
    }
  }
  return pages;
}

const QList<QList<models::ChatMessage>>& pages() {
  static const auto p = makePages();
  return p;
}

void openDb(MessageDatabase& db, const QString& dir, bool keyed) {
  if (keyed) {
    db.openAtPath(dir, kKey);
  } else {
    db.openUnencryptedForBenchmark(dir);
  }
}

void BM_Upsert100k(benchmark::State& state) {
  const bool keyed = state.range(0) != 0;
  const auto& all = pages();
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir dir;
    MessageDatabase db;
    openDb(db, dir.path(), keyed);
    state.ResumeTiming();
    for (const auto& page : all) db.upsertMessages(page);
    state.PauseTiming();
    db.close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  state.SetLabel(keyed ? "keyed" : "no key");
}
BENCHMARK(BM_Upsert100k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Search(benchmark::State& state) {
  const bool keyed = state.range(0) != 0;
  QTemporaryDir dir;
  MessageDatabase db;
  openDb(db, dir.path(), keyed);
  for (const auto& page : pages()) db.upsertMessages(page);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, kVocabulary - 1);
  qint64 hits = 0;
  for (auto _ : state) {
    const auto results = db.search(word(pick(rng)));
    hits += results.size();
    benchmark::DoNotOptimize(results);
  }
  state.counters["hits/query"] = benchmark::Counter(static_cast<double>(hits) / state.iterations());
  state.SetLabel(keyed ? "keyed" : "no key");
}
BENCHMARK(BM_Search)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_SearchTwoWords(benchmark::State& state) {
  const bool keyed = state.range(0) != 0;
  QTemporaryDir dir;
  MessageDatabase db;
  openDb(db, dir.path(), keyed);
  for (const auto& page : pages()) db.upsertMessages(page);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pick(0, kVocabulary - 1);
  for (auto _ : state) {
    const auto results = db.search(word(pick(rng)) + QLatin1Char(' ') + word(pick(rng)));
    benchmark::DoNotOptimize(results);
  }
  state.SetLabel(keyed ? "keyed" : "no key");
}
BENCHMARK(BM_SearchTwoWords)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace marlune

BENCHMARK_MAIN();
