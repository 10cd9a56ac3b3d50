// The sign-in screens and the security settings end to end: the real root
// view, router and notifiers against the fake server.

#include "app/router/router_provider.h"
#include "app/startup/startup.h"
#include "core/async/task.h"
#include "core/services/crypto/crypto_service.h"
#include "core/state/qml_providers.h"
#include "core/storage/secure_store.h"
#include "core/storage/settings_store.h"
#include "fake_api_server.h"
#include "fake_auth_accounts.h"
#include "features/auth/state/auth_providers.h"
#include "features/crypto/state/crypto_state.h"
#include "net_test_support.h"
#include "process_api_server.h"
#include "shared/widgets/frame_ui.h"
#include "ui_artifacts.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The macro takes in the QML module that is linked statically and has its types registered at
// program start; without it Main.qml could not be loaded from the qrc path in SetUp. It declares a
// symbol, so it has to stay at global scope, outside the namespaces below.
Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace marlune::testing {
namespace {

using namespace std::chrono_literals;

const char* const kAuth = "/marlune.AuthService/";

// Builds the full RPC path under which the fake server scripts and records calls:
// method("Register") gives "/marlune.AuthService/Register". A misspelt name would not fail here;
// it would look like a method without calls.
std::string method(const char* name) {
  return std::string(kAuth) + name;
}

fake::FakeApiServer& server() {
  return testing::processApiServer();
}

fake::FakeAuthAccounts& accounts() {
  return server().state().extension<fake::FakeAuthAccounts>();
}

// Starts from the production checks and replaces the steps that would touch the machine. The key
// step answers at once with a fixed string of 64 characters, opening the database does nothing,
// and the tray and notification jobs are null. The remaining checks run as in production, so a
// check added there also runs in these tests.
StartupChecks checksWithoutCache() {
  StartupChecks checks = StartupChecks::production();
  checks.databaseKey = []() -> QCoro::Task<QString> { co_return QString(64, QLatin1Char('a')); };
  checks.openDatabase = [](state::ProviderContainer&, const QString&) {};
  checks.trayJob = nullptr;
  checks.notificationsJob = nullptr;
  return checks;
}

// Runs the client once per test: SetUp clears stored secrets, loads the root view and waits for
// the sign-in page, the test drives items by their object names, and TearDown signs out. Waiting
// is done by spinning the event loop on a condition, since the client under test lives on this
// same thread.
class SignInEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The returned reference is dropped; the call makes sure the server has been obtained before
    // any client code runs.
    server();
    // Nothing of an earlier test's session survives in the secret store.
    for (const char* key : {"auth_access_token", "auth_refresh_token", "auth_last_account_id",
                            "auth_trusted_device_token", "crypto_secret_key"}) {
      // Each removal is awaited, so the store is empty before Startup runs. A token left behind
      // could restore a session, and the wait for "/login" below would then fail.
      await(createSecureStorage().remove(QString::fromLatin1(key)));
    }
    // Nor the public half of an identity an earlier sign-out kept (a key the
    // server held no copy of yet stays on the device).
    SettingsStore().remove(CryptoService::kPublicKeyKey);
    // The connection has no receiver object, so Qt cannot end it when the fixture dies. The handle
    // is kept for TearDown, because the lambda writes to a member of this fixture.
    snackConnection_ =
        QObject::connect(SnackBarHost::instance(), &SnackBarHost::shown,
                         [this](int, const QString& text) { snacks.push_back(text); });
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine_.load(QUrl(QStringLiteral("qrc:/qt/qml/Marlune/qml/Main.qml")));
    // A fatal failure in SetUp skips the test body, but TearDown still runs. That is why TearDown
    // checks the startup object and its container before using them.
    ASSERT_FALSE(engine_.rootObjects().isEmpty());
    window = qobject_cast<QQuickWindow*>(engine_.rootObjects().first());
    ASSERT_NE(window, nullptr);
    window->resize(1100, 760);
    window->show();  // animations run only in a shown window
    startup_ = std::make_unique<Startup>(window, checksWithoutCache());
    bool finished = false;
    // Connected before run() is spawned, so a start-up that finishes without suspending is still
    // noticed.
    QObject::connect(startup_.get(), &Startup::finished, [&finished] { finished = true; });
    spawn(startup_->run());
    ASSERT_TRUE(spinUntil([&finished] { return finished; }, 10000));
    ASSERT_NE(startup_->container(), nullptr);
    // With no stored tokens the router has to settle on the sign-in page; signIn and the
    // registration test start from there.
    ASSERT_TRUE(waitForRoute("/login"));
  }

  void TearDown() override {
    QObject::disconnect(snackConnection_);
    // Let the sign-in's key start-up and token writes end, then sign out so
    // the next test starts with an empty secret store.
    if (startup_ && startup_->container() != nullptr) {
      if (auth().state().isAuthenticated) {
        // The wait ends when the keys are ready, have failed or need an unlock. Its result is
        // ignored: a timeout here does not fail the test, it lets the sign-out go ahead.
        spinUntil([this] {
          const CryptoState& keys = container().read(cryptoStateProvider).state();
          return keys.isReady || keys.hasError() || keys.requiresKeyUnlock;
        });
      }
      await(auth().flushPendingPersistence());
      // Asked again because the waits above ran the event loop, during which the session may have
      // ended by itself.
      if (auth().state().isAuthenticated) {
        await(auth().logout());
      }
    }
    // Startup goes while the engine and the window still exist, and the events this posts get a
    // turn before the engine is destroyed with the fixture.
    startup_.reset();
    QCoreApplication::processEvents();
  }

  state::ProviderContainer& container() { return *startup_->container(); }
  AuthNotifier& auth() { return container().read(authStateProvider); }
  QString route() { return container().read(routerProvider).location(); }
  bool waitForRoute(const QString& path, int ms = 15000) {
    return spinUntil([&] { return route() == path; }, ms);
  }

  // A new password account on the fake server; returns its e-mail and user id.
  std::pair<std::string, std::string> newAccount(const char* name) {
    const std::string email = std::string(name) + "-" + std::to_string(++serial_) + "@example.org";
    const std::string id = accounts().addAccount(email, kPassword, name);
    return {email, id};
  }
  void onboardingDone(const std::string& userId) {
    // Writes the per-user flag that sends a sign-in to "/" instead of "/onboarding". It needs the
    // container from SetUp and has to be set before signIn, as the route is chosen once the user
    // is known.
    container()
        .read(settingsStoreProvider)
        .setBool(QStringLiteral("onboarding_done_") + QString::fromStdString(userId), true);
  }

  // Every item of that name in the window, popups included.
  QList<QQuickItem*> named(const char* name) const {
    QList<QQuickItem*> out;
    // Starts one level above the content item when there is one, so that items placed beside it
    // are searched too. The queue makes the walk breadth-first: matches nearer to the root come
    // first in the result.
    QList<QQuickItem*> queue = {window->contentItem()->parentItem() != nullptr
                                    ? window->contentItem()->parentItem()
                                    : window->contentItem()};
    const QString wanted = QString::fromLatin1(name);
    while (!queue.isEmpty()) {
      QQuickItem* next = queue.takeFirst();
      if (next->objectName() == wanted) {
        out.append(next);
      }
      queue.append(next->childItems());
    }
    return out;
  }
  // Prefers a visible match, since a name can occur more than once while pages change. If none is
  // visible it returns the first hidden one, and null when the name does not occur, so a non-null
  // result does not mean that the item can be seen.
  QQuickItem* item(const char* name) const {
    const QList<QQuickItem*> all = named(name);
    for (QQuickItem* candidate : all) {
      if (candidate->isVisible()) {
        return candidate;
      }
    }
    return all.isEmpty() ? nullptr : all.first();
  }
  bool visible(const char* name) const {
    const QList<QQuickItem*> all = named(name);
    // isVisible() is the effective visibility: an item inside a hidden parent counts as hidden,
    // even if its own flag is set.
    return std::any_of(all.begin(), all.end(), [](QQuickItem* i) { return i->isVisible(); });
  }
  bool waitVisible(const char* name, int ms = 15000) {
    return spinUntil([&] { return visible(name); }, ms);
  }
  QString text(const char* name) const {
    QQuickItem* found = item(name);
    // A missing item gives a marker rather than an empty string, so a wrong name cannot pass as an
    // empty text.
    return found ? found->property("text").toString() : QStringLiteral("<missing>");
  }
  void type(const char* field, const QString& value) {
    QQuickItem* found = item(field);
    // A fatal assertion in a helper leaves the helper, not the test. The test goes on and is
    // marked as failed.
    ASSERT_NE(found, nullptr) << field;
    // Replaces the whole text through the property. No key events are sent, so input focus plays
    // no part and earlier text need not be cleared first.
    found->setProperty("text", value);
  }
  void click(const char* name) {
    QQuickItem* found = item(name);
    ASSERT_NE(found, nullptr) << name;
    // Emits the signal by name instead of sending a mouse event. Position, overlap and the enabled
    // flag are therefore not tested by a click; a test that cares about them has to check them
    // itself.
    QMetaObject::invokeMethod(found, "clicked");
    QCoreApplication::processEvents();
  }
  void enter(const char* field) {
    QQuickItem* found = item(field);
    ASSERT_NE(found, nullptr) << field;
    // Stands for the Enter key in the field. As the signal is emitted directly, a second call
    // reaches the page's handler even while a request runs, which the tests for double sending
    // rely on.
    QMetaObject::invokeMethod(found, "accepted");
    QCoreApplication::processEvents();
  }
  QString errorOf(const char* field) const {
    // Relies on the naming rule of the pages: the label for "usernameField" is
    // "usernameFieldError". An empty result means that the label exists but is hidden, so no error
    // is shown.
    const QByteArray name = QByteArray(field) + "Error";
    QQuickItem* label = item(name.constData());
    if (label == nullptr) {
      return QStringLiteral("<missing>");
    }
    return label->isVisible() ? label->property("text").toString() : QString();
  }
  bool waitSnack(const QString& wanted, int ms = 15000) {
    // Searches the messages collected since SetUp, so a message that came before this call also
    // counts. To expect the same text twice, a test would have to count entries or clear the list.
    return spinUntil(
        [&] { return std::find(snacks.begin(), snacks.end(), wanted) != snacks.end(); }, ms);
  }

  // Signs in from the sign-in page; with `code`, answers the two-factor step.
  void signIn(const std::string& email, const char* code = nullptr) {
    ASSERT_TRUE(waitForRoute("/login"));
    ASSERT_TRUE(waitVisible("emailField"));
    type("emailField", QString::fromStdString(email));
    type("passwordField", QString::fromLatin1(kPassword));
    // Submits and returns without waiting for the outcome. Callers wait for the route or the next
    // step themselves, because the same sign-in can lead to home, to the onboarding or to the code
    // step.
    enter("passwordField");
    if (code != nullptr) {
      ASSERT_TRUE(waitVisible("codeField")) << "no two-factor step";
      type("codeField", QString::fromLatin1(code));
      enter("codeField");
    }
  }
  // The sign-in's key start-up and the account's move to SRP have ended.
  bool waitSettled(const std::string& email) {
    return spinUntil([&] {
      const CryptoState& keys = container().read(cryptoStateProvider).state();
      const auto account = accounts().account(email);
      // Both halves are needed: the keys are ready on the client, and the server holds an SRP
      // verifier for the account. The account is read afresh on each poll, and one that does not
      // exist counts as not settled. Tests wait for this before signing out, so that background
      // work does not run into the end of the session.
      return keys.isReady && account && !account->srpVerifier.empty();
    });
  }
  void signOut() {
    await(auth().logout());
    ASSERT_TRUE(waitForRoute("/login"));
  }
  // The security section of the user settings, opened from the home shell.
  void openSecuritySettings() {
    // The shell has to be present first, as the result of item() is used below without a null
    // check.
    ASSERT_TRUE(waitVisible("AdaptiveHomeShell"));
    QMetaObject::invokeMethod(item("AdaptiveHomeShell"), "openSettings",
                              Q_ARG(QString, QStringLiteral("security")));
    ASSERT_TRUE(waitVisible("securityCard"));
  }

  // Writes a screenshot kept as a test artefact (not compared), past the
  // entrance animations.
  void saveArtifact(const QString& name) {
    // The condition is never true, so this runs the event loop for the full 700 ms and lets
    // animations advance. The call after it is qualified because this member's name hides the free
    // function.
    spinUntil([] { return false; }, 700);
    ::marlune::testing::saveArtifact(window, name);
  }

  static constexpr const char* kPassword = "correct horse battery";
  // Owned by the engine as its root object, so the pointer is valid only as long as engine_ lives.
  QQuickWindow* window = nullptr;
  std::vector<QString> snacks;

 private:
  // Declared before startup_, hence destroyed after it: Startup was given the window, which
  // belongs to this engine.
  QQmlApplicationEngine engine_;
  std::unique_ptr<Startup> startup_;
  QMetaObject::Connection snackConnection_;
  // Static because gtest builds a new fixture for each test; a plain member would start at zero
  // again and repeat addresses.
  static inline int serial_ = 0;
};

