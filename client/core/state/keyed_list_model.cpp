/*
 * Turns a ListDiffPlan into Qt row signals while keeping `order_`, the row pointers that data()
 * reads, in step with them. applyPlan marks the kept rows that can stay where they are, weighs the
 * cost, and then either resets or runs removals, moves, insertions and value changes. That order
 * matters, since each step relies on the indices the one before it left. The begin/end pairs and
 * `changed` serve a caller that already knows its edit and needs no plan. Rows are untyped
 * pointers, read through the meta-object given at construction.
 */
#include "core/state/keyed_list_model.h"

#include <QMetaProperty>

#include <algorithm>

namespace marlune::state {
namespace {

// Past this many row shifts (signals times rows) one reset is cheaper for the
// model and its views than the signals: about 400 signals on 10,000 rows.
constexpr qsizetype kShiftBudget = 4'000'000;

// Marks, by next index, the kept rows of a longest run whose order already
// matches the next list; every other kept row has to move. O(k log k).
qsizetype markRowsInOrder(const std::vector<qsizetype>& nextIndexOfCurrent,
                          std::vector<char>& stays) {
  std::vector<qsizetype> sequence;
  sequence.reserve(nextIndexOfCurrent.size());
  for (const qsizetype target : nextIndexOfCurrent) {
    if (target >= 0) {
      sequence.push_back(target);
    }
  }
  // Also takes the case of no kept rows, so `ends` below has at least one entry when its back is
  // read.
  if (std::is_sorted(sequence.begin(), sequence.end())) {
    for (const qsizetype target : sequence) {
      stays[static_cast<size_t>(target)] = 1;
    }
    return 0;
  }
  // Patience sorting: ends[l] is the position in `sequence` of the smallest
  // last value of an increasing run of length l + 1.
  std::vector<qsizetype> ends;
  std::vector<qsizetype> previous(sequence.size(), -1);
  for (qsizetype k = 0; k < static_cast<qsizetype>(sequence.size()); ++k) {
    // For the sequence {2, 0, 1}, 0 replaces 2 as the best run of length one and 1 extends it to
    // length two. The walk back then marks 0 and 1 as staying, and the result is 3 - 2 = 1 row to
    // move.
    const auto place = std::lower_bound(
        ends.begin(), ends.end(), sequence[k],
        [&sequence](qsizetype end, qsizetype value) { return sequence[end] < value; });
    if (place != ends.begin()) {
      previous[k] = *(place - 1);
    }
    if (place == ends.end()) {
      ends.push_back(k);
    } else {
      *place = k;
    }
  }
  for (qsizetype k = ends.back(); k >= 0; k = previous[k]) {
    stays[static_cast<size_t>(sequence[k])] = 1;
  }
  return static_cast<qsizetype>(sequence.size() - ends.size());
}

// Runs of consecutive entries for which `pick` holds.
template <typename Pick>
qsizetype runsOf(qsizetype size, Pick pick) {
  qsizetype runs = 0;
  for (qsizetype i = 0; i < size; ++i) {
    // Counts a run at its first entry: with -1, -1, 3, -1 and a test for negatives the result is
    // 2.
    if (pick(i) && (i == 0 || !pick(i - 1))) {
      ++runs;
    }
  }
  return runs;
}

// Gives target.size() when the index is absent, so callers pass the next index of a kept row.
qsizetype positionOf(const std::vector<qsizetype>& target, qsizetype nextIndex) {
  return std::find(target.begin(), target.end(), nextIndex) - target.begin();
}

}  // namespace

KeyedListModel::KeyedListModel(const QMetaObject& rowType, QObject* parent)
    : QAbstractListModel(parent), rowType_(rowType) {}

int KeyedListModel::rowCount(const QModelIndex& parent) const {
  // A flat list has no children, so a valid parent has no rows.
  return parent.isValid() ? 0 : count();
}

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const int property = role - firstRole;
  if (property < 0 || property >= rowType_.propertyCount()) {
    return {};
  }
  return rowType_.property(property).readOnGadget(order_[static_cast<size_t>(index.row())]);
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (int i = 0; i < rowType_.propertyCount(); ++i) {
    names.insert(firstRole + i, rowType_.property(i).name());
  }
  return names;
}

int KeyedListModel::roleOf(const QByteArray& propertyName) const {
  const int property = rowType_.indexOfProperty(propertyName.constData());
  return property < 0 ? -1 : firstRole + property;
}

bool KeyedListModel::canFetchMore(const QModelIndex& parent) const {
  // The hook is tested before the call because calling an empty std::function throws.
  return !parent.isValid() && paging_.canFetchMore && paging_.canFetchMore();
}

