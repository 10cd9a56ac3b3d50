// The message cache at scale, with and without its cipher in one run.
//
// Builds one cache of MARLUNE_BENCH_MESSAGES messages (default 1,000,000)
// over 200 channels for each mode, once per run, with a fixed-seed text
// generator (a Zipf-like word frequency spread, some non-ASCII words), then
// measures on it: batch ingest, single upserts, the newest page of a channel,
// search by one, two and three words and their counts (median and 95th
// percentile, through the worker as the client asks), edit and delete,
// open-and-first-query of the existing file, the file size, the index's idle
// merge, and the UI thread's longest stall while searches run on the worker.
// Each line prints keyed, plain and the keyed/plain cost ratio (plain/keyed
// for rates).
//
//   bench_message_database                       # 1,000,000 messages
//   MARLUNE_BENCH_MESSAGES=50000 bench_message_database   # a quick run
#include "core/database/message_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace marlune {
namespace {

const QString kKey =
    QStringLiteral("8f14e45fceea167a5a36dedd4bea2543c4ca4238a0b923820dcc509a6f75849b");
constexpr int kChannels = 200;
constexpr int kAuthors = 400;
constexpr int kBatch = 500;
constexpr int kVocabulary = 40000;
constexpr std::uint64_t kSeed = 0x6d61726c756e65ULL;

// Small, fast and the same everywhere: one generator per message index.
struct SplitMix64 {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

// Words by rank: rank 0 is the most frequent. About one word in twenty-five
// carries non-ASCII letters (accents, Cyrillic, Greek, a few CJK).
class Vocabulary {
 public:
  Vocabulary() {
    static const char* const latin[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "an",
                                        "er", "in", "os", "ul", "ba", "de", "fi", "go", "he",
                                        "ja", "pe", "qu", "st", "tr", "ch", "wa", "xe", "zo"};
    static const char* const accented[] = {"é", "ü", "ß", "ñ", "ø", "å", "ç", "ž"};
    static const char* const cyrillic[] = {"да", "ми", "ро", "ка", "ти", "но", "ве", "лу"};
    static const char* const greek[] = {"λα", "μι", "σο", "πε", "τυ", "κα"};
    static const char* const cjk[] = {"日", "本", "語", "中", "文", "字", "山", "川"};
    SplitMix64 rng{kSeed};
    words_.reserve(kVocabulary);
    std::map<std::string, int> seen;
    while (static_cast<int>(words_.size()) < kVocabulary) {
      std::string w;
      const int kind = rng.below(100);
      const int syllables = 1 + rng.below(static_cast<int>(words_.size()) < 200 ? 2 : 4);
      for (int s = 0; s < syllables + 1; ++s) {
        if (kind < 96) {
          w += latin[rng.below(std::size(latin))];
          if (kind >= 93 && s == 1) w += accented[rng.below(std::size(accented))];
        } else if (kind < 98) {
          w += cyrillic[rng.below(std::size(cyrillic))];
        } else if (kind < 99) {
          w += greek[rng.below(std::size(greek))];
        } else {
          w += cjk[rng.below(std::size(cjk))];
        }
      }
      if (seen.emplace(w, 0).second) words_.push_back(QString::fromStdString(w));
    }
    // Zipf with exponent 1.05 over the ranks.
    cumulative_.reserve(kVocabulary);
    double total = 0;
    for (int r = 0; r < kVocabulary; ++r) {
      total += 1.0 / std::pow(r + 1.0, 1.05);
      cumulative_.push_back(total);
    }
    for (double& c : cumulative_) c /= total;
  }
  int rank(SplitMix64& rng) const {
    const auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), rng.unit());
    return std::min(static_cast<int>(it - cumulative_.begin()), kVocabulary - 1);
  }
  const QString& word(int rank) const { return words_[rank]; }

 private:
  std::vector<QString> words_;
  std::vector<double> cumulative_;
};

const Vocabulary& vocabulary() {
  static const Vocabulary v;
  return v;
}

// The word ranks of message `index`: 1 to 40 words, most messages short.
std::vector<int> messageRanks(qint64 index) {
  SplitMix64 rng{kSeed ^ (static_cast<std::uint64_t>(index) * 0x2545f4914f6cdd1dULL)};
  const int length = 1 + static_cast<int>(std::min(39.0, -std::log(1.0 - rng.unit()) * 11.0));
  std::vector<int> ranks;
  ranks.reserve(length);
  for (int i = 0; i < length; ++i) ranks.push_back(vocabulary().rank(rng));
  return ranks;
}

