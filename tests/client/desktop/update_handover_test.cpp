// The built client in a temporary installation tree, signed in against the
// fake API server and pointed at the test release server, which publishes
// another payload than the installed one. Its buttons are pressed through the
// accessibility bus, as a user's assistive tool would. With a launcher beside
// the client, "Update Now" starts it without arguments and the client ends
// with 0; without one the client runs on and stores the tokens of its next
// refresh. A start link opens the join dialog with its code.
#include "atspi_driver.h"
#include "client_process.h"
#include "core/async/task.h"
#include "core/storage/secure_store.h"
#include "core/storage/settings_store.h"
#include "fake_api_server.h"
#include "file_server.h"
#include "spin_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include "marlune/auth.pb.h"
#include "marlune/moderation.pb.h"

#include <memory>
#include <optional>

namespace marlune::testing {
namespace {

// The client's first update check comes this long after the home screen
// shows (a minute unless shortened); the bound is well past it.
constexpr int kFirstCheckMs = 2000;
constexpr int kCheckBoundMs = 120'000;
constexpr int kStepBoundMs = 120'000;

const char* const kSecretKeys[] = {"auth_access_token", "auth_refresh_token",
                                   "auth_last_account_id", "auth_trusted_device_token",
                                   "crypto_secret_key"};

std::optional<QString> readSecret(const char* key) {
  std::optional<QString> value;
  bool done = false;
  spawn([](std::optional<QString>& out, bool& flag, QString name) -> QCoro::Task<> {
    out = co_await createSecureStorage().read(name);
    flag = true;
  }(value, done, QString::fromLatin1(key)));
  spinUntil([&done] { return done; });
  return value;
}

void writeSecret(const char* key, const QString& value) {
  bool done = false;
  spawn([](bool& flag, QString name, QString text) -> QCoro::Task<> {
    if (text.isEmpty()) {
      co_await createSecureStorage().remove(name);
    } else {
      co_await createSecureStorage().write(name, text);
    }
    flag = true;
  }(done, QString::fromLatin1(key), value));
  ASSERT_TRUE(spinUntil([&done] { return done; })) << key;
}

class InstalledClient : public ClientProcess {
 protected:
  void SetUp() override {
    ClientProcess::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    display_ = qEnvironmentVariable("MARLUNE_TEST_X_DISPLAY");
    if (display_.isEmpty()) {
      GTEST_SKIP() << "no test X server (MARLUNE_TEST_X_DISPLAY): run under scripts/test-session";
    }
    a11y_ = std::make_unique<AtspiDriver>();
    ASSERT_TRUE(a11y_->connected()) << "the accessibility bus: " << a11y_->error().toStdString();

    // install/app/marlune_app with its libraries, version.json in install/.
    install_ = home_.path() + QStringLiteral("/install");
    const QString appDir = install_ + QStringLiteral("/app");
    ASSERT_TRUE(QDir().mkpath(appDir));
    ASSERT_TRUE(QFile::copy(app_, appDir + QStringLiteral("/marlune_app")));
    const QDir built = QFileInfo(app_).absoluteDir();
    for (const QString& library : built.entryList({QStringLiteral("lib*.so")}, QDir::Files)) {
      ASSERT_TRUE(
          QFile::link(built.absoluteFilePath(library), appDir + QLatin1Char('/') + library));
    }
    put(install_ + QStringLiteral("/version.json"),
        R"({"version":"2.4.0","channel":"stable","sha256":"1111aaaa"})");
    release_.put(QStringLiteral("stable/latest-linux.json"),
                 R"({"version":"2.4.1","url":"https://127.0.0.1/p.tar.zst","sha256":"2222BBBB",)"
                 R"("size":10,"release_notes":"Faster"})");

    // A stored session of user "me", past the onboarding.
    ::marlune::User me;
    me.set_id("me");
    me.set_username("alice");
    server_.state().setUserBytes(me.SerializeAsString());
    const auto [access, refresh] = server_.state().issueTokens();
    for (const char* key : kSecretKeys) {
      writeSecret(key, {});
    }
    writeSecret("auth_access_token", QString::fromStdString(access));
    writeSecret("auth_refresh_token", QString::fromStdString(refresh));
    SettingsStore(home_.path() + QStringLiteral("/.config/marlune/settings.ini"))
        .setBool(QStringLiteral("onboarding_done_me"), true);
  }
  void TearDown() override {
    if (install_.isEmpty()) {
      return;  // skipped before it stored anything
    }
    if (client_.state() != QProcess::NotRunning) {
      stop(client_);
    }
    for (const char* key : kSecretKeys) {
      writeSecret(key, {});
    }
  }

  static void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
  }
  // A launcher that writes its argument count and arguments, one a line.
  void putLauncher() {
    const QString launcher = install_ + QStringLiteral("/marlune_launcher");
    put(launcher, QStringLiteral("#!/bin/sh\n"
                                 "printf '%s\\n' \"$#\" \"$@\" > '%1.part' && mv '%1.part' '%1'\n")
                      .arg(launcherRecord())
                      .toUtf8());
    QFile::setPermissions(launcher, QFile::permissions(launcher) | QFileDevice::ExeOwner);
  }
  QString launcherRecord() const { return home_.path() + QStringLiteral("/launcher-args"); }

