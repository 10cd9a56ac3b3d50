/*
 * Exercises the desktop side of the client, from the tray, start-up, toasts and notification taps
 * to the window's focus and the root view, and finally the built program as a process of its own.
 * In the first part, fakes stand in for the tray, the clock and the slow start-up steps, and
 * spinUntil runs the event loop until a condition holds. Started loads the real main window and
 * runs the start-up on it. Toasts, theme, router and the QML container are shared by the whole
 * process, so tests that point them at local objects or change them put them back at the end.
 */
#include "app/startup/startup.h"
#include "client_process.h"
#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/desktop/notification_requests.h"
#include "core/providers/desktop/pending_invite.h"
#include "core/providers/desktop/preference_providers.h"
#include "core/services/api/app_lifecycle.h"
#include "core/services/api/completion.h"
#include "core/services/desktop/deep_link_service.h"
#include "core/services/desktop/link_handoff.h"
#include "core/services/desktop/native_notification_service.h"
#include "core/services/desktop/notification_router.h"
#include "core/services/desktop/system_tray_service.h"
#include "core/state/qml_providers.h"
#include "core/storage/settings_store.h"
#include "core/utils/scheduler.h"
#include "desktop_test_support.h"
#include "fake_notification_server.h"
#include "features/channels/state/channels_state.h"
#include "features/channels/state/pending_mobile_chat_open.h"
#include "features/servers/state/servers_state.h"
#include "shared/router/navigator_key.h"
#include "shared/theme/theme_qml.h"
#include "shared/widgets/notification_service.h"
#include "ui_artifacts.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <stdexcept>

namespace marlune {
namespace {

using testing::LogFile;
using testing::spinUntil;

// The API client these tests make must never leave this machine.
const bool kLoopbackApi = [] {
  // This runs as the initialiser of a namespace constant, before the first test body, so the
  // variable is already set when a test first creates an API client.
  qputenv("MARLUNE_API_HOST", "127.0.0.1");
  return true;
}();

using testing::saveArtifact;

// ----- system tray -----

class FakeTray : public TrayBackend {
 public:
  // The path is recorded before the failure is thrown, so a test can still see which icon was
  // tried.
  void setIcon(const QString& path) override {
    iconPath = path;
    if (iconFails) {
      throw std::runtime_error("the image could not be read");
    }
  }
  void setMenu(const QList<TrayMenuEntry>& entries) override { menu = entries; }
  void setToolTip(const QString& text) override { toolTip = text; }
  void show() override { shown = true; }
  void remove() override { removed = true; }
  // Emits the signal straight from the test, in place of a user's click, so its effect can be
  // checked on the next line when the receiver is called directly.
  void click() { emit leftClicked(); }
  void pick(const QString& key) { emit menuItemClicked(key); }

  bool iconFails = false;
  QString iconPath;
  QList<TrayMenuEntry> menu;
  QString toolTip;
  bool shown = false;
  bool removed = false;
};

// Puts a tray service between a fake backend and a real window. The service is declared after the
// container and the window and is therefore destroyed before them.
struct TrayFixture {
  state::ProviderContainer container;
  QWindow window;
  // Borrowed: the service owns the backend, so this is valid for as long as the service lives.
  FakeTray* tray = nullptr;
  std::unique_ptr<SystemTrayService> service;
  int quits = 0;

