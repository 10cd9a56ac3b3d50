/*
 * Drives the account security dialogs and the trusted devices screen from the user's action to the
 * recorded request and on to the reaction to its answer. A panel test normally sets the two-factor
 * status first, since the status notifier reads it when it is built, then shows the panel, acts,
 * checks the logged arguments and settles the answer. Trusted device lists come from a separate
 * provider whose fetches are answered by index. The delete dialog has no notifier behind it here;
 * a callback in the scene records what it sends.
 */
#include "core/utils/error_messages.h"
#include "held_trusted_devices.h"
#include "screen_fixture.h"
#include "shared/theme/theme_qml.h"

#include <QClipboard>
#include <QColor>
#include <QDateTime>
#include <QGuiApplication>

namespace marlune::testing {
namespace {

// The two keys the panel reads from the status. The tests use it for a known status, and a null or
// unset value for the other cases.
QVariantMap status(bool totp, int remaining) {
  return {{"totpEnabled", totp}, {"backupCodesRemaining", remaining}};
}

using SecurityPanel = ScreenTest;

TEST_F(SecurityPanel, ShowsTheRemainingBackupCodesAndTheirWarningColour) {
  // One code left covers both the singular wording and the error colour; the next status with
  // three codes expects the primary colour.
  FakeStatusNotifier::next = status(true, 1);
  show("SecuritySettingsPanel { anchors.fill: parent }");
  EXPECT_EQ(text("totpRowDescription"), "Enabled");
  EXPECT_TRUE(item("totpRowSwitch")->property("checked").toBool());
  EXPECT_EQ(text("backupCodesRowDescription"), "1 code remaining");
  EXPECT_EQ(item("backupCodesRowIcon")->property("color").value<QColor>(),
            ThemeQml::instance()->colors().error);
  EXPECT_TRUE(visible("trustedDevicesRow"));
  saveArtifact("security-panel");
}

TEST_F(SecurityPanel, UnknownStatusLooksLikeTotpOff) {
  // The status has arrived but is null, so the panel leaves its loading view and treats two-factor
  // sign-in as off, hiding the rows that depend on it.
  FakeStatusNotifier::next = QVariant::fromValue(nullptr);
  show("SecuritySettingsPanel { anchors.fill: parent }");
  EXPECT_EQ(text("totpRowDescription"), "Not set up");
  EXPECT_FALSE(visible("backupCodesRow"));
  EXPECT_FALSE(visible("trustedDevicesRow"));
}

TEST_F(SecurityPanel, ChangePasswordSendsOneRequestAndTheTrimmedCode) {
  FakeStatusNotifier::next = status(true, 3);
  show("SecuritySettingsPanel { anchors.fill: parent }");
  EXPECT_EQ(item("backupCodesRowIcon")->property("color").value<QColor>(),
            ThemeQml::instance()->colors().primary);
  QMetaObject::invokeMethod(item("passwordRow"), "clicked");
  spin();
  ASSERT_TRUE(visible("ChangePasswordDialog"));
  ASSERT_TRUE(visible("authenticatorCodeField"));
  // The trailing space is deliberate: the recorded arguments below must still have it, because a
  // password is sent as typed.
  type("currentPasswordField", "old password ");
  type("newPasswordField", "new password");
  type("confirmNewPasswordField", "new password");
  // Five digits are refused in the dialog, before any request goes out.
  type("authenticatorCodeField", "12345");
  enter("newPasswordField");
  EXPECT_EQ(text("changePasswordError"), "Authenticator code must be 6 digits!");
  type("authenticatorCodeField", "123456");
  enter("confirmNewPasswordField");
  enter("confirmNewPasswordField");  // Enter again while the request runs
  // Three Enter presses make one call: the first stopped at the five-digit code, the second sent
  // the request, and the third came while its answer was still open.
  ASSERT_EQ(auth().callsOf("changePassword").size(), 1u);
  EXPECT_EQ(auth().calls.back().args, (QVariantList{"old password ", "new password", "123456"}));
  // The button stays disabled until the answer is settled.
  EXPECT_FALSE(item("changeButton")->isEnabled());

  // Rejected with the raw gRPC text, so the next check shows that the dialog turns it into a
  // friendly message.
  auth()
      .last("changePassword")
      ->reject(
          "gRPC Error (code: 3, codeName: INVALID_ARGUMENT, message: current password incorrect)");
  spin();
  EXPECT_EQ(text("changePasswordError"), "Current password is incorrect");
  click("changeButton");
  // The rejection freed the form, and the click recorded a second call with its own answer. last()
  // has to be asked again, because the first answer has already been delivered.
  auth().last("changePassword")->resolve(QVariant());
  // A longer wait than usual, so that the dialog has finished closing before its visibility is
  // checked.
  spin(300);
  EXPECT_FALSE(visible("ChangePasswordDialog"));
  EXPECT_EQ(lastSnack(), "Password changed successfully");
}

TEST_F(SecurityPanel, ChangePasswordAsksForTheExtraPasswordWhenTheKeyNeedsIt) {
  // With TOTP off the dialog asks for no code, and the request carries null in that place.
  FakeStatusNotifier::next = status(false, 3);
  show("SecuritySettingsPanel { anchors.fill: parent }");
  QMetaObject::invokeMethod(item("passwordRow"), "clicked");
  spin();
  ASSERT_TRUE(visible("ChangePasswordDialog"));
  EXPECT_FALSE(visible("changePasswordExtraField"));
  type("currentPasswordField", "old password");
  type("newPasswordField", "new password");
  type("confirmNewPasswordField", "new password");
  enter("confirmNewPasswordField");
  ASSERT_EQ(auth().callsOf("changePassword").size(), 1u);
  // No code without TOTP: the third argument is null.
  const QVariant noCode = QVariant::fromValue(nullptr);
  EXPECT_EQ(auth().calls.back().args, (QVariantList{"old password", "new password", noCode}));

  // This refusal is what brings up the extra password field; until then the dialog does not show
  // it. The text itself is displayed unchanged.
  auth()
      .last("changePassword")
      ->reject("This account has an Extra Password. Enter it to change your password.");
  spin();
  EXPECT_EQ(text("changePasswordError"),
            "This account has an Extra Password. Enter it to change your password.");
  ASSERT_TRUE(visible("changePasswordExtraField"));
  type("changePasswordExtraField", "extra secret");
  enter("changePasswordExtraField");
  // The retry is a second call. It is logged with four arguments, since the fake appends the extra
  // password only when it is not null.
  ASSERT_EQ(auth().callsOf("changePassword").size(), 2u);
  EXPECT_EQ(auth().calls.back().args,
            (QVariantList{"old password", "new password", noCode, "extra secret"}));

  // A wrong extra password keeps the field open, so the user can correct it without starting
  // again.
  auth().last("changePassword")->reject("Wrong Extra Password.");
  spin();
  EXPECT_EQ(text("changePasswordError"), "Wrong Extra Password.");
  EXPECT_TRUE(visible("changePasswordExtraField"));
}

TEST_F(SecurityPanel, ChangePasswordBeforeTheStatusArrivedAsksAgain) {
  show("SecuritySettingsPanel { anchors.fill: parent }");  // the status stays loading
  EXPECT_TRUE(visible("securityLoading"));
  // The dialog is the panel's; open it straight from its component.
  QMetaObject::invokeMethod(item("SecuritySettingsPanel"), "showChangePasswordDialog");
  spin();
  type("currentPasswordField", "old");
  type("newPasswordField", "12345678");
  type("confirmNewPasswordField", "12345678");
  // Taken after show(), which has already built the notifier, so the comparison counts only the
  // reload that the click causes.
  const int builds = FakeStatusNotifier::builds;
  click("changeButton");
  EXPECT_EQ(text("changePasswordError"), "Couldn't confirm your 2FA status. Please try again.");
  EXPECT_EQ(FakeStatusNotifier::builds, builds + 1);  // the status was reloaded
  // Without a status the dialog cannot tell whether a code is needed, so it sends nothing and asks
  // for the status again.
  EXPECT_TRUE(auth().callsOf("changePassword").empty());
}

TEST_F(SecurityPanel, TotpSetupVerifiesOnceAndShowsTheBackupCodes) {
  FakeStatusNotifier::next = status(false, 0);
  show("SecuritySettingsPanel { anchors.fill: parent }");
  // Emits the row's signal with the new value, as flipping the switch would.
  QMetaObject::invokeMethod(item("totpRow"), "toggled", Q_ARG(bool, true));
  spin();
  ASSERT_TRUE(visible("TotpSetupDialog"));
  // The switch follows the stored status and not the press, so it stays off while the setup is
  // still open.
  EXPECT_FALSE(item("totpRowSwitch")->property("checked").toBool());
  auth()
      .last("setupTotp")
      ->resolve(QVariantMap{
          {"secret", "JBFHX9CSUMMI2IFV"},
          {"uri", "otpauth://totp/Marlune:someone?secret=JBFHX9CSUMMI2IFV&issuer=Marlune"},
          {"backupCodes", QStringList{"1111-2222", "3333-4444"}}});
  spin();
  // The smallest QR symbol has 21 modules a side, so a value above 20 means that a code was really
  // built.
  EXPECT_GT(item("qrCode")->property("modules").toInt(), 20);
  saveArtifact("two-factor-setup");
  click("copySecretButton");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "JBFHX9CSUMMI2IFV");

