// The "My Account" panel on the real sign-in state against the fake server
// over TLS: the profile save and avatar upload as the server receives them,
// the beta nominations, and the data export with its polling on a fake clock,
// its download and its save.

#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "core/utils/scheduler.h"
#include "fake_api_server.h"
#include "fake_auth_accounts.h"
#include "fake_file_store.h"
#include "features/auth/state/auth_notifier.h"
#include "features/auth/state/auth_providers.h"
#include "features/settings/account_data_rules.h"
#include "features/settings/nomination_status.h"
#include "features/settings/presentation/account_data_qml.h"
#include "net_test_support.h"
#include "process_api_server.h"
#include "shared/theme/theme_qml.h"
#include "shared/widgets/frame_ui.h"
#include "view_scene.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"

#include <QBuffer>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QQmlComponent>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace marlune {
namespace {

using testing::spinUntil;

// Builds the full gRPC path, such as "/marlune.AuthService/UpdateProfile", under which the server
// records and scripts calls.
std::string method(const char* name) {
  return std::string("/marlune.AuthService/") + name;
}

// The accounts live in the state of the shared server, so they outlast a single test.
fake::FakeAuthAccounts& accounts() {
  return testing::processApiServer().state().extension<fake::FakeAuthAccounts>();
}

// Signs each test in as a new account by setting tokens and state directly, without a login call.
// The panel itself appears only when a test calls show(), so server data and scripts can be
// prepared before it loads.
class AccountPanelTest : public ::testing::Test, protected testing::ViewScene {
 protected:
  void SetUp() override {
    fake::FakeApiServer& server = testing::processApiServer();
    // The server is shared, so its call log is emptied to let each test count from zero.
    server.state().clearCalls();
    // A new address per test ("ada-1", then "ada-2") gives an account untouched by earlier tests.
    email_ = "ada-" + std::to_string(++serial_) + "@example.org";
    const std::string id = accounts().addAccount(email_, "a pass word", "ada");
    accounts().withAccount(email_, [](fake::FakeAccount& a) {
      a.user.set_description("Hello");
      a.user.set_discriminator("0042");
    });
    {
      // Status and data belong to the whole account store, not to one account, so an earlier
      // test's values would carry over. The mutex guards them against the running server.
      std::lock_guard lock(accounts().mutex);
      accounts().exportStatus = "processing";
      accounts().exportData.clear();
    }
    container = std::make_unique<state::ProviderContainer>();
    // Replaced before QML gets the container, so that export polls wait on the test's clock and
    // not on real time.
    container->read(schedulerProvider).scheduler = &clock;
    state::ProvidersQml::setContainer(container.get());
    exposeAuthProvidersToQml();
    auto [access, refresh] = server.state().issueTokens(id);
    auto& client = container->read(grpcClientProvider);
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
    // Repeats what the server holds for the account, so the panel starts from matching values and
    // a save can tell what has changed.
    models::User user;
    user.id = QString::fromStdString(id);
    user.username = QStringLiteral("ada");
    user.email = QString::fromStdString(email_);
    user.discriminator = QStringLiteral("0042");
    user.description = QStringLiteral("Hello");
    auth().update(
        AuthState::signedIn(user, QString::fromStdString(access), QString::fromStdString(refresh)));
    // The host is a singleton that outlives the fixture, and the lambda captures this, so
    // TearDown() must cut the connection.
    snackConnection_ =
        QObject::connect(SnackBarHost::instance(), &SnackBarHost::shown,
                         [this](int, const QString& text) { snacks.push_back(text); });
  }
  // The order matters: the scene is destroyed while its container still exists, then QML lets go
  // of the container, then the container goes. The theme is a singleton too, so it is set back to
  // dark for the next test.
  void TearDown() override {
    QObject::disconnect(snackConnection_);
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
    container.reset();
    ThemeQml::instance()->setDark(true);
  }