  explicit TrayFixture(bool iconFails = false) {
    auto backend = std::make_unique<FakeTray>();
    backend->iconFails = iconFails;
    // The plain pointer has to be taken before the move, since the unique_ptr is empty afterwards.
    tray = backend.get();
    service = std::make_unique<SystemTrayService>(std::move(backend));
    // Quitting merely counts here, so a test can go on after it and notice a second quit.
    service->attachWindow(&window, [this] { ++quits; });
    window.resize(320, 240);
    window.show();
  }
  // Returns true if nobody stopped the close. A new close event counts as accepted until a
  // receiver ignores it, so false means that the service stepped in, either to hide the window or
  // to quit.
  bool close() {
    QCloseEvent event;
    QCoreApplication::sendEvent(&window, &event);
    return event.isAccepted();
  }
};

// Runs a coroutine to its end from ordinary code by spinning the event loop. The wrapper sets the
// flag after the task; an exception leaves it unset, so it is reported as a failed wait. The
// ASSERT leaves only this helper, and the calling test continues.
void runNow(QCoro::Task<> task) {
  bool done = false;
  // The task is passed by value into the wrapper coroutine, which then owns it for as long as it
  // is suspended.
  auto waiter = [](QCoro::Task<> inner, bool& flag) -> QCoro::Task<> {
    co_await inner;
    flag = true;
  }(std::move(task), done);
  ASSERT_TRUE(spinUntil([&done] { return done; }));
}

// Without an icon there would be nothing to bring a hidden window back, so the service must stay
// inactive and leave the close event alone.
TEST(SystemTray, AnIconThatCannotBeSetLeavesTheCloseButtonAlone) {
  LogFile log;
  TrayFixture f(/*iconFails=*/true);
  runNow(f.service->init(f.container));
  EXPECT_EQ(f.tray->iconPath, QStringLiteral("assets/icons/app_icon.png"));
  EXPECT_TRUE(log.text().contains(QStringLiteral(
      "SystemTrayService: Tray icon load failed (assets/icons/app_icon.png): the image could not "
      "be read — skipping tray")))
      << log.text().toStdString();
  EXPECT_FALSE(f.service->active());
  // Set-up stops at the icon: the menu is never filled.
  EXPECT_TRUE(f.tray->menu.isEmpty());
  EXPECT_TRUE(f.close());  // not intercepted: the window closes the ordinary way
  EXPECT_EQ(f.quits, 0);
}

TEST(SystemTray, WithoutATrayAMinimisedStartShowsItsWindow) {
  TrayFixture f(/*iconFails=*/true);
  // The fixture has already shown the window, so this also checks that a minimised start hides one
  // that is visible.
  applyStartVisibility(&f.window, /*minimized=*/true);
  ASSERT_FALSE(f.window.isVisible());
  // The failing icon makes init undo the minimised start. Otherwise the client would run with
  // neither a window nor a tray entry to reach it by.
  runNow(f.service->init(f.container));
  EXPECT_TRUE(f.window.isVisible());
  // The minimised start had set the Tool flag to keep the window off the taskbar, and it has to go
  // when the window is shown.
  EXPECT_FALSE(f.window.flags().testFlag(Qt::Tool));
}

// Walks one service through its life: set up, refuse a second set-up, hide on close, come back by
// click and by menu, and finally quit on close. The order matters, because quitting is final.
TEST(SystemTray, MenuCloseToTrayAndQuit) {
  LogFile log;
  TrayFixture f;
  runNow(f.service->init(f.container));
  ASSERT_TRUE(f.service->active());
  EXPECT_TRUE(
      log.text().contains(QStringLiteral("SystemTrayService: SystemTrayService initialized")));
  ASSERT_EQ(f.tray->menu.size(), 3);
  EXPECT_EQ(f.tray->menu[0].key, QStringLiteral("open_marlune"));
  EXPECT_EQ(f.tray->menu[0].label, QStringLiteral("Open Marlune"));
  EXPECT_TRUE(f.tray->menu[1].key.isEmpty());  // separator
  EXPECT_EQ(f.tray->menu[2].label, QStringLiteral("Quit Marlune"));
  EXPECT_EQ(f.tray->toolTip, QStringLiteral("Marlune"));
  EXPECT_TRUE(f.tray->shown);

  // The container is set once.
  bool threw = false;
  // The error surfaces where the task is awaited, so it is caught inside a coroutine. Left
  // uncaught, runNow would only see a task that never finished.
  auto second = [](SystemTrayService& s, state::ProviderContainer& c, bool& flag) -> QCoro::Task<> {
    try {
      co_await s.init(c);
    } catch (const std::logic_error&) {
      flag = true;
    }
  };
  runNow(second(*f.service, f.container, threw));
  EXPECT_TRUE(threw);

  // Close to tray is on by default: hidden, still running.
  EXPECT_FALSE(f.close());
  EXPECT_FALSE(f.window.isVisible());
  EXPECT_EQ(f.quits, 0);
  EXPECT_TRUE(log.text().contains(QStringLiteral("SystemTrayService: Window hidden to tray")));
  f.tray->click();
  EXPECT_TRUE(f.window.isVisible());
  f.window.hide();
  f.tray->pick(QStringLiteral("open_marlune"));
  EXPECT_TRUE(f.window.isVisible());
  // An unknown key must do nothing, and above all must not be taken for the quit entry.
  f.tray->pick(QStringLiteral("no_such_item"));
  EXPECT_EQ(f.quits, 0);

  // Close to tray off: the close button quits, once.
  f.container.read(windowSettingsProvider).setCloseToTray(false);
  // The close is refused in this case too, because the service quits by its own path instead of
  // letting the window close. The quit count tells the two cases apart.
  EXPECT_FALSE(f.close());
  EXPECT_EQ(f.quits, 1);
  EXPECT_TRUE(f.tray->removed);
  EXPECT_FALSE(f.close());  // arrives while quitting: nothing more
  EXPECT_EQ(f.quits, 1);
  // The choice is kept in the settings store, so it is removed for the tests that rely on the
  // default.
  f.container.read(settingsStoreProvider).remove(WindowSettingsNotifier::kCloseToTrayKey);
}

// The setting is left at its default, under which a close only hides the window, and the menu
// entry must quit all the same. A close that arrives afterwards is refused without a second quit.
TEST(SystemTray, QuitFromTheMenuEndsTheClientWhateverTheSetting) {
  TrayFixture f;
  runNow(f.service->init(f.container));
  f.tray->pick(QStringLiteral("quit_marlune"));
  EXPECT_EQ(f.quits, 1);
  EXPECT_TRUE(f.tray->removed);
  EXPECT_FALSE(f.close());
  EXPECT_EQ(f.quits, 1);
}

// ----- start-up jobs -----

QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine) {
  // The import path lets the engine find the client's QML modules in the resources. If loading
  // fails there is no root object and the result is null; otherwise the engine owns the window.
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Marlune/qml/Main.qml")));
  return engine.rootObjects().isEmpty() ? nullptr
                                        : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
}

// Replaces the start-up steps that depend on the machine with ones that succeed at once and touch
// nothing. A test then overrides just the step it is about.
StartupChecks passingChecks() {
  StartupChecks checks;
  // An empty optional means that the crypto library is fine; a text stands for a failure and leads
  // to the fatal screen.
  checks.cryptoFailure = [](state::ProviderContainer&) { return std::optional<QString>(); };
  checks.databaseKey = []() -> QCoro::Task<QString> { co_return QString(64, QLatin1Char('a')); };
  checks.openDatabase = [](state::ProviderContainer&, const QString&) {};
  checks.trayJob = [](state::ProviderContainer&) -> QCoro::Task<> { co_return; };
  checks.notificationsJob = [](state::ProviderContainer&) -> QCoro::Task<> { co_return; };
  return checks;
}

// Holds one run of the client inside the test process. The members are destroyed in reverse order,
// so the start-up goes before the engine that owns its window.
struct Started {
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  std::unique_ptr<Startup> startup;
  bool finished = false;

