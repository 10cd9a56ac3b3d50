// The path of `./scripts/run`: the local server started from the demo seed,
// the real root view signed in with the demo account; screenshot kept as an
// artefact.
#include "app/router/router_provider.h"
#include "app/startup/startup.h"
#include "core/async/task.h"
#include "core/storage/secure_store.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/crypto/state/crypto_state.h"
#include "features/servers/state/servers_state.h"
#include "local_server.h"
#include "net_test_support.h"
#include "test_paths.h"
#include "ui_artifacts.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <csignal>
#include <memory>

// Runs the built local server as a child process on the demo seed, points the client at it through
// environment variables, and drives the real QML window from the login page through onboarding to
// home and a channel. SetUp has to read the port from the server's log and export it before
// Startup runs. The test acts on the view by object name and checks the outcome through the
// providers in Startup's container. TearDown goes the other way: it logs out while the server
// still answers, destroys Startup, and only then ends the process.
Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace marlune::testing {
namespace {

// Begins with the production checks, so whatever is not replaced here runs as it does in the app.
// The database step does nothing and the two jobs are left empty.
StartupChecks checksWithoutCache() {
  StartupChecks checks = StartupChecks::production();
  checks.databaseKey = []() -> QCoro::Task<QString> { co_return QString(64, QLatin1Char('a')); };
  checks.openDatabase = [](state::ProviderContainer&, const QString&) {};
  checks.trayJob = nullptr;
  checks.notificationsJob = nullptr;
  return checks;
}

class DemoSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.setProgram(QString::fromUtf8(::marlune::testing::builtFile(MARLUNE_LOCAL_SERVER_PATH)));
    // Port 0 lets the system pick a free port, so the number is known only from the log read
    // below.
    server_.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"),
                          QString::fromUtf8(::marlune::testing::sourceFile(MARLUNE_DEMO_SEED_PATH)),
                          QStringLiteral("--record"), record(), QStringLiteral("--control"),
                          dir_.filePath(QStringLiteral("control"))});
    server_.start();
    static const QRegularExpression listening(
        QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    // Output is appended over the rounds because the line may arrive in pieces. A server that
    // exits early also ends the wait, and the failed match then prints what it logged.
    QByteArray log;
    ASSERT_TRUE(spinUntil(
        [&] {
          log += server_.readAllStandardError();
          return listening.match(QString::fromUtf8(log)).hasMatch() ||
                 server_.state() == QProcess::NotRunning;
        },
        30000));
    const auto match = listening.match(QString::fromUtf8(log));
    ASSERT_TRUE(match.hasMatch()) << log.toStdString();
    // As ./scripts/run points the client at it.
    qputenv("MARLUNE_API_HOST", "127.0.0.1");
    qputenv("MARLUNE_API_PORT", match.captured(1).toUtf8());
    // The certificate's name is built from the record path: calls.jsonl gives calls.jsonl.root.pem
    // in the same folder.
    qputenv("MARLUNE_API_TLS_ROOTS", (record() + QStringLiteral(".root.pem")).toUtf8());

    // The test expects to begin at /login, so credentials left in secure storage by an earlier run
    // are removed before Startup runs.
    for (const char* key : {"auth_access_token", "auth_refresh_token", "auth_last_account_id",
                            "auth_trusted_device_token", "crypto_secret_key"}) {
      await(createSecureStorage().remove(QString::fromLatin1(key)));
    }
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine_.load(QUrl(QStringLiteral("qrc:/qt/qml/Marlune/qml/Main.qml")));
    // A QML file that fails to load leaves this list empty, and first() must not be called on an
    // empty list.
    ASSERT_FALSE(engine_.rootObjects().isEmpty());
    window = qobject_cast<QQuickWindow*>(engine_.rootObjects().first());
    ASSERT_NE(window, nullptr);
    window->resize(1100, 760);
    window->show();  // animations run only in a shown window
    startup_ = std::make_unique<Startup>(window, checksWithoutCache());
    bool finished = false;
    // Connected before run() is spawned, so the signal is caught even if startup finishes at once.
    QObject::connect(startup_.get(), &Startup::finished, [&finished] { finished = true; });
    spawn(startup_->run());
    ASSERT_TRUE(spinUntil([&finished] { return finished; }, 30000));
    ASSERT_NE(startup_->container(), nullptr);
  }

  // Also runs when an assertion in SetUp has failed, hence the checks for a missing Startup or
  // container.
  void TearDown() override {
    if (startup_ && startup_->container() != nullptr) {
      if (auth().state().isAuthenticated) {
        // Logout waits until the key setup has settled as ready, failed or locked. The result is
        // ignored, so a timeout does not stop the cleanup.
        spinUntil([this] {
          const CryptoState& keys = startup_->container()->read(cryptoStateProvider).state();
          return keys.isReady || keys.hasError() || keys.requiresKeyUnlock;
        });
      }
      await(auth().flushPendingPersistence());
      if (auth().state().isAuthenticated) await(auth().logout());
    }
    startup_.reset();
    QCoreApplication::processEvents();
    ::kill(static_cast<pid_t>(server_.processId()), SIGTERM);
    server_.waitForFinished(30000);
  }

  QString record() const { return dir_.filePath(QStringLiteral("calls.jsonl")); }
  AuthNotifier& auth() { return startup_->container()->read(authStateProvider); }
  state::ProviderContainer& container() { return *startup_->container(); }
  QString route() { return startup_->container()->read(routerProvider).location(); }
  bool waitForRoute(const QString& path) {
    return spinUntil([&] { return route() == path; }, 30000);
  }
  // Searches breadth first and returns the first visible item of that name, or null. isVisible()
  // also counts hidden ancestors, so an item on a hidden page is not found.
  QQuickItem* item(const char* name) const {
    // Starts one level above the content item where there is one, so items placed beside it are
    // found too.
    QList<QQuickItem*> queue = {window->contentItem()->parentItem() != nullptr
                                    ? window->contentItem()->parentItem()
                                    : window->contentItem()};
    while (!queue.isEmpty()) {
      QQuickItem* next = queue.takeFirst();
      if (next->objectName() == QLatin1String(name) && next->isVisible()) return next;
      queue.append(next->childItems());
    }
    return nullptr;
  }
  // Searches afresh each round, since the item may not exist yet when the wait begins.
  bool waitVisible(const char* name) {
    return spinUntil([&] { return item(name) != nullptr; }, 30000);
  }
  // The accounts the server recorded calls for.
  QStringList recordedAccounts() const {
    QFile file(record());
    QStringList out;
    if (!file.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
      // A piece that is not JSON, such as the empty one after the last newline, parses to an empty
      // object and has no account, so it is skipped.
      const QJsonValue account = QJsonDocument::fromJson(line).object().value("account");
      if (account.isString() && !out.contains(account.toString())) out.append(account.toString());
    }
    return out;
  }

  // Belongs to the engine, which destroys its root objects; never delete it here.
  QQuickWindow* window = nullptr;

 private:
  // Declared first and so destroyed last: the folder outlives the server process that writes into
  // it.
  QTemporaryDir dir_;
  QProcess server_;
  QQmlApplicationEngine engine_;
  std::unique_ptr<Startup> startup_;
};

