/*
 * Starts the client's real main window from its QML module and checks which screen start-up brings
 * up. Most of the window tests go through start(), which loads the window, runs Startup with a set
 * of replaceable checks and waits for its finished signal. Screens are then found by object name
 * in the item tree and compared by text, visibility or route. The routing tests go on to change
 * the auth and crypto state in the container that Startup made and wait for the view to follow.
 * Two tests, for pop-out arguments and for RootController, need no window at all.
 */
#include "app/router/root_controller.h"
#include "app/router/router_provider.h"
#include "app/startup/startup.h"
#include "core/async/task.h"
#include "core/database/message_database.h"
#include "core/services/file_logger.h"
#include "core/state/qml_providers.h"
#include "features/auth/state/auth_providers.h"
#include "features/crypto/state/crypto_state.h"
#include "shared/theme/theme_qml.h"
#include "shared/widgets/frame_ui.h"
#include "spin_until.h"
#include "ui_artifacts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <stdexcept>

// A statically linked QML plugin is dropped by the linker unless something refers to it. This
// macro makes that reference, so the engine can resolve the Marlune module.
Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace marlune {
namespace {

// Runs the event loop until the condition holds or the time is up, and returns in silence either
// way, so each caller checks the outcome itself afterwards. The condition is tested before the
// first pass; one that already holds returns without handling an event.
void waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeoutMs) {
    testing::processEventsOrSleep();
  }
}

// The import path is added before load() because Main.qml resolves its imports while it loads. A
// failed load leaves no root object and gives null, as does a root that is not a window. The
// engine owns the returned window, so it has to outlive every use of the pointer.
QQuickWindow* loadViewsWindow(QQmlApplicationEngine& engine) {
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Marlune/qml/Main.qml")));
  if (engine.rootObjects().isEmpty()) {
    return nullptr;
  }
  return qobject_cast<QQuickWindow*>(engine.rootObjects().first());
}

// Searches the whole tree, hidden items included, so a match says nothing about visibility. The
// "<missing>" text keeps an absent item apart from one whose text is empty.
QString textOf(QObject* root, const char* objectName) {
  auto* item = root->findChild<QQuickItem*>(QString::fromLatin1(objectName));
  return item != nullptr ? item->property("text").toString() : QStringLiteral("<missing>");
}

using testing::saveArtifact;

// Lets start-up pass each check without a crypto library, a secret store or a database file: an
// empty optional means no crypto failure, the key is 64 letters, and the open step does nothing.
// Tests that need a failure replace a single member and keep the others passing.
StartupChecks passingViewChecks() {
  StartupChecks checks;
  checks.cryptoFailure = [](state::ProviderContainer&) { return std::optional<QString>(); };
  checks.databaseKey = []() -> QCoro::Task<QString> { co_return QString(64, QLatin1Char('a')); };
  checks.openDatabase = [](state::ProviderContainer&, const QString&) {};
  return checks;
}

// Members are destroyed in reverse order, so startup goes before the engine, and with it the
// window it works on. Keep startup declared last.
struct StartedWindow {
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  std::unique_ptr<Startup> startup;
};

// Brings the window through a whole start-up, whether it ends in the app or on a fatal screen. The
// checks are moved in, so a test has to adjust them before the call.
void start(StartedWindow& w, StartupChecks checks) {
  w.window = loadViewsWindow(w.engine);
  ASSERT_NE(w.window, nullptr);
  w.startup = std::make_unique<Startup>(w.window, std::move(checks));
  bool finished = false;
  // Connected before run() is spawned, so that a signal sent early in the run is not missed.
  QObject::connect(w.startup.get(), &Startup::finished, [&finished] { finished = true; });
  spawn(w.startup->run());
  waitUntil([&finished] { return finished; });
  ASSERT_TRUE(finished);
  // One more pass handles events that were still queued when the signal came, before the test
  // reads the items.
  QCoreApplication::processEvents();
}