TEST_F(SignInEndToEnd, TwoFactorSignInReachesHomeWithOneCheckPerEnter) {
  const auto [email, id] = newAccount("two-factor");
  accounts().withAccount(email, [](fake::FakeAccount& a) { a.totpEnabled = true; });
  onboardingDone(id);
  // The check is held at the server, so the second Enter arrives while it runs.
  const auto check = std::make_shared<fake::CallGate>();
  // The gate keeps the first check unanswered until open() is called, which makes the overlap
  // certain instead of a matter of timing.
  server().state().script(method("VerifyTwoFactor"), {.hold = check});
  signIn(email);
  ASSERT_TRUE(waitVisible("codeField"));
  EXPECT_EQ(route(), "/login");
  type("codeField", " 123456 ");
  enter("codeField");
  // The second Enter has to wait until the first request has reached the server; sent sooner, it
  // would not prove that a running check blocks another one.
  ASSERT_TRUE(spinUntil([&] { return check->held() == 1; }, 20000));
  enter("codeField");
  check->open();
  ASSERT_TRUE(waitForRoute("/"));
  EXPECT_TRUE(waitVisible("AdaptiveHomeShell"));
  // Counted after home is reached, so a second request caused by the extra Enter would show up
  // here as 2.
  EXPECT_EQ(server().state().calls(method("VerifyTwoFactor")).size(), 1u);
  EXPECT_TRUE(auth().state().isAuthenticated);
}