void KeyedListModel::fetchMore(const QModelIndex& parent) {
  if (!parent.isValid() && paging_.fetchMore) {
    paging_.fetchMore();
  }
}

void KeyedListModel::applyPlan(const ListDiffPlan& plan, std::vector<const void*> next,
                               SameRow same) {
  const int countBefore = count();
  const auto currentSize = static_cast<qsizetype>(plan.nextIndexOfCurrent.size());
  const auto nextSize = static_cast<qsizetype>(plan.currentIndexOfNext.size());
  std::vector<char> stays(static_cast<size_t>(nextSize), 0);
  const qsizetype moves = markRowsInOrder(plan.nextIndexOfCurrent, stays);
  // An upper estimate for moves: neighbours that will travel in one signal are counted singly
  // here. Value changes are not counted.
  const qsizetype signalCount =
      moves + runsOf(currentSize, [&plan](qsizetype i) { return plan.nextIndexOfCurrent[i] < 0; }) +
      runsOf(nextSize, [&plan](qsizetype j) { return plan.currentIndexOfNext[j] < 0; });
  // A single signal is sent whatever the list size, so one appended block does not reset the
  // views. With 10,000 rows, 400 signals reach exactly 4,000,000 and are still sent; 401 cause a
  // reset.
  if (signalCount > 1 && signalCount * std::max(currentSize, nextSize) > kShiftBudget) {
    beginResetModel();
    order_ = std::move(next);
    endResetModel();
  } else {
    // target[i] is the next index of the row now at order_[i]. Removals and moves must change both
    // vectors alike, or later positions point at the wrong rows.
    std::vector<qsizetype> target = plan.nextIndexOfCurrent;  // beside order_
    removeGone(target);
    moveOutOfOrder(plan, stays, target);
    insertNew(plan, next);
    // Kept rows still show their current values: switch to the next rows,
    // then name the ones that differ.
    const std::vector<const void*> before = std::exchange(order_, std::move(next));
    reportChanges(plan, before, same);
  }
  if (count() != countBefore) {
    emit countChanged();
  }
}

void KeyedListModel::beginRemove(qsizetype at, qsizetype count) {
  // Qt takes an inclusive last row: at 3 with count 2 gives 3 to 4. The count must therefore be at
  // least 1.
  beginRemoveRows({}, static_cast<int>(at), static_cast<int>(at + count - 1));
}

void KeyedListModel::endRemove(std::vector<const void*> rows) {
  // Replaced before the end call, because views may read the model again as soon as that signal
  // goes out.
  order_ = std::move(rows);
  endRemoveRows();
}

void KeyedListModel::beginInsert(qsizetype at, qsizetype count) {
  beginInsertRows({}, static_cast<int>(at), static_cast<int>(at + count - 1));
}

void KeyedListModel::endInsert(std::vector<const void*> rows) {
  order_ = std::move(rows);
  endInsertRows();
}

void KeyedListModel::changed(qsizetype at, const void* before, const void* after) {
  order_[static_cast<size_t>(at)] = after;
  const QList<int> roles = changedRoles(before, after);
  if (!roles.isEmpty()) {
    emit dataChanged(index(static_cast<int>(at)), index(static_cast<int>(at)), roles);
  }
}

void KeyedListModel::countMayHaveChanged(int countBefore) {
  // Compares totals, so removing two rows and adding two emits nothing.
  if (count() != countBefore) {
    emit countChanged();
  }
}

void KeyedListModel::removeGone(std::vector<qsizetype>& target) {
  // From the end, so the indices of the runs still to go stay valid.
  for (auto last = static_cast<qsizetype>(target.size()) - 1; last >= 0; --last) {
    if (target[last] >= 0) {
      continue;
    }
    qsizetype first = last;
    while (first > 0 && target[first - 1] < 0) {
      --first;
    }
    // With target {0, -1, -1, 1} this announces rows 1 to 2 and leaves {0, 1}.
    beginRemoveRows({}, static_cast<int>(first), static_cast<int>(last));
    order_.erase(order_.begin() + first, order_.begin() + last + 1);
    target.erase(target.begin() + first, target.begin() + last + 1);
    endRemoveRows();
    last = first;
  }
}

