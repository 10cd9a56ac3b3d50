#pragma once

// The server settings page over the container's real states and the
// process-wide fake server (TLS), signed in as "me" ("alice"): a seeded
// server whose owner is "me" or another member, and the rights "me" holds
// through one role.

#include "../people_ui/people_fixture.h"
#include "core/services/file_logger.h"
#include "fake_server_store.h"
#include "features/servers/state/server_permissions.h"
#include "features/servers/state/server_settings_state.h"
#include "features/servers/state/servers_state.h"

#include "marlune/moderation.pb.h"
#include "marlune/servers.pb.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace marlune::server_settings_testing {

using people_testing::SnackRecorder;
using testing::spinUntil;

inline ::marlune::Role wireRole(const std::string& serverId, const std::string& id,
                                const std::string& name, int position, std::uint64_t bits = 0,
                                bool isDefault = false, unsigned color = 0) {
  ::marlune::Role r;
  r.set_id(id);
  r.set_server_id(serverId);
  r.set_name(name);
  r.set_position(position);
  r.set_permissions(bits);
  r.set_is_default(isDefault);
  r.set_color(color);
  return r;
}

inline ::marlune::ServerMember wireMember(const std::string& serverId, const std::string& userId,
                                          const std::string& name,
                                          const std::vector<std::string>& roleIds = {}) {
  ::marlune::ServerMember m;
  m.set_user_id(userId);
  m.set_server_id(serverId);
  for (const auto& id : roleIds) m.add_role_ids(id);
  m.mutable_user()->set_id(userId);
  m.mutable_user()->set_username(name);
  return m;
}

// What the process's log file gained while the capture lives.
class LogCapture {
 public:
  LogCapture() {
    static QTemporaryDir* dir = [] {
      auto* d = new QTemporaryDir();
      FileLogger::initWithDir(d->path(), LogLevel::debug);
      return d;
    }();
    (void)dir;
    start_ = readAll().size();
  }
  QString text() const { return readAll().mid(start_); }