// The dismissal count is stored per user id and has to survive sign-outs. The visits leave 1, 2
// and 3 in the settings, and the fourth sign-in, which finds 3, goes straight to "/".
TEST_F(SignInEndToEnd, OnboardingIsNoLongerOfferedAfterThreeDismissals) {
  const auto [email, id] = newAccount("onboarding");
  const QString countKey = QStringLiteral("onboarding_dismiss_count_") + QString::fromStdString(id);
  for (int visit = 1; visit <= 3; ++visit) {
    signIn(email);
    ASSERT_TRUE(waitForRoute("/onboarding")) << "visit " << visit;
    ASSERT_TRUE(waitVisible("dismissButton"));
    click("dismissButton");
    ASSERT_TRUE(waitForRoute("/"));
    EXPECT_EQ(container().read(settingsStoreProvider).getInt(countKey), visit);
    // Signing out is held back until the key start-up and the SRP move are over, so that each
    // round starts from the same state.
    ASSERT_TRUE(waitSettled(email));
    signOut();
  }
  signIn(email);
  ASSERT_TRUE(waitForRoute("/"));
  EXPECT_FALSE(auth().state().isNewReg);
  // Gives a late redirect 300 ms to happen; the route checked right after arriving could still
  // change.
  spinUntil([] { return false; }, 300);
  EXPECT_EQ(route(), "/");
  EXPECT_FALSE(visible("OnboardingScreen"));
}