  // Five digits again stop at the field; the single confirmTotp call counted below shows that this
  // attempt sent nothing.
  type("verificationCodeField", "12345");
  click("verifyButton");
  EXPECT_EQ(errorOf("verificationCodeField"), "Code must be 6 digits");
  type("verificationCodeField", "654321");
  enter("verificationCodeField");
  enter("verificationCodeField");  // one check at a time
  ASSERT_EQ(auth().callsOf("confirmTotp").size(), 1u);
  EXPECT_EQ(auth().calls.back().args, (QVariantList{"654321"}));
  auth().last("confirmTotp")->resolve(true);
  spin();
  ASSERT_TRUE(visible("backupCodesStep"));
  EXPECT_FALSE(visible("cancelButton"));
  // One code to a line, and the copy button must put the same text on the clipboard.
  EXPECT_EQ(item("backupCodesBox")->property("plainText").toString(), "1111-2222\n3333-4444");
  click("copyAllButton");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "1111-2222\n3333-4444");
  // `next` still says TOTP is off, so the panel cannot show the change here; the build count is
  // the evidence that Done reloads the status once.
  const int builds = FakeStatusNotifier::builds;
  click("doneButton");
  spin(300);
  EXPECT_EQ(FakeStatusNotifier::builds, builds + 1);
}

