// A local message search through SearchNotifier over a large encrypted cache:
// the time from `search` until the page and its count are published (median
// and 95th percentile), for a frequent and for a rare word.
//
// Builds one cache of MARLUNE_BENCH_MESSAGES messages (default 1,000,000)
// over 200 channels with a fixed text generator: every message holds a few
// filler words, about one in three the frequent word "note", and one of
// 20,000 rare words ("rare<n>", so each is in about 50 messages).
//
//   bench_search                                    # 1,000,000 messages
//   MARLUNE_BENCH_MESSAGES=50000 bench_search       # a quick run
#include "core/database/message_database.h"
#include "features/search/state/search_state.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace marlune {
namespace {

const QString kKey =
    QStringLiteral("3c59dc048e8850243be8079a5c74d079c4ca4238a0b923820dcc509a6f75849b");
constexpr int kChannels = 200;
constexpr int kRareWords = 20'000;
constexpr int kBatch = 1000;
constexpr int kRuns = 25;

const char* const kFiller[] = {"the",   "build", "looks", "fine", "today", "after",  "review",
                               "ship",  "later", "maybe", "then", "again", "thanks", "crash",
                               "login", "theme", "dark",  "fast", "slow",  "tonight"};

models::ChatMessage makeMessage(qint64 index) {
  QStringList words;
  const int length = 3 + static_cast<int>(index % 9);
  for (int i = 0; i < length; ++i) {
    words.append(QString::fromLatin1(kFiller[(index * 31 + i * 7) % std::size(kFiller)]));
  }
  if (index % 3 == 0) words.append(QStringLiteral("note"));
  words.append(QStringLiteral("rare%1").arg(index % kRareWords));
  models::ChatMessage m;
  m.id = QStringLiteral("m%1").arg(index);
  m.channelId = QStringLiteral("channel-%1").arg(index % kChannels);
  m.authorId = QStringLiteral("user-%1").arg(index % 400);
  m.authorName = QStringLiteral("Author %1").arg(index % 400);
  m.content = words.join(QLatin1Char(' '));
  m.timestamp = QDateTime::fromMSecsSinceEpoch(1'600'000'000'000LL + index * 1500LL);
  return m;
}

struct Stats {
  double median = 0;
  double p95 = 0;
};

Stats stats(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  return {at(0.5), at(0.95)};
}

// Page plus count, as the search page waits for them.
Stats measure(SearchNotifier& search, const QString& query, int& hits, int& count) {
  std::vector<double> samples;
  for (int run = 0; run < kRuns; ++run) {
    search.clear();
    QElapsedTimer timer;
    timer.start();
    search.search(query);
    while (search.state().isLoading) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    samples.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    hits = static_cast<int>(search.state().messages.size());
    count = search.state().totalCount;
    if (search.state().hasError()) {
      std::printf("search failed: %s\n", qPrintable(search.state().errorText()));
      break;
    }
  }
  return stats(std::move(samples));
}

}  // namespace
}  // namespace marlune

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  using namespace marlune;
  const qint64 total = qEnvironmentVariableIsSet("MARLUNE_BENCH_MESSAGES")
                           ? qEnvironmentVariableIntValue("MARLUNE_BENCH_MESSAGES")
                           : 1'000'000;
  QTemporaryDir dir;
  MessageDatabase cache;
  cache.openAtPath(dir.path(), kKey);
  QElapsedTimer build;
  build.start();
  QList<models::ChatMessage> batch;
  batch.reserve(kBatch);
  for (qint64 i = 0; i < total; ++i) {
    batch.append(makeMessage(i));
    if (batch.size() == kBatch || i + 1 == total) {
      cache.upsertMessages(batch);
      batch.clear();
    }
  }
  std::printf("%lld cached messages over %d channels, built in %.1f s\n",
              static_cast<long long>(total), kChannels,
              static_cast<double>(build.elapsed()) / 1000.0);

  // No channel: the local search (the API client is never asked).
  SearchNotifier::Services services;
  services.database = &cache;
  services.channelById = [](const QString&) { return std::nullopt; };
  SearchNotifier search(std::move(services));
  for (const QString& query : {QStringLiteral("note"), QStringLiteral("rare12345")}) {
    int hits = 0;
    int count = 0;
    const Stats s = measure(search, query, hits, count);
    std::printf("%-10s page %d of %d hits: median %.2f ms, p95 %.2f ms (%d runs)\n",
                qPrintable(query), hits, count, s.median, s.p95, kRuns);
  }
  std::fflush(stdout);
  cache.close();
  return 0;
}