TEST_F(SignInEndToEnd, RegistrationRefusesAOneLetterNameAndLeadsToTheOnboarding) {
  ASSERT_TRUE(waitVisible("toggleModeButton"));
  click("toggleModeButton");
  ASSERT_TRUE(waitVisible("usernameField"));
  type("usernameField", "a");
  type("emailField", "new-user@example.org");
  type("passwordField", "long enough");
  type("confirmField", "long enough");
  click("submitButton");
  EXPECT_EQ(errorOf("usernameField"), "Username must be 2-32 characters");
  // The refusal comes from the page itself, before anything is sent.
  EXPECT_TRUE(server().state().calls(method("Register")).empty());

  // Two letters are the shortest name allowed, and the spaces around them are not part of it. The
  // other fields still hold their text after the refusal, so only the name is typed again.
  type("usernameField", " ab ");
  enter("confirmField");
  ASSERT_TRUE(waitForRoute("/onboarding", 30000));
  EXPECT_EQ(server().state().calls(method("Register")).size(), 1u);
  EXPECT_TRUE(waitVisible("OnboardingScreen"));
}

TEST_F(SignInEndToEnd, RecoveryPhraseSetUpFromTheSecurityPanelGoesThroughThreeSteps) {
  const auto [email, id] = newAccount("phrase");
  onboardingDone(id);
  signIn(email);
  ASSERT_TRUE(waitForRoute("/"));
  ASSERT_TRUE(waitSettled(email));
  openSecuritySettings();
  click("recoveryPhraseRow");
  ASSERT_TRUE(waitVisible("generateButton"));
  EXPECT_TRUE(visible("warningStep"));
  click("generateButton");
  ASSERT_TRUE(waitVisible("displayStep", 30000)) << text("warningError").toStdString();
  click("copyPhraseButton");
  // The phrase is generated during the test and cannot be known beforehand, so the clipboard is
  // where the test gets it for the confirmation step.
  const QString phrase = QGuiApplication::clipboard()->text();
  EXPECT_EQ(phrase.split(' ').size(), 12);
  click("savedButton");
  ASSERT_TRUE(waitVisible("confirmStep"));
  // Upper case shows that the confirmation does not depend on the case of the letters.
  type("confirmPhraseField", phrase.toUpper());
  click("confirmButton");
  EXPECT_TRUE(waitSnack("Recovery phrase saved"));
  EXPECT_FALSE(visible("confirmStep"));
  EXPECT_TRUE(visible("securityCard"));
}