TEST_F(SecurityPanel, FailedTotpSetUpOffersOnlyCancel) {
  FakeStatusNotifier::next = status(false, 0);
  // Settles setupTotp as soon as it is called. The failure arrives as a null result through the
  // success callback, not as a rejection.
  auth().answers["setupTotp"] = QVariant::fromValue(nullptr);
  show("SecuritySettingsPanel { anchors.fill: parent }");
  QMetaObject::invokeMethod(item("totpRow"), "toggled", Q_ARG(bool, true));
  spin();
  EXPECT_EQ(errorOf("verificationCodeField"), "Failed to set up TOTP");
  EXPECT_FALSE(visible("verifyButton"));
  EXPECT_TRUE(visible("cancelButton"));
}

TEST_F(SecurityPanel, RegenerateSendsThePasswordAsTypedEvenWhenEmpty) {
  FakeStatusNotifier::next = status(true, 2);
  show("SecuritySettingsPanel { anchors.fill: parent }");
  click("regenerateButton");
  ASSERT_TRUE(visible("PasswordConfirmDialog"));
  // Confirmed with the field left empty: the dialog does not hold the request back, and the empty
  // string is sent for the server to judge.
  click("confirmButton");
  ASSERT_EQ(auth().callsOf("regenerateBackupCodes").size(), 1u);
  EXPECT_EQ(auth().calls.back().args, (QVariantList{""}));
  // A null result means that no codes were made, and the panel reports it as a failure.
  auth().last("regenerateBackupCodes")->resolve(QVariant::fromValue(nullptr));
  spin();
  EXPECT_EQ(lastSnack(), ErrorMessages::toFriendly("Failed to regenerate backup codes"));
}

// The list comes from the trusted devices' state, whose fetches the test
// answers; revoking goes through the sign-in state.
class TrustedDevices : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // The list of fetches is static. Entries left by an earlier test would shift the indexes that
    // answer() takes.
    HeldTrustedDevices::fetches.clear();
    state::exposeToQml(heldTrustedDevicesProvider);
  }
  size_t fetchCount() const { return HeldTrustedDevices::fetches.size(); }
};

TEST_F(TrustedDevices, RevokeAllAsksFirstThenReloads) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  models::TrustedDeviceInfo device;
  device.id = "d1";
  // 90 seconds is one and a half minutes and must read as 1m, so the age is rounded down.
  device.lastUsedAt = now.addSecs(-90);
  // 29 days and 23 hours must read as 29d, rounded down as well. The 23 spare hours keep the text
  // the same however long the test takes.
  device.expiresAt = now.addSecs(29 * 86400 + 23 * 3600);
  device.isCurrent = true;
  show("TrustedDevicesScreen { anchors.fill: parent }");
  EXPECT_TRUE(visible("devicesLoading"));
  ASSERT_EQ(fetchCount(), 1u);
  // Index 0 is the fetch made when the screen opened; the reload after revoking is index 1.
  HeldTrustedDevices::answer(0, {device});
  spin();
  ASSERT_TRUE(visible("devicesCard"));
  EXPECT_TRUE(visible("thisDeviceBadge"));
  EXPECT_EQ(text("deviceTile0Description"), "Last used 1m ago • Expires in 29d");
  saveArtifact("trusted-devices");

  click("revokeAllButton");
  ASSERT_TRUE(visible("revokeAllDialog"));
  click("cancelRevokeAllButton");
  // Waits for the dialog to close before checking that cancelling recorded no call.
  spinUntil([this] { return !visible("revokeAllDialog"); });
  EXPECT_TRUE(auth().callsOf("revokeAllTrustedDevices").empty());

  click("revokeAllButton");
  click("confirmRevokeAllButton");
  // The call is polled for, not expected right after the click; the assertion below then checks
  // that there is exactly one.
  spinUntil([this] { return !auth().callsOf("revokeAllTrustedDevices").empty(); });
  ASSERT_EQ(auth().callsOf("revokeAllTrustedDevices").size(), 1u);
  // The result is the number of revoked devices, which the snack bar shows in the singular for 1.
  auth().last("revokeAllTrustedDevices")->resolve(1);
  spin();
  EXPECT_EQ(lastSnack(), "Revoked 1 device");
  ASSERT_EQ(fetchCount(), 2u);
  // An empty list swaps the card for the empty notice and also hides the revoke-all zone.
  HeldTrustedDevices::answer(1, {});
  spin();
  EXPECT_TRUE(visible("noDevicesCard"));
  EXPECT_FALSE(visible("revokeAllZone"));
}