  void begin(StartupChecks checks) {
    window = loadMainWindow(engine);
    // This ASSERT returns from begin alone. The test notices the failure when its wait for
    // finished is not fulfilled.
    ASSERT_NE(window, nullptr);
    window->show();
    startup = std::make_unique<Startup>(window, std::move(checks));
    // Connected before the run is spawned, because the signal would be lost if the run got to its
    // end first.
    QObject::connect(startup.get(), &Startup::finished, [this] { finished = true; });
    spawn(startup->run());
  }
  // The item named "marluneApp" serves as the sign that the root view has replaced what the window
  // shows during start-up.
  bool rootShown() const {
    return window != nullptr && window->findChild<QQuickItem*>(QStringLiteral("marluneApp"));
  }
};

// The start of the log line for a job that failed or ran out of time; the reason follows directly,
// so the tests append the text they expect.
constexpr const char* kJoinLine = "[INFO] main: Parallel init group failed (continuing without): ";

// A tray job that does not end may hold up the root view until the time limit and no longer. The
// fake clock makes the limit exact: 4999 ms are not enough and one more millisecond is.
TEST(StartupJobs, ASlowTrayDelaysTheRootViewByFiveSecondsAtMost) {
  LogFile log;
  // Declared before the started client, as is the completion below, so both outlive the start-up
  // that refers to them.
  FakeScheduler clock;
  api::Completion<bool> trayDone;
  StartupChecks checks = passingChecks();
  checks.scheduler = &clock;
  checks.trayJob = [&trayDone](state::ProviderContainer&) -> QCoro::Task<> {
    co_await trayDone.wait();
  };
  Started s;
  s.begin(std::move(checks));
  // A condition that is never true simply runs the event loop for 100 ms of real time, which gives
  // a premature finish the chance to show.
  spinUntil([] { return false; }, 100);
  EXPECT_FALSE(s.finished);
  EXPECT_FALSE(s.rootShown());
  clock.advance(4999);
  spinUntil([] { return false; }, 50);
  EXPECT_FALSE(s.finished);
  clock.advance(1);
  ASSERT_TRUE(spinUntil([&s] { return s.finished; }));
  EXPECT_TRUE(s.rootShown());
  EXPECT_TRUE(log.text().contains(QString::fromLatin1(kJoinLine) +
                                  QStringLiteral("TimeoutException after 5 s")))
      << log.text().toStdString();
  // The late job still resumes although nobody waits for it any more, and it must leave no timer
  // behind.
  trayDone.complete(true);  // finishes later, in the background
  EXPECT_EQ(clock.pendingCount(), 0U);
}

TEST(StartupJobs, AFailingJobIsLoggedAndStartUpGoesOn) {
  LogFile log;
  FakeScheduler clock;
  StartupChecks checks = passingChecks();
  checks.scheduler = &clock;
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
  // exception then lands in the returned task instead of leaving the call itself.
  checks.notificationsJob = [](state::ProviderContainer&) -> QCoro::Task<> {
    throw std::runtime_error("notification portal gone");
    co_return;
  };
  Started s;
  s.begin(std::move(checks));
  ASSERT_TRUE(spinUntil([&s] { return s.finished; }));
  EXPECT_TRUE(s.rootShown());
  EXPECT_TRUE(log.text().contains(QString::fromLatin1(kJoinLine) +
                                  QStringLiteral("notification portal gone")))
      << log.text().toStdString();
  EXPECT_EQ(clock.pendingCount(), 0U);  // the time limit is cancelled
}

// Delivers links to a started client and reads the pending code right after each one, without
// spinning, so the delivery has to take effect at once.
TEST(StartupJobs, JobsThatFinishLeaveNoEntryAndInviteLinksBecomePendingCodes) {
  LogFile log;
  FakeScheduler clock;
  StartupChecks checks = passingChecks();
  checks.scheduler = &clock;
  Started s;
  s.begin(std::move(checks));
  ASSERT_TRUE(spinUntil([&s] { return s.finished; }));
  EXPECT_FALSE(log.text().contains(QString::fromLatin1(kJoinLine)));

  state::ProviderContainer& c = *s.startup->container();
  DeepLinkService& links = c.read(deepLinkServiceProvider);
  auto& pending = c.read(pendingInviteCodeProvider);
  EXPECT_TRUE(pending.state().isEmpty());
  links.deliver(QUrl(QStringLiteral("marlune://invite/abcd")));
  EXPECT_EQ(pending.state(), QStringLiteral("abcd"));
  // "no" has two characters, too few for an invite code, and the code that was waiting must
  // survive the bad link.
  links.deliver(QUrl(QStringLiteral("marlune://invite/no")));  // no code: dropped
  EXPECT_EQ(pending.state(), QStringLiteral("abcd"));
  links.deliver(QUrl(QStringLiteral("marlune://invite/efgh")));  // replaces the unconsumed one
  EXPECT_EQ(pending.state(), QStringLiteral("efgh"));
}

TEST(StartupJobs, TheFatalScreenStopsStartUpBeforeTheJobs) {
  StartupChecks checks = passingChecks();
  bool trayStarted = false;
  // The failure reported here ends the start-up early, so the tray job overridden below must not
  // even begin.
  checks.cryptoFailure = [](state::ProviderContainer&) {
    return std::optional<QString>(QStringLiteral("CryptoInitStatus.dllNotFound"));
  };
  checks.trayJob = [&trayStarted](state::ProviderContainer&) -> QCoro::Task<> {
    trayStarted = true;
    co_return;
  };
  Started s;
  s.begin(std::move(checks));
  // The finished signal also comes on the fatal path, so it alone does not mean success; fatal()
  // tells the two apart.
  ASSERT_TRUE(spinUntil([&s] { return s.finished; }));
  EXPECT_TRUE(s.startup->fatal().has_value());
  EXPECT_FALSE(trayStarted);
}

// Covers both starts on windows that were never shown. The Tool flag is what the tray tests later
// expect to be cleared when a minimised window has to appear.
TEST(StartVisibility, MinimisedStaysHiddenAndOffTheTaskbar) {
  QWindow shown;
  applyStartVisibility(&shown, false);
  EXPECT_TRUE(shown.isVisible());
  EXPECT_FALSE(shown.flags().testFlag(Qt::Tool));
  QWindow minimised;
  applyStartVisibility(&minimised, true);
  EXPECT_FALSE(minimised.isVisible());
  EXPECT_TRUE(minimised.flags().testFlag(Qt::Tool));
}

// ----- in-app toasts -----

TEST(Toasts, OneAtATimeOverTheRootNavigatorsPage) {
  FakeScheduler clock;
  // The toast service is one object for the whole process, so this test lends it a local clock and
  // takes it away again at the end.
  NotificationService& toasts = NotificationService::instance();
  toasts.setScheduler(&clock);
  // An earlier test may have left a navigator attached; detaching it creates the state before
  // start-up.
  navigatorKey().attach(nullptr);
  NotificationService::setNavigatorKey(&navigatorKey());
  toasts.showNotification(QStringLiteral("notifications"), QStringLiteral("Too early"));
  EXPECT_EQ(toasts.currentToast(), nullptr);  // no navigator yet: nothing, no failure

  Started s;
  s.begin(passingChecks());
  ASSERT_TRUE(spinUntil([&s] { return s.finished; }));
  ASSERT_NE(navigatorKey().currentContext(), nullptr);

  toasts.showNotification(QStringLiteral("notifications"), QStringLiteral("Friend request"),
                          QStringLiteral("Ann wants to be your friend"));
  // A QPointer turns null when the item is deleted, which is used below to prove that the replaced
  // toast is really gone.
  QPointer<QQuickItem> first = toasts.currentToast();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->findChild<QQuickItem*>(QStringLiteral("notificationToastTitle"))
                ->property("text")
                .toString(),
            QStringLiteral("Friend request"));
  EXPECT_EQ(first->window(), s.window);
  // The slide-in and fade-in end where the toast belongs.
  ASSERT_TRUE(spinUntil([&first] { return first && first->opacity() == 1.0 && first->y() == 16; }));
  // The toast is 320 wide and sits 16 from the right edge: in a window 1000 wide its left edge
  // would be at 664. The tolerance allows for rounding.
  EXPECT_NEAR(first->x(), s.window->width() - 320 - 16, 0.5);
  EXPECT_NEAR(first->y(), 16, 0.5);
  saveArtifact(s.window, QStringLiteral("toast-dark"));

