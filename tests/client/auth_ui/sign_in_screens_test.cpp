/*
 * Tests each sign-in and key page by itself, with fakes in place of the notifiers behind it. A
 * test shows a piece of QML, sets the fake state, acts on items by object name and then compares
 * the recorded calls and their arguments. A recorded call stays open until the test resolves or
 * rejects it, which makes the time in between testable. After such an answer the tests let the
 * event loop run with spin() before they read the page.
 */
#include "screen_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace marlune::testing {
namespace {

// Twelve different words in a fixed order, so that swapping two of them gives a phrase with the
// right words that must still be refused.
const QString kPhrase = "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima";

using SignInScreen = ScreenTest;

TEST_F(SignInScreen, CreateAccountModeHasItsOwnFieldsAndRules) {
  show("LoginScreen { anchors.fill: parent }");
  // An error is set first so that the toggle has something to clear.
  auth().set("error", "Please sign in again to unlock your encrypted messages.");
  type("emailField", "someone@example.org");
  click("toggleModeButton");
  // The mode is held in a provider, not in the page alone, so it is checked there as well as in
  // the texts.
  EXPECT_EQ(container.read(fakeModeProvider).value(), true);
  EXPECT_EQ(text("loginTitle"), "Create Account");
  EXPECT_EQ(text("submitButton"), "Create Account");
  // The toggle empties the form and clears the error.
  EXPECT_EQ(item("emailField")->property("text").toString(), "");
  EXPECT_EQ(auth().callsOf("clearError").size(), 1u);
  EXPECT_FALSE(visible("loginErrorBox"));
  // Time for the change between the modes to finish before the visibility of its fields is read.
  spin(400);
  EXPECT_TRUE(visible("usernameField"));
  EXPECT_TRUE(visible("confirmField"));
  EXPECT_FALSE(visible("forgotPasswordLink"));

  // One value per rule: a space inside the name, a blank address, three characters where eight are
  // needed, and a repeat that differs. The four errors must appear together after a single click.
  type("usernameField", "a b");
  type("emailField", "   ");
  type("passwordField", "abc");
  type("confirmField", "abd");
  click("submitButton");
  EXPECT_EQ(errorOf("usernameField"), "Only letters, numbers, underscores, hyphens, and dots");
  EXPECT_EQ(errorOf("emailField"), "Please enter a valid email");
  EXPECT_EQ(errorOf("passwordField"), "Password must be at least 8 characters");
  EXPECT_EQ(errorOf("confirmField"), "Passwords do not match");
  EXPECT_TRUE(auth().callsOf("registerAccount").empty());

  type("usernameField", " ab ");
  type("emailField", " new@example.org ");
  type("passwordField", "long enough ");
  type("confirmField", "long enough ");
  enter("confirmField");
  ASSERT_EQ(auth().callsOf("registerAccount").size(), 1u);
  // The name and the address are trimmed, but the password keeps its trailing space, as that is
  // part of what the user chose.
  EXPECT_EQ(auth().calls.back().args, (QVariantList{"ab", "new@example.org", "long enough "}));
  saveArtifact("registration");
}

TEST_F(SignInScreen, TwoFactorStepSendsTheTrimmedCodeAndTrustFlag) {
  show("LoginScreen { anchors.fill: parent }");
  // The step follows from the state alone, so no sign-in has to be played through. The allowed
  // methods decide whether the switch to backup codes is offered.
  auth().setState({{"requiresTwoFactor", true}, {"allowedMethods", QStringList{"totp"}}});
  spin(400);
  EXPECT_TRUE(visible("two_factor"));
  EXPECT_FALSE(visible("login"));
  EXPECT_EQ(text("twoFactorTitle"), "Two-Factor Authentication");
  EXPECT_FALSE(visible("backupModeButton"));  // the server offers no backup codes
  saveArtifact("two-factor");

  type("codeField", "12345");
  enter("codeField");
  EXPECT_EQ(errorOf("codeField"), "Code must be 6 digits");
  EXPECT_TRUE(auth().callsOf("verifyTwoFactor").empty());

  item("trustDeviceBox")->setProperty("checked", true);
  // Setting the property does not emit toggled(), which comes from user input, so the signal is
  // sent by hand for the page to take over the new value.
  QMetaObject::invokeMethod(item("trustDeviceBox"), "toggled");
  type("codeField", " 123456 ");
  enter("codeField");
  enter("codeField");  // a second Enter while the check runs sends nothing
  ASSERT_EQ(auth().callsOf("verifyTwoFactor").size(), 1u);
  EXPECT_EQ(auth().calls.back().args, (QVariantList{"123456", "", true}));

  // A refusal shows the generic friendly text of the operation.
  auth().set("error", QString(120, 'x'));
  auth().last("verifyTwoFactor")->resolve(false);
  spin();
  EXPECT_EQ(text("errorBoxText"), "Something went wrong. Please try again.");

  // Backup codes, when offered, go without the trust flag.
  auth().set("allowedMethods", QStringList{"totp", "backup_code"});
  click("backupModeButton");
  EXPECT_FALSE(visible("trustDeviceBox"));
  type("backupField", "  abcd-efgh ");
  click("verifyButton");
  ASSERT_EQ(auth().callsOf("verifyTwoFactor").size(), 2u);
  // The flag is false although the box was ticked before: it applies to authenticator codes, not
  // to backup codes.
  EXPECT_EQ(auth().calls.back().args, (QVariantList{"", "abcd-efgh", false}));

  click("backToSignInButton");
  EXPECT_EQ(auth().callsOf("cancelExtraPasswordPrompt").size(), 1u);
}

using KeyScreens = ScreenTest;

TEST_F(KeyScreens, RecoveryShowsRestoreFailuresAndConfirmsStartingFresh) {
  // The counters turn the page's signals into properties that can be read from C++, and show how
  // often a signal came.
  show(R"(KeyRecoveryScreen { objectName: "page"; anchors.fill: parent
            property int recoveredCount: 0; property int skipped: 0
            onRecovered: recoveredCount++; onSkipConfirmed: skipped++ })");
  EXPECT_TRUE(visible("recoveryVariant"));
  saveArtifact("key-recovery");