  void startClient(const QStringList& arguments = {}) {
    QProcessEnvironment env = a11y_->environmentFor(environment());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("MARLUNE_API_HOST"), QString::fromStdString(server_.host()));
    env.insert(QStringLiteral("MARLUNE_API_PORT"), QString::number(server_.port()));
    env.insert(QStringLiteral("MARLUNE_API_TLS_ROOTS"),
               QString::fromStdString(server_.rootCertificatePath()));
    env.insert(QStringLiteral("MARLUNE_RELEASE_URL"), release_.url(QString()));
    env.insert(QStringLiteral("MARLUNE_RELEASE_TLS_ROOTS"), release_.rootsPath());
    env.insert(QStringLiteral("MARLUNE_UPDATE_FIRST_CHECK_MS"), QString::number(kFirstCheckMs));
    client_.setProcessEnvironment(env);
    client_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client_.start(install_ + QStringLiteral("/app/marlune_app"), arguments);
    ASSERT_TRUE(client_.waitForStarted(10000));
  }
  // Waits for the update check to reach the release server, then presses
  // the banner's "Update Now".
  void pressUpdateNow() {
    const QString manifest = QStringLiteral("/stable/latest-linux.json");
    ASSERT_TRUE(spinUntil([&] { return release_.requests().contains(manifest) || !running(); },
                          kCheckBoundMs))
        << "no update check\n"
        << readLog().toStdString();
    ASSERT_TRUE(running()) << readLog().toStdString();
    ASSERT_NO_FATAL_FAILURE(pressWhenShown(QStringLiteral("Update Now")));
  }
  // Presses the control named `name` once it shows. The client handles the
  // press before it answers, so its effects have begun on return.
  void pressWhenShown(const QString& name) {
    ASSERT_TRUE(spinUntil(
        [&] {
          spinUntil([] { return false; }, 250);  // each look walks the whole tree
          return !running() || a11y_->press(client_.processId(), name);
        },
        kStepBoundMs))
        << "nothing to press named " << name.toStdString() << "\n"
        << readLog().toStdString();
    ASSERT_TRUE(running()) << readLog().toStdString();
  }
  bool running() const { return client_.state() == QProcess::Running; }

  fake::FakeApiServer server_;
  FileServer release_{FileServer::Https};
  std::unique_ptr<AtspiDriver> a11y_;
  QString display_;
  QString install_;
  QProcess client_;
};

TEST_F(InstalledClient, UpdateNowStartsTheLauncherWithoutArgumentsAndEndsTheClientWithZero) {
  putLauncher();
  ASSERT_NO_FATAL_FAILURE(startClient());
  ASSERT_NO_FATAL_FAILURE(pressUpdateNow());
  ASSERT_TRUE(spinUntil([&] { return QFile::exists(launcherRecord()); }, kStepBoundMs))
      << "the launcher did not start\n"
      << readLog().toStdString();
  QFile record(launcherRecord());
  ASSERT_TRUE(record.open(QIODevice::ReadOnly));
  EXPECT_EQ(record.readAll(), QByteArray("0\n"));
  ASSERT_TRUE(spinUntil([&] { return !running(); }, kStepBoundMs)) << "the client runs on";
  EXPECT_EQ(client_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(client_.exitCode(), 0);
}

TEST_F(InstalledClient, WithoutALauncherTheClientRunsOnAndStoresTheNextRefreshedTokens) {
  ASSERT_NO_FATAL_FAILURE(startClient());
  ASSERT_NO_FATAL_FAILURE(pressUpdateNow());
  // The client goes on working: another call reaches the server.
  const std::size_t callsAtPress = server_.state().calls().size();
  ASSERT_TRUE(
      spinUntil([&] { return server_.state().calls().size() > callsAtPress; }, kStepBoundMs));
  ASSERT_TRUE(running()) << readLog().toStdString();

  // The session's access tokens are revoked: the next call refreshes, and
  // the new pair lands in the secret store.
  server_.state().revokeAccessTokens();
  const bool stored = spinUntil(
      [&] {
        spinUntil([] { return false; }, 250);
        const std::optional<QString> access = readSecret("auth_access_token");
        return access && server_.state().acceptsAccessToken(access->toStdString());
      },
      kStepBoundMs);
  EXPECT_TRUE(stored) << readLog().toStdString();
  EXPECT_TRUE(running());
}

// The code comes to the join dialog through the pending invite code; the
// dialog asks the server at once for the preview of exactly that code.
TEST_F(InstalledClient, AStartLinkOpensTheJoinDialogWithItsCode) {
  ASSERT_NO_FATAL_FAILURE(startClient({QStringLiteral("marlune://invite/abcd")}));
  const std::string preview = "/marlune.InviteService/GetInvite";
  ASSERT_TRUE(spinUntil([&] { return server_.state().callCount(preview) > 0; }, kStepBoundMs))
      << readLog().toStdString();
  ::marlune::GetInviteRequest request;
  ASSERT_TRUE(request.ParseFromString(server_.state().calls(preview).front().requestBytes));
  EXPECT_EQ(request.code(), "abcd");
}

}  // namespace
}  // namespace marlune::testing