  // The two toasts overlap in time. The first starts at 0 and the second at 1000, each for 4000
  // ms. The clock then reaches 4000, when a leftover timer of the first could wrongly close the
  // second, and at 5000 the second ends by itself.
  clock.advance(1000);
  toasts.showNotification(QStringLiteral("notifications"), QStringLiteral("Second"));
  QPointer<QQuickItem> second = toasts.currentToast();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second.data(), first.data());
  ASSERT_FALSE(first.isNull());
  // The replaced toast disappears at once, but it is deleted through the event loop, so it still
  // exists here.
  EXPECT_FALSE(first->isVisible());
  // Deferred deletions wait for the event loop; sending them by hand makes the deletion happen at
  // this point.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  clock.advance(3000);  // the first toast's display time ends: the second stays
  EXPECT_EQ(toasts.currentToast(), second.data());
  clock.advance(1000);
  EXPECT_EQ(toasts.currentToast(), nullptr);

  int taps = 0;
  toasts.showNotification(QStringLiteral("notifications"), QStringLiteral("Tap me"), {}, 4000,
                          [&taps] { ++taps; });
  // Closing and tapping are signals of the toast, raised here by name. Both remove it, but only
  // the tap may call the callback, and it does so once.
  QMetaObject::invokeMethod(toasts.currentToast(), "closeClicked");
  EXPECT_EQ(toasts.currentToast(), nullptr);
  EXPECT_EQ(taps, 0);
  toasts.showNotification(QStringLiteral("notifications"), QStringLiteral("Tap me"), {}, 4000,
                          [&taps] { ++taps; });
  QMetaObject::invokeMethod(toasts.currentToast(), "tapped");
  EXPECT_EQ(toasts.currentToast(), nullptr);
  EXPECT_EQ(taps, 1);

  // The producers' toasts; remote text is shown as it is, never as markup.
  auto text = [&toasts](const char* name) {
    // Looks in the toast that is current at the time of the call, so a toast has to be up when
    // this is used.
    return toasts.currentToast()->findChild<QQuickItem*>(QString::fromLatin1(name));
  };
  toasts.showNewMessageNotification(
      QStringLiteral("<b>hi</b> <img src=\"http://h/i\">"), [&taps] { ++taps; },
      QStringLiteral("<i>Ann</i>"));
  ASSERT_NE(toasts.currentToast(), nullptr);
  EXPECT_EQ(text("notificationToastTitle")->property("text").toString(),
            QStringLiteral("New message from <i>Ann</i>"));
  EXPECT_EQ(text("notificationToastBody")->property("text").toString(),
            QStringLiteral("<b>hi</b> <img src=\"http://h/i\">"));
  for (const char* name : {"notificationToastTitle", "notificationToastBody"}) {
    // The text property holds the tags in any case. The plain text format is what stops Qt Quick
    // from rendering them or loading the image.
    EXPECT_EQ(text(name)->property("textFormat").toInt(), Qt::PlainText) << name;
  }
  QPointer<QQuickItem> shown = toasts.currentToast();
  // Waits for the fade-in to end so that the saved picture shows the toast at full strength.
  ASSERT_TRUE(spinUntil([&shown] { return shown && shown->opacity() == 1.0; }));
  // The theme is shared by the process, so it goes back to dark as soon as the picture is taken.
  ThemeQml::instance()->setDark(false);
  saveArtifact(s.window, QStringLiteral("toast-light"));
  ThemeQml::instance()->setDark(true);
  QMetaObject::invokeMethod(toasts.currentToast(), "tapped");
  EXPECT_EQ(taps, 2);

  toasts.showFriendRequestNotification(QStringLiteral("Bo"), {});
  EXPECT_EQ(text("notificationToastTitle")->property("text").toString(),
            QStringLiteral("Friend request"));
  EXPECT_EQ(text("notificationToastBody")->property("text").toString(),
            QStringLiteral("Bo wants to be your friend"));
  // Checks the limit from both sides: at 3999 ms the toast is still up and at 4000 ms it is gone.
  clock.advance(3999);
  EXPECT_NE(toasts.currentToast(), nullptr);
  clock.advance(1);
  EXPECT_EQ(toasts.currentToast(), nullptr);

  toasts.showFriendOnlineNotification({}, QStringLiteral("Cy"));
  EXPECT_EQ(text("notificationToastTitle")->property("text").toString(),
            QStringLiteral("Cy is now online"));
  // This toast has a title and no body, and the empty body line is hidden. It also ends after 3000
  // ms, a second earlier than the others.
  EXPECT_FALSE(text("notificationToastBody")->isVisible());
  clock.advance(3000);
  EXPECT_EQ(toasts.currentToast(), nullptr);
  // The clock is a local of this test, so the shared service must let go of it before it is
  // destroyed.
  toasts.setScheduler(nullptr);
}

