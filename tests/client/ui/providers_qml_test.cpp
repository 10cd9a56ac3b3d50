/*
 * Reads C++ notifiers from QML by provider name and checks that bindings follow their changes. The
 * fixture registers the providers with the QML bridge and points it at a container; small QML
 * documents are then built from strings and compared with what the same container returns in C++.
 * The registration and the container must be in place before a document is created, since its
 * bindings look names up at once.
 */
#include "core/state/provider.h"
#include "core/state/qml_providers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>

// The Marlune QML plugin is imported once an executable, in splash_test.cpp.

namespace marlune::state {

// A value type, so QML gets a copy. `count` can be CONSTANT because a binding is re-evaluated
// through the notifier's `changed` signal, which makes it read a new copy of the state.
struct TallyState {
  Q_GADGET
  Q_PROPERTY(int count MEMBER count CONSTANT)
 public:
  int count = 0;
};

class TallyNotifier : public Notifier<TallyState> {
  Q_OBJECT
  Q_PROPERTY(marlune::state::TallyState state READ state NOTIFY changed)
 public:
  // Changes a copy and hands the whole value to setState(), so that bindings hear of it; the QML
  // side calls this by name.
  Q_INVOKABLE void bump() {
    auto next = state();
    ++next.count;
    setState(next);
  }
};

namespace {

const Provider<TallyNotifier> tallyProvider(QStringLiteral("tally"),
                                            [](Ref&) { return std::make_unique<TallyNotifier>(); });

const Family<TallyNotifier, QString> tallyFamily(QStringLiteral("tallyByName"),
                                                 [](Ref&, const QString&) {
                                                   return std::make_unique<TallyNotifier>();
                                                 });

class ProvidersQmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exposeToQml(tallyProvider);
    exposeToQml(tallyFamily);
    ProvidersQml::setContainer(&container);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  }
  // The bridge's container pointer is static and outlives the fixture, so it is cleared before
  // `container` is destroyed.
  void TearDown() override { ProvidersQml::setContainer(nullptr); }

  QObject* create(const QByteArray& qml) {
    QQmlComponent component(&engine);
    component.setData(qml, QUrl());
    QObject* object = component.create();
    // A function that returns a value cannot use ASSERT, so a QML error is reported here and the
    // test stops at its own ASSERT_TRUE(view).
    EXPECT_NE(object, nullptr) << component.errorString().toStdString();
    return object;
  }

  // Declared before the engine, so it is destroyed after it and the notifiers outlive the engine
  // that may refer to them.
  ProviderContainer container;
  QQmlEngine engine;
};

TEST_F(ProvidersQmlTest, ViewsReadStateAndCallOperations) {
  std::unique_ptr<QObject> view(create(R"(
    import QtQml
    import Marlune
    QtObject {
      property var tally: Providers.read("tally")
      property int count: tally ? tally.state.count : -1
      property var other: Providers.read("tallyByName", "b")
      function bump() { tally.bump() }
    })"));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->property("count").toInt(), 0);
  QMetaObject::invokeMethod(view.get(), "bump");
  EXPECT_EQ(container.read(tallyProvider).state().count, 1);
  EXPECT_EQ(view->property("count").toInt(), 1);  // the binding followed `changed`
  EXPECT_EQ(view->property("other").value<QObject*>(), &container.read(tallyFamily("b")));
  // The container owns what QML reads: collecting garbage must not delete it.
  engine.collectGarbage();
  // The engine's collector deletes QObjects through deferred deletion. Running those events now
  // makes a wrongly collected notifier fail here and not later.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(container.read(tallyProvider).state().count, 1);
}

TEST_F(ProvidersQmlTest, ProviderRefFollowsInvalidation) {
  std::unique_ptr<QObject> view(create(R"(
    import QtQml
    import Marlune
    ProviderRef {
      name: "tally"
      property int count: object ? object.state.count : -1
    })"));
  ASSERT_TRUE(view);
  container.read(tallyProvider).bump();
  EXPECT_EQ(view->property("count").toInt(), 1);
  container.invalidate(tallyProvider);
  QCoreApplication::processEvents();  // the reference refreshes on the next turn
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(view->property("object").value<QObject*>(), &container.read(tallyProvider));
  // The replaced notifier had counted to 1, so 0 shows that the binding reads the new one.
  EXPECT_EQ(view->property("count").toInt(), 0);
}

TEST_F(ProvidersQmlTest, UnknownNamesReadAsNull) {
  std::unique_ptr<QObject> view(create(R"(
    import QtQml
    import Marlune
    QtObject { property bool missing: Providers.read("no such provider") === null })"));
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->property("missing").toBool());
}

}  // namespace
}  // namespace marlune::state

#include "providers_qml_test.moc"