TEST_F(DemoSignIn, ThePrintedDemoAccountSignsInAndReachesHome) {
  ASSERT_TRUE(waitForRoute(QStringLiteral("/login")));
  ASSERT_TRUE(waitVisible("emailField"));
  item("emailField")->setProperty("text", QStringLiteral("demo@marlune.test"));
  item("passwordField")->setProperty("text", QStringLiteral("marlune-demo"));
  // Invoking the signal by name emits it, so the form's handler runs without any key event.
  QMetaObject::invokeMethod(item("passwordField"), "accepted");
  // The account's first sign-in on this profile offers the onboarding; a newcomer skips it.
  ASSERT_TRUE(waitVisible("dismissButton")) << route().toStdString();
  QMetaObject::invokeMethod(item("dismissButton"), "clicked");
  ASSERT_TRUE(waitForRoute(QStringLiteral("/")));
  // The route can change while the old screen is still leaving, so this waits until it is no
  // longer visible.
  ASSERT_TRUE(spinUntil([&] { return item("OnboardingScreen") == nullptr; }, 30000));
  ASSERT_TRUE(waitVisible("AdaptiveHomeShell"));
  EXPECT_TRUE(auth().state().isAuthenticated);
  const QString demo = QString::fromStdString(local::accountIdOf("u-demo"));
  EXPECT_EQ(auth().state().user->id, demo);
  // The calls are the demo account's and those of the answering peer, ines.
  QStringList accounts = recordedAccounts();
  accounts.sort();
  QStringList expected{demo, QString::fromStdString(local::accountIdOf("u-ines"))};
  expected.sort();
  EXPECT_EQ(accounts, expected);
  // The condition is never true, so this keeps the event loop running for the full 700 ms.
  spinUntil([] { return false; }, 700);  // past the entrance animations
  saveArtifact(window, QStringLiteral("local_server_demo_home"));

  // A server's channel opens its conversation with the seeded messages.
  state::ProviderContainer& container = this->container();
  container.read(serversProvider).selectServer(QStringLiteral("s-studio"));
  // The channel list arrives some time after the server is selected, and the channel is selected
  // only once the list has entries.
  ASSERT_TRUE(spinUntil(
      [&] {
        return !container.read(channelsStateProvider)
                    .state()
                    .channelsFor(QStringLiteral("s-studio"))
                    .isEmpty();
      },
      30000));
  container.read(channelsStateProvider).selectChannel(QStringLiteral("c-studio-general"));
  ASSERT_TRUE(waitVisible("ChatPanel"));
  spinUntil([] { return false; }, 1500);  // the first page of messages
  saveArtifact(window, QStringLiteral("local_server_demo_chat"));
}

}  // namespace
}  // namespace marlune::testing
