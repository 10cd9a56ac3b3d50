#pragma once

// The server rails and the narrow panes over the fake server: the servers,
// channels and arrangement states, the rail layout and the mention counts
// under the names views use, and the helpers their tests share.

#include "home_screen_fixture.h"

#include "core/storage/settings_store.h"
#include "features/auth/state/auth_state.h"
#include "features/channels/state/channels_views.h"
#include "features/crypto/state/crypto_state.h"
#include "features/servers/state/server_organization_state.h"
#include "features/servers/state/server_rail_layout.h"
#include "shared/theme/theme_qml.h"
#include "shared/widgets/frame_ui.h"

#include "marlune/servers.pb.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJSValue>
#include <QSignalSpy>

namespace marlune::rail_testing {

using home_testing::HomeScreenTest;
using home_testing::testOrganizationProvider;
using home_testing::wireFolder;
using servers_testing::kOrg;
using servers_testing::settle;
using servers_testing::wireServer;
using testing::await;
using testing::spinUntil;

// The encryption state the narrow pane reads; tests set it whole.
inline const state::Provider<CryptoNotifier> testCryptoProvider(
    QStringLiteral("cryptoState"), [](state::Ref&) { return std::make_unique<CryptoNotifier>(); });

// Every snack bar shown while it lives.
struct SnackRecorder {
  SnackRecorder() : spy(SnackBarHost::instance(), &SnackBarHost::shown) {}
  QStringList texts() const {
    QStringList out;
    for (const auto& args : spy) out << args.at(1).toString();
    return out;
  }
  QSignalSpy spy;
};

class ServerRailTest : public HomeScreenTest {
 protected:
  void SetUp() override {
    HomeScreenTest::SetUp();
    state::exposeToQml(authStateProvider);
    state::exposeToQml(currentUserMoodProvider);
    state::exposeToQml(testCryptoProvider);
    settings().remove(ServerOrganizationNotifier::kExpandedKey);
    settings().remove(QStringLiteral("first_run.coachmarks_dismissed"));
  }
  void disposeOwners() override {
    HomeScreenTest::disposeOwners();
    // Other fixtures in this program do not offer this state.
    for (const QString& name : {testCryptoProvider.name()}) {
      state::QmlProviderRegistry::add(
          name, [](state::ProviderContainer&, const QVariant&) -> QObject* { return nullptr; });
    }
  }