TEST_F(SignInEndToEnd, SecurityPanelCountsBackupCodesAndRevokesAllTrustedDevices) {
  const auto [email, id] = newAccount("devices");
  accounts().withAccount(email, [](fake::FakeAccount& a) {
    a.totpEnabled = true;
    a.backupCodes = {"aaaa-bbbb", "cccc-dddd"};
    // The second device has an empty name, so the list and the count are also tried with a device
    // that has no label.
    a.trustedDevices = {{"dev-1", "token-1", "device-1", "Laptop"},
                        {"dev-2", "token-2", "device-2", ""}};
  });
  onboardingDone(id);
  // Signing in with a backup code uses one of the two.
  signIn(email);
  ASSERT_TRUE(waitVisible("backupModeButton"));
  click("backupModeButton");
  type("backupField", "aaaa-bbbb");
  enter("backupField");
  ASSERT_TRUE(waitForRoute("/"));
  openSecuritySettings();
  // Two codes less the one used leaves one, which also checks the singular form. The text is
  // polled because the status is loaded after the panel opens.
  ASSERT_TRUE(spinUntil([&] { return text("backupCodesRowDescription") == "1 code remaining"; }))
      << text("backupCodesRowDescription").toStdString();
  EXPECT_EQ(text("totpRowDescription"), "Enabled");

  click("trustedDevicesRow");
  ASSERT_TRUE(waitVisible("devicesCard"));
  click("revokeAllButton");
  ASSERT_TRUE(waitVisible("confirmRevokeAllButton"));
  // Revoking takes a second click on the confirmation. The message has to name both devices, and
  // the server's own list is checked at the end, since an empty page alone would not prove the
  // revocation.
  click("confirmRevokeAllButton");
  EXPECT_TRUE(waitSnack("Revoked 2 devices"));
  EXPECT_TRUE(waitVisible("noDevicesCard"));
  EXPECT_TRUE(accounts().account(email)->trustedDevices.empty());
}

