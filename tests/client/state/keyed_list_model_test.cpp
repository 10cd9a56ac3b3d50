/*
 * Checks that a list model whose rows have keys turns one list into the next with small, exact row
 * signals, and that views then read the new list. Short texts become rows, setRows() or edit()
 * applies them, and a Recorder notes the signals while replaying them on its own list of keys. A
 * test compares the signal text, the replay and the data read through roles. A Recorder is
 * attached after the starting rows are set, so that it holds the signals of the change alone.
 * Further tests cover resets, nested updates, paging and following a notifier.
 */
#include "core/state/keyed_list_model.h"
#include "core/state/notifier.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace marlune::state {

// The model reads its roles from these properties in the order declared, so moving one changes the
// role numbers that the tests expect. key() tells which row is which between two lists, while the
// comparison of all fields tells whether a kept row changed.
struct Item {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(int score MEMBER score CONSTANT)
 public:
  QString id;
  QString name;
  int score = 0;
  QString key() const { return id; }
  bool operator==(const Item&) const = default;
};

namespace {

using Model = KeyedListModelOf<Item>;

// "a b:3 c!" is three items: "a"; "b" with score 3; "c" whose name changed.
QList<Item> items(const QString& text) {
  QList<Item> list;
  // The groups are the key, an optional "!" and an optional score, in that order: "b!:7" gives id
  // "b", name "b!" and score 7. Writing the score before the "!" does not match.
  static const QRegularExpression token(QStringLiteral("^(\\w+)(!?)(?::(\\d+))?$"));
  // Skipping empty parts makes an empty text an empty list instead of one bad word.
  for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    const auto match = token.match(word);
    // A bad word fails the test but does not stop the parsing; it still adds a row with an empty
    // id.
    EXPECT_TRUE(match.hasMatch()) << word.toStdString();
    Item item;
    item.id = match.captured(1);
    item.name = match.captured(2).isEmpty() ? item.id : item.id + QLatin1Char('!');
    // Without a score the captured text is empty and converts to 0, the same as the field's
    // default.
    item.score = match.captured(3).toInt();
    list.append(item);
  }
  return list;
}

// Keeps the order in which the model listed the roles, so "name,score" in an expected signal
// checks that order too.
QString roleText(const Model& model, const QList<int>& roles) {
  const auto names = model.roleNames();
  QStringList words;
  for (const int role : roles) {
    words.append(QString::fromUtf8(names.value(role)));
  }
  return words.join(QLatin1Char(','));
}

// Records the model's signals as text and replays the row signals on a plain
// list of keys, so a wrong index or a wrong move shows as a wrong replay.
class Recorder {
 public:
  // The keys are copied before any signal is connected, so the replay starts in step with the
  // model. The connections capture this without a context object and are not cut when the Recorder
  // goes away, so the model must not change after that.
  explicit Recorder(Model& model) : model_(model) {
    replay_ = keysOf(model);
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](auto, int first, int last) {
      record(QStringLiteral("insert %1-%2").arg(first).arg(last));
      for (int row = first; row <= last; ++row) {
        // The key is read from the model during the signal, so the model must already hold the new
        // row at this index when it reports the insert.
        replay_.insert(row, keyAt(row));
      }
    });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](auto, int first, int last) {
      record(QStringLiteral("remove %1-%2").arg(first).arg(last));
      replay_.remove(first, last - first + 1);
    });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                     [this](auto, int first, int last, auto, int to) {
                       record(QStringLiteral("move %1-%2 to %3").arg(first).arg(last).arg(to));
                       const int length = last - first + 1;
                       const QStringList moved = replay_.mid(first, length);
                       replay_.remove(first, length);
                       // Qt gives the target as a row number from before the move, so a move down
                       // must subtract the rows taken out above it. For "a b c d" and "move 0-0 to
                       // 3", removing a leaves "b c d", and 3 - 1 = 2 puts it back as "b c a d".
                       const int at = to > last ? to - length : to;
                       for (int k = 0; k < length; ++k) {
                         replay_.insert(at + k, moved[k]);
                       }
                     });
    // A change leaves the replay alone, because the keys and their order stay the same.
    QObject::connect(
        &model, &QAbstractItemModel::dataChanged,
        [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
          record(QStringLiteral("change %1-%2 %3")
                     .arg(from.row())
                     .arg(to.row())
                     .arg(roleText(model_, roles)));
        });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [this] {
      record(QStringLiteral("reset"));
      // A reset says nothing about single rows, so the replay can only be read again from the
      // model.
      replay_ = keysOf(model_);
    });
    QObject::connect(&model, &KeyedListModel::countChanged, [this] { ++countChanges_; });
  }

  static QStringList keysOf(const Model& model) {
    QStringList keys;
    for (int row = 0; row < model.rowCount(); ++row) {
      keys.append(model.index(row).data(model.roleOf("id")).toString());
    }
    return keys;
  }

  const QStringList& emitted() const { return emitted_; }
  const QStringList& replay() const { return replay_; }
  int countChanges() const { return countChanges_; }
  // Leaves the replay as it is, so it goes on tracking the model from one round to the next.
  void clear() {
    emitted_.clear();
    countChanges_ = 0;
  }

 private:
  void record(const QString& text) { emitted_.append(text); }
  QString keyAt(int row) const { return model_.index(row).data(model_.roleOf("id")).toString(); }

  Model& model_;
  QStringList emitted_;
  QStringList replay_;
  int countChanges_ = 0;
};

