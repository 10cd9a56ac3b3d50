// Views call the real sign-in state's operations over the fake server: an
// answer survives a garbage collection while the server holds the reply, and
// a failing operation reaches the view as a failure answer.

#include "core/state/qml_providers.h"
#include "real_sign_in.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>

#include <chrono>
#include <memory>

// The Marlune QML plugin is imported once an executable, in sign_in_e2e_test.cpp.

namespace marlune::testing {
namespace {

constexpr char kView[] = R"(
import QtQuick
import Marlune
Item {
    id: view
    property string outcome
    AuthStateRef { id: authRef }
    readonly property AuthNotifier auth: authRef.notifier
    function report(prefix: string, value: var) { view.outcome = prefix + String(value) }
    function resetPassword() {
        auth.requestPasswordReset("someone@example.org").then(
            sent => view.report("ok:", sent), failure => view.report("fail:", failure))
    }
    function listDevices() {
        auth.listTrustedDevices().then(
            list => view.report("ok:", list.length), failure => view.report("fail:", failure))
    }
    function collect() { gc() }
}
)";

class AnswerViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RealSignIn::current = &parts;
    state::exposeToQml(realAuthProvider);
    state::ProvidersQml::setContainer(&container);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(kView, QUrl(QStringLiteral("qrc:/answer_view.qml")));
    view.reset(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();
  }
  void TearDown() override {
    view.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
    RealSignIn::current = nullptr;
  }

  QString outcome() const { return view->property("outcome").toString(); }

  fake::FakeApiServer server;
  RealSignIn parts{server};
  state::ProviderContainer container;
  QQmlEngine engine;
  std::unique_ptr<QObject> view;
};

TEST_F(AnswerViewTest, AGarbageCollectionWhileTheServerHoldsTheReplyLosesNoAnswer) {
  const std::string method = "/marlune.AuthService/RequestPasswordReset";
  const auto gate = std::make_shared<fake::CallGate>();
  server.state().script(method, fake::Scripted{.hold = gate});
  QMetaObject::invokeMethod(view.get(), "resetPassword");
  // The call is on the server, which holds it; collect everything JavaScript
  // no longer references meanwhile.
  ASSERT_TRUE(spinUntil([&] { return !server.state().calls(method).empty(); }));
  for (int i = 0; i < 3; ++i) {
    QMetaObject::invokeMethod(view.get(), "collect");
    engine.collectGarbage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(outcome(), "");
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return !outcome().isEmpty(); }, 30000));
  EXPECT_EQ(outcome(), "ok:true");
}

TEST_F(AnswerViewTest, AFailingOperationReachesTheViewAsAFailureAnswer) {
  server.state().script(
      "/marlune.AuthService/ListTrustedDevices",
      fake::Scripted{.code = grpc::StatusCode::UNAVAILABLE, .message = "server restarting"});
  QMetaObject::invokeMethod(view.get(), "listDevices");
  ASSERT_TRUE(spinUntil([&] { return !outcome().isEmpty(); }, 30000));
  EXPECT_EQ(outcome(),
            "fail:gRPC Error (code: 14, codeName: UNAVAILABLE, message: server restarting)");
}

}  // namespace
}  // namespace marlune::testing