  // The reference is valid only until TearDown() resets the container.
  AuthNotifier& auth() { return container->read(authStateProvider); }
  fake::FakeApiState& server() { return testing::processApiServer().state(); }
  template <typename F>
  void withAccount(F&& f) {
    accounts().withAccount(email_, std::forward<F>(f));
  }
  void setExportStatus(const std::string& status) {
    std::lock_guard lock(accounts().mutex);
    accounts().exportStatus = status;
  }

  // Builds a new scene on each call and waits until its window is exposed. The extra QML lands
  // beside the panel and can refer to it by the id "panel".
  void show(int width = 900, int height = 1300, const QByteArray& extra = {}) {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Marlune\nWindow { width: " +
                          QByteArray::number(width) + "; height: " + QByteArray::number(height) +
                          "; visible: true; color: Theme.colors.surface\n"
                          "ProfileSettingsPanel { id: panel; anchors.fill: parent }\n" +
                          extra +
                          "SnackBarView { anchors.left: parent.left; anchors.right: "
                          "parent.right; anchors.bottom: parent.bottom }\n}",
                      QUrl(QStringLiteral("qrc:/settings_account_scene.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }

  // Any object of that name: items (popups included) and plain objects.
  QObject* object(const char* name) const {
    if (QQuickItem* found = item(QString::fromLatin1(name))) {
      return found;
    }
    return root->findChild<QObject*>(QString::fromLatin1(name));
  }
  // Needs a scene from show(), as object() searches below root.
  QObject* model() const { return object("accountData"); }
  QString text(const char* name) const {
    QObject* found = object(name);
    return found ? found->property("text").toString() : QStringLiteral("<missing>");
  }
  bool shown(const char* name) const { return item(QString::fromLatin1(name)) != nullptr; }
  // A missing object counts as disabled.
  bool enabled(const char* name) const {
    QObject* found = object(name);
    return found != nullptr && found->property("enabled").toBool();
  }
  // Emits the signal directly, so a button in a dialog can be pressed without waiting for the
  // dialog to open. The object must exist, though.
  void press(const char* name) {
    QObject* found = object(name);
    ASSERT_NE(found, nullptr) << name;
    QMetaObject::invokeMethod(found, "clicked");
    QCoreApplication::processEvents();
  }
  void setText(const char* field, const QString& value) {
    QObject* found = object(field);
    ASSERT_NE(found, nullptr) << field;
    found->setProperty("text", value);
    QCoreApplication::processEvents();
  }
  // Looks only at the latest message. If that already has the wanted text it returns at once, so a
  // test expecting the same text twice must clear the list in between.
  bool waitSnack(const QString& wanted) {
    return spinUntil([&] { return !snacks.empty() && snacks.back() == wanted; });
  }
  bool exportLabelIs(const QString& wanted) {
    return spinUntil([&] { return text("exportButton") == wanted; });
  }
  // The next poll: 3 s later on the clock, then its answer on screen.
  void nextPoll(int expectedCalls) {
    // Advancing the clock before the poll is queued would fire nothing, so the timer must be
    // waiting first.
    ASSERT_TRUE(spinUntil([&] { return clock.pendingCount() == 1; }));
    clock.advance(AccountDataModel::kExportPollMs);
    // Answered: the next poll is waiting, or a final status ended the polling.
    ASSERT_TRUE(spinUntil([&] {
      // The count is the total since the test began, not per poll. It rises when the request
      // arrives, before the panel has the answer, so the second condition waits for the panel to
      // react as well.
      return server().callCount(method("GetExportStatus")) >= expectedCalls &&
             (clock.pendingCount() == 1 || !model()->property("exportPolling").toBool());
    }));
  }
  bool popupVisible(const char* name) const {
    QObject* found = object(name);
    return found != nullptr && found->property("visible").toBool();
  }

  std::unique_ptr<state::ProviderContainer> container;
  // The container holds a pointer to this clock but is declared before it and would be destroyed
  // after it, which is why TearDown() resets the container by hand.
  FakeScheduler clock;
  std::vector<QString> snacks;

 private:
  std::string email_;
  // Static, because each test gets a new fixture object while the accounts stay on the server.
  static inline int serial_ = 0;
  QMetaObject::Connection snackConnection_;
};

// ----- profile -----

TEST_F(AccountPanelTest, TheUsernameRulesDecideWhatReachesTheServer) {
  struct Case {
    QString typed;
    QString error;  // "" when saved
  };
  // Lengths 2 and 32 pass, 1 and 33 fail. The padded name is measured and sent trimmed, as
  // "a.b_c-9". Three spaces trim to nothing and give the "required" error, not the length one.
  const std::vector<Case> cases = {
      {QStringLiteral("ab"), {}},
      {QString(32, QLatin1Char('z')), {}},
      {QStringLiteral("  a.b_c-9  "), {}},
      {QStringLiteral("a"), QStringLiteral("Username must be 2-32 characters")},
      {QString(33, QLatin1Char('z')), QStringLiteral("Username must be 2-32 characters")},
      {QStringLiteral("   "), QStringLiteral("Username is required")},
      {QStringLiteral("a b"),
       QStringLiteral("Only letters, numbers, underscores, hyphens, and dots")},
      {QStringLiteral("ada@home"),
       QStringLiteral("Only letters, numbers, underscores, hyphens, and dots")},
      {QStringLiteral("\u00e9l\u00e8ve"),
       QStringLiteral("Only letters, numbers, underscores, hyphens, and dots")},
  };
  show();
  int saves = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    setText("usernameField", c.typed);
    press("saveChangesButton");
    if (c.error.isEmpty()) {
      ++saves;
      // Requires the exact count, so a request from a refused name would show up here as well.
      ASSERT_TRUE(spinUntil([&] { return server().callCount(method("UpdateProfile")) == saves; }));
      ::marlune::UpdateProfileRequest sent;
      sent.ParseFromString(server().calls(method("UpdateProfile")).back().requestBytes);
      EXPECT_EQ(QString::fromStdString(sent.username()), c.typed.trimmed());
      // The controls are locked while a save runs, so the next case has to wait for its end.
      ASSERT_TRUE(
          spinUntil([&] { return !object("ProfileSettingsPanel")->property("saving").toBool(); }));
    } else {
      EXPECT_EQ(text("usernameFieldError"), c.error);
      EXPECT_TRUE(shown("usernameFieldError"));
    }
  }
  // Three of the nine names are saved; the six refused ones add no call.
  EXPECT_EQ(server().callCount(method("UpdateProfile")), saves);
}

TEST_F(AccountPanelTest, TheSaveSendsOnlyAChangedDescriptionAndLocksEveryControlMeanwhile) {
  // The app bar action sits outside the panel but follows its state, so it must lock and unlock
  // together with the panel's own controls.
  show(600, 1300, "ProfileSaveAction { objectName: \"appBarSave\"; panel: panel }\n");
  // A username-only change: no description, and the flag off.
  const auto gate = std::make_shared<fake::CallGate>();
  // The server holds its answer until the gate opens, which keeps the save in flight while the
  // controls are checked.
  server().script(method("UpdateProfile"), fake::Scripted{.hold = gate});
  setText("usernameField", QStringLiteral(" grace "));
  EXPECT_TRUE(enabled("appBarSave"));
  press("saveChangesButton");
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  for (const char* control :
       {"saveChangesButton", "resetChangesButton", "appBarSave", "avatarCameraButton"}) {
    EXPECT_FALSE(enabled(control)) << control;
  }
  gate->open();
  ASSERT_TRUE(waitSnack(QStringLiteral("Profile updated successfully")));
  ::marlune::UpdateProfileRequest sent;
  sent.ParseFromString(server().calls(method("UpdateProfile")).back().requestBytes);
  EXPECT_EQ(sent.username(), "grace");
  EXPECT_EQ(sent.description(), "");
  // An empty description alone could mean either "unchanged" or "cleared"; this flag tells the two
  // apart.
  EXPECT_FALSE(sent.set_description());
  // The signed-in user takes the new name too, without the spaces typed around it.
  EXPECT_EQ(auth().state().user->username, "grace");
  EXPECT_FALSE(enabled("appBarSave"));  // nothing left to save
  EXPECT_TRUE(enabled("avatarCameraButton"));

  // A cleared description goes as empty text with the flag on.
  setText("aboutField", QStringLiteral("   "));
  press("appBarSave");
  ASSERT_TRUE(spinUntil([&] { return server().callCount(method("UpdateProfile")) == 2; }));
  sent.ParseFromString(server().calls(method("UpdateProfile")).back().requestBytes);
  EXPECT_EQ(sent.username(), "grace");
  EXPECT_EQ(sent.description(), "");
  EXPECT_TRUE(sent.set_description());
  // The call count rises before the answer is back, so the local state needs a wait of its own.
  ASSERT_TRUE(spinUntil([&] { return auth().state().user->description.isEmpty(); }));
}

TEST_F(AccountPanelTest, APickedPictureReachesTheServerAsA512SquareJpeg) {
  QTemporaryDir dir;
  // Deliberately not square: a 512 by 512 result can only come from cropping and scaling, not from
  // passing the file through.
  QImage picture(1200, 700, QImage::Format_RGB32);
  picture.fill(Qt::darkMagenta);
  const QString path = dir.filePath(QStringLiteral("fixture.png"));
  ASSERT_TRUE(picture.save(path));
  show();
  QObject* panel = object("ProfileSettingsPanel");
  // Calls the panel's handler with the file directly, so no file picker has to open.
  QMetaObject::invokeMethod(panel, "avatarPicked", Q_ARG(QUrl, QUrl::fromLocalFile(path)));
  ASSERT_TRUE(spinUntil([&] { return popupVisible("imageCropDialog"); }));
  press("cropConfirm");
  ASSERT_TRUE(spinUntil([&] { return server().callCount(method("UpdateAvatar")) == 1; }, 30000));
  ::marlune::UpdateAvatarRequest sent;
  sent.ParseFromString(server().calls(method("UpdateAvatar")).back().requestBytes);
  const QByteArray jpeg = QByteArray::fromStdString(sent.image_data());
  // FF D8 are the bytes every JPEG starts with, so the PNG was encoded anew.
  EXPECT_TRUE(jpeg.startsWith("\xFF\xD8"));
  EXPECT_EQ(QImage::fromData(jpeg, "JPEG").size(), QSize(512, 512));
  ASSERT_TRUE(waitSnack(QStringLiteral("Avatar updated successfully")));
  // The address the server handed out for the stored picture.
  EXPECT_TRUE(auth().state().user->avatarUrl.value_or(QString()).startsWith(
      QString::fromStdString(server().extension<fake::FakeFileStore>().baseUrl())));
}

// ----- beta invitations -----

TEST_F(AccountPanelTest, TheInvitationLineFollowsTheRemainingCount) {
  struct Case {
    bool enabled;
    int remaining;
    const char* line;  // nullptr: paused
    bool canSend;
  };
  // One invitation takes the singular, and zero replaces the count with its own sentence. The last
  // row still has two left, which shows that a pause wins over the count.
  const std::vector<Case> cases = {{true, 1, "1 invitation remaining", true},
                                   {true, 3, "3 invitations remaining", true},
                                   {true, 0, "You've used all your invitations", false},
                                   {false, 2, nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remaining);
    withAccount([&](fake::FakeAccount& a) {
      a.nominationsEnabled = c.enabled;
      a.nominationsRemaining = c.remaining;
    });
    // The container outlives each scene and would hand the next panel the previous case's status.
    container->invalidate(nominationStatusProvider);
    show();
    ASSERT_TRUE(spinUntil([&] { return shown("betaInvitationsCard"); }));
    if (c.line == nullptr) {
      EXPECT_TRUE(shown("nominationsPaused"));
      EXPECT_FALSE(shown("nominationEmailField"));
    } else {
      EXPECT_FALSE(shown("nominationsPaused"));
      EXPECT_EQ(text("nominationsRemainingText"), QString::fromLatin1(c.line));
      // With none left, the field and the button stay in place but are disabled.
      EXPECT_EQ(enabled("nominationEmailField"), c.canSend);
      EXPECT_EQ(enabled("sendInviteButton"), c.canSend);
    }
    root.reset();
  }
}

TEST_F(AccountPanelTest, ANominationIsSentTrimmedAndRefusalsKeepTheAddress) {
  // Starting from two lets the count visibly drop to one after a single sending.
  withAccount([](fake::FakeAccount& a) { a.nominationsRemaining = 2; });
  show();
  ASSERT_TRUE(
      spinUntil([&] { return text("nominationsRemainingText") == "2 invitations remaining"; }));

  // Refused locally: nothing is sent.
  for (const QString& typed : {QStringLiteral("bob.example.org"), QStringLiteral("   ")}) {
    // Both entries give the same message, so the first one must not satisfy the second wait.
    snacks.clear();
    setText("nominationEmailField", typed);
    press("sendInviteButton");
    EXPECT_TRUE(waitSnack(QStringLiteral("Please enter a valid email address")));
  }
  EXPECT_EQ(server().callCount(method("NominateBetaUser")), 0);

  // Sent: the field empties and the count is fetched again.
  setText("nominationEmailField", QStringLiteral("  bob@example.org "));
  press("sendInviteButton");
  ASSERT_TRUE(waitSnack(QStringLiteral("Invitation sent to bob@example.org")));
  ::marlune::NominateBetaUserRequest sent;
  sent.ParseFromString(server().calls(method("NominateBetaUser")).back().requestBytes);
  EXPECT_EQ(sent.email(), "bob@example.org");
  EXPECT_EQ(text("nominationEmailField"), "");
  EXPECT_TRUE(
      spinUntil([&] { return text("nominationsRemainingText") == "1 invitation remaining"; }));

  // Refused by the server: its friendly text, then the error is cleared.
  server().script(
      method("NominateBetaUser"),
      fake::Scripted{.code = grpc::StatusCode::INVALID_ARGUMENT, .message = "already invited"});
  setText("nominationEmailField", QStringLiteral("carol@example.org"));
  press("sendInviteButton");
  ASSERT_TRUE(spinUntil([&] { return server().callCount(method("NominateBetaUser")) == 2; }));
  // The button is enabled again once the client has handled the refusal; the call count alone only
  // shows that the request arrived.
  ASSERT_TRUE(spinUntil([&] { return enabled("sendInviteButton"); }));
  ASSERT_FALSE(snacks.empty());
  // The last message must be neither the generic failure text nor the earlier success, which would
  // still be last if the refusal showed nothing.
  EXPECT_NE(snacks.back(), "Failed to send invitation");
  EXPECT_FALSE(snacks.back().startsWith(QStringLiteral("Invitation sent")));
  EXPECT_FALSE(auth().state().hasError());
  EXPECT_EQ(text("nominationEmailField"), "carol@example.org");

  // An unsuccessful answer without an error text.
  withAccount([](fake::FakeAccount& a) { a.nominationsEnabled = false; });
  press("sendInviteButton");
  EXPECT_TRUE(waitSnack(QStringLiteral("Failed to send invitation")));
  EXPECT_EQ(text("nominationEmailField"), "carol@example.org");
}

// ----- data export -----

TEST_F(AccountPanelTest, AReadyExportIsSavedAsStreamedAndACancelledSaveStaysReady) {
  std::string data = "{\"user\":\"ada\",\"messages\":[";
  // The opening has 26 bytes and each entry 9, so 111 entries reach 1025. Cutting to 1023 and
  // adding the two closing characters gives exactly 1025. The bytes are only compared, never
  // parsed.
  while (data.size() < 1025 - 2) {
    data += "\"\\u00e9\",";
  }
  data.resize(1025 - 2);
  data += "]}";
  ASSERT_EQ(data.size(), 1025u);
  {
    std::lock_guard lock(accounts().mutex);
    accounts().exportData = data;
    // 1025 bytes in pieces of 100 arrive as eleven chunks, the last of 25 bytes, so the client has
    // to join them.
    accounts().exportChunkSize = 100;
  }
  show();
  EXPECT_EQ(text("exportButton"), "Export My Data");
  EXPECT_EQ(text("exportCaption"),
            "Request a copy of all your data. You'll receive an email when it's ready.");
  press("exportButton");
  ASSERT_TRUE(spinUntil([&] { return popupVisible("exportDialog"); }));
  testing::saveArtifact(window, QStringLiteral("settings-export-dialog"));
  press("requestExportButton");
  ASSERT_TRUE(exportLabelIs(QStringLiteral("Export Processing...")));
  EXPECT_FALSE(enabled("exportButton"));
  ASSERT_TRUE(spinUntil([&] { return server().callCount(method("RequestDataExport")) == 1; }));

  // "pending" is not a final status, so the panel goes on polling.
  setExportStatus("pending");
  nextPoll(1);
  EXPECT_EQ(text("exportCaption"), "You'll receive an email when it's ready.");
  setExportStatus("ready");
  nextPoll(2);
  // 1025 bytes are one more than 1 KB, and the label rounds up to 2 KB.
  ASSERT_TRUE(exportLabelIs(QStringLiteral("Download Export (2 KB)")));
  EXPECT_TRUE(enabled("exportButton"));
  EXPECT_EQ(text("exportCaption"), "Your export is ready for download.");
  EXPECT_EQ(clock.pendingCount(), 0u);  // a final status ends the polling

  // The download dialog: the warning follows the box, which changes nothing.
  press("exportButton");
  ASSERT_TRUE(spinUntil([&] { return popupVisible("downloadExportDialog"); }));
  EXPECT_FALSE(shown("decryptWarning"));
  object("decryptDmsBox")->setProperty("checked", true);
  ASSERT_TRUE(spinUntil([&] { return shown("decryptWarning"); }));
  testing::saveArtifact(window, QStringLiteral("settings-export-download-dialog"));
  press("downloadExportButton");
  ASSERT_TRUE(spinUntil([&] { return popupVisible("exportSaveDialog"); }, 30000));
  QObject* saveDialog = object("exportSaveDialog");
  EXPECT_EQ(saveDialog->property("title").toString(), "Save Export");
  EXPECT_EQ(saveDialog->property("selectedFile").toUrl().fileName(),
            exportFileName(QDate::currentDate()));
  // The button keeps its downloading state for as long as the save dialog is open.
  EXPECT_EQ(text("exportButton"), "Downloading...");
  EXPECT_EQ(text("exportCaption"), "Saving your export file.");

  // Cancelled: still ready, and downloadable again.
  QMetaObject::invokeMethod(saveDialog, "reject");
  ASSERT_TRUE(exportLabelIs(QStringLiteral("Download Export (2 KB)")));
  EXPECT_TRUE(enabled("exportButton"));

  press("exportButton");
  ASSERT_TRUE(spinUntil([&] { return popupVisible("downloadExportDialog"); }));
  // The box was ticked in the first round; reopening the dialog must clear it.
  EXPECT_FALSE(object("decryptDmsBox")->property("checked").toBool());
  press("downloadExportButton");
  ASSERT_TRUE(spinUntil([&] { return popupVisible("exportSaveDialog"); }, 30000));
  // Saved under the proposed name.
  const QString target = saveDialog->property("selectedFile").toUrl().toLocalFile();
  EXPECT_EQ(QFileInfo(target).fileName(), exportFileName(QDate::currentDate()));
  QMetaObject::invokeMethod(saveDialog, "accept");
  ASSERT_TRUE(waitSnack(QStringLiteral("Export saved successfully.")));
  QFile saved(target);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray::fromStdString(data));
  // The proposed target is not in a temporary directory of the test, so the file is removed by
  // hand.
  saved.remove();
  // One download per confirmed dialog: the data of the cancelled save is fetched again, not
  // reused.
  EXPECT_EQ(server().callCount(method("DownloadExport")), 2);
  EXPECT_TRUE(exportLabelIs(QStringLiteral("Download Export (2 KB)")));
}

TEST_F(AccountPanelTest, AFailedExportOffersTheRequestAgain) {
  show();
  press("exportButton");
  press("requestExportButton");
  ASSERT_TRUE(exportLabelIs(QStringLiteral("Export Processing...")));
  // The first poll still finds "processing" from SetUp(), so the failure arrives while polling is
  // under way.
  nextPoll(1);
  setExportStatus("failed");
  nextPoll(2);
  ASSERT_TRUE(waitSnack(QStringLiteral("Export failed. Please try again later.")));
  EXPECT_TRUE(exportLabelIs(QStringLiteral("Export My Data")));
  EXPECT_TRUE(enabled("exportButton"));
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(AccountPanelTest, ARefusedRequestReturnsToTheRequest) {
  // The request itself fails, so no export exists and no poll may be queued afterwards.
  server().script(method("RequestDataExport"),
                  fake::Scripted{.code = grpc::StatusCode::UNAVAILABLE, .message = "busy"});
  show();
  press("exportButton");
  press("requestExportButton");
  ASSERT_TRUE(waitSnack(QStringLiteral("Failed to request export. Please try again.")));
  EXPECT_EQ(text("exportButton"), "Export My Data");
  EXPECT_TRUE(enabled("exportButton"));
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(AccountPanelTest, AnExportThatNeverEndsStopsAfterTheLastPoll) {
  show();
  press("exportButton");
  press("requestExportButton");
  ASSERT_TRUE(spinUntil([&] { return model()->property("exportPolling").toBool(); }));
  // A poll whose call fails still uses up one of the tries.
  server().script(method("GetExportStatus"),
                  fake::Scripted{.code = grpc::StatusCode::UNAVAILABLE, .message = "down"});
  // The failed first poll is part of the count. If it were not, the panel would make one call more
  // than kExportPolls.
  for (int poll = 1; poll <= AccountDataModel::kExportPolls; ++poll) {
    nextPoll(poll);
  }
  ASSERT_TRUE(spinUntil([&] { return !model()->property("exportPolling").toBool(); }));
  EXPECT_EQ(clock.pendingCount(), 0u);
  EXPECT_EQ(server().callCount(method("GetExportStatus")), AccountDataModel::kExportPolls);
  // The server never reported an end, so the panel stops asking without a message and leaves the
  // export shown as processing.
  EXPECT_EQ(text("exportButton"), "Export Processing...");
  EXPECT_FALSE(enabled("exportButton"));
  EXPECT_TRUE(snacks.empty());
}

TEST_F(AccountPanelTest, ClosingThePanelEndsThePolling) {
  show();
  press("exportButton");
  press("requestExportButton");
  nextPoll(1);
  // A second poll has to be waiting when the panel closes, or the test would show nothing.
  ASSERT_TRUE(spinUntil([&] { return clock.pendingCount() == 1; }));
  root.reset();
  QCoreApplication::processEvents();
  clock.advance(AccountDataModel::kExportPollMs);
  // A marker call made after the timer fired is the next one the server sees.
  auto marker = auth().getExportStatus(QStringLiteral("marker"));
  ASSERT_TRUE(testing::await(marker).has_value());
  const auto calls = server().calls(method("GetExportStatus"));
  // The first poll and the marker make two; a poll surviving the panel would make three.
  ASSERT_EQ(calls.size(), 2u);
  ::marlune::GetExportStatusRequest last;
  last.ParseFromString(calls.back().requestBytes);
  EXPECT_EQ(last.export_id(), "marker");
}

// ----- pictures -----

TEST_F(AccountPanelTest, Screenshots) {
  {
    std::lock_guard lock(accounts().mutex);
    accounts().exportData = std::string(5000, 'x');
  }
  // Takes the same mutex itself, so it is called after the block above has released the lock.
  setExportStatus("ready");
  show(900, 1500);
  ASSERT_TRUE(spinUntil([&] { return shown("betaInvitationsCard"); }));
  press("exportButton");
  press("requestExportButton");
  nextPoll(1);
  // 5000 bytes are about 4.9 KB, rounded up to 5.
  ASSERT_TRUE(exportLabelIs(QStringLiteral("Download Export (5 KB)")));
  shoot(QStringLiteral("settings-my-account-data"));
}

}  // namespace
}  // namespace marlune
