// The keyed list model on timeline-sized lists: one changed row among 10,000,
// and 10,000 rows appended in batches of 50 as a notifier does it (copy the
// list, append, hand it over). `signals` counts the model's row signals per
// iteration: the diff must stay at one signal per change, whatever the size.
#include "core/state/keyed_list_model.h"

#include <benchmark/benchmark.h>

#include <QObject>

namespace bench {

struct MessageRow {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id CONSTANT)
  Q_PROPERTY(QString author MEMBER author CONSTANT)
  Q_PROPERTY(QString text MEMBER text CONSTANT)
  Q_PROPERTY(qint64 sentAt MEMBER sentAt CONSTANT)
  Q_PROPERTY(int reactions MEMBER reactions CONSTANT)
 public:
  QString id;
  QString author;
  QString text;
  qint64 sentAt = 0;
  int reactions = 0;
  QString key() const { return id; }
  bool operator==(const MessageRow&) const = default;
};

}  // namespace bench

namespace {

using bench::MessageRow;
using Model = marlune::state::KeyedListModelOf<MessageRow>;

MessageRow row(int i) {
  return {QStringLiteral("msg-%1").arg(i), QStringLiteral("user-%1").arg(i % 37),
          QStringLiteral("message number %1 with a few words in it").arg(i), 1'700'000'000'000 + i,
          0};
}

// Counts every row signal of a model.
struct SignalCount {
  explicit SignalCount(Model& model) {
    const auto bump = [this] { ++count; };
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, bump);
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, bump);
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, bump);
    QObject::connect(&model, &QAbstractItemModel::dataChanged, bump);
    QObject::connect(&model, &QAbstractItemModel::modelReset, bump);
  }
  std::int64_t count = 0;
};

void BM_OneChangedRowOf10000(benchmark::State& state) {
  constexpr int kRows = 10'000;
  QList<MessageRow> plain;
  plain.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    plain.append(row(i));
  }
  QList<MessageRow> reacted = plain;
  reacted[kRows / 2].reactions = 1;  // its own copy: the lists share no data
  Model model;
  model.setRows(plain);
  SignalCount signalCount(model);
  bool flip = false;
  for (auto _ : state) {
    model.setRows((flip = !flip) ? reacted : plain);
  }
  state.counters["signals"] = benchmark::Counter(static_cast<double>(signalCount.count),
                                                 benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OneChangedRowOf10000)->Unit(benchmark::kMicrosecond);

void BM_Append10000RowsInBatchesOf50(benchmark::State& state) {
  constexpr int kRows = 10'000;
  constexpr int kBatch = 50;
  QList<MessageRow> rows;
  for (int i = 0; i < kRows; ++i) {
    rows.append(row(i));
  }
  std::int64_t emitted = 0;
  for (auto _ : state) {
    Model model;
    SignalCount signalCount(model);
    for (int start = 0; start < kRows; start += kBatch) {
      QList<MessageRow> next = model.rows();
      next.append(rows.mid(start, kBatch));
      model.setRows(std::move(next));
    }
    benchmark::DoNotOptimize(model.rowCount());
    emitted += signalCount.count;
  }
  state.counters["signals"] =
      benchmark::Counter(static_cast<double>(emitted), benchmark::Counter::kAvgIterations);
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_Append10000RowsInBatchesOf50)->Unit(benchmark::kMillisecond);

}  // namespace

#include "keyed_list_model_bench.moc"