 private:
  static QString readAll() {
    QFile file(FileLogger::instance()->logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  qsizetype start_ = 0;
};

class ServerSettingsViewTest : public people_testing::PeopleViewTest {
 protected:
  // Server `id` ("Night Owls"): owned by "me" when `myBits` is none, else by
  // "u-olive", with "me" holding a role of `myBits`. Members: me (alice),
  // olive, bob and Sally; roles: the default one and "Moderators".
  void seedServer(const std::string& id, std::optional<std::uint64_t> myBits = std::nullopt,
                  const std::string& name = "Night Owls") {
    auto& store = server().extension<fake::FakeServerStore>();
    std::lock_guard lock(store.mutex);
    std::erase_if(store.servers, [&](const auto& s) { return s.id() == id; });
    auto& s = store.servers.emplace_back();
    s.set_id(id);
    s.set_name(name);
    s.set_description("Late talk");
    s.set_owner_id(myBits ? "u-olive" : "me");
    std::vector<::marlune::Role> roles = {
        wireRole(id, id + "-everyone", "@everyone", 0, 0, true),
        wireRole(id, id + "-mods", "Moderators", 2, 0x20, false, 0xFFE91E63)};
    std::vector<std::string> mine;
    if (myBits) {
      roles.push_back(wireRole(id, id + "-grant", "Grant", 1, *myBits));
      mine.push_back(id + "-grant");
    }
    store.roles[id] = roles;
    store.members[id] = {wireMember(id, "me", "alice", mine), wireMember(id, "u-olive", "olive"),
                         wireMember(id, "u-bob", "bob", {id + "-mods"}),
                         wireMember(id, "u-sally", "Sally")};
    store.bans[id].clear();
    store.mutes[id].clear();
  }

  // Loads the server list and waits for "me"'s permissions in `id` to be `bits`
  // (and the owner flag `owner`).
  void awaitPermissions(const QString& id, qint64 bits, bool owner) {
    auto& servers = container->read(serversProvider);
    servers.loadServers();
    auto& perms = container->read(myServerPermissionsProvider(id));
    ASSERT_TRUE(spinUntil([&] {
      return perms.state().bits == bits && perms.state().isOwner == owner;
    })) << id.toStdString()
        << " bits " << perms.state().bits;
  }

  // The page of server `id` on its route, loaded.
  void openPage(const QString& id, const QString& name = QStringLiteral("Night Owls")) {
    showScene(
        "  SettingsPageRoute { id: route; objectName: \"route\"\n"
        "    page: Component { ServerSettingsScreen { serverId: \"" +
            id.toUtf8() + "\"; serverName: \"" + name.toUtf8() +
            "\" } }\n"
            "    Component.onCompleted: open() }",
        1000, 1040);
    ASSERT_TRUE(spinUntil([&] { return page() != nullptr; }));
  }
  void awaitReady() {
    ASSERT_TRUE(spinUntil([&] {
      return named("serverSettingsSidebar") != nullptr &&
             named("serverSettingsSidebar")->isVisible();
    }));
    settle();
  }
  QQuickItem* page() const { return named(QStringLiteral("ServerSettingsScreen")); }
  QObject* route() const {
    return root ? root->findChild<QObject*>(QStringLiteral("route")) : nullptr;
  }
  bool routeOpen() const { return route() != nullptr && route()->property("visible").toBool(); }

  // The sidebar's visible entries, top to bottom.
  QStringList sidebar() const {
    QStringList out;
    for (QQuickItem* label : all(QStringLiteral("tabLabel")))
      out << label->property("text").toString();
    return out;
  }
  void selectTab(const QString& tab) {
    click(item(QStringLiteral("tabButton_") + tab));
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("tab_") + tab) != nullptr; }));
    // The cross-fade is over: the tab is the only one shown.
    ASSERT_TRUE(
        spinUntil([&] { return !named("serverSettingsContent")->property("busy").toBool(); }));
    settle();
  }
  void typeInto(const QString& field, const QString& text) {
    QQuickItem* target = item(field);
    ASSERT_NE(target, nullptr) << field.toStdString();
    target->setProperty("text", text);
    settle();
  }

  // A refusal of the next call of `method`.
  void refuseNext(const std::string& method) {
    fake::Scripted refused;
    refused.code = grpc::StatusCode::PERMISSION_DENIED;
    refused.message = "Missing permission";
    server().script(method, refused);
  }
  template <typename Request>
  QList<Request> requests(const std::string& method) {
    QList<Request> out;
    for (const auto& call : server().calls(method)) {
      Request r;
      r.ParseFromString(call.requestBytes);
      out << r;
    }
    return out;
  }
  // Opens the page of `id` (seeded with `myBits`) at `tab`.
  void openAt(const QString& id, const QString& tab, std::optional<std::uint64_t> myBits = {}) {
    seedServer(id.toStdString(), myBits);
    awaitPermissions(id, myBits ? static_cast<qint64>(*myBits) : 0, !myBits);
    openPage(id);
    awaitReady();
    if (tab != QStringLiteral("overview")) selectTab(tab);
  }
  // Scrolls the list holding `target` so that it is on screen, then clicks it.
  void click(QQuickItem* target) {
    ASSERT_NE(target, nullptr);
    for (QQuickItem* p = target->parentItem(); p != nullptr; p = p->parentItem()) {
      if (!p->inherits("QQuickFlickable")) continue;
      QQuickItem* content = p->property("contentItem").value<QQuickItem*>();
      const qreal top = target->mapToItem(content, QPointF(0, 0)).y();
      const qreal most = std::max<qreal>(0, p->property("contentHeight").toReal() - p->height());
      const qreal y = p->property("contentY").toReal();
      if (top < y || top + target->height() > y + p->height()) {
        p->setProperty("contentY", std::clamp<qreal>(top - 24, 0, most));
      }
      break;
    }
    settle();
    testing::ViewScene::click(target);
  }
  // A visible item named `name` inside the visible item named `scope`.
  QQuickItem* inside(const QString& scope, const QString& name) const {
    QQuickItem* outer = item(scope);
    if (outer == nullptr) return nullptr;
    for (QQuickItem* i : all(name)) {
      for (QQuickItem* p = i; p != nullptr; p = p->parentItem()) {
        if (p == outer) return i;
      }
    }
    return nullptr;
  }

  ServerSettingsNotifier& settingsState() { return container->read(serverSettingsProvider); }
  fake::FakeServerStore& store() { return server().extension<fake::FakeServerStore>(); }
};

}  // namespace marlune::server_settings_testing
