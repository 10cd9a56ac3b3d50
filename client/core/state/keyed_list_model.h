#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QMetaObject>

#include <concepts>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace marlune::state {

// How a list model asks its owner for more rows (older history, the next page).
struct ListPaging {
  std::function<bool()> canFetchMore;
  std::function<void()> fetchMore;
};

// What the model does to get from one list to the next, computed from the keys.
// Indices refer to the lists handed to `KeyedListModel::applyPlan`; a row is
// matched at most once, so repeated keys still mirror exactly (as new rows).
struct ListDiffPlan {
  // For every current row its index in the next list, -1 when it goes.
  std::vector<qsizetype> nextIndexOfCurrent;
  // For every next row its index in the current list, -1 when it is new.
  std::vector<qsizetype> currentIndexOfNext;
};

// A read-only list model that mirrors a list held in a notifier's state. The
// notifier stays the owner of the rows; the model is given each new list and
// turns the difference into the fewest row signals: removals, moves (rows
// outside a longest run that keeps its order), insertions and `dataChanged`
// naming only the roles whose values differ, contiguous rows grouped in one
// signal. Roles are the row gadget's properties, in declaration order, named
// as the properties. QML binds `ListView`/`Repeater` to it; `count` follows
// the rows.
class KeyedListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  // First role; role `firstRole + i` is the row gadget's property i.
  static constexpr int firstRole = Qt::UserRole + 1;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  int count() const { return static_cast<int>(order_.size()); }
  // The role of a row property by name, -1 when the row has no such property.
  int roleOf(const QByteArray& propertyName) const;

  // Paging hooks of the owner; both empty means there is nothing more to fetch.
  void setPaging(ListPaging paging) { paging_ = std::move(paging); }

 signals:
  void countChanged();

 protected:
  using SameRow = bool (*)(const void* current, const void* next);

  KeyedListModel(const QMetaObject& rowType, QObject* parent);

  // Moves the model from the current rows (`order_`) to `next` (pointers to
  // rows that stay valid until the call returns and, for the rows kept, after
  // it) following `plan`.
  void applyPlan(const ListDiffPlan& plan, std::vector<const void*> next, SameRow same);

  // The steps of an edit in place. Each is given the rows as they are after
  // it, where the views read them from its signal on.
  void beginRemove(qsizetype at, qsizetype count);
  void endRemove(std::vector<const void*> rows);
  void beginInsert(qsizetype at, qsizetype count);
  void endInsert(std::vector<const void*> rows);
  // Row `at` now reads `after` instead of `before`; the roles that differ are named.
  void changed(qsizetype at, const void* before, const void* after);
  void countMayHaveChanged(int countBefore);

 private:
  void removeGone(std::vector<qsizetype>& target);
  void moveOutOfOrder(const ListDiffPlan& plan, const std::vector<char>& stays,
                      std::vector<qsizetype>& target);
  void insertNew(const ListDiffPlan& plan, const std::vector<const void*>& next);
  void reportChanges(const ListDiffPlan& plan, const std::vector<const void*>& before,
                     SameRow same);
  QList<int> changedRoles(const void* before, const void* after) const;

  // The row gadgets, in order, as the views see them now.
  std::vector<const void*> order_;

  const QMetaObject& rowType_;
  ListPaging paging_;
};

// A row of a keyed list: a gadget with a key that tells rows apart across
// lists and an equality that tells whether a kept row changed.
template <typename Row>
concept KeyedRow = requires(const Row& row) {
  { Row::staticMetaObject } -> std::convertible_to<const QMetaObject&>;
  {row.key()};
  { row == row } -> std::convertible_to<bool>;
  {qHash(row.key())};
};

// The model for one row type:
//   KeyedListModelOf<DeviceRow> devices;
//   devices.setRows(state().devices);   // after every change of the list
template <KeyedRow Row>
class KeyedListModelOf final : public KeyedListModel {
 public:
  using Key = std::remove_cvref_t<decltype(std::declval<const Row&>().key())>;