  type("passphraseField", "   ");
  click("recoverButton");
  EXPECT_EQ(errorOf("passphraseField"), "Please enter your passphrase");
  EXPECT_TRUE(crypto().calls.empty());

  type("passphraseField", " correct horse ");
  enter("passphraseField");
  ASSERT_EQ(crypto().callsOf("restoreFromPassphrase").size(), 1u);
  EXPECT_EQ(crypto().calls.back().args, (QVariantList{"correct horse"}));
  // The button stays disabled until the call is answered, which keeps a second restore from
  // starting.
  EXPECT_FALSE(item("recoverButton")->isEnabled());
  // The message is longer than the plain phrase, so the page has to recognise a part of it and
  // show its own text.
  crypto().last("restoreFromPassphrase")->reject("wrong passphrase (backup locked soon)");
  spin();
  EXPECT_EQ(errorOf("passphraseField"), "Wrong passphrase. Please try again.");
  EXPECT_TRUE(item("recoverButton")->isEnabled());

  click("recoverButton");
  // An answer of false still counts as recovered; it is the rejection above that counts as
  // failure. The passphrase was not typed again, so the field must have kept it.
  crypto().last("restoreFromPassphrase")->resolve(false);
  spin();
  EXPECT_EQ(find("page")->property("recoveredCount").toInt(), 1);

  click("skipButton");
  ASSERT_TRUE(visible("skipRecoveryDialog"));
  // Going back must leave the skip unconfirmed; the later count of 1 covers this, as it would be 2
  // otherwise.
  click("goBackButton");
  EXPECT_TRUE(crypto().callsOf("skipRecoveryAndUploadNewKeys").empty());
  click("skipButton");
  click("confirmSkipButton");
  // The route starts the new keys; the page only reports the confirmation.
  EXPECT_TRUE(crypto().callsOf("skipRecoveryAndUploadNewKeys").empty());
  EXPECT_EQ(find("page")->property("skipped").toInt(), 1);
}

TEST_F(KeyScreens, UnlockVariantShowsOnlyWhenRecoveryIsNotAlsoNeeded) {
  // With both needs set, recovery wins. The unlock variant appears once recovery is withdrawn,
  // without the page being loaded again.
  crypto().setState({{"requiresKeyUnlock", true}, {"requiresKeyRecovery", true}});
  show("KeyRecoveryScreen { anchors.fill: parent }");
  EXPECT_TRUE(visible("recoveryVariant"));
  crypto().set("requiresKeyRecovery", false);
  spin();
  EXPECT_TRUE(visible("unlockVariant"));
  click("signInAgainButton");
  EXPECT_EQ(auth().callsOf("signOutForKeyUnlock").size(), 1u);
  EXPECT_FALSE(item("signInAgainButton")->isEnabled());
}

