// The message cache at scale, with and without its cipher in one run.
//
// Builds one cache of MARLUNE_BENCH_MESSAGES messages (default 1,000,000)
// over 200 channels for each mode, once per run (the two in lockstep), with a fixed-seed text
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
#include "core/utils/scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>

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

// CPU time of the whole process (both the UI thread and the worker) in ms: on
// a machine shared with other work it moves far less than the wall clock.
double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

template <typename T>
T await(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

// One cache of the pair: its directory, connection and figures.
struct Side {
  explicit Side(bool keyed) : keyed(keyed) {}
  void open() {
    db = std::make_unique<MessageDatabase>();
    // The idle merge is measured on its own below, never while other figures run.
    db->setScheduler(stillClock);
    if (keyed) {
      db->openAtPath(dir.path(), kKey);
    } else {
      db->openUnencryptedForBenchmark(dir.path());
    }
  }
  void add(const std::string& name, double v) { figures.emplace_back(name, v); }

  bool keyed;
  QTemporaryDir dir;
  FakeScheduler stillClock;
  std::unique_ptr<MessageDatabase> db;
  std::vector<std::pair<std::string, double>> figures;
  std::int64_t sink = 0;
};

// Keyed and plain caches driven in lockstep: every step runs on one and then
// on the other, so a machine busy with other work slows both alike and the
// ratio stays meaningful.
class Pair {
 public:
  explicit Pair(qint64 messages) : messages_(messages) {}

  void measure() {
    for (Side* s : sides_) s->open();
    ingest();
    singleUpserts();
    newestPage();
    searches();
    editAndDelete();
    fileSize();
    reopen();
    uiStall();
    idleMerge();
    for (Side* s : sides_) s->db.reset();
  }
  void print() const {
    std::printf("%-58s %12s %12s %8s\n", "", "keyed", "plain", "ratio");
    for (std::size_t i = 0; i < keyed_.figures.size(); ++i) {
      const double k = keyed_.figures[i].second;
      const double p = plain_.figures[i].second;
      // The ratio is always keyed cost over plain cost: inverted for rates.
      const bool rate = keyed_.figures[i].first.find("msg/s") != std::string::npos;
      const double ratio = rate ? (k != 0 ? p / k : 0.0) : (p != 0 ? k / p : 0.0);
      std::printf("%-58s %12.3f %12.3f %8.2f\n", keyed_.figures[i].first.c_str(), k, p, ratio);
    }
  }

 private:
  // Runs `step` on each side and notes its wall time (and CPU time when
  // asked) in ms per side.
  template <typename F>
  void timed(std::vector<double>* samples, F&& step, std::vector<double>* cpu = nullptr) {
    for (int i = 0; i < 2; ++i) {
      QElapsedTimer t;
      const double cpuStart = processCpuMs();
      t.start();
      step(*sides_[i]);
      samples[i].push_back(msSince(t));
      if (cpu) cpu[i].push_back(processCpuMs() - cpuStart);
    }
  }

  void ingest() {
    std::vector<double> busy[2];
    std::vector<double> cpu[2];
    QList<models::ChatMessage> batch;
    batch.reserve(kBatch);
    for (qint64 i = 0; i < messages_; ++i) {
      batch.append(makeMessage(i));
      if (batch.size() == kBatch || i + 1 == messages_) {
        timed(
            busy, [&](Side& s) { s.db->upsertMessages(batch); }, cpu);
        batch.clear();
      }
    }
    for (int i = 0; i < 2; ++i) {
      double total = 0;
      double cpuTotal = 0;
      for (double b : busy[i]) total += b;
      for (double c : cpu[i]) cpuTotal += c;
      sides_[i]->add("batch ingest, msg/s", messages_ / (total / 1000.0));
      sides_[i]->add("batch ingest, msg/s of CPU time", messages_ / (cpuTotal / 1000.0));
    }
  }

  void singleUpserts() {
    constexpr int kCount = 2000;
    std::vector<double> busy[2];
    for (int i = 0; i < kCount; ++i) {
      const models::ChatMessage m = makeMessage(messages_ + i);
      timed(busy, [&](Side& s) { s.db->upsertMessage(m); });
    }
    for (int i = 0; i < 2; ++i) {
      double total = 0;
      for (double b : busy[i]) total += b;
      sides_[i]->add("single upsert, msg/s", kCount / (total / 1000.0));
    }
  }

  void addStats(const std::string& name, std::vector<double>* samples, bool p95 = true) {
    for (int i = 0; i < 2; ++i) {
      const Stats st = stats(samples[i]);
      sides_[i]->add(name + ", median ms", st.median);
      if (p95) sides_[i]->add(name + ", p95 ms", st.p95);
    }
  }

  void newestPage() {
    std::vector<double> samples[2];
    for (int i = 0; i < 200; ++i) {
      const QString channel = QStringLiteral("channel-%1").arg((i * 37) % kChannels);
      timed(samples, [&](Side& s) { s.sink += s.db->recentMessages(channel).size(); });
    }
    addStats("newest page of a channel (100 rows)", samples);
  }

  void searches() {
    for (int words = 1; words <= 3; ++words) {
      std::vector<double> search[2];
      std::vector<double> searchCpu[2];
      std::vector<double> count[2];
      std::int64_t hits = 0;
      SplitMix64 rng{kSeed + words};
      for (int i = 0; i < 300; ++i) {
        const QString q = queryFor(static_cast<qint64>(rng.next() % messages_), words);
        timed(
            search,
            [&](Side& s) {
              const auto found = await(s.db->search(q));
              if (s.keyed) hits += found.size();
            },
            searchCpu);
        if (i % 3 == 0) timed(count, [&](Side& s) { s.sink += await(s.db->searchCount(q)); });
      }
      const std::string name = std::to_string(words) + (words == 1 ? "-word" : "-words");
      addStats("search " + name, search);
      addStats("search " + name + ", CPU time", searchCpu, false);
      addStats("count " + name, count);
      for (Side* s : sides_) s->add("search " + name + ", hits per page", hits / 300.0);
    }
  }

  void editAndDelete() {
    std::vector<double> edits[2];
    std::vector<double> deletes[2];
    SplitMix64 rng{kSeed * 3};
    for (int i = 0; i < 500; ++i) {
      models::ChatMessage m = makeMessage(static_cast<qint64>(rng.next() % messages_));
      m.content = makeMessage(static_cast<qint64>(rng.next() % messages_)).content;
      m.isEdited = true;
      const QString gone = makeMessage(static_cast<qint64>(rng.next() % messages_)).id;
      timed(edits, [&](Side& s) { s.db->upsertMessage(m); });
      timed(deletes, [&](Side& s) { s.db->markDeleted(gone); });
    }
    addStats("edit (upsert of a known id)", edits, false);
    addStats("delete (markDeleted)", deletes, false);
  }

  void fileSize() {
    for (Side* s : sides_) {
      double bytes = 0;
      for (const char* suffix : {"", "-wal"}) {
        bytes += static_cast<double>(QFileInfo(s->dir.filePath("messages.db") + suffix).size());
      }
      s->add("file size with WAL, MB", bytes / 1e6);
    }
  }

  void reopen() {
    std::vector<double> firstPage[2];
    std::vector<double> firstSearch[2];
    for (int i = 0; i < 5; ++i) {
      const QString channel = QStringLiteral("channel-%1").arg(i);
      const QString q = queryFor(i * 1001, 2);
      for (Side* s : sides_) s->db.reset();
      timed(firstPage, [&](Side& s) {
        s.open();
        s.sink += s.db->recentMessages(channel).size();
      });
      for (Side* s : sides_) s->db.reset();
      timed(firstSearch, [&](Side& s) {
        s.open();
        s.sink += await(s.db->search(q)).size();
      });
    }
    addStats("open and first channel page", firstPage, false);
    addStats("open and first search", firstSearch, false);
  }

  // A 1 ms timer on the UI thread notes the longest gap between its ticks
  // while two-word searches run back to back on the worker.
  void uiStall() {
    for (Side* side : sides_) {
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
      MessageDatabase* db = side->db.get();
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
      side->sink += await(searching());
      probe.stop();
      side->add("longest UI-thread stall during worker searches, ms",
                static_cast<double>(longest) / 1e6);
    }
  }

  // The incremental merge the idle timer runs, to its end, then the 2-word
  // search again.
  void idleMerge() {
    for (Side* s : sides_) {
      int steps = 0;
      double longest = 0;
      double total = 0;
      for (; steps < 100000; ++steps) {
        QElapsedTimer t;
        t.start();
        const bool more = await(s->db->mergeIndexStep());
        const double ms = msSince(t);
        longest = std::max(longest, ms);
        total += ms;
        if (!more) break;
      }
      s->add("idle merge, steps", steps);
      s->add("idle merge, longest step ms", longest);
      s->add("idle merge, total ms", total);
    }
    std::vector<double> search[2];
    SplitMix64 rng{kSeed + 2};
    for (int i = 0; i < 300; ++i) {
      const QString q = queryFor(static_cast<qint64>(rng.next() % messages_), 2);
      timed(search, [&](Side& s) { s.sink += await(s.db->search(q)).size(); });
    }
    addStats("search 2-words after idle merge", search);
  }

  qint64 messages_;
  Side keyed_{true};
  Side plain_{false};
  Side* sides_[2] = {&keyed_, &plain_};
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
  Pair pair(messages);
  pair.measure();
  pair.print();
  return 0;
}