models::ChatMessage makeMessage(qint64 index, const QString& idPrefix = QStringLiteral("m")) {
  QStringList words;
  for (int r : messageRanks(index)) words.append(vocabulary().word(r));
  models::ChatMessage m;
  m.id = idPrefix + QString::number(index);
  m.channelId = QStringLiteral("channel-%1").arg(index % kChannels);
  const int author = static_cast<int>((index * 7919) % kAuthors);
  m.authorId = QStringLiteral("user-%1").arg(author);
  m.authorName = QStringLiteral("Author %1").arg(author);
  m.content = words.join(QLatin1Char(' '));
  m.timestamp = QDateTime::fromMSecsSinceEpoch(1'600'000'000'000LL + index * 1500LL);
  return m;
}

// A query a user might type for message `index`: its `count` rarest words.
QString queryFor(qint64 index, int count) {
  std::vector<int> ranks = messageRanks(index);
  std::sort(ranks.begin(), ranks.end(), std::greater<>());
  ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
  QStringList words;
  for (int i = 0; i < count && i < static_cast<int>(ranks.size()); ++i) {
    words.append(vocabulary().word(ranks[i]));
  }
  return words.join(QLatin1Char(' '));
}

struct Stats {
  double median = 0;
  double p95 = 0;
};

Stats stats(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  return {at(0.5), at(0.95)};
}