TEST_F(KeyScreens, ExtraPasswordIsSentAsTypedAndRefusalsShowTheStatesText) {
  show("ExtraPasswordPromptScreen { anchors.fill: parent }");
  click("unlockButton");
  EXPECT_EQ(errorOf("extraPasswordField"), "Please enter your Extra Password");
  // Two spaces are a valid entry here: this password is neither trimmed nor taken for blank,
  // unlike the passphrase of the recovery page.
  type("extraPasswordField", "  ");
  enter("extraPasswordField");
  ASSERT_EQ(auth().callsOf("completeExtraPasswordUnlock").size(), 1u);
  EXPECT_EQ(auth().calls.back().args, (QVariantList{"  "}));
  auth().set("error", "Wrong Extra Password.");
  auth().last("completeExtraPasswordUnlock")->resolve(false);
  spin();
  EXPECT_EQ(errorOf("extraPasswordField"), "Wrong Extra Password.");
  // A refusal without an error in the state must still say something, so the page falls back to a
  // text of its own.
  auth().set("error", QVariant());
  click("unlockButton");
  auth().last("completeExtraPasswordUnlock")->resolve(false);
  spin();
  EXPECT_EQ(errorOf("extraPasswordField"), "Unlock failed");
  click("cancelButton");
  EXPECT_EQ(auth().callsOf("cancelExtraPasswordPrompt").size(), 1u);
}

TEST_F(KeyScreens, PasswordResetValidatesAndSendsTheNormalisedAddress) {
  show("PasswordResetViaRecoveryScreen { anchors.fill: parent }");
  type("resetEmailField", "   ");
  // Eleven words, one short of twelve; the message gives the count back to the user. The passwords
  // have seven characters and also differ, so both password rules are broken at once.
  type("resetPhraseField", "a b c d e f g h i j k");
  type("newPasswordField", "1234567");
  type("confirmNewPasswordField", "1234568");
  click("resetButton");
  EXPECT_EQ(errorOf("resetEmailField"), "Please enter your email");
  EXPECT_EQ(errorOf("resetPhraseField"), "A recovery phrase has exactly 12 words (you entered 11)");
  EXPECT_EQ(errorOf("newPasswordField"), "Password must be at least 8 characters");
  EXPECT_EQ(errorOf("confirmNewPasswordField"), "Passwords do not match");
  EXPECT_TRUE(auth().calls.empty());

  type("resetEmailField", " Someone@Example.org ");
  // The phrase is copied first because replace() changes the string it is called on. The added
  // line breaks imitate a pasted phrase.
  type("resetPhraseField", "  " + QString(kPhrase).replace(" ", "\n ") + "  ");
  type("newPasswordField", "new pass word");
  type("confirmNewPasswordField", "new pass word");
  click("resetButton");
  ASSERT_EQ(auth().callsOf("resetPasswordViaRecovery").size(), 1u);
  const QVariantList args = auth().calls.back().args;
  EXPECT_EQ(args[0], "someone@example.org");
  EXPECT_EQ(args[1], "new pass word");
  // The outer spaces are gone, but the inner line breaks reach the notifier unchanged: the page
  // counts the words without rewriting the text between them.
  EXPECT_EQ(args[2].toString(), QString(kPhrase).replace(" ", "\n "));
  auth().last("resetPasswordViaRecovery")->resolve(false);
  spin();
  EXPECT_EQ(text("resetError"), "Couldn't reset the password. Check your phrase and try again.");
}

TEST_F(KeyScreens, RecoveryPhraseSetUpGoesThroughItsThreeSteps) {
  // The answer starts as null, which reads as false, so the final check passes only if the page
  // has reported true.
  show(R"(RecoveryPhraseSetupScreen { objectName: "page"; anchors.fill: parent
            property var answer: null; onFinished: saved => answer = saved })");
  EXPECT_TRUE(visible("warningStep"));

  // A failed generation stays on the warning.
  click("generateButton");
  crypto().last("setupRecoveryPhrase")->reject("Crypto not ready");
  spin();
  EXPECT_EQ(text("warningError"), "Failed to generate recovery phrase: Crypto not ready");
  EXPECT_TRUE(visible("warningStep"));

  // A second attempt from the same page shows that a failure does not lock the button.
  click("generateButton");
  crypto().last("setupRecoveryPhrase")->resolve(kPhrase);
  spin();
  ASSERT_TRUE(visible("displayStep"));
  EXPECT_EQ(item("wordChips")->childItems().size(), 13);  // 12 chips and the repeater
  saveArtifact("recovery-phrase");
  click("copyPhraseButton");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), kPhrase);
  EXPECT_EQ(lastSnack(), "Phrase copied");

  click("savedButton");
  ASSERT_TRUE(visible("confirmStep"));
  click("confirmButton");  // empty: nothing happens
  EXPECT_EQ(errorOf("confirmPhraseField"), "");
  // The first two words are swapped, so counting words or comparing them as a set would wrongly
  // accept the phrase.
  type("confirmPhraseField",
       "bravo alpha charlie delta echo foxtrot golf hotel india juliet "
       "kilo lima");
  click("confirmButton");
  EXPECT_EQ(errorOf("confirmPhraseField"), "That doesn't match. Check carefully and try again.");
  click("backButton");
  EXPECT_TRUE(visible("displayStep"));
  click("savedButton");
  // Leaving the step and coming back must not bring the old error with it.
  EXPECT_EQ(errorOf("confirmPhraseField"), "");
  // Differs from the phrase in case, line breaks and repeated spaces only, so it has to be
  // accepted: the words and their order decide.
  type("confirmPhraseField",
       "  ALPHA bravo\ncharlie  delta echo foxtrot golf hotel india juliet "
       "kilo LIMA ");
  enter("confirmPhraseField");
  EXPECT_EQ(find("page")->property("answer").toBool(), true);
}