  explicit KeyedListModelOf(QObject* parent = nullptr)
      : KeyedListModel(Row::staticMetaObject, parent) {}

  const QList<Row>& rows() const { return rows_; }

  // Mirrors `next`. A list that shares its data with the current one is the
  // same list and costs nothing.
  void setRows(QList<Row> next) {
    if (applying_) {
      // Set from a slot of one of this model's own signals: applied after.
      pending_ = std::move(next);
      return;
    }
    applying_ = true;
    struct Done {
      bool& applying;
      ~Done() { applying = false; }
    } done{applying_};
    for (;;) {
      apply(std::move(next));
      if (!pending_) {
        break;
      }
      next = *std::exchange(pending_, std::nullopt);
    }
  }

  // Changes the rows in place, at the cost of what changes: `goneCount` rows
  // at `goneAt` go, then `added` are put in at `addedAt` (an index after the
  // removal), then the rows at the `changed` indices (after both) take their
  // new values. The signals are those `setRows` of the result would send.
  void edit(qsizetype goneAt, qsizetype goneCount, qsizetype addedAt, QList<Row> added,
            const QList<std::pair<qsizetype, Row>>& changed) {
    if (applying_ || pending_) {
      // Within one of this model's own signals: as a whole list, after.
      QList<Row> next = pending_ ? *pending_ : rows_;
      next.remove(goneAt, goneCount);
      for (qsizetype k = 0; k < added.size(); ++k) next.insert(addedAt + k, added[k]);
      for (const auto& [at, row] : changed) next[at] = row;
      setRows(std::move(next));
      return;
    }
    const int countBefore = count();
    if (goneCount > 0) {
      beginRemove(goneAt, goneCount);
      rows_.remove(goneAt, goneCount);
      endRemove(pointers());
    }
    if (!added.isEmpty()) {
      beginInsert(addedAt, added.size());
      for (qsizetype k = 0; k < added.size(); ++k) rows_.insert(addedAt + k, std::move(added[k]));
      endInsert(pointers());
    }
    for (const auto& [at, row] : changed) {
      const Row before = std::exchange(rows_[at], row);
      KeyedListModel::changed(at, &before, &rows_[at]);
    }
    countMayHaveChanged(countBefore);
  }

  // Mirrors the list `select(state)` of a notifier now and after every change.
  // The returned subscription ends the mirroring; it must not outlive the
  // model (declare it after the model, as the notifier's member).
  template <typename N, typename Select>
  auto follow(N& notifier, Select select) {
    setRows(select(notifier.state()));
    return notifier.listen(
        [this, select](const auto&, const auto& next) { setRows(select(next)); });
  }

 private:
  void apply(QList<Row> next) {
    if (next.isSharedWith(rows_) || (next.isEmpty() && rows_.isEmpty())) {
      rows_ = std::move(next);
      return;
    }
    const ListDiffPlan plan = planFor(rows_, next);
    // The rows views see now stay alive in `previous` until the signals are out.
    const QList<Row> previous = std::exchange(rows_, std::move(next));
    std::vector<const void*> pointers;
    pointers.reserve(static_cast<size_t>(rows_.size()));
    for (const Row& row : std::as_const(rows_)) {
      pointers.push_back(&row);
    }
    applyPlan(plan, std::move(pointers), [](const void* a, const void* b) {
      return *static_cast<const Row*>(a) == *static_cast<const Row*>(b);
    });
  }

