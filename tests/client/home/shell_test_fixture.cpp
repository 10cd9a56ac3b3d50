#include "shell_test_fixture.h"

#include "core/providers/voice/call_view.h"
#include "features/channels/state/pending_mobile_chat_open.h"

namespace marlune::home_testing {
namespace {

ShellTest* current = nullptr;

ServersNotifier::Services servicesOf(ShellTest& test);

const state::Provider<ServersNotifier> testServersProvider(
    QStringLiteral("servers"),
    [](state::Ref&) { return std::make_unique<ServersNotifier>(servicesOf(*current)); });

ServersNotifier::Services servicesOf(ShellTest& test) {
  struct Access : ShellTest {
    static ServersNotifier::Services of(ShellTest& t) {
      auto& a = static_cast<Access&>(t);
      return {.client = a.client.get(),
              .recovery = a.recovery.get(),
              .scheduler = &a.scheduler,
              .readCache = [] { return QList<models::ServerInfo>(); },
              .writeCache = [](const QList<models::ServerInfo>&) {},
              .currentUserId = [] { return std::optional<QString>(QStringLiteral("me")); },
              .invalidateMembers = [](const QString&) {},
              .reconnectSeed = 1};
    }
  };
  return Access::of(test);
}

}  // namespace

void ShellTest::SetUp() {
  ServerLinkTest::SetUp();
  current = this;
  state::exposeToQml(testServersProvider);
  state::exposeToQml(firstRunHeroDismissedProvider);
  state::exposeToQml(pendingInviteCodeProvider);
  state::exposeToQml(voice::callViewProvider);
  state::exposeToQml(pendingMobileChatOpenProvider);
  container = std::make_unique<state::ProviderContainer>();
  state::ProvidersQml::setContainer(container.get());
  home::setStartupLoads([this](state::ProviderContainer& c) {
    ++startupLoads;
    spawn(c.read(testServersProvider).loadServers());
  });
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

void ShellTest::disposeOwners() {
  root.reset();
  QCoreApplication::processEvents();
  home::setStartupLoads({});
  state::ProvidersQml::setContainer(nullptr);
  container.reset();
  current = nullptr;
}

ServersNotifier& ShellTest::servers() {
  return container->read(testServersProvider);
}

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
  QList<QQuickItem*> found;
  QList<QQuickItem*> queue = {window->contentItem()->parentItem()
                                  ? window->contentItem()->parentItem()
                                  : window->contentItem()};
  while (!queue.isEmpty()) {
    QQuickItem* next = queue.takeFirst();
    if (next->objectName() == name && next->isVisible()) {
      found.append(next);
    }
    queue.append(next->childItems());
  }
  return found;
}

QQuickItem* ShellTest::item(const QString& name) const {
  const QList<QQuickItem*> found = items(name);
  return found.isEmpty() ? nullptr : found.first();
}

QPoint ShellTest::centreOf(QQuickItem* target) const {
  return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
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
