/*
 * Sets up and takes down what a shell scene needs: providers exposed to QML, a container behind
 * them, and a window compiled from QML text. SetUp must run before show, because the scene reads
 * its state through the container. The lookup, click and resize helpers work on the window that
 * show stores, so they need a scene first.
 */
#include "shell_test_fixture.h"

#include "core/providers/voice/call_view.h"
#include "features/channels/state/pending_mobile_chat_open.h"
#include "home_test_support.h"

namespace marlune::home_testing {
namespace {

// The provider's factory captures nothing, so it finds its test through this pointer. It is set
// before the container exists and cleared after the container is gone.
ShellTest* currentShell = nullptr;

ServersNotifier::Services servicesOf(ShellTest& test);

const state::Provider<ServersNotifier> shellServersProvider(
    QStringLiteral("servers"),
    [](state::Ref&) { return std::make_unique<ServersNotifier>(servicesOf(*currentShell)); });

ServersNotifier::Services servicesOf(ShellTest& test) {
  return serversServicesOf(test);
}

}  // namespace

void ShellTest::SetUp() {
  ServerLinkTest::SetUp();
  currentShell = this;
  state::exposeToQml(shellServersProvider);
  state::exposeToQml(firstRunHeroDismissedProvider);
  state::exposeToQml(pendingInviteCodeProvider);
  state::exposeToQml(voice::callViewProvider);
  state::exposeToQml(pendingMobileChatOpenProvider);
  container = std::make_unique<state::ProviderContainer>();
  state::ProvidersQml::setContainer(container.get());
  // The hook captures this fixture, so disposeOwners replaces it with an empty one.
  home::setStartupLoads([this](state::ProviderContainer& c) {
    ++startupLoads;
    spawn(c.read(shellServersProvider).loadServers());
  });
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

// The scene goes first because its bindings read the container, and queued events run while the
// container still exists. QML's pointer to the container is cleared before the container is
// destroyed.
void ShellTest::disposeOwners() {
  root.reset();
  QCoreApplication::processEvents();
  home::setStartupLoads({});
  state::ProvidersQml::setContainer(nullptr);
  container.reset();
  currentShell = nullptr;
}

ServersNotifier& ShellTest::servers() {
  return container->read(shellServersProvider);
}

// The body lands inside the Window's braces, so it can set window properties as well as add items.
void ShellTest::show(const QByteArray& body, double width, double height) {
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Marlune\nWindow { width: " + QByteArray::number(width) +
                        "; height: " + QByteArray::number(height) +
                        "; visible: true; color: Theme.colors.surfaceContainerLowest\n" + body +
                        "\n}",
                    QUrl(QStringLiteral("qrc:/shell_scene.qml")));
  root.reset(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  window = qobject_cast<QQuickWindow*>(root.get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
}

void ShellTest::resize(int width) {
  window->setWidth(width);
  settle();
}

QList<QQuickItem*> ShellTest::items(const QString& name) const {
  return visibleItems(window, name);
}

QQuickItem* ShellTest::item(const QString& name) const {
  // On an empty list value(0) gives a null pointer, which is what shows tests for.
  return visibleItems(window, name).value(0);
}

QPoint ShellTest::centreOf(QQuickItem* target) const {
  // Without the namespace this would find the member of the same name and call itself for ever.
  return home_testing::centreOf(target);
}

void ShellTest::clickAt(QQuickItem* target, Qt::MouseButton button) {
  QTest::mouseClick(window, button, {}, centreOf(target));
  settle();
}

void ShellTest::click(const QString& name, Qt::MouseButton button) {
  QQuickItem* target = item(name);
  ASSERT_NE(target, nullptr) << name.toStdString();
  clickAt(target, button);
}

}  // namespace marlune::home_testing