  // Whether next[from, nextEnd) is current[from, currentEnd) with up to
  // kShift new rows before it and up to kShift rows gone after it, or the
  // other way round (gone before, new after); fills in the kept rows. A key
  // both gone and new is a move, left to the general match.
  static bool shifted(const QList<Row>& current, const QList<Row>& next, qsizetype from,
                      qsizetype currentEnd, qsizetype nextEnd, ListDiffPlan& plan) {
    constexpr qsizetype kShift = 8;
    const qsizetype c = currentEnd - from;
    const qsizetype x = nextEnd - from;
    for (const bool newFirst : {true, false}) {
      for (qsizetype added = 0; added <= kShift && added <= x; ++added) {
        const qsizetype gone = c - (x - added);
        if (gone < 0 || gone > kShift || added + gone == 0) {
          continue;
        }
        // Kept: current[from + currentSkip + t] is next[from + nextSkip + t].
        const qsizetype currentSkip = newFirst ? 0 : gone;
        const qsizetype nextSkip = newFirst ? added : 0;
        const qsizetype kept = x - added;
        qsizetype t = 0;
        while (t < kept &&
               current[from + currentSkip + t].key() == next[from + nextSkip + t].key()) {
          ++t;
        }
        if (t < kept) {
          continue;
        }
        const qsizetype goneAt = newFirst ? from + kept : from;
        const qsizetype addedAt = newFirst ? from : from + kept;
        for (qsizetype g = 0; g < gone; ++g) {
          for (qsizetype a = 0; a < added; ++a) {
            if (current[goneAt + g].key() == next[addedAt + a].key()) {
              return false;
            }
          }
        }
        for (t = 0; t < kept; ++t) {
          plan.nextIndexOfCurrent[from + currentSkip + t] = from + nextSkip + t;
          plan.currentIndexOfNext[from + nextSkip + t] = from + currentSkip + t;
        }
        return true;
      }
    }
    return false;
  }

  std::vector<const void*> pointers() const {
    std::vector<const void*> out;
    out.reserve(static_cast<size_t>(rows_.size()));
    for (const Row& row : rows_) out.push_back(&row);
    return out;
  }

  // Matches rows by key: the common head and tail first, then the rest as
  // the same rows shifted by a few put in at one end and a few taken out at
  // the other, else a hash of the keys of the rest. A change, an append, a
  // prepend, or a row put in at one end while one goes at the other (an
  // arrival in a trimmed list) needs no hash.
  static ListDiffPlan planFor(const QList<Row>& current, const QList<Row>& next) {
    ListDiffPlan plan;
    const qsizetype n = current.size();
    const qsizetype m = next.size();
    plan.nextIndexOfCurrent.assign(static_cast<size_t>(n), -1);
    plan.currentIndexOfNext.assign(static_cast<size_t>(m), -1);
    qsizetype head = 0;
    while (head < n && head < m && current[head].key() == next[head].key()) {
      plan.nextIndexOfCurrent[head] = head;
      plan.currentIndexOfNext[head] = head;
      ++head;
    }
    qsizetype tail = 0;
    while (tail < n - head && tail < m - head &&
           current[n - 1 - tail].key() == next[m - 1 - tail].key()) {
      plan.nextIndexOfCurrent[n - 1 - tail] = m - 1 - tail;
      plan.currentIndexOfNext[m - 1 - tail] = n - 1 - tail;
      ++tail;
    }
    if (shifted(current, next, head, n - tail, m - tail, plan)) {
      return plan;
    }
    QHash<Key, qsizetype> nextIndex;
    nextIndex.reserve(m - head - tail);
    for (qsizetype j = head; j < m - tail; ++j) {
      // A repeated key matches its first row; the others count as new.
      const auto key = next[j].key();
      if (!nextIndex.contains(key)) {
        nextIndex.insert(key, j);
      }
    }
    for (qsizetype i = head; i < n - tail; ++i) {
      const auto found = nextIndex.constFind(current[i].key());
      if (found == nextIndex.cend()) {
        continue;
      }
      if (plan.currentIndexOfNext[*found] != -1) {
        continue;  // a repeated current key: the later row goes
      }
      plan.nextIndexOfCurrent[i] = *found;
      plan.currentIndexOfNext[*found] = i;
    }
    return plan;
  }

  QList<Row> rows_;
  std::optional<QList<Row>> pending_;
  bool applying_ = false;
};

}  // namespace marlune::state