// Gives each test a fresh log directory, so a log line found there comes from that test's own
// start-up. The logger is shared by the whole process and is therefore reset on both sides of a
// test.
class FatalScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(logDir_.isValid());
    FileLogger::resetForTesting();
    FileLogger::initWithDir(logDir_.path(), LogLevel::debug);
  }
  // Runs before the fixture's members are destroyed, so the logger is reset while its directory
  // still exists.
  void TearDown() override { FileLogger::resetForTesting(); }
  // Gives an empty string when the log cannot be opened, so the contains() checks fail with a
  // plain message.
  QString logText() {
    QFile file(logDir_.path() + QStringLiteral("/marlune.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  QTemporaryDir logDir_;
};

TEST_F(FatalScreens, MissingCryptoLibraryShowsTheNativeLibrariesScreen) {
  StartedWindow w;
  start(w, StartupChecks::production());  // no libmarlune_crypto.so beside the tests
  EXPECT_EQ(textOf(w.window, "startupErrorTitle"),
            QStringLiteral("Marlune can't load native libraries."));
  EXPECT_TRUE(textOf(w.window, "startupErrorMessage")
                  .startsWith(QStringLiteral(
                      "The audio, video, or crypto runtime is missing or incompatible with this "
                      "system. ")));
  const QString details = textOf(w.window, "startupErrorDetails");
  // Compares the start of the text alone; the locations listed after "Tried:" are left open. The
  // same failure is expected in the log below, under the main tag.
  EXPECT_TRUE(details.startsWith(QStringLiteral("Could not load libmarlune_crypto.so. Tried:")))
      << details.toStdString();
  auto* detailsItem = w.window->findChild<QQuickItem*>(QStringLiteral("startupErrorDetails"));
  ASSERT_NE(detailsItem, nullptr);
  EXPECT_TRUE(detailsItem->property("selectByMouse").toBool());
  EXPECT_TRUE(logText().contains(QStringLiteral(
      "[ERROR] main: Native crypto library failed to load: Could not load libmarlune_crypto.so")))
      << logText().toStdString();
  // The app's root item must not exist at all after a fatal failure; a hidden one would fail here
  // too, since findChild also returns hidden items.
  EXPECT_EQ(w.window->findChild<QQuickItem*>(QStringLiteral("marluneApp")), nullptr);
  saveArtifact(w.window, QStringLiteral("fatal-native-libraries"));
}

TEST_F(FatalScreens, UnavailableSecretStoreShowsTheSecureStorageScreen) {
  StartupChecks checks = passingViewChecks();
  // The co_return after the throw is never reached, but it is what makes this lambda a coroutine.
  // The exception is then kept in the task and rethrown where the task is awaited. Without it the
  // lambda would throw during the plain call, before any task exists.
  checks.databaseKey = []() -> QCoro::Task<QString> {
    throw DatabaseKeyRefused("message_db_key storage unavailable — refusing to regenerate");
    co_return QString();
  };
  StartedWindow w;
  start(w, std::move(checks));
  EXPECT_EQ(textOf(w.window, "startupErrorTitle"),
            QStringLiteral("Marlune can't access secure storage."));
  EXPECT_TRUE(textOf(w.window, "startupErrorDetails")
                  .contains(QStringLiteral("message_db_key storage unavailable")));
  EXPECT_TRUE(logText().contains(QStringLiteral("[ERROR] main: getOrCreateDatabaseKey failed: ")));
}

TEST_F(FatalScreens, UnreadableCacheShowsTheMessageCacheScreen) {
  StartupChecks checks = passingViewChecks();
  // This check is a plain function, so the exception leaves the call directly. The original cause
  // travels inside it as an exception_ptr, and the details text is expected to open with the name
  // of the outer type.
  checks.openDatabase = [](state::ProviderContainer&, const QString&) {
    throw MessageDatabaseOpenFailed(
        std::make_exception_ptr(std::runtime_error("file is not a database")));
  };
  StartedWindow w;
  start(w, std::move(checks));
  EXPECT_EQ(textOf(w.window, "startupErrorTitle"),
            QStringLiteral("Local message cache is unreadable."));
  EXPECT_EQ(textOf(w.window, "startupErrorMessage"),
            QStringLiteral("Try closing any other running copy of Marlune, then reopen. If the "
                           "problem persists, delete the local Marlune data folder (see logs for "
                           "path)."));
  EXPECT_TRUE(textOf(w.window, "startupErrorDetails")
                  .startsWith(QStringLiteral("MessageDatabaseOpenFailed: ")));
  EXPECT_TRUE(
      logText().contains(QStringLiteral("[ERROR] main: MessageDatabase.open failed terminally: ")));
}

// Does the steps of start() by hand, because the window has to be hidden and made a tool window
// after loading but before start-up runs.
TEST_F(FatalScreens, AMinimisedStartStillShowsAndRaisesTheFatalScreen) {
  StartupChecks checks = passingViewChecks();
  checks.cryptoFailure = [](state::ProviderContainer&) {
    return std::optional<QString>(QStringLiteral("CryptoInitStatus.dllNotFound"));
  };
  StartedWindow w;
  w.window = loadViewsWindow(w.engine);
  ASSERT_NE(w.window, nullptr);
  // This is the state of a minimised start as the test models it: a hidden window with the Tool
  // flag, which desktops commonly keep out of the taskbar. A fatal failure must undo both, or the
  // user would never see the message.
  w.window->setFlag(Qt::Tool, true);
  w.window->hide();
  w.startup = std::make_unique<Startup>(w.window, std::move(checks));
  spawn(w.startup->run());
  // Waits on the recorded failure, not on the finished signal. The text returned by cryptoFailure
  // has to arrive unchanged in the details item.
  waitUntil([&w] { return w.startup->fatal().has_value(); });
  EXPECT_TRUE(w.window->isVisible());
  EXPECT_FALSE(w.window->flags().testFlag(Qt::Tool));
  EXPECT_EQ(textOf(w.window, "startupErrorDetails"),
            QStringLiteral("CryptoInitStatus.dllNotFound"));
}

// No Startup is created here, so nothing moves the window past its first state. The error view
// already exists at that point and is merely hidden, which is why its visibility is tested and not
// its absence.
TEST(SplashView, ShownUntilStartUpDecides) {
  QQmlApplicationEngine engine;
  QQuickWindow* window = loadViewsWindow(engine);
  ASSERT_NE(window, nullptr);
  window->show();
  auto* splash = window->findChild<QQuickItem*>(QStringLiteral("splash"));
  ASSERT_NE(splash, nullptr);
  EXPECT_TRUE(splash->isVisible());
  EXPECT_FALSE(window->findChild<QQuickItem*>(QStringLiteral("startupError"))->isVisible());
  saveArtifact(window, QStringLiteral("splash"));
}

// An argument list that does not begin with multi_window is an ordinary start and gives no value.
// Once that word is there, bad input throws instead of being ignored.
TEST(PopoutArgumentsTest, ParsesTheExtraWindowArguments) {
  EXPECT_FALSE(PopoutArguments::parse({}).has_value());
  EXPECT_FALSE(PopoutArguments::parse({QStringLiteral("--minimized")}).has_value());
  // A missing third argument and an empty one mean the same: the window id is taken and the
  // remaining fields keep their defaults.
  for (const QStringList& args :
       {QStringList{QStringLiteral("multi_window"), QStringLiteral("7")},
        QStringList{QStringLiteral("multi_window"), QStringLiteral("7"), QString()}}) {
    const auto popout = PopoutArguments::parse(args);
    ASSERT_TRUE(popout.has_value());
    EXPECT_EQ(popout->windowId, 7);
    EXPECT_TRUE(popout->userId.isEmpty());
    EXPECT_TRUE(popout->username.isEmpty());
    EXPECT_FALSE(popout->isScreenShare);
  }
  const auto full = PopoutArguments::parse(
      {QStringLiteral("multi_window"), QStringLiteral("12"),
       QStringLiteral(R"({"userId":"u1","username":"Ann","isScreenShare":true})")});
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->userId, QStringLiteral("u1"));
  EXPECT_EQ(full->username, QStringLiteral("Ann"));
  EXPECT_TRUE(full->isScreenShare);
  // "x" is not a number, and "[1]" below is valid JSON but an array where an object is needed.
  // Both end in invalid_argument.
  EXPECT_THROW(PopoutArguments::parse({QStringLiteral("multi_window"), QStringLiteral("x")}),
               std::invalid_argument);
  EXPECT_THROW(PopoutArguments::parse(
                   {QStringLiteral("multi_window"), QStringLiteral("1"), QStringLiteral("[1]")}),
               std::invalid_argument);
}

// Gives an empty string while the app's root item does not exist, so the result then equals none
// of the expected routes.
QString currentRoute(QQuickWindow* window) {
  auto* app = window->findChild<QQuickItem*>(QStringLiteral("marluneApp"));
  return app != nullptr ? app->property("location").toString() : QString();
}

// Looks at all items of that name, since hidden ones are found as well and one visible match is
// enough. No match at all gives false.
bool routeViewShown(QQuickWindow* window, const char* name) {
  const auto items = window->findChildren<QQuickItem*>(QString::fromLatin1(name));
  return std::any_of(items.begin(), items.end(),
                     [](QQuickItem* item) { return item->isVisible(); });
}

// Walks through the routes in order of precedence. Fields left out of a braced state take their
// defaults. The key unlock flag is never cleared by the test, so the later steps also show that
// the extra password route, and then the sign-in route, win over key recovery.
TEST(RootView, FollowsTheSignInAndKeyFlags) {
  StartedWindow w;
  start(w, passingViewChecks());
  ASSERT_NE(w.window->findChild<QQuickItem*>(QStringLiteral("marluneApp")), nullptr);
  EXPECT_EQ(currentRoute(w.window), QStringLiteral("/login"));
  EXPECT_TRUE(routeViewShown(w.window, "LoginScreen"));

  state::ProviderContainer& c = *w.startup->container();
  c.read(authStateProvider).update({.isAuthenticated = true});
  // Waits for the view and then compares the route, so both have to agree: a changed location with
  // the old page still showing would fail.
  waitUntil([&w] { return routeViewShown(w.window, "AdaptiveHomeShell"); });
  EXPECT_EQ(currentRoute(w.window), QStringLiteral("/"));
  EXPECT_TRUE(routeViewShown(w.window, "AdaptiveHomeShell"));

  c.read(cryptoStateProvider).update({.requiresKeyUnlock = true});
  waitUntil([&w] { return routeViewShown(w.window, "KeyRecoveryScreen"); });
  EXPECT_EQ(currentRoute(w.window), QStringLiteral("/recover-keys"));

  c.read(authStateProvider).update({.requiresExtraPassword = true});
  waitUntil([&w] { return routeViewShown(w.window, "ExtraPasswordPromptScreen"); });
  EXPECT_EQ(currentRoute(w.window), QStringLiteral("/extra-password"));

  // Signed out again: the sign-in route.
  c.read(authStateProvider).update({});
  waitUntil([&w] { return currentRoute(w.window) == QStringLiteral("/login"); });
  EXPECT_TRUE(routeViewShown(w.window, "LoginScreen"));
}

TEST(RootView, APathWithoutRouteShowsTheErrorPage) {
  StartedWindow w;
  start(w, passingViewChecks());
  state::ProviderContainer& c = *w.startup->container();
  c.read(authStateProvider).update({.isAuthenticated = true});
  // Sign-in first moves the app from /login to /. Waiting for that keeps the redirect from
  // overtaking the go() call below.
  waitUntil([&w] { return currentRoute(w.window) == QStringLiteral("/"); });
  c.read(routerProvider).go(QStringLiteral("/nowhere"));
  waitUntil([&w] { return routeViewShown(w.window, "routerErrorPage"); });
  EXPECT_TRUE(routeViewShown(w.window, "routerErrorPage"));
  EXPECT_EQ(c.read(routerProvider).errorText(), QStringLiteral("Page not found: /nowhere"));
}

// Counts changes from signed out to signed in, as RootController reports them. The controller gets
// no container as an argument, so the shared one is set before it is built.
TEST(RootView, LegacyBackupCheckRunsOncePerSignInWhileRunning) {
  state::ProviderContainer container;
  state::ProvidersQml::setContainer(&container);
  // A session primed before the root view exists does not count.
  container.read(authStateProvider).update({.isAuthenticated = true, .isLoading = true});
  int signedIn = 0;
  {
    // The inner scope destroys the controller before the shared pointer is cleared and before the
    // container goes away.
    RootController controller;
    QObject::connect(&controller, &RootController::signedIn, [&signedIn] { ++signedIn; });
    // The state was already authenticated when the controller was built, so the end of loading is
    // no new sign-in and the count stays 0. Signing out and in again makes it 1, and the next
    // round 2, where a new registration counts like any other sign-in.
    container.read(authStateProvider).update({.isAuthenticated = true});
    EXPECT_EQ(signedIn, 0);
    container.read(authStateProvider).update({});
    container.read(authStateProvider).update({.isAuthenticated = true});
    EXPECT_EQ(signedIn, 1);
    container.read(authStateProvider).update({});
    container.read(authStateProvider).update({.isAuthenticated = true, .isNewReg = true});
    EXPECT_EQ(signedIn, 2);
  }
  state::ProvidersQml::setContainer(nullptr);
}

}  // namespace
}  // namespace marlune
