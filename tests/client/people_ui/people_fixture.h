#pragma once

// The scene of the people views: the container's real states over the
// process-wide fake server (TLS), signed in as "me" ("alice"), with the
// people the tests meet in the fake's directory.

#include "app/startup/startup.h"
#include "core/providers/api/api_providers.h"
#include "core/services/voice/audio_ffi.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "fake_api_server.h"
#include "fake_channel_store.h"
#include "fake_people_store.h"
#include "fake_server_store.h"
#include "fake_voice_store.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/friends/state/friends_providers.h"
#include "net_test_support.h"
#include "shared/theme/theme_qml.h"
#include "shared/widgets/frame_ui.h"
#include "spin_until.h"

#include "process_api_server.h"
#include "view_scene.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"
#include "marlune/friends.pb.h"

#include <QtQuickTest/quicktest.h>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace marlune::people_testing {

// The request of the last call of `method` the server saw (empty if none).
template <typename Request>
inline Request lastRequest(fake::FakeApiState& server, const std::string& method) {
  Request r;
  const auto calls = server.calls(method);
  if (!calls.empty()) r.ParseFromString(calls.back().requestBytes);
  return r;
}

using testing::spinUntil;

inline ::marlune::User wireUser(const std::string& id, const std::string& name,
                                ::marlune::UserStatus status = ::marlune::USER_STATUS_OFFLINE,
                                const std::string& description = "",
                                const std::string& discriminator = "0001") {
  ::marlune::User u;
  u.set_id(id);
  u.set_username(name);
  u.set_status(status);
  u.set_description(description);
  u.set_discriminator(discriminator);
  return u;
}

inline ::marlune::FriendRequest wireRequest(const std::string& id, const ::marlune::User& from,
                                            const ::marlune::User& to) {
  ::marlune::FriendRequest r;
  r.set_id(id);
  r.set_from_user_id(from.id());
  r.set_from_username(from.username());
  r.set_to_user_id(to.id());
  r.set_to_username(to.username());
  r.set_status(::marlune::FRIEND_REQUEST_STATUS_PENDING);
  return r;
}

// An audio binding without its library.
inline voice::AudioFFI& absentAudio() {
  static voice::AudioFFI ffi{std::vector<std::string>{}};
  return ffi;
}

class PeopleViewTest : public ::testing::Test, protected testing::ViewScene {
 protected:
  void SetUp() override {
    fake::FakeApiServer& server = testing::processApiServer();
    server.state().clearCalls();
    me = wireUser("me", "alice", ::marlune::USER_STATUS_ONLINE, "", "0042");
    server.state().setUserBytes(me.SerializeAsString());
    setPeople({}, {}, {});
    setCallHistory({});
    container = std::make_unique<state::ProviderContainer>();
    // The voice session's engine is one that never loads: a join gets as far
    // as connecting and fails there.
    container->read(voice::audioFfiProvider).ffi = &absentAudio();
    state::ProvidersQml::setContainer(container.get());
    exposeFrameProvidersToQml();
    auto [access, refresh] = server.state().issueTokens();
    auto& client = container->read(grpcClientProvider);
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
    access_ = QString::fromStdString(access);
    refresh_ = QString::fromStdString(refresh);
    signInAs(models::UserRole::user);
  }
  // The signed-in user "me" with an account-wide role.
  void signInAs(models::UserRole role) {
    models::User user;
    user.id = QStringLiteral("me");
    user.username = QStringLiteral("alice");
    user.discriminator = QStringLiteral("0042");
    user.role = role;
    container->read(authStateProvider).update(AuthState::signedIn(user, access_, refresh_));
  }
  // Server `id` in the fake, owned by the signed-in user (who may then
  // administer it).
  void ownServer(const std::string& id) {
    auto& store = server().extension<fake::FakeServerStore>();
    std::lock_guard lock(store.mutex);
    std::erase_if(store.servers, [&](const auto& s) { return s.id() == id; });
    auto& s = store.servers.emplace_back();
    s.set_id(id);
    s.set_name("Night Owls");
    s.set_owner_id("me");
  }
  // A channel the channels state knows: a server's text channel or a direct message.
  void addChannel(const QString& id, const std::optional<QString>& serverId,
                  const QStringList& members = {}) {
    models::ChannelInfo c;
    c.id = id;
    c.name = id;
    c.type = serverId ? QStringLiteral("text") : QStringLiteral("dm");
    c.serverId = serverId;
    c.members = members;
    channels().handleChannelEvent({models::ChannelEventType::created, c, c.id, std::nullopt});
  }
  // The fake forgets the direct messages earlier tests made.
  void forgetDirectMessages() {
    server().extension<fake::FakeChannelStore>().with([](fake::FakeChannelStore::Data& d) {
      std::erase_if(d.channels,
                    [](const auto& c) { return c.type() == ::marlune::CHANNEL_TYPE_DM; });
    });
  }
  void TearDown() override {
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
    ThemeQml::instance()->setDark(true);
  }