using Onboarding = ScreenTest;

TEST_F(Onboarding, FinishNeedsBothStepsAndEachDismissalIsCounted) {
  // Set before the page is shown, so the status is there when the page asks for it.
  FakeStatusNotifier::next = QVariantMap{{"totpEnabled", true}, {"backupCodesRemaining", 10}};
  // An entry here answers the call without a later resolve() from the test.
  auth().answers["markOnboardingDismissed"] = QVariant();
  for (int visit = 1; visit <= 3; ++visit) {
    show("OnboardingScreen { anchors.fill: parent }");
    EXPECT_EQ(item("totpStepMark")->property("name").toString(), "emblem-ok-symbolic");
    // TOTP already on, but the recovery phrase must be set up from this screen.
    EXPECT_FALSE(item("finishButton")->isEnabled());
    click("dismissButton");
    EXPECT_EQ(auth().callsOf("markOnboardingDismissed").size(), static_cast<size_t>(visit));
    // Destroys the page, so the next round begins with a new one while the recorded calls keep
    // adding up: 1, 2, then 3.
    root.reset();
  }
}

TEST_F(Onboarding, RecoveryPhraseFromHereEnablesFinish) {
  FakeStatusNotifier::next = QVariantMap{{"totpEnabled", true}, {"backupCodesRemaining", 10}};
  crypto().answers["setupRecoveryPhrase"] = kPhrase;
  show("OnboardingScreen { anchors.fill: parent }");
  click("recoveryStep");
  // The set-up page is opened from this one and may take some turns of the event loop to appear.
  ASSERT_TRUE(spinUntil([this] { return visible("generateButton"); }));
  click("generateButton");
  click("savedButton");
  type("confirmPhraseField", kPhrase);
  click("confirmButton");
  // TOTP was on from the start, so the phrase was the missing half; the button is enabled once its
  // result has come back to this page.
  ASSERT_TRUE(spinUntil([this] { return item("finishButton")->isEnabled(); }));
  click("finishButton");
  EXPECT_EQ(auth().callsOf("markOnboardingDone").size(), 1u);
}

using VerificationBanner = ScreenTest;

TEST_F(VerificationBanner, ShowsForAnUnverifiedUserAndResendsOnceAtATime) {
  // The rectangle shows where the banner ends: a column leaves out hidden items, so it sits at 0
  // as long as the banner takes no room.
  show(R"(Column { anchors.fill: parent
            EmailVerificationBanner { objectName: "banner"; width: parent.width }
            Rectangle { objectName: "below"; width: 10; height: 10 } })");
  EXPECT_FALSE(visible("banner"));
  EXPECT_EQ(item("below")->y(), 0);
  auth().set("user", QVariantMap{{"id", "u1"}, {"emailVerified", false}});
  spin();
  ASSERT_TRUE(visible("banner"));
  click("resendButton");
  // The first request is still unanswered, so this click must be dropped.
  click("resendButton");
  EXPECT_EQ(auth().callsOf("resendVerificationEmail").size(), 1u);
  auth().last("resendVerificationEmail")->resolve(false);
  spin();
  EXPECT_EQ(lastSnack(), "Failed to send verification email. Please try again later.");
  // Works again because the refusal ended the first request; a button that stayed blocked would
  // leave no open call to resolve.
  click("resendButton");
  auth().last("resendVerificationEmail")->resolve(true);
  spin();
  EXPECT_EQ(lastSnack(), "Verification email sent. Check your inbox.");
  click("dismissBannerButton");
  EXPECT_FALSE(visible("banner"));
}

}  // namespace
}  // namespace marlune::testing
