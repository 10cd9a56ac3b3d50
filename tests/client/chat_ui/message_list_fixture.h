/*
 * Runs the real message list in a QML window against a fake server in the same process, so tests
 * can seed messages, click and read what is drawn. SetUp builds a new provider container for each
 * test and puts the fake scheduler, clock and signed-in user into it before any QML loads. A test
 * then calls seed() and after it show(), which waits for the messages to arrive and sets the
 * window, list and controller that the lookup helpers need. Those helpers walk from the
 * controller's rows to their delegates and down to named child items. The server is shared by the
 * whole process, while the scene and container last for one test.
 */
#pragma once

// A signed-in provider container over one fake server (real TLS) with a fake
// scheduler, a fixed wall clock and a fixed zone, and a window that shows a
// message list for channel "c1".

#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "core/utils/scheduler.h"
#include "fake_api_server.h"
#include "fake_chat_store.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/chat/presentation/chat_scrollbar_qml.h"
#include "features/chat/presentation/message_list_qml.h"
#include "features/chat/state/chat_state.h"
#include "net_test_support.h"
#include "shared/theme/theme_qml.h"
#include "ui_artifacts.h"
#include "wire_test_support.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"
#include "marlune/chat.pb.h"

#include <QtQuickTest/quicktest.h>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace marlune::chat_ui_testing {

using ::marlune::testing::spinUntil;

// One fake server for the process: the container's API client reads the endpoint once.
inline fake::FakeApiServer& processServer() {
  // The static initialiser runs once and the server is not deleted, so its port stays valid for
  // every later container. The environment is set here because it must be in place before a client
  // reads it.
  static auto* s = [] {
    auto* created = new fake::FakeApiServer();
    qputenv("MARLUNE_API_HOST", "127.0.0.1");
    qputenv("MARLUNE_API_PORT", QByteArray::number(created->port()));
    qputenv("MARLUNE_API_TLS_ROOTS", QByteArray::fromStdString(created->rootCertificatePath()));
    return created;
  }();
  return *s;
}