  // Alpha and Beta favourite; "Games" (six servers, open) and "Solo" (one);
  // Uno and Duo ungrouped.
  void seedRail() {
    setServers({wireServer("fa", "Alpha"), wireServer("fb", "Beta"), wireServer("g1", "Gold"),
                wireServer("g2", "Green"), wireServer("g3", "Grey"), wireServer("g4", "Glow"),
                wireServer("g5", "Gale"), wireServer("g6", "Gem"), wireServer("h1", "Haven"),
                wireServer("u1", "Uno", 1), wireServer("u2", "Duo", 7)});
    std::lock_guard lock(serverStore().mutex);
    auto& org = serverStore().organizationOf("");
    org.Clear();
    *org.add_folders() = wireFolder("games", "Games", 0, {"g1", "g2", "g3", "g4", "g5", "g6"});
    *org.add_folders() = wireFolder("solo", "Solo", 1, {"h1"});
    for (const char* id : {"fa", "fb"}) {
      auto* pref = org.add_preferences();
      pref->set_server_id(id);
      pref->set_is_favorite(true);
    }
  }
  CryptoNotifier& crypto() { return container->read(testCryptoProvider); }
  ServerOrganizationNotifier& organization() { return container->read(testOrganizationProvider); }
  // The rail's states loaded: the servers and the arrangement.
  void load(bool expandGames = true) {
    await(servers().loadServers());
    auto& org = organization();
    ASSERT_TRUE(spinUntil([&] {
      return !org.state().isLoading && state().callCount(kOrg + "GetServerOrganization") > 0;
    }));
    if (expandGames && !org.state().expandedFolderIds.contains(QStringLiteral("games"))) {
      await(org.toggleFolderExpanded(QStringLiteral("games")));
    }
    settle();
  }
  void signIn(models::Mood mood = models::Mood::none,
              models::UserStatus status = models::UserStatus::online,
              const QString& tag = QStringLiteral("0420"), const QString& about = QString()) {
    models::User user;
    user.id = QStringLiteral("me");
    user.username = QStringLiteral("alice");
    user.mood = mood;
    user.status = status;
    user.discriminator = tag;
    user.description = about;
    container->read(authStateProvider)
        .update(AuthState::signedIn(user, QStringLiteral("a"), QStringLiteral("r")));
    settle();
  }
  void showRail(const QByteArray& extra = {}) {
    show(
        "Rectangle { width: 72; height: parent.height; color: Theme.colors.surfaceContainerLow\n"
        "  ServerRailBody { objectName: \"body\"; anchors.fill: parent; anchors.topMargin: 12; "
        "selectedServerId: \"u1\" } }\n" +
            extra,
        360);
  }
  QQuickItem* body() const { return item(QStringLiteral("body")); }
  // The newest object of that name (a popup is not an item of the scene).
  QObject* findObject(const QString& name) const {
    const QList<QObject*> found = root ? root->findChildren<QObject*>(name) : QList<QObject*>();
    return found.isEmpty() ? nullptr : found.last();
  }
  // A popup (dialog, menu, sheet) of that name is open.
  bool opened(const QString& name) const {
    if (!root) return false;
    for (QObject* o : root->findChildren<QObject*>(name)) {
      if (o->property("opened").toBool()) return true;
    }
    return false;
  }
  // The texts of the visible items of that name.
  QStringList texts(const QString& name) const {
    QStringList out;
    for (QQuickItem* i : home_testing::visibleItems(window, name))
      out << i->property("text").toString();
    return out;
  }
  // The visible item of that name inside `scope`.
  static QQuickItem* inside(QQuickItem* scope, const QString& name) {
    QList<QQuickItem*> queue = {scope};
    while (!queue.isEmpty()) {
      QQuickItem* next = queue.takeFirst();
      if (next != scope && next->objectName() == name && next->isVisible()) return next;
      queue.append(next->childItems());
    }
    return nullptr;
  }
  static int countInside(QQuickItem* scope, const QString& name) {
    int n = 0;
    QList<QQuickItem*> queue = {scope};
    while (!queue.isEmpty()) {
      QQuickItem* next = queue.takeFirst();
      n += next->objectName() == name && next->isVisible() ? 1 : 0;
      queue.append(next->childItems());
    }
    return n;
  }
  // Picks the menu entry with that label of the open rail menu.
  void choose(const QString& label) {
    QObject* menu = findObject(QStringLiteral("railMenu"));
    ASSERT_NE(menu, nullptr);
    QVariant entries = menu->property("entries");
    if (entries.canConvert<QJSValue>()) entries = entries.value<QJSValue>().toVariant();
    for (const QVariant& entry : entries.toList()) {
      if (entry.toMap().value(QStringLiteral("label")).toString() == label) {
        ASSERT_TRUE(QMetaObject::invokeMethod(menu, "choose", Q_ARG(QVariant, entry)));
        settle();
        return;
      }
    }
    FAIL() << "no entry " << label.toStdString();
  }
  void setField(const QString& name, const QString& text) {
    QQuickItem* field = item(name);
    ASSERT_NE(field, nullptr) << name.toStdString();
    field->setProperty("text", text);
    settle();
  }
  void shootBoth(const QString& name) {
    for (const bool dark : {false, true}) {
      ThemeQml::instance()->setDark(dark);
      settle();
      testing::saveArtifact(window,
                            name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
    }
    ThemeQml::instance()->setDark(false);
    settle();
  }
  int calls(const std::string& method) { return state().callCount(kOrg + method); }
  std::vector<::marlune::ServerFolder> storedFolders() {
    std::lock_guard lock(serverStore().mutex);
    const auto& org = serverStore().organizationOf("");
    return {org.folders().begin(), org.folders().end()};
  }
};

}  // namespace marlune::rail_testing