// Both accounts use one container, so state kept in a provider could outlive the sign-out. The
// first has TOTP and the second does not: a leftover status would read "Enabled" where "Not set
// up" is expected.
TEST_F(SignInEndToEnd, TheNextAccountNeverSeesTheTwoFactorStatusOfTheLastOne) {
  const auto [first, firstId] = newAccount("status-first");
  accounts().withAccount(first, [](fake::FakeAccount& a) { a.totpEnabled = true; });
  const auto [second, secondId] = newAccount("status-second");
  onboardingDone(firstId);
  onboardingDone(secondId);
  signIn(first, "123456");
  ASSERT_TRUE(waitForRoute("/"));
  ASSERT_TRUE(
      spinUntil([&] { return container().read(cryptoStateProvider).state().isReady; }, 15000));
  openSecuritySettings();
  ASSERT_TRUE(spinUntil([&] { return text("totpRowDescription") == "Enabled"; }));
  // Closes the settings page through its own signal. Waiting until it is gone keeps the second
  // look at the panel from finding the first account's page.
  QMetaObject::invokeMethod(item("UserSettingsScreen"), "finished");
  ASSERT_TRUE(spinUntil([&] { return !visible("UserSettingsScreen"); }));
  signOut();

  signIn(second);
  ASSERT_TRUE(waitForRoute("/"));
  ASSERT_TRUE(waitSettled(second));
  openSecuritySettings();
  EXPECT_TRUE(spinUntil([&] { return text("totpRowDescription") == "Not set up"; }))
      << text("totpRowDescription").toStdString();
  EXPECT_FALSE(visible("trustedDevicesRow"));
}

TEST_F(SignInEndToEnd, EnterDoesNotChangeThePasswordTwiceWhileTheRequestRuns) {
  const auto [email, id] = newAccount("password");
  onboardingDone(id);
  signIn(email);
  ASSERT_TRUE(waitForRoute("/"));
  openSecuritySettings();
  click("passwordRow");
  ASSERT_TRUE(waitVisible("currentPasswordField"));
  EXPECT_FALSE(visible("authenticatorCodeField"));  // no TOTP on this account
  const auto change = std::make_shared<fake::CallGate>();
  server().state().script(method("ChangePassword"), {.hold = change});
  type("currentPasswordField", QString::fromLatin1(kPassword));
  type("newPasswordField", "a new password");
  type("confirmNewPasswordField", "a new password");
  enter("confirmNewPasswordField");
  // The change is now known to be waiting at the server, so the next Enter falls within the
  // running request.
  ASSERT_TRUE(spinUntil([&] { return change->held() == 1; }, 20000));
  enter("confirmNewPasswordField");  // while the change is held
  change->open();
  EXPECT_TRUE(waitSnack("Password changed successfully"));
  // The success message has come by now, so the single call is the whole traffic of both key
  // presses.
  EXPECT_EQ(server().state().calls(method("ChangePassword")).size(), 1u);
}

TEST_F(SignInEndToEnd, CtrlCommaOpensTheSettingsWhoseSectionsSwitchAndEscapeCloses) {
  const auto [email, id] = newAccount("keys");
  onboardingDone(id);
  signIn(email);
  ASSERT_TRUE(waitForRoute("/"));
  ASSERT_TRUE(waitVisible("AdaptiveHomeShell"));
  // Goes through the window as a real key event, unlike click() and enter(), so the shortcut
  // handling itself is tested here.
  QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_TRUE(waitVisible("UserSettingsScreen"));
  EXPECT_EQ(text("settingsSectionTitle"), "My Account");
  EXPECT_TRUE(waitVisible("accountDangerZone"));
  click("securitySectionItem");
  EXPECT_EQ(text("settingsSectionTitle"), "Security");
  EXPECT_TRUE(waitVisible("securityCard"));
  EXPECT_FALSE(visible("accountDangerZone"));
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_TRUE(spinUntil([&] { return !visible("UserSettingsScreen"); }));
  // The settings lie over the home view without a route of their own; closing them must leave the
  // location as it was.
  EXPECT_EQ(route(), "/");
}