// ----- a tapped desktop notification -----

TEST(NotificationTaps, TheServersActivationShowsTheWindowAndSelectsTheServerAndChannel) {
  // Follows a tap the whole way: the server's signal reaches the notification service, which hands
  // the payload to the router, which selects the place and shows the window.
  testing::FakeNotificationServer server(QStringLiteral("tap-notifications"));
  ASSERT_TRUE(server.registered());
  state::ProviderContainer container;
  QWindow window;
  window.resize(320, 240);
  // The router keeps a plain pointer to this local window, which is why it is cleared on the last
  // line of the test.
  NotificationRouter::setMainWindow(&window);
  NativeNotificationService desktop(QDBusConnection::sessionBus());
  runNow(desktop.init([&container](const QString& payload) {
    NotificationRouter::handleWithContainer(payload, container);
  }));
  ASSERT_TRUE(desktop.initialized());

  runNow(desktop.showMentionNotification(QStringLiteral("c1"), QStringLiteral("general"),
                                         QStringLiteral("m1"), QStringLiteral("@me"),
                                         QStringLiteral("Ann"), QStringLiteral("s1")));
  ASSERT_EQ(server.shown.size(), 1U);
  EXPECT_FALSE(window.isVisible());
  server.activate(server.shown[0].id);
  // The signal crosses the bus, so its effect is waited for. The window was never shown before, so
  // its visibility marks the router's work.
  ASSERT_TRUE(spinUntil([&window] { return window.isVisible(); }));
  EXPECT_EQ(container.read(serversProvider).state().selectedServerId, QStringLiteral("s1"));
  EXPECT_EQ(container.read(channelsStateProvider).state().selectedChannelId, QStringLiteral("c1"));
  EXPECT_EQ(container.read(pendingMobileChatOpenProvider).state(), QStringLiteral("c1#1"));
  // The mention's payload carries its message id as well, which lets the router ask for a scroll
  // to that message.
  const auto scroll = container.read(pendingScrollMessageIdProvider).state();
  ASSERT_TRUE(scroll.has_value());
  EXPECT_EQ(scroll->messageId, QStringLiteral("m1"));

  // A friend request lands on the home view with the Pending tab asked for.
  runNow(desktop.showFriendRequestNotification(QStringLiteral("Bo")));
  ASSERT_EQ(server.shown.size(), 2U);
  // Hidden again so that the second activation has a visible effect to wait for.
  window.hide();
  server.activate(server.shown[1].id);
  ASSERT_TRUE(spinUntil([&window] { return window.isVisible(); }));
  // The server and channel chosen by the first tap must be cleared, otherwise the home view would
  // not come up.
  EXPECT_FALSE(container.read(serversProvider).state().selectedServerId.has_value());
  EXPECT_FALSE(container.read(channelsStateProvider).state().hasSelection());
  EXPECT_EQ(container.read(friendsPendingTabRequestProvider).state(), 1);
  NotificationRouter::setMainWindow(nullptr);
}

