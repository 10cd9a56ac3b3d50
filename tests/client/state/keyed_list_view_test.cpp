// Views bound to a keyed list model keep the delegates of rows that did not change.
#include "core/state/keyed_list_model.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <memory>
#include <string>

namespace marlune::state {

// key() tells the model which row is which between two setRows calls, while the defaulted ==
// compares both fields. {"b", "B"} and {"b", "B2"} are therefore one row with new content, not a
// removal and an insertion.
struct Entry {
  Q_GADGET
  Q_PROPERTY(QString uid MEMBER uid CONSTANT)
  Q_PROPERTY(QString label MEMBER label CONSTANT)
 public:
  QString uid;
  QString label;
  QString key() const { return uid; }
  bool operator==(const Entry&) const = default;
};

namespace {

// The test reads created, count, and delegates named row_<uid> with shown and row, so the QML of a
// further case must offer all of them. The name becomes part of the test name and has to be a
// valid, unique identifier there.
struct ViewCase {
  const char* name;
  const char* qml;
};

class KeyedListView : public ::testing::TestWithParam<ViewCase> {
 protected:
  void SetUp() override {
    model.setRows({{"a", "A"}, {"b", "B"}, {"c", "C"}});
    QQmlComponent component(&engine);
    component.setData(GetParam().qml, QUrl());
    // rows is a required property, so it has to be passed at creation; setting it afterwards would
    // be too late for the component to be created.
    view.reset(qobject_cast<QQuickItem*>(
        component.createWithInitialProperties({{"rows", QVariant::fromValue(&model)}})));
    ASSERT_TRUE(view) << component.errorString().toStdString();
  }

  // Delegates are visual children, not always QObject children.
  QQuickItem* delegate(const QString& uid) const {
    return find(view.get(), QStringLiteral("row_") + uid);
  }
  // Depth-first search, null when nothing matches. The recursion matters for ListView, whose
  // delegates sit under its contentItem and not directly under the root.
  static QQuickItem* find(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) {
      return item;
    }
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = find(child, name)) {
        return found;
      }
    }
    return nullptr;
  }
  // Counts completed delegates and does not go down when one is destroyed, so a rebuilt row shows
  // up even if the row count is unchanged.
  int created() const { return view->property("created").toInt(); }
  void setRows(QList<Entry> rows) {
    model.setRows(std::move(rows));
    // A ListView lays out changes once per frame; there is no frame here.
    if (view->metaObject()->indexOfMethod("forceLayout()") >= 0) {
      QMetaObject::invokeMethod(view.get(), "forceLayout");
    }
  }

  // Members are destroyed in reverse order: the view goes first, then the engine that made it,
  // then the model it is bound to.
  KeyedListModelOf<Entry> model;
  QQmlEngine engine;
  std::unique_ptr<QQuickItem> view;
};

TEST_P(KeyedListView, UnchangedRowsKeepTheirDelegates) {
  ASSERT_EQ(created(), 3);
  QQuickItem* a = delegate(QStringLiteral("a"));
  QQuickItem* b = delegate(QStringLiteral("b"));
  QQuickItem* c = delegate(QStringLiteral("c"));
  ASSERT_TRUE(a && b && c);

  // Another row changes: its delegate shows the new value, nothing is rebuilt.
  setRows({{"a", "A"}, {"b", "B2"}, {"c", "C"}});
  EXPECT_EQ(created(), 3);
  EXPECT_EQ(delegate(QStringLiteral("a")), a);
  EXPECT_EQ(delegate(QStringLiteral("b")), b);
  EXPECT_EQ(delegate(QStringLiteral("c")), c);
  EXPECT_EQ(b->property("shown").toString(), QStringLiteral("B2"));

  // A row arrives at the front and another goes: only the new row gets a delegate.
  setRows({{"z", "Z"}, {"a", "A"}, {"c", "C"}});
  // Three from the start plus one for z. The pointer b is not used from here on, since its row has
  // gone.
  EXPECT_EQ(created(), 4);
  EXPECT_EQ(delegate(QStringLiteral("a")), a);
  EXPECT_EQ(delegate(QStringLiteral("c")), c);
  EXPECT_EQ(a->property("row").toInt(), 1);
  EXPECT_EQ(view->property("count").toInt(), 3);

  // A row moves: its delegate moves with it.
  setRows({{"c", "C"}, {"z", "Z"}, {"a", "A"}});
  // A pure reorder leaves the counter at 4, while index is updated in place: c goes from 2 to 0
  // and a from 1 to 2.
  EXPECT_EQ(created(), 4);
  EXPECT_EQ(delegate(QStringLiteral("c")), c);
  EXPECT_EQ(c->property("row").toInt(), 0);
  EXPECT_EQ(a->property("row").toInt(), 2);
}

// The last argument names each run after its case, for example
// Views/KeyedListView.UnchangedRowsKeepTheirDelegates/Repeater.
INSTANTIATE_TEST_SUITE_P(Views, KeyedListView,
                         ::testing::Values(ViewCase{"Repeater", R"(
import QtQuick
Column {
  id: root
  required property var rows
  property int created: 0
  readonly property int count: rows.count
  Repeater {
    model: rows
    delegate: Item {
      required property string uid
      required property string label
      required property int index
      readonly property string shown: label
      readonly property int row: index
      objectName: "row_" + uid
      width: 10; height: 10
      Component.onCompleted: root.created++
    }
  }
})"},
                                           ViewCase{"ListView", R"(
import QtQuick
ListView {
  id: list
  required property var rows
  property int created: 0
  width: 100; height: 400
  model: rows
  delegate: Item {
    required property string uid
    required property string label
    required property int index
    readonly property string shown: label
    readonly property int row: index
    objectName: "row_" + uid
    width: 10; height: 10
    Component.onCompleted: list.created++
  }
})"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marlune::state

#include "keyed_list_view_test.moc"