// Walks the kept rows in their next order and puts each one that is out of
// order right after the kept row before it; neighbours that travel together
// move in one signal.
void KeyedListModel::moveOutOfOrder(const ListDiffPlan& plan, const std::vector<char>& stays,
                                    std::vector<qsizetype>& target) {
  const auto nextSize = static_cast<qsizetype>(plan.currentIndexOfNext.size());
  const auto size = static_cast<qsizetype>(target.size());
  qsizetype placedBefore = -1;  // next index of the last kept row in place
  for (qsizetype j = 0; j < nextSize; ++j) {
    if (plan.currentIndexOfNext[j] < 0) {
      continue;
    }
    if (stays[j]) {
      placedBefore = j;
      continue;
    }
    const qsizetype from = positionOf(target, j);
    qsizetype length = 1;
    qsizetype last = j;
    for (qsizetype k = j + 1; k < nextSize; ++k) {
      if (plan.currentIndexOfNext[k] < 0) {
        continue;  // not in the list yet
      }
      // The block grows only while the following kept row in next order also sits directly behind
      // it now.
      if (stays[k] || from + length >= size || target[from + length] != k) {
        break;
      }
      ++length;
      last = k;
    }
    // Counted before the block is lifted out, as beginMoveRows expects. With target {2, 0, 1}, row
    // 2 has `from` 0 and `to` 3, which gives {0, 1, 2}. `placedBefore` is never part of the block,
    // so `to` cannot fall inside it.
    const qsizetype to = placedBefore < 0 ? 0 : positionOf(target, placedBefore) + 1;
    // Qt rejects a move onto its own place, so a block already there is just recorded as placed.
    if (to != from) {
      beginMoveRows({}, static_cast<int>(from), static_cast<int>(from + length - 1), {},
                    static_cast<int>(to));
      const auto shift = [from, length, to](auto& items) {
        if (to < from) {
          std::rotate(items.begin() + to, items.begin() + from, items.begin() + from + length);
        } else {
          std::rotate(items.begin() + from, items.begin() + from + length, items.begin() + to);
        }
      };
      shift(order_);
      shift(target);
      endMoveRows();
    }
    placedBefore = last;
    j = last;
  }
}

void KeyedListModel::insertNew(const ListDiffPlan& plan, const std::vector<const void*>& next) {
  // In next order: the rows before each run are then already the next ones.
  const auto nextSize = static_cast<qsizetype>(plan.currentIndexOfNext.size());
  for (qsizetype first = 0; first < nextSize; ++first) {
    if (plan.currentIndexOfNext[first] >= 0) {
      continue;
    }
    qsizetype end = first + 1;
    while (end < nextSize && plan.currentIndexOfNext[end] < 0) {
      ++end;
    }
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(end - 1));
    order_.insert(order_.begin() + first, next.begin() + first, next.begin() + end);
    endInsertRows();
    // The loop's increment then continues at `end`, the first row after the run.
    first = end - 1;
  }
}

void KeyedListModel::reportChanges(const ListDiffPlan& plan, const std::vector<const void*>& before,
                                   SameRow same) {
  const auto size = static_cast<qsizetype>(order_.size());
  qsizetype runStart = -1;
  QList<int> runRoles;
  // `end` is exclusive; does nothing when no run is open.
  const auto flush = [&](qsizetype end) {
    if (runStart >= 0) {
      emit dataChanged(index(static_cast<int>(runStart)), index(static_cast<int>(end - 1)),
                       runRoles);
      runStart = -1;
    }
  };
  for (qsizetype j = 0; j < size; ++j) {
    QList<int> roles;
    // New rows are skipped because their insertion already announced them.
    if (plan.currentIndexOfNext[j] >= 0 && !same(before[j], order_[j])) {
      roles = changedRoles(before[j], order_[j]);
    }
    // Also reached when the rows compare unequal but no property differs; it ends the run, since
    // the signal must cover contiguous changed rows.
    if (roles.isEmpty()) {
      flush(j);
      continue;
    }
    // If rows 3 and 4 change one role and row 5 changes two, the signals are 3 to 4, then 5 alone.
    if (runStart >= 0 && roles != runRoles) {
      flush(j);
    }
    if (runStart < 0) {
      runStart = j;
      runRoles = std::move(roles);
    }
  }
  // Sends a run that reaches the last row, which no later row would close.
  flush(size);
}

// Both pointers must be gadgets of `rowType_`; nothing here can check their type.
QList<int> KeyedListModel::changedRoles(const void* before, const void* after) const {
  QList<int> roles;
  for (int i = 0; i < rowType_.propertyCount(); ++i) {
    const QMetaProperty property = rowType_.property(i);
    if (property.readOnGadget(before) != property.readOnGadget(after)) {
      roles.append(firstRole + i);
    }
  }
  return roles;
}

}  // namespace marlune::state