// ----- window focus -----

TEST(WindowFocus, FollowsTheWindowsActivationAndTellsListenersOfChangesOnly) {
  LogFile log;
  QWindow main;
  // A second window of the same program takes the activation away from the main one, so focus can
  // be lost without leaving the test.
  QWindow other;
  main.resize(200, 100);
  other.resize(200, 100);
  api::WindowFocusService focus;
  std::vector<bool> heard;
  const auto id = focus.addListener([&heard](bool focused) { heard.push_back(focused); });
  focus.start(&main);
  // If this second start were carried out, it would log that tracking was skipped, as it does
  // without a window; the log is checked for that word below.
  focus.start(nullptr);  // once only
  EXPECT_TRUE(log.text().contains(QStringLiteral(
      "WindowFocusService: WindowFocusService initialized (desktop), focused: false")))
      << log.text().toStdString();
  EXPECT_FALSE(log.text().contains(QStringLiteral("skipped")));

  main.show();
  main.requestActivate();
  ASSERT_TRUE(spinUntil([&focus] { return focus.isFocused(); }));
  other.show();
  other.requestActivate();
  ASSERT_TRUE(spinUntil([&focus] { return !focus.isFocused(); }));
  main.requestActivate();
  ASSERT_TRUE(spinUntil([&focus] { return focus.isFocused(); }));
  focus.setFocused(true);  // a repeat tells no one
  // The entries come from the main window's activation, the switch to the other window and the
  // return. The repeated true in between adds none.
  EXPECT_EQ(heard, (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(log.text().contains(QStringLiteral("WindowFocusService: Window blurred")));
  EXPECT_TRUE(log.text().contains(QStringLiteral("WindowFocusService: Window focused")));

  focus.removeListener(id);
  // Focus changes once more after the listener was removed. The state follows, while the list
  // stays at three entries.
  other.requestActivate();
  ASSERT_TRUE(spinUntil([&focus] { return !focus.isFocused(); }));
  EXPECT_EQ(heard.size(), 3U);
}

// Counting as focused is the fallback: with no window to watch, no activation would ever arrive to
// change an unfocused state.
TEST(WindowFocus, WithoutAWindowTrackingIsSkippedAndTheWindowCountsAsFocused) {
  LogFile log;
  api::WindowFocusService focus;
  focus.start(nullptr);
  EXPECT_TRUE(focus.isFocused());
  EXPECT_TRUE(log.text().contains(
      QStringLiteral("WindowFocusService: Desktop focus tracking skipped | error=no main window")))
      << log.text().toStdString();
}

// ----- the offline banner and the theme choice -----

TEST(RootViewBindings, OfflineBannerFollowsConnectivityAndRetryStartsAFreshOne) {
  state::ProviderContainer container;
  // The QML side finds its providers through this one shared pointer. It is reset at the end,
  // after the inner block has destroyed the engine and the items that use the container.
  state::ProvidersQml::setContainer(&container);
  {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    // The scene is compiled from a string; the address beside it is the base that relative names
    // in it are resolved against.
    component.setData(
        "import QtQuick\nimport QtQuick.Window\nimport Marlune\n"
        "Window { width: 640; height: 200; visible: true\n"
        "  OfflineBannerWrapper { objectName: 'wrapper'; anchors.fill: parent } }",
        QUrl(QStringLiteral("qrc:/offline.qml")));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    auto* banner = root->findChild<QQuickItem*>(QStringLiteral("offlineBanner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());  // connecting

    // The provider is read anew for each step instead of keeping a reference, because retrying
    // replaces the notifier with a fresh one.
    container.read(connectivityProvider).onConnectionStateChanged(api::ChannelState::ready);
    EXPECT_FALSE(banner->isVisible());
    container.read(connectivityProvider)
        .onConnectionStateChanged(api::ChannelState::transientFailure);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_GT(banner->height(), 0);
    saveArtifact(qobject_cast<QQuickWindow*>(root.get()), QStringLiteral("offline-banner"));

    QMetaObject::invokeMethod(root->findChild<QQuickItem*>(QStringLiteral("offlineBannerRetry")),
                              "clicked");
    EXPECT_EQ(container.read(connectivityProvider).state().status,
              api::ConnectivityStatus::connecting);
    EXPECT_FALSE(banner->isVisible());
    // Besides being hidden, the banner must give up its height, so that the content below it gets
    // the room back.
    EXPECT_EQ(banner->height(), 0);
    // The rebuilt notifier is followed too.
    container.read(connectivityProvider).onConnectionStateChanged(api::ChannelState::shutdown);
    EXPECT_TRUE(banner->isVisible());
  }
  state::ProvidersQml::setContainer(nullptr);
}

// The stored choices are written through a short-lived container, and the client, started
// afterwards with its own, must find them. Mode 1 is light, so the theme must not be dark.
TEST(RootViewBindings, TheRootViewAppliesTheStoredThemeChoice) {
  Started s;
  {
    state::ProviderContainer probe;  // the stored choices, read by the started client
    probe.read(settingsStoreProvider).setInt(QStringLiteral("theme_mode"), 1);
    probe.read(settingsStoreProvider).setInt(QStringLiteral("accent_color"), 0xFF2196F3);
  }
  s.begin(passingChecks());
  ASSERT_TRUE(spinUntil([&s] { return s.finished; }));
  ThemeQml* theme = ThemeQml::instance();
  EXPECT_FALSE(theme->dark());
  EXPECT_EQ(theme->accent().rgba(), 0xFF2196F3U);
  {
    state::ProviderContainer probe;
    probe.read(settingsStoreProvider).remove(QStringLiteral("theme_mode"));
    probe.read(settingsStoreProvider).remove(QStringLiteral("accent_color"));
  }
  // Removing the stored keys does not reset the theme object, which is shared by the process, so
  // its mode and accent are put back by hand.
  theme->setDark(true);
  theme->setAccent(QColor::fromRgba(AppTheme::kDefaultAccent));
}

// ----- the client as a process -----

using testing::ClientProcess;

// Starts the program with the arguments of a pop-out window. An empty log path shows that such a
// process leaves the main client's log alone.
TEST_F(ClientProcess, APopOutWindowOpensNoLog) {
  QProcess popout;
  popout.setProcessEnvironment(environment());
  popout.start(app_, {QStringLiteral("multi_window"), QStringLiteral("7")});
  ASSERT_TRUE(popout.waitForStarted(5000));
  // Started by no main window, it finds no channel to it and ends by itself.
  ASSERT_TRUE(popout.waitForFinished(30000));
  EXPECT_EQ(popout.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(popout.exitCode(), 0);
  EXPECT_TRUE(logFile().isEmpty()) << logFile().toStdString();
}

// Both processes share the session bus, where the first one's name tells the second that a client
// is running. The second must then end cleanly by itself while the first goes on.
TEST_F(ClientProcess, APlainSecondStartBringsTheFirstForwardAndEndsWithoutALog) {
  QProcess first;
  first.setProcessEnvironment(environment());
  first.start(app_, {});
  ASSERT_TRUE(first.waitForStarted(5000));
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  ASSERT_NE(bus, nullptr);
  // Until the first client owns the name, the second would take itself for the only one and stay
  // open.
  ASSERT_TRUE(
      spinUntil([&] { return bus->isServiceRegistered(LinkHandoff::kService).value(); }, 30000));

  // The second start has a home of its own: a log would show there.
  QTemporaryDir secondHome;
  QProcessEnvironment env = environment();
  env.insert(QStringLiteral("HOME"), secondHome.path());
  // The XDG variables take precedence over HOME, so moving HOME alone could still leave the second
  // start in the first one's folders.
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), secondHome.path() + QStringLiteral("/.config"));
  env.insert(QStringLiteral("XDG_DATA_HOME"), secondHome.path() + QStringLiteral("/.local/share"));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), secondHome.path() + QStringLiteral("/.cache"));
  QProcess second;
  second.setProcessEnvironment(env);
  second.start(app_, {});
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  // Hidden entries are included because the folders set above begin with a dot, and the search
  // would not enter them otherwise.
  QDirIterator logs(secondHome.path(), {QStringLiteral("marlune.log")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
  EXPECT_FALSE(logs.hasNext());
  EXPECT_EQ(first.state(), QProcess::Running);
  stop(first);
}

// A later start of the built client, in a home of its own, against a client
// running in this process: a link changes the running client's pending code,
// the last of two unconsumed links stays, and a plain start brings the
// hidden window back. Each start ends with 0 before writing a log.
TEST_F(ClientProcess, LaterStartsHandTheirLinkOrTheirActivationToTheRunningClient) {
  // The running client lives in this process, so its window and its pending code can be read
  // directly, while the later starts are real processes.
  Started running;
  running.begin(passingChecks());
  ASSERT_TRUE(spinUntil([&running] { return running.finished; }));
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  ASSERT_NE(bus, nullptr);
  // The name must be taken before the first later start, which would otherwise become the running
  // client itself.
  ASSERT_TRUE(spinUntil([&] { return bus->isServiceRegistered(LinkHandoff::kService).value(); }));
  auto& pending = running.startup->container()->read(pendingInviteCodeProvider);

  auto later = [this](const QStringList& args) {
    QProcess start;
    start.setProcessEnvironment(environment());
    start.start(app_, args);
    // The running client answers on this thread: the event loop runs meanwhile.
    const bool ended = spinUntil([&start] { return start.state() == QProcess::NotRunning; }, 30000);
    EXPECT_TRUE(ended) << args.join(' ').toStdString();
    EXPECT_EQ(start.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(start.exitCode(), 0);
    EXPECT_TRUE(logFile().isEmpty()) << logFile().toStdString();
    // Reached only when the wait has failed; it ends the process before the local QProcess goes
    // out of scope.
    if (!ended) stop(start);
  };
  later({QStringLiteral("marlune://invite/abcd")});
  ASSERT_TRUE(spinUntil([&pending] { return pending.state() == QStringLiteral("abcd"); }));
  later({QStringLiteral("marlune://invite/efgh")});
  ASSERT_TRUE(spinUntil([&pending] { return pending.state() == QStringLiteral("efgh"); }));

  // Hidden first, so that its return can come only from the plain start that follows.
  running.window->hide();
  later({});
  EXPECT_TRUE(spinUntil([&running] { return running.window->isVisible(); }));
  // A start without a link must not clear or change the code that is still waiting.
  EXPECT_EQ(pending.state(), QStringLiteral("efgh"));
}

TEST_F(ClientProcess, WithoutTheCryptoLibraryBesideItTheClientSaysSo) {
  // A copy of the client alone in a folder: no libmarlune_crypto.so beside it.
  const QString lonely = home_.path() + QStringLiteral("/bin/marlune_app");
  ASSERT_TRUE(QDir().mkpath(home_.path() + QStringLiteral("/bin")));
  // The copy keeps the file's permissions and can therefore be started from its new folder.
  ASSERT_TRUE(QFile::copy(app_, lonely));
  QProcessEnvironment env = environment();
  // With this variable set, the loader could still find the library elsewhere and the failure
  // would not occur.
  env.remove(QStringLiteral("LD_LIBRARY_PATH"));
  QProcess client;
  client.setProcessEnvironment(env);
  client.start(lonely, {QStringLiteral("--minimized")});
  ASSERT_TRUE(client.waitForStarted(5000));
  // The log is polled instead of waiting for the process to end, because the message is what
  // matters here and the client may well stay open.
  const bool logged = spinUntil(
      [this] {
        return readLog().contains(
            QStringLiteral("[ERROR] main: Native crypto library failed to load: Could not load "
                           "libmarlune_crypto.so. Tried:"));
      },
      20000);
  // Stopped before the expectation is checked, so the process is ended whether or not the line was
  // found.
  stop(client);
  EXPECT_TRUE(logged) << "log file: " << logFile().toStdString() << "\n" << readLog().toStdString();
}

}  // namespace
}  // namespace marlune