TEST_F(SignInEndToEnd, AccountDeletionFromTheDangerZoneEndsAtTheSignInPage) {
  const auto [email, id] = newAccount("leaving");
  onboardingDone(id);
  signIn(email);
  ASSERT_TRUE(waitForRoute("/"));
  ASSERT_TRUE(waitSettled(email));
  QMetaObject::invokeMethod(item("AdaptiveHomeShell"), "openSettings", Q_ARG(QString, QString()));
  ASSERT_TRUE(waitVisible("accountDangerZone"));
  click("deleteAccountButton");
  ASSERT_TRUE(waitVisible("deletePasswordField"));
  type("deletePasswordField", "not the password");
  click("deleteButton");
  // The refusal comes from the server after a round trip, hence the wait. The session must survive
  // it.
  ASSERT_TRUE(spinUntil([&] { return !errorOf("deletePasswordField").isEmpty(); }));
  EXPECT_EQ(errorOf("deletePasswordField"), "Incorrect password. Please try again.");
  EXPECT_TRUE(auth().state().isAuthenticated);

  // The password goes as typed, spaces around it included.
  const std::string spaced = std::string("  ") + kPassword + " ";
  // Changes the password on the server behind the running session. If the dialog trimmed its
  // input, the server would receive "correct horse battery" and refuse it.
  accounts().withAccount(email, [&](fake::FakeAccount& a) { a.password = spaced; });
  type("deletePasswordField", QString::fromStdString(spaced));
  click("deleteButton");
  ASSERT_TRUE(waitForRoute("/login"));
  std::vector<std::string> sent;
  for (const auto& call : server().state().calls(method("DeleteAccount"))) {
    ::marlune::DeleteAccountRequest request;
    // The recorded calls hold raw bytes, so they are parsed to compare the exact passwords, in
    // order. This also shows that the refused attempt and the second one sent one request each.
    request.ParseFromString(call.requestBytes);
    sent.push_back(request.password());
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"not the password", spaced}));
  // The dialog and the settings page are gone with the account.
  EXPECT_TRUE(spinUntil([&] { return !visible("UserSettingsScreen"); }));
  EXPECT_FALSE(visible("deletePasswordField"));
  EXPECT_TRUE(waitVisible("LoginScreen"));
  EXPECT_FALSE(accounts().account(email).has_value());
}

// Screenshots of the real pages in the dark theme, kept as test artefacts.
TEST_F(SignInEndToEnd, Screenshots) {
  const auto [email, id] = newAccount("pictures");
  accounts().withAccount(email, [](fake::FakeAccount& a) {
    a.totpEnabled = true;
    a.backupCodes = {"aaaa-bbbb", "cccc-dddd", "eeee-ffff"};
  });
  onboardingDone(id);
  ASSERT_TRUE(waitVisible("LoginScreen"));
  saveArtifact("e2e-sign-in");
  click("toggleModeButton");
  ASSERT_TRUE(waitVisible("usernameField"));
  saveArtifact("e2e-registration");
  // Back to sign-in mode, which signIn expects; it fills in only the e-mail and the password.
  click("toggleModeButton");
  signIn(email);
  ASSERT_TRUE(waitVisible("codeField"));
  saveArtifact("e2e-two-factor");
  type("codeField", "123456");
  enter("codeField");
  ASSERT_TRUE(waitForRoute("/"));
  // The unverified address's banner runs across the top of the home view.
  ASSERT_TRUE(waitVisible("emailVerificationBanner"));
  // Scene coordinates are measured from the top of the window, so 0 means that nothing lies above
  // the banner.
  EXPECT_EQ(item("emailVerificationBanner")->mapToScene({0, 0}).y(), 0);
  saveArtifact("e2e-home");
  openSecuritySettings();
  saveArtifact("e2e-security-panel");
  click("myAccountSectionItem");
  ASSERT_TRUE(waitVisible("accountDangerZone"));
  saveArtifact("e2e-settings-account");
  QMetaObject::invokeMethod(item("UserSettingsScreen"), "finished");
  ASSERT_TRUE(spinUntil([&] { return !visible("UserSettingsScreen"); }));
  // Sets the state directly instead of bringing about a real loss of keys; the router reacts to it
  // and leads to the recovery page.
  container().read(cryptoStateProvider).update({.requiresKeyRecovery = true});
  ASSERT_TRUE(waitForRoute("/recover-keys"));
  ASSERT_TRUE(waitVisible("recoveryVariant"));
  saveArtifact("e2e-key-recovery");
}

}  // namespace
}  // namespace marlune::testing