// What the views read equals the list given, row by row and role by role.
void expectMirrors(const Model& model, const QList<Item>& expected) {
  // Returns from this helper on a size mismatch, which keeps the row lookups in expected within
  // range. The calling test goes on.
  ASSERT_EQ(model.rowCount(), expected.size());
  EXPECT_EQ(model.count(), expected.size());
  for (int row = 0; row < model.rowCount(); ++row) {
    const QModelIndex index = model.index(row);
    EXPECT_EQ(index.data(model.roleOf("id")).toString(), expected[row].id) << row;
    EXPECT_EQ(index.data(model.roleOf("name")).toString(), expected[row].name) << row;
    EXPECT_EQ(index.data(model.roleOf("score")).toInt(), expected[row].score) << row;
  }
}

// One change from before to after, both written in the notation of items(). The name becomes the
// last part of the test's name, so it must be unique and made of letters, digits or underscores.
struct DiffCase {
  const char* name;
  const char* before;
  const char* after;
  // The exact signals in the order they must arrive; an empty list means that the model stays
  // silent.
  std::vector<const char*> emitted;
};

class KeyedListModelDiff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(KeyedListModelDiff, EmitsOnlyTheMinimalSignals) {
  const DiffCase& c = GetParam();
  Model model;
  // Checks the model's consistency on each signal and aborts the program on a violation, before
  // the comparisons below are reached.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setRows(items(QString::fromUtf8(c.before)));
  Recorder recorder(model);

  const QList<Item> after = items(QString::fromUtf8(c.after));
  model.setRows(after);

  QStringList expected;
  for (const char* s : c.emitted) {
    expected.append(QString::fromUtf8(s));
  }
  EXPECT_EQ(recorder.emitted(), expected);
  EXPECT_EQ(recorder.replay(), Recorder::keysOf(model));
  expectMirrors(model, after);
  // The count signal follows the size, not the row signals: going from "b c d e" to "a b c d"
  // removes and inserts a row, yet the count stays 4 and must not be announced.
  const bool sizeChanged = items(QString::fromUtf8(c.before)).size() != after.size();
  EXPECT_EQ(recorder.countChanges(), sizeChanged ? 1 : 0);
}

