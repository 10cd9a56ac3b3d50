/*
 * Runs the QML home screen in a real window against a fake server. The fixture registers test
 * providers under the names the QML looks up, gives QML a container, and then creates the scene;
 * the builders of the server-backed states reach the running test through one shared pointer.
 * Tests change state through the notifiers or by clicking, let the scene settle, and then look up
 * items by object name. Teardown goes the other way: the scene first, then the container with its
 * notifiers, then what the base fixture owns.
 */
#pragma once

// The desktop home screen over the fake server: the servers, channels,
// categories, notification levels and permissions under the names views use.

#include "channels_test_support.h"
#include "core/async/task.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "core/storage/settings_store.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/categories_state.h"
#include "features/channels/state/channels_state.h"
#include "features/channels/state/channels_views.h"
#include "features/home/home_rules.h"
#include "features/home/home_startup.h"
#include "features/servers/state/notification_preferences.h"
#include "features/servers/state/server_organization_state.h"
#include "features/servers/state/server_permissions.h"
#include "features/servers/state/server_rail_layout.h"
#include "features/servers/state/servers_state.h"
#include "home_test_support.h"
#include "local_server.h"
#include "servers_test_support.h"
#include "shared/theme/theme_qml.h"
#include "ui_artifacts.h"

#include "marlune/servers.pb.h"

#include <gtest/gtest.h>

#include <QtQuickTest/quicktest.h>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>
#include <optional>