double msSince(const QElapsedTimer& t) {
  return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

template <typename T>
T await(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

// Figures of one mode, by name, in the order measured.
struct Figures {
  std::vector<std::pair<std::string, double>> values;
  void add(const std::string& name, double v) { values.emplace_back(name, v); }
};

class Run {
 public:
  Run(bool keyed, qint64 messages) : keyed_(keyed), messages_(messages) {}

  Figures measure() {
    ingest();
    singleUpserts();
    newestPage();
    searches();
    editAndDelete();
    fileSize();
    reopen();
    uiStall();
    idleMerge();
    db_.reset();
    return std::move(figures_);
  }

 private:
  void open() {
    db_ = std::make_unique<MessageDatabase>();
    if (keyed_) {
      db_->openAtPath(dir_.path(), kKey);
    } else {
      db_->openUnencryptedForBenchmark(dir_.path());
    }
  }

  void ingest() {
    open();
    QElapsedTimer t;
    double busy = 0;
    QList<models::ChatMessage> batch;
    batch.reserve(kBatch);
    for (qint64 i = 0; i < messages_; ++i) {
      batch.append(makeMessage(i));
      if (batch.size() == kBatch || i + 1 == messages_) {
        t.start();
        db_->upsertMessages(batch);
        busy += msSince(t);
        batch.clear();
      }
    }
    figures_.add("batch ingest, msg/s", messages_ / (busy / 1000.0));
  }

  void singleUpserts() {
    constexpr int kCount = 2000;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kCount; ++i) db_->upsertMessage(makeMessage(messages_ + i));
    figures_.add("single upsert, msg/s", kCount / (msSince(t) / 1000.0));
  }

  void newestPage() {
    std::vector<double> samples;
    for (int i = 0; i < 200; ++i) {
      QElapsedTimer t;
      t.start();
      const auto page = db_->recentMessages(QStringLiteral("channel-%1").arg((i * 37) % kChannels));
      samples.push_back(msSince(t));
      if (page.isEmpty()) std::fprintf(stderr, "empty channel page\n");
    }
    const Stats s = stats(samples);
    figures_.add("newest page of a channel (100 rows), median ms", s.median);
    figures_.add("newest page of a channel (100 rows), p95 ms", s.p95);
  }

  void searches() {
    for (int words = 1; words <= 3; ++words) {
      std::vector<double> search;
      std::vector<double> count;
      std::int64_t hits = 0;
      SplitMix64 rng{kSeed + words};
      for (int i = 0; i < 300; ++i) {
        const QString q = queryFor(static_cast<qint64>(rng.next() % messages_), words);
        QElapsedTimer t;
        t.start();
        const auto found = await(db_->search(q));
        search.push_back(msSince(t));
        hits += found.size();
        if (i % 3 == 0) {
          t.start();
          benchmarkSink_ += await(db_->searchCount(q));
          count.push_back(msSince(t));
        }
      }
      const std::string name = std::to_string(words) + (words == 1 ? "-word" : "-words");
      const Stats s = stats(search);
      const Stats c = stats(count);
      figures_.add("search " + name + ", median ms", s.median);
      figures_.add("search " + name + ", p95 ms", s.p95);
      figures_.add("count " + name + ", median ms", c.median);
      figures_.add("count " + name + ", p95 ms", c.p95);
      figures_.add("search " + name + ", hits per page", static_cast<double>(hits) / 300.0);
    }
  }

  void editAndDelete() {
    std::vector<double> edits;
    std::vector<double> deletes;
    SplitMix64 rng{kSeed * 3};
    for (int i = 0; i < 500; ++i) {
      models::ChatMessage m = makeMessage(static_cast<qint64>(rng.next() % messages_));
      m.content = makeMessage(static_cast<qint64>(rng.next() % messages_)).content;
      m.isEdited = true;
      QElapsedTimer t;
      t.start();
      db_->upsertMessage(m);
      edits.push_back(msSince(t));
      t.start();
      db_->markDeleted(makeMessage(static_cast<qint64>(rng.next() % messages_)).id);
      deletes.push_back(msSince(t));
    }
    figures_.add("edit (upsert of a known id), median ms", stats(edits).median);
    figures_.add("delete (markDeleted), median ms", stats(deletes).median);
  }

  void fileSize() {
    double bytes = 0;
    for (const char* suffix : {"", "-wal"}) {
      bytes += static_cast<double>(QFileInfo(dir_.filePath("messages.db") + suffix).size());
    }
    figures_.add("file size with WAL, MB", bytes / 1e6);
  }

  void reopen() {
    std::vector<double> firstPage;
    std::vector<double> firstSearch;
    for (int i = 0; i < 5; ++i) {
      db_.reset();
      QElapsedTimer t;
      t.start();
      open();
      db_->recentMessages(QStringLiteral("channel-%1").arg(i));
      firstPage.push_back(msSince(t));
      db_.reset();
      t.start();
      open();
      await(db_->search(queryFor(i * 1001, 2)));
      firstSearch.push_back(msSince(t));
    }
    figures_.add("open and first channel page, median ms", stats(firstPage).median);
    figures_.add("open and first search, median ms", stats(firstSearch).median);
  }

  // A 1 ms timer on the UI thread notes the longest gap between its ticks
  // while two-word searches run back to back on the worker.
  void uiStall() {
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      longest = std::max(longest, now - last);
      last = now;
    });
    MessageDatabase* db = db_.get();
    const qint64 total = messages_;
    auto searching = [db, total]() -> QCoro::Task<int> {
      SplitMix64 rng{kSeed * 5};
      int found = 0;
      for (int i = 0; i < 300; ++i) {
        auto page = db->search(queryFor(static_cast<qint64>(rng.next() % total), 2));
        found += static_cast<int>((co_await std::move(page)).size());
      }
      co_return found;
    };
    clock.start();
    probe.start();
    benchmarkSink_ += await(searching());
    probe.stop();
    figures_.add("longest UI-thread stall during worker searches, ms",
                 static_cast<double>(longest) / 1e6);
  }

  // The incremental merge an idle timer would run, then the 2-word search again.
  void idleMerge() {
    QElapsedTimer t;
    t.start();
    int steps = 0;
    std::vector<double> stepTimes;
    for (; steps < 2000; ++steps) {
      QElapsedTimer s;
      s.start();
      const bool more = await(db_->mergeIndexStep());
      stepTimes.push_back(msSince(s));
      if (!more) break;
    }
    figures_.add("idle merge, steps", steps);
    figures_.add("idle merge, longest step ms",
                 stepTimes.empty() ? 0 : *std::max_element(stepTimes.begin(), stepTimes.end()));
    std::vector<double> search;
    SplitMix64 rng{kSeed + 2};
    for (int i = 0; i < 300; ++i) {
      const QString q = queryFor(static_cast<qint64>(rng.next() % messages_), 2);
      QElapsedTimer s;
      s.start();
      benchmarkSink_ += await(db_->search(q)).size();
      search.push_back(msSince(s));
    }
    figures_.add("search 2-words after idle merge, median ms", stats(search).median);
  }

  bool keyed_;
  qint64 messages_;
  QTemporaryDir dir_;
  std::unique_ptr<MessageDatabase> db_;
  Figures figures_;
  std::int64_t benchmarkSink_ = 0;
};

}  // namespace
}  // namespace marlune

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  using namespace marlune;
  const qint64 messages = qEnvironmentVariableIsSet("MARLUNE_BENCH_MESSAGES")
                              ? qEnvironmentVariableIntValue("MARLUNE_BENCH_MESSAGES")
                              : 1'000'000;
  std::printf("%lld messages over %d channels, batches of %d\n", static_cast<long long>(messages),
              kChannels, kBatch);
  std::fflush(stdout);
  const Figures keyed = Run(true, messages).measure();
  const Figures plain = Run(false, messages).measure();
  std::printf("%-58s %12s %12s %8s\n", "", "keyed", "plain", "ratio");
  for (std::size_t i = 0; i < keyed.values.size(); ++i) {
    const double k = keyed.values[i].second;
    const double p = plain.values[i].second;
    // The ratio is always keyed cost over plain cost: inverted for rates.
    const bool rate = keyed.values[i].first.find("msg/s") != std::string::npos;
    const double ratio = rate ? (k != 0 ? p / k : 0.0) : (p != 0 ? k / p : 0.0);
    std::printf("%-58s %12.3f %12.3f %8.2f\n", keyed.values[i].first.c_str(), k, p, ratio);
  }
  return 0;
}