inline QDateTime localTime(int y, int mo, int d, int h, int mi, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

inline ::marlune::ChatMessage wire(const std::string& id, const std::string& author,
                                   const QDateTime& at, const std::string& content) {
  ::marlune::ChatMessage m;
  m.set_id(id);
  m.set_channel_id("c1");
  // "alice" gets the signed-in user's id, so her messages count as the user's own; any other name
  // is prefixed, as "bob" gives "u-bob".
  m.set_author_id(author == "alice" ? "me" : "u-" + author);
  m.set_author_name(author);
  m.set_content(content);
  m.set_timestamp(at.toMSecsSinceEpoch());
  return m;
}

class MessageListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::marlune::testing::useFixedLocalZone();
    fake::FakeApiServer& server = processServer();
    // Calls left from an earlier test would already satisfy the GetMessages count that show()
    // waits for.
    server.state().clearCalls();
    ::marlune::User me;
    me.set_id("me");
    me.set_username("alice");
    server.state().setUserBytes(me.SerializeAsString());
    container = std::make_unique<state::ProviderContainer>();
    // The container keeps only a pointer, so the scheduler member has to outlive it.
    container->read(schedulerProvider).scheduler = &scheduler;
    // Reads the member on each call, so a test can move the time by assigning `now`.
    container->read(chatViewClockProvider).now = [this] { return now; };
    state::ProvidersQml::setContainer(container.get());
    // The server issues the tokens itself, and the same pair goes to both the API client and the
    // auth state.
    auto [access, refresh] = server.state().issueTokens();
    auto& client = container->read(grpcClientProvider);
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
    models::User user;
    user.id = QStringLiteral("me");
    user.username = QStringLiteral("alice");
    container->read(authStateProvider)
        .update(AuthState::signedIn(user, QString::fromStdString(access),
                                    QString::fromStdString(refresh)));
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  }
  void TearDown() override {
    // The scene goes first because its items use the container. Pending events run next, and only
    // then is the container detached from QML and freed.
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
    // The theme object is shared by the process, so a dark theme would carry over into the next
    // test.
    ThemeQml::instance()->setDark(false);
    ::marlune::testing::useFixedLocalZone();
  }

  fake::FakeApiState& server() { return processServer().state(); }
  void seed(std::vector<::marlune::ChatMessage> messages) {
    // Replaces the stored messages instead of adding to them.
    server().extension<fake::FakeChatStore>().with(
        [&](fake::FakeChatStore::Data& d) { d.messages = std::move(messages); });
  }
  ChatNotifier& chat() { return container->read(chatStateProvider(QStringLiteral("c1"))); }

  // The list for c1 filling a window, loaded.
  void show(int width = 520, int height = 640) {
    QQmlComponent component(&engine);
    component.setData(
        QByteArray("import QtQuick\nimport Marlune\nWindow { width: ") + QByteArray::number(width) +
            "; height: " + QByteArray::number(height) +
            "; visible: true; color: Theme.colors.surface\n"
            "  property alias list: messageList\n"
            "  MessageList { id: messageList; anchors.fill: parent; channelId: \"c1\" }\n}",
        QUrl(QStringLiteral("qrc:/message_list_scene.qml")));
    root.reset(component.create());
    // A failed ASSERT leaves only show(), so a test that must stop as well has to check for the
    // fatal failure itself.
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    list = root->property("list").value<QQuickItem*>();
    controller = list->property("controller").value<MessageListController*>();
    ASSERT_NE(controller, nullptr);
    // The row count must match the loaded messages and be above zero, because 0 == 0 would also
    // hold before anything arrived. So show() needs at least one seeded message.
    ASSERT_TRUE(spinUntil([&] {
      return !chat().state().isLoading &&
             server().callCount("/marlune.ChatService/GetMessages") >= 1 &&
             controller->rowList().size() == chat().state().messages.size() &&
             !chat().state().messages.isEmpty();
    }));
    // Rows in the controller don't yet mean delegates exist, so this waits until a bubble lies
    // inside the window.
    ASSERT_TRUE(spinUntil([&] { return !all(QStringLiteral("messageBubble")).isEmpty(); }));
    settle();
  }
  // Runs what the last changes posted: events, deferred deletions, polish.
  void settle() {
    // Handling one event can post another, hence several rounds. Deferred deletions are sent by
    // hand because processEvents() doesn't deliver them outside a running event loop.
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
    EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
  }

  // The list's delegates of the rows shown now (not those waiting for reuse).
  QList<QQuickItem*> shownRows() const {
    QList<QQuickItem*> out;
    auto* view = list->property("view").value<QQuickItem*>();
    const int count = static_cast<int>(controller->rowList().size());
    for (int i = 0; i < count; ++i) {
      QQuickItem* item = nullptr;
      QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item),
                                Q_ARG(int, i));
      // itemAtIndex gives null for a row that has no delegate, so rows scrolled far away are
      // skipped.
      if (item) out << item;
    }
    return out;
  }
  // Items named `name` shown inside the window, top to bottom.
  QList<QQuickItem*> all(const QString& name) const {
    QList<QQuickItem*> found;
    QList<QQuickItem*> queue = shownRows();
    const QRectF bounds(0, 0, window->width(), window->height());
    while (!queue.isEmpty()) {
      QQuickItem* next = queue.takeFirst();
      // Skipping a hidden item also skips everything below it.
      if (!next->isVisible()) continue;
      if (next->objectName() == name) {
        const QRectF r = next->mapRectToScene(QRectF(0, 0, next->width(), next->height()));
        // A partly visible item counts: at y -10 with height 30 it is found, at y -40 it is not.
        if (r.intersects(bounds) && r.height() > 0) found << next;
      }
      // Children are searched even when the parent matched or lies outside the window.
      queue.append(next->childItems());
    }
    std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
      const QPointF pa = a->mapToScene({0, 0});
      const QPointF pb = b->mapToScene({0, 0});
      return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return found;
  }
  QStringList texts(const QString& name) const {
    QStringList out;
    for (QQuickItem* i : all(name)) out << i->property("text").toString();
    return out;
  }
  // The bubble drawing `messageId`, when it is on screen.
  QQuickItem* bubbleOf(const QString& messageId) const {
    // all() drops items outside the window, so a message that is scrolled away gives nullptr.
    for (QQuickItem* b : all(QStringLiteral("messageBubble"))) {
      const QVariant row = b->property("row");
      if (row.value<QObject*>() &&
          row.value<QObject*>()->property("messageId").toString() == messageId)
        return b;
    }
    return nullptr;
  }
  void click(QQuickItem* target, Qt::MouseButton button = Qt::LeftButton, QPointF at = {-1, -1}) {
    ASSERT_NE(target, nullptr);
    // `at` is in the target's own coordinates, and a negative x means its centre: a 100 by 20 item
    // is clicked at (50, 10).
    if (at.x() < 0) at = QPointF(target->width() / 2, target->height() / 2);
    QTest::mouseClick(window, button, {}, target->mapToScene(at).toPoint());
  }
  void shoot(const QString& name) {
    for (bool dark : {false, true}) {
      ThemeQml::instance()->setDark(dark);
      // Lets the new colours reach the items before the picture is taken.
      settle();
      ::marlune::testing::saveArtifact(
          window, name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
    }
    ThemeQml::instance()->setDark(false);
  }

  // Members are destroyed in reverse order, so the scheduler and clock outlive the container that
  // refers to them, and the engine outlives the scene.
  FakeScheduler scheduler;
  QDateTime now = localTime(2026, 12, 14, 12, 0);
  std::unique_ptr<state::ProviderContainer> container;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  // These three point into the scene that root owns, so they are valid only from show() until
  // TearDown resets root.
  QQuickWindow* window = nullptr;
  QQuickItem* list = nullptr;
  MessageListController* controller = nullptr;
};

}  // namespace marlune::chat_ui_testing