namespace marlune::home_testing {

using servers_testing::wireServer;
using testing::await;
using testing::spinUntil;

class HomeScreenTest;
// The providers below are namespace-scope constants whose builders cannot capture a fixture, so
// they find it here. It is valid from SetUp until disposeOwners; a builder that runs outside that
// span would dereference null.
inline HomeScreenTest* current = nullptr;

// Declared ahead because the builders below need them while HomeScreenTest is still incomplete.
// The definitions follow the class, where its members can be used.
ServersNotifier::Services servicesOf(HomeScreenTest& test);
std::unique_ptr<ChannelsNotifier> channelsOf(HomeScreenTest& test);
std::unique_ptr<CategoriesNotifier> categoriesOf(HomeScreenTest& test);
std::unique_ptr<NotificationPreferencesNotifier> levelsOf(HomeScreenTest& test);
ServerPermissions permissionsOf(HomeScreenTest& test, const QString& serverId);
ServerOrganizationNotifier::Services organizationOf(HomeScreenTest& test);

// The states against this test's fake server, under the names views use.
inline const state::Provider<ServersNotifier> testServersProvider(
    QStringLiteral("servers"),
    [](state::Ref&) { return std::make_unique<ServersNotifier>(servicesOf(*current)); });
inline const state::Provider<ChannelsNotifier> testChannelsProvider(QStringLiteral("channelsState"),
                                                                    [](state::Ref&) {
                                                                      return channelsOf(*current);
                                                                    });
inline const state::Provider<CategoriesNotifier> testCategoriesProvider(
    QStringLiteral("categories"), [](state::Ref&) { return categoriesOf(*current); });
inline const state::Provider<NotificationPreferencesNotifier> testLevelsProvider(
    QStringLiteral("notificationPreferences"), [](state::Ref&) { return levelsOf(*current); });
inline const state::Family<MyServerPermissionsNotifier, QString> testPermissionsProvider(
    QStringLiteral("myServerPermissions"), [](state::Ref&, const QString& serverId) {
      // The id is captured by value because the reference parameter ends with the builder. The map
      // is looked up on each call, so a test can change a server's permissions after the notifier
      // exists.
      return std::make_unique<MyServerPermissionsNotifier>(
          [serverId] { return permissionsOf(*current, serverId); });
    });

// The rail: the arrangement, its layout over the servers and the mentions
// per server.
inline const state::Provider<ServerOrganizationNotifier> testOrganizationProvider(
    QStringLiteral("serverOrganization"), [](state::Ref&) {
      return std::make_unique<ServerOrganizationNotifier>(organizationOf(*current));
    });
inline const state::Provider<ServerRailLayoutNotifier> testRailLayoutProvider(
    QStringLiteral("serverRailLayout"), [](state::Ref& ref) {
      auto& servers = ref.read(testServersProvider);
      auto& organization = ref.read(testOrganizationProvider);
      auto notifier = std::make_unique<ServerRailLayoutNotifier>(
          computeRailLayout(servers.state().servers, organization.state()));
      // Stays valid after the unique_ptr is returned, since moving the pointer does not move the
      // object. The listeners need it to reach the notifier without owning it.
      ServerRailLayoutNotifier* raw = notifier.get();
      // Takes generic arguments because the two sources have different state types. It ignores
      // them and reads both states afresh, as a layout depends on the servers and the arrangement
      // together, whichever of them changed.
      const auto again = [raw, &servers, &organization](const auto&, const auto&) {
        raw->update(computeRailLayout(servers.state().servers, organization.state()));
      };
      raw->inputs.push_back(servers.listen(again));
      raw->inputs.push_back(organization.listen(again));
      // Drops both subscriptions on disposal, so neither source can call into a notifier that is
      // going away.
      ref.onDispose([raw] { raw->inputs.clear(); });
      return notifier;
    });
inline const state::Family<ChannelsSelector<qint64>, QString> testMentionCountProvider(
    QStringLiteral("serverMentionCount"), [](state::Ref& ref, const QString& serverId) {
      auto& channels = ref.read(testChannelsProvider);
      auto selector = std::make_unique<ChannelsSelector<qint64>>(
          [&channels, serverId] { return serverMentionCount(channels.state(), serverId); });
      auto* raw = selector.get();
      // A change anywhere in the channels state triggers a new count for this server, as the
      // listener does not look at what changed.
      raw->inputs.push_back(channels.listen([raw](const auto&, const auto&) { raw->refresh(); }));
      ref.onDispose([raw] { raw->inputs.clear(); });
      return selector;
    });

// Keeps the order of the given server ids, which are appended one at a time.
inline ::marlune::ServerFolder wireFolder(const std::string& id, const std::string& name,
                                          int position, std::vector<std::string> servers) {
  ::marlune::ServerFolder f;
  f.set_id(id);
  f.set_name(name);
  f.set_position(position);
  for (const auto& s : servers) f.add_server_ids(s);
  return f;
}

// The home screen over one fake server: the servers state, a signed-out
// channels state (no streams; loads work), the categories and notification
// levels, the rail's arrangement and layout; the user's permissions per server come from
// `permissions`.
class HomeScreenTest : public channels_testing::ChannelsTest {
 protected:
  void SetUp() override {
    ChannelsTest::SetUp();
    // Set before the container exists, because building a state through the container already
    // needs it.
    current = this;
    state::exposeToQml(testServersProvider);
    state::exposeToQml(testChannelsProvider);
    state::exposeToQml(testCategoriesProvider);
    state::exposeToQml(testLevelsProvider);
    state::exposeToQml(testPermissionsProvider);
    state::exposeToQml(firstRunHeroDismissedProvider);
    state::exposeToQml(testOrganizationProvider);
    state::exposeToQml(testRailLayoutProvider);
    state::exposeToQml(testMentionCountProvider);
    container = std::make_unique<state::ProviderContainer>();
    state::ProvidersQml::setContainer(container.get());
    // Replaces the app's startup loads with one that fetches just the servers and counts its runs.
    // The load is started without waiting; showLoaded() waits for it to end.
    home::setStartupLoads([this](state::ProviderContainer& c) {
      ++startupLoads;
      spawn(c.read(testServersProvider).loadServers());
    });
    // A sidebar width saved by an earlier test would otherwise decide the first layout. This needs
    // the container, since settings() reads from it.
    settings().remove(home::kSidebarWidthKey);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  }
  void disposeOwners() override {
    // The scene goes first because its bindings use objects owned by the container. Events queued
    // by its destruction are then handled while those objects still exist.
    root.reset();
    QCoreApplication::processEvents();
    // The startup callback captures this fixture and must not outlive it.
    home::setStartupLoads({});
    state::ProvidersQml::setContainer(nullptr);
    // Destroys the notifiers while the client, recovery and scheduler they point to are still
    // there; the base class releases its own objects at the end.
    container.reset();
    current = nullptr;
    // Other fixtures in this program do not offer these states: views find none.
    for (const QString& name :
         {testChannelsProvider.name(), testCategoriesProvider.name(), testLevelsProvider.name(),
          testPermissionsProvider.name(), testOrganizationProvider.name(),
          testRailLayoutProvider.name(), testMentionCountProvider.name()}) {
      state::QmlProviderRegistry::add(
          name, [](state::ProviderContainer&, const QVariant&) -> QObject* { return nullptr; });
    }
    ChannelsTest::disposeOwners();
  }