// Row numbers refer to the list as the earlier signals left it. Removals run from the back, so
// those still to come keep their numbers. In RemoveMoveInsertAndChange, "a b c d e" loses row 3
// and then row 1 to become "a c e"; moving row 2 to 0 gives "e a c", inserting at 2 gives "e a x
// c", and the new score of e comes last, at its final row. With repeated keys, the first "a" keeps
// its row and the second counts as new.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyedListModelDiff,
    ::testing::Values(
        DiffCase{"Unchanged", "a b c", "a b c", {}},
        DiffCase{"InsertAtFront", "b c", "a b c", {"insert 0-0"}},
        DiffCase{"InsertAtBack", "a b", "a b c", {"insert 2-2"}},
        DiffCase{"InsertInTheMiddle", "a d", "a b c d", {"insert 1-2"}},
        DiffCase{"InsertAtBothEnds", "b c", "a b c d", {"insert 0-0", "insert 3-3"}},
        DiffCase{"RemoveOne", "a b c", "a c", {"remove 1-1"}},
        DiffCase{"RemoveARun", "a b c d e", "a e", {"remove 1-3"}},
        DiffCase{"RemoveApart", "a b c d e", "a c e", {"remove 3-3", "remove 1-1"}},
        DiffCase{"MoveUp", "a b c d", "a d b c", {"move 3-3 to 1"}},
        DiffCase{"MoveDown", "a b c d", "b c a d", {"move 0-0 to 3"}},
        DiffCase{"MoveToTheEnd", "a b c d", "b c d a", {"move 0-0 to 4"}},
        DiffCase{"MoveABlock", "a b c d e", "d e a b c", {"move 3-4 to 0"}},
        DiffCase{"Swap", "a b", "b a", {"move 0-0 to 2"}},
        DiffCase{"ChangeOneField", "a b c", "a b:7 c", {"change 1-1 score"}},
        DiffCase{"ChangeTwoFields", "a b c", "a b!:7 c", {"change 1-1 name,score"}},
        DiffCase{"ChangeNeighbours", "a b c d", "a b:1 c:2 d", {"change 1-2 score"}},
        DiffCase{"ChangesOfOtherRolesApart",
                 "a b c",
                 "a b:1 c!",
                 {"change 1-1 score", "change 2-2 name"}},
        DiffCase{"ReplaceAll", "a b", "c d e", {"remove 0-1", "insert 0-2"}},
        DiffCase{"EmptyToFull", "", "a b c", {"insert 0-2"}},
        DiffCase{"FullToEmpty", "a b c", "", {"remove 0-2"}}, DiffCase{"EmptyToEmpty", "", "", {}},
        DiffCase{"RemoveMoveInsertAndChange",
                 "a b c d e",
                 "e:1 a x c",
                 {"remove 3-3", "remove 1-1", "move 2-2 to 0", "insert 2-2", "change 0-0 score"}},
        DiffCase{"RepeatedKeysMirrorAsNewRows", "a b", "a b a", {"insert 2-2"}},
        // A trimmed list: rows put in at one end while as many go at the other.
        DiffCase{"ArrivalWhileTheOldestGoes", "b c d e", "a b c d", {"remove 3-3", "insert 0-0"}},
        DiffCase{
            "ArrivalsWhileTheOldestGo", "c d e f g", "a b c d e", {"remove 3-4", "insert 0-1"}},
        DiffCase{
            "TheFirstGoesWhileOneArrivesLast", "a b c d", "b c d e", {"remove 0-0", "insert 3-3"}},
        DiffCase{"ArrivalWhileTheOldestGoesAndOneChanges",
                 "b c d e",
                 "a b c:4 d",
                 {"remove 3-3", "insert 0-0", "change 2-2 score"}},
        DiffCase{"TheLastMovedFirstStaysAMove", "a b c d", "d a b c", {"move 3-3 to 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyedListModel, AnyChangeBetweenRandomListsMirrorsTheNextList) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 random(20261216);
  const QStringList alphabet = QStringLiteral("a b c d e f g h i j k l").split(QLatin1Char(' '));
  Model model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  Recorder recorder(model);
  for (int round = 0; round < 400; ++round) {
    QStringList keys = alphabet;
    std::shuffle(keys.begin(), keys.end(), random);
    // Takes the first 0 to 12 keys of the shuffled alphabet, so a list has no repeated key and may
    // be empty or full. Neighbouring rounds usually share keys, which mixes moves with inserts and
    // removals.
    keys = keys.mid(0, std::uniform_int_distribution<int>(0, 12)(random));
    QList<Item> next;
    for (const QString& key : keys) {
      // One name in four is marked as changed and scores run from 0 to 2, so a kept row sometimes
      // differs from its last version and sometimes equals it.
      next.append(Item{key, random() % 4 == 0 ? key + QLatin1Char('!') : key,
                       static_cast<int>(random() % 3)});
    }
    // Taken before setRows(), as the check of changed rows below needs the old values.
    const QList<Item> before = model.rows();
    recorder.clear();
    model.setRows(next);
    ASSERT_EQ(recorder.replay(), keys) << "round " << round;
    expectMirrors(model, next);
    // A row that kept its key and values is never named in a change.
    for (const QString& signal : recorder.emitted()) {
      if (!signal.startsWith(QLatin1String("change "))) {
        continue;
      }
      // Cuts "change 1-2 score" down to "1-2" and then to rows 1 and 2.
      const QStringList rows = signal.section(QLatin1Char(' '), 1, 1).split(QLatin1Char('-'));
      for (int row = rows[0].toInt(); row <= rows[1].toInt(); ++row) {
        // Looks the row up in the final list, which works because changes are signalled once the
        // rows stand at their final places.
        const auto was = std::find_if(before.begin(), before.end(),
                                      [&](const Item& item) { return item.id == next[row].id; });
        // A changed row must have been in the old list; a new one brings its values with its
        // insert.
        ASSERT_NE(was, before.end());
        EXPECT_FALSE(*was == next[row]) << signal.toStdString();
      }
    }
  }
}

TEST(KeyedListModel, RolesAreTheRowProperties) {
  Model model;
  const auto names = model.roleNames();
  EXPECT_EQ(names.size(), 3);
  EXPECT_EQ(names.value(KeyedListModel::firstRole), "id");
  EXPECT_EQ(names.value(KeyedListModel::firstRole + 1), "name");
  EXPECT_EQ(names.value(KeyedListModel::firstRole + 2), "score");
  EXPECT_EQ(model.roleOf("score"), KeyedListModel::firstRole + 2);
  // An unknown name gives -1, which is no role of the model.
  EXPECT_EQ(model.roleOf("missing"), -1);
  model.setRows(items(QStringLiteral("a:4")));
  EXPECT_FALSE(model.index(0).data(Qt::DisplayRole).isValid());
  // One past the last role: with three properties the valid offsets are 0 to 2.
  EXPECT_FALSE(model.index(0).data(KeyedListModel::firstRole + 3).isValid());
}

// Applies the same change twice, once as a full list through setRows() and once as an edit, and
// requires equal signals, counts and rows. The full list serves as the reference, so no signals
// are spelled out here.
TEST(KeyedListModel, AnEditInPlaceSignalsAsTheWholeListWould) {
  struct Case {
    const char* name;
    const char* before;
    qsizetype goneAt, goneCount, addedAt;
    const char* added;
    // Positions count in the resulting list. In the second case d stands at row 2 before the edit,
    // but {3, "d:5"} names row 3, where it lands after e has gone and a has come in front. Naming
    // a row with equal values must signal nothing.
    std::vector<std::pair<qsizetype, const char*>> changed;
    const char* after;
  };
  const std::vector<Case> cases = {
      {"arrival while the oldest goes", "b c d e", 3, 1, 0, "a", {}, "a b c d"},
      {"the oldest changes too", "b c d e", 3, 1, 0, "a", {{3, "d:5"}}, "a b c d:5"},
      {"a page at the end", "a b", 0, 0, 2, "c d", {{1, "b!"}}, "a b! c d"},
      {"the first goes", "a b c", 0, 1, 0, "", {}, "b c"},
      {"a change alone", "a b c", 0, 0, 0, "", {{1, "b:2"}}, "a b:2 c"},
      {"an unchanged row named", "a b c", 0, 0, 0, "", {{1, "b"}}, "a b c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<std::pair<qsizetype, Item>> changed;
    // Each text holds a single item, so the first parsed row is the new value.
    for (const auto& [at, text] : c.changed)
      changed.append({at, items(QString::fromUtf8(text))[0]});
    const QList<Item> after = items(QString::fromUtf8(c.after));

    Model whole;
    whole.setRows(items(QString::fromUtf8(c.before)));
    Recorder wholeSignals(whole);
    whole.setRows(after);

    Model edited;
    QAbstractItemModelTester tester(&edited, QAbstractItemModelTester::FailureReportingMode::Fatal);
    edited.setRows(items(QString::fromUtf8(c.before)));
    Recorder editSignals(edited);
    edited.edit(c.goneAt, c.goneCount, c.addedAt, items(QString::fromUtf8(c.added)), changed);
    EXPECT_EQ(editSignals.emitted(), wholeSignals.emitted());
    EXPECT_EQ(editSignals.replay(), Recorder::keysOf(edited));
    EXPECT_EQ(editSignals.countChanges(), wholeSignals.countChanges());
    expectMirrors(edited, after);
    EXPECT_EQ(edited.rows(), after);
  }
}

TEST(KeyedListModel, TheSameListCostsNothing) {
  Model model;
  const QList<Item> list = items(QStringLiteral("a b c"));
  model.setRows(list);
  Recorder recorder(model);
  model.setRows(list);
  // Equal in content but built separately, so the model cannot recognise it by shared storage and
  // has to compare the rows.
  QList<Item> equal = items(QStringLiteral("a b c"));
  model.setRows(equal);
  EXPECT_TRUE(recorder.emitted().isEmpty());
  // Although no signal was sent, the model now holds the storage of the newer list.
  EXPECT_TRUE(model.rows().isSharedWith(equal));
}

TEST(KeyedListModel, ALargeReorderResetsOnce) {
  Model model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QList<Item> rows;
  for (int i = 0; i < 3000; ++i) {
    rows.append(Item{QString::number(i), QString::number(i), 0});
  }
  model.setRows(rows);
  Recorder recorder(model);
  // Reversing leaves no two rows in their old order, so moving rows one at a time would take 2999
  // moves. The model must give up on single steps and send one reset.
  std::reverse(rows.begin(), rows.end());
  model.setRows(rows);
  EXPECT_EQ(recorder.emitted(), QStringList{QStringLiteral("reset")});
  expectMirrors(model, rows);
}

TEST(KeyedListModel, AListSetFromItsOwnSignalIsAppliedAfter) {
  Model model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Connected before the handler below, so it records the first insert before that handler sets
  // the next list.
  Recorder recorder(model);
  bool once = true;
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] {
    // The nested list causes an insert of its own, which runs this handler again; the flag lets it
    // act just once.
    if (std::exchange(once, false)) {
      model.setRows(items(QStringLiteral("a b c")));
    }
  });
  model.setRows(items(QStringLiteral("a c")));
  // The inner list waits until the outer one is fully applied: "a c" arrives as rows 0 to 1, then
  // b goes in at row 1.
  EXPECT_EQ(recorder.emitted(),
            (QStringList{QStringLiteral("insert 0-1"), QStringLiteral("insert 1-1")}));
  expectMirrors(model, items(QStringLiteral("a b c")));
}

TEST(KeyedListModel, PagingAsksTheOwner) {
  Model model;
  EXPECT_FALSE(model.canFetchMore({}));
  model.fetchMore({});  // nothing to call
  bool more = true;
  int fetches = 0;
  // The callbacks capture the locals by reference, so the model's answer must follow more when it
  // is switched off later, without setting the paging again.
  model.setPaging({.canFetchMore = [&] { return more; }, .fetchMore = [&] { ++fetches; }});
  EXPECT_TRUE(model.canFetchMore({}));
  model.fetchMore({});
  EXPECT_EQ(fetches, 1);
  more = false;
  EXPECT_FALSE(model.canFetchMore({}));
  model.setRows(items(QStringLiteral("a")));
  EXPECT_FALSE(model.canFetchMore(model.index(0)));  // rows have no children to fetch
}

// The title stands beside the rows so that a state can change while its list does not.
struct ShelfState {
  QString title;
  QList<Item> items;
};

class ShelfNotifier : public Notifier<ShelfState> {
 public:
  void set(ShelfState next) { setState(std::move(next)); }
};

TEST(KeyedListModel, FollowsANotifierUntilTheSubscriptionEnds) {
  ShelfNotifier notifier;
  notifier.set({QStringLiteral("t"), items(QStringLiteral("a b"))});
  Model model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Following fills the model at once from the current state, as the next check shows. The
  // subscription has to be kept, since it is what ties the model to the notifier.
  Subscription following =
      model.follow(notifier, [](const ShelfState& state) { return state.items; });
  expectMirrors(model, items(QStringLiteral("a b")));

  Recorder recorder(model);
  auto next = notifier.state();
  next.title = QStringLiteral("other");  // the list itself is shared: nothing to do
  notifier.set(next);
  EXPECT_TRUE(recorder.emitted().isEmpty());
  next.items = items(QStringLiteral("a b:2 c"));
  notifier.set(next);
  EXPECT_EQ(recorder.emitted(),
            (QStringList{QStringLiteral("insert 2-2"), QStringLiteral("change 1-1 score")}));

  // After this the emptied state must no longer reach the model, which keeps the last rows it was
  // given.
  following.reset();
  next.items = {};
  notifier.set(next);
  expectMirrors(model, items(QStringLiteral("a b:2 c")));
}

}  // namespace
}  // namespace marlune::state

#include "keyed_list_model_test.moc"