TEST_F(TrustedDevices, RevokingOneDeviceKeepsTheOtherTile) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QList<models::TrustedDeviceInfo> devices(2);
  devices[0].id = "d1";
  devices[1].id = "d2";
  for (auto& device : devices) {
    device.lastUsedAt = now.addSecs(-90);
    device.expiresAt = now.addDays(20);
  }
  show("TrustedDevicesScreen { anchors.fill: parent }");
  HeldTrustedDevices::answer(0, devices);
  spin();
  // Kept as pointers so that the end of the test can check that the first tile is the same object
  // and not a new one with the same name.
  QQuickItem* first = item("deviceTile0");
  QQuickItem* second = item("deviceTile1");
  ASSERT_TRUE(first && second);
  // The revoke button of the second tile.
  QObject* button = nullptr;
  // Both tiles have a button of this name. Each candidate's parents are climbed, and the one that
  // has the second tile above it is taken.
  for (QObject* candidate : named("revokeButton")) {
    for (auto* up = qobject_cast<QQuickItem*>(candidate); up; up = up->parentItem()) {
      button = up == second ? candidate : button;
    }
  }
  ASSERT_NE(button, nullptr);
  QMetaObject::invokeMethod(button, "clicked");
  spin();
  const auto revokes = auth().callsOf("revokeTrustedDevice");
  ASSERT_EQ(revokes.size(), 1u);
  // The id proves that the button acts on its own tile's device and not on the first in the list.
  EXPECT_EQ(revokes[0].args.value(0).toString(), "d2");
  revokes[0].answer->resolve(true);
  spin();
  EXPECT_EQ(lastSnack(), "Device revoked");
  ASSERT_EQ(fetchCount(), 2u);
  // The reload returns only the first device, so one tile must go and the other stay.
  HeldTrustedDevices::answer(1, {devices[0]});
  spin();
  // The tile may take a moment to leave, so its disappearance is waited for.
  EXPECT_TRUE(spinUntil([this] { return !visible("deviceTile1"); }));
  EXPECT_EQ(item("deviceTile0"), first);  // the tile that stays is not made again
}

using DeleteAccount = ScreenTest;

TEST_F(DeleteAccount, SendsThePasswordAsTypedAndShowsRefusals) {
  // `sent` and `answer` become properties of the window. The dialog's callback logs the password
  // and returns whatever `answer` holds at that moment.
  show(R"(
    property var sent: []
    property var answer: null
    Item {
      Component.onCompleted: {
        const d = deleteDialog.createObject(parent)
        d.onConfirm = password => { sent.push(password); return answer }
        d.open()
      }
      Component { id: deleteDialog; DeleteAccountDialog {} }
    })");
  // A password of spaces only is stopped in the dialog, so the callback does not run.
  type("deletePasswordField", "   ");
  click("deleteButton");
  EXPECT_EQ(root->property("sent").toList().size(), 0);

  type("deletePasswordField", "secret ");
  // Has to be set before the click, because the callback returns it straight away; false stands
  // for a refused password.
  root->setProperty("answer", false);
  click("deleteButton");
  ASSERT_EQ(root->property("sent").toList().size(), 1);
  EXPECT_EQ(root->property("sent").toList().at(0).toString(), "secret ");
  spin();
  EXPECT_EQ(errorOf("deletePasswordField"), "Incorrect password. Please try again.");
  // Typing clears the error at once.
  QMetaObject::invokeMethod(item("deletePasswordField"), "edited");
  spin();
  EXPECT_EQ(errorOf("deletePasswordField"), "");
}

}  // namespace
}  // namespace marlune::testing