  SettingsStore& settings() { return container->read(settingsStoreProvider); }
  ServersNotifier& servers() { return container->read(testServersProvider); }
  ChannelsNotifier& channels() { return container->read(testChannelsProvider); }
  CategoriesNotifier& categories() { return container->read(testCategoriesProvider); }
  NotificationPreferencesNotifier& levels() { return container->read(testLevelsProvider); }
  fake::FakeServerStore& serverStore() { return ServerLinkTest::store(); }
  // A server and its channels listed, selected and loaded with its categories.
  void openServer(const QString& serverId) {
    // The two loads run one after the other, so the channels are in place before the categories
    // are requested.
    servers().selectServer(serverId);
    await(channels().loadChannels(serverId));
    await(categories().loadCategories(serverId));
    servers_testing::settle();
  }
  // Calls a function of the home screen by name.
  void callScreen(const char* function) {
    QQuickItem* screen = item(QStringLiteral("HomeScreen"));
    // Looks the function up by name without arguments, so it suits functions that take no
    // parameters.
    EXPECT_TRUE(QMetaObject::invokeMethod(screen, function)) << function;
    servers_testing::settle();
  }

  // Wraps the body in a generated Window, so a test can show a single component instead of the
  // whole screen. For example, show("Item {}", 400, 300) yields a window with "width: 400; height:
  // 300" around an empty item. The body may use what the two imports provide. Call this before any
  // lookup, as window is null until then.
  void show(const QByteArray& body = "HomeScreen { anchors.fill: parent }", int width = 1100,
            int height = 720) {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Marlune\nWindow { width: " +
                          QByteArray::number(width) + "; height: " + QByteArray::number(height) +
                          "; visible: true; color: "
                          "Theme.colors.surfaceContainerLowest\n" +
                          body + "\n}",
                      QUrl(QStringLiteral("qrc:/home_scene.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  // Shows the screen and waits for its first load to end.
  void showLoaded() {
    show();
    // Checking isLoading alone could succeed before the load has begun, so the counter must show
    // that it started. Comparing with 1 ties this helper to the first showing in a test.
    ASSERT_TRUE(spinUntil([&] { return startupLoads == 1 && !servers().state().isLoading; }));
    servers_testing::settle();
  }

  // The visible item of that name in the whole scene (dialogs included).
  QQuickItem* item(const QString& name) const { return visibleItems(window, name).value(0); }
  int countVisible(const QString& name) const {
    int n = 0;
    // Walks the item tree breadth first from the window's root. Children of hidden items are
    // visited too but not counted, because isVisible() is false beneath a hidden parent.
    QList<QQuickItem*> queue = {window->contentItem()};
    while (!queue.isEmpty()) {
      QQuickItem* next = queue.takeFirst();
      n += next->objectName() == name && next->isVisible() ? 1 : 0;
      queue.append(next->childItems());
    }
    return n;
  }
  bool shows(const QString& name) const { return item(name) != nullptr; }
  // The namespace is needed: the member hides the free function of the same name, and an
  // unqualified call would find the member itself.
  QPoint centreOf(QQuickItem* target) const { return home_testing::centreOf(target); }
  void click(const QString& name) {
    // Laid out first: an item shown a moment ago may not have its place yet.
    EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem* target = item(name);
    ASSERT_NE(target, nullptr) << name.toStdString();
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(target));
    servers_testing::settle();
  }
  // Empty both when the title item is not visible and when its text is empty.
  QString title() const {
    QQuickItem* t = item(QStringLiteral("channelColumnTitle"));
    return t ? t->property("text").toString() : QString();
  }
  double columnWidth() const {
    QQuickItem* c = item(QStringLiteral("channelColumn"));
    // -1 marks a column that is not visible, which a real width of 0 could not be told apart from
    // otherwise.
    return c ? c->width() : -1;
  }
  QObject* model() const {
    QQuickItem* screen = item(QStringLiteral("HomeScreen"));
    return screen ? screen->property("model").value<QObject*>() : nullptr;
  }

  std::unique_ptr<state::ProviderContainer> container;
  QQmlEngine engine;
  // Declared after the engine, so it is destroyed before it: QML objects must not outlive the
  // engine that created them.
  std::unique_ptr<QObject> root;
  // Points into root, which owns the window; never delete it separately.
  QQuickWindow* window = nullptr;
  int startupLoads = 0;
  QHash<QString, ServerPermissions> permissions;
};

inline ServersNotifier::Services servicesOf(HomeScreenTest& test) {
  return serversServicesOf(test);
}

inline std::unique_ptr<ChannelsNotifier> channelsOf(HomeScreenTest& test) {
  // These members are protected and this is a free function, so a local type derived from the
  // fixture is what may name them. The helpers below use the same pattern.
  struct Access : HomeScreenTest {
    static std::unique_ptr<ChannelsNotifier> of(HomeScreenTest& t) {
      auto& a = static_cast<Access&>(t);
      a.make(false);
      a.signedIn = false;
      // Hands the notifier over to the container. The fixture's own member is empty from here on,
      // so tests use channels() instead.
      return std::move(a.notifier);
    }
  };
  return Access::of(test);
}

inline std::unique_ptr<CategoriesNotifier> categoriesOf(HomeScreenTest& test) {
  struct Access : HomeScreenTest {
    static std::unique_ptr<CategoriesNotifier> of(HomeScreenTest& t) {
      auto& a = static_cast<Access&>(t);
      CategoriesNotifier::Services s;
      s.client = a.client.get();
      s.settings = &a.settings();
      // A new channel order is not passed on to the channels state here; reloading is wired
      // through, by the next callback.
      s.applyChannelOrder = [](const QString&, const QList<api::ChannelOrderRecord>&) {};
      // Reads the channels state when called, not when the categories are built.
      s.reloadChannels = [&a](QString serverId) { return a.channels().loadChannels(serverId); };
      return std::make_unique<CategoriesNotifier>(std::move(s));
    }
  };
  return Access::of(test);
}

inline std::unique_ptr<NotificationPreferencesNotifier> levelsOf(HomeScreenTest& test) {
  struct Access : HomeScreenTest {
    static std::unique_ptr<NotificationPreferencesNotifier> of(HomeScreenTest& t) {
      auto& a = static_cast<Access&>(t);
      auto notifier = std::make_unique<NotificationPreferencesNotifier>(*a.client);
      // Starts fetching the levels without waiting, so views can see the notifier before its first
      // answer arrives.
      spawn(notifier->refresh());
      return notifier;
    }
  };
  return Access::of(test);
}

inline ServerOrganizationNotifier::Services organizationOf(HomeScreenTest& test) {
  struct Access : HomeScreenTest {
    static ServerOrganizationNotifier::Services of(HomeScreenTest& t) {
      auto& a = static_cast<Access&>(t);
      ServerOrganizationNotifier::Services s;
      // The client, recovery and scheduler are borrowed from the fixture, which has to keep them
      // until the container is gone.
      s.client = a.client.get();
      s.recovery = a.recovery.get();
      s.scheduler = &a.scheduler;
      s.settings = &a.settings();
      // A fixed seed makes the values drawn from it repeat from run to run.
      s.reconnectSeed = 5;
      return s;
    }
  };
  return Access::of(test);
}

inline ServerPermissions permissionsOf(HomeScreenTest& test, const QString& serverId) {
  struct Access : HomeScreenTest {
    static ServerPermissions of(HomeScreenTest& t, const QString& id) {
      // value() returns default permissions for an id the test has not entered, and adds nothing
      // to the map.
      return static_cast<Access&>(t).permissions.value(id);
    }
  };
  return Access::of(test, serverId);
}

}  // namespace marlune::home_testing