  fake::FakeApiState& server() { return testing::processApiServer().state(); }
  FriendsNotifier& friends() { return container->read(friendsStateProvider); }
  ChannelsNotifier& channels() { return container->read(channelsStateProvider); }

  // The fake's friends (closeIds among them), open requests and directory.
  void setPeople(const std::vector<::marlune::User>& friendList,
                 const std::vector<std::string>& closeIds,
                 const std::vector<::marlune::FriendRequest>& requests,
                 const std::vector<::marlune::User>& directory = {}) {
    auto& people = server().extension<fake::FakePeopleStore>();
    std::lock_guard lock(people.mutex);
    people.friends = friendList;
    people.closeFriendIds = {closeIds.begin(), closeIds.end()};
    people.requests = requests;
    people.directory = directory;
    for (const auto& f : friendList) people.directory.push_back(f);
    people.blocked.clear();
  }

  // The calls the fake's history lists, newest first.
  void setCallHistory(std::vector<::marlune::CallRecord> records) {
    auto& store = server().extension<fake::FakeVoiceStore>();
    std::lock_guard lock(store.mutex);
    store.history = std::move(records);
  }

  // A window of `width` holding `body` (QML inside the window).
  void showScene(const QByteArray& body, int width = 900, int height = 640) {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Marlune\nWindow { id: win; width: " +
                          QByteArray::number(width) + "; height: " + QByteArray::number(height) +
                          "; visible: true; color: Theme.colors.surface\n"
                          "  property color errorContainer: Theme.colors.errorContainer\n"
                          "  property color primaryContainer: Theme.colors.primaryContainer\n"
                          "  property color primary: Theme.colors.primary\n" +
                          body + "\n  SnackBarView { anchors.fill: parent }\n}",
                      QUrl(QStringLiteral("qrc:/people_scene.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  void settle() {
    QCoreApplication::processEvents();
    EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
  }
  QQuickItem* named(const QString& name) const {
    return root ? root->findChild<QQuickItem*>(name) : nullptr;
  }
  // Presses and releases the right button in the middle of `target`.
  void rightClick(QQuickItem* target) {
    ASSERT_NE(target, nullptr);
    const QPoint at =
        target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    QTest::mouseClick(window, Qt::RightButton, {}, at);
  }
  // The menu entry or button showing `label`, once it is on screen.
  QQuickItem* waitForText(const QString& objectName, const QString& label) {
    QQuickItem* found = nullptr;
    spinUntil([&] {
      for (QQuickItem* i : all(objectName)) {
        if (i->property("text").toString() == label) {
          found = i;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  ::marlune::User me;
  QString access_;
  QString refresh_;
  std::unique_ptr<state::ProviderContainer> container;
};

// Records every snack bar shown while it lives.
struct SnackRecorder {
  SnackRecorder() : spy(SnackBarHost::instance(), &SnackBarHost::shown) {}
  QStringList texts() const {
    QStringList out;
    for (const auto& args : spy) out << args.at(1).toString();
    return out;
  }
  QSignalSpy spy;
};

}  // namespace marlune::people_testing
