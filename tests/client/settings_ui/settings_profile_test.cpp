/*
 * Edits the profile form over the fake sign-in state and checks what it sends. A test types into
 * fields, presses save, inspects the recorded call and then resolves it by hand, so the form can
 * be examined while the request is still running. The unsaved-changes bar shows whether the form
 * differs from its reference values, which move only after a successful save.
 */
#include "settings_fixture.h"

namespace marlune::testing {
namespace {

class ProfilePanel : public SettingsViewTest {
 protected:
  // The user is set again, now with a description, before the panel is shown, so that the about
  // field has something to fill from.
  void SetUp() override {
    SettingsViewTest::SetUp();
    auth().set(QStringLiteral("user"), QVariantMap{{"id", "u1"},
                                                   {"username", "ada"},
                                                   {"email", "ada@example.com"},
                                                   {"discriminator", "0042"},
                                                   {"description", "Hello"}});
    show("ProfileSettingsPanel { anchors.fill: parent }", 900, 900);
  }
  bool barShown() const { return item("profileUnsavedBar")->property("shown").toBool(); }
};

TEST_F(ProfilePanel, FillsFromTheUserAndFollowsDirtiness) {
  EXPECT_EQ(text("usernameField"), "ada");
  EXPECT_EQ(text("aboutField"), "Hello");
  EXPECT_EQ(text("emailField"), "ada@example.com");
  EXPECT_EQ(text("tagField"), "#0042");
  EXPECT_EQ(text("profileHandle"), "ada#0042");
  EXPECT_FALSE(enabledItem("emailField"));
  EXPECT_FALSE(enabledItem("tagField"));
  EXPECT_FALSE(barShown());
  // A trailing space is trimmed before comparing, so "ada " still equals "ada" and the bar stays
  // hidden. Typing the old name back later also clears the bar: it compares texts and does not
  // remember that an edit took place.
  type("usernameField", "ada ");
  EXPECT_FALSE(barShown());
  type("usernameField", "adb");
  EXPECT_TRUE(barShown());
  type("usernameField", "ada");
  EXPECT_FALSE(barShown());
  type("aboutField", "Hello there");
  EXPECT_TRUE(barShown());
  click("resetChangesButton");
  EXPECT_EQ(text("aboutField"), "Hello");
  EXPECT_FALSE(barShown());
}

TEST_F(ProfilePanel, AnInvalidUsernameStopsTheSave) {
  type("usernameField", "a b");
  // The button can be pressed because the text has changed. The name is checked at this point, and
  // the call is never made.
  click("saveChangesButton");
  EXPECT_EQ(errorOf("usernameField"), "Only letters, numbers, underscores, hyphens, and dots");
  EXPECT_TRUE(auth().callsOf("updateProfile").empty());
  EXPECT_TRUE(barShown());
}

TEST_F(ProfilePanel, AUsernameOnlyChangeSendsNoDescription) {
  type("usernameField", " grace ");
  click("saveChangesButton");
  ASSERT_EQ(auth().callsOf("updateProfile").size(), 1u);
  // The name is sent trimmed. The null in second place stands for a description that was not
  // changed, which differs from an empty one.
  EXPECT_EQ(auth().calls.back().args, (QVariantList{"grace", QVariant::fromValue(nullptr)}));
  // Every save control is idle while the save runs.
  EXPECT_FALSE(enabledItem("saveChangesButton"));
  EXPECT_FALSE(enabledItem("resetChangesButton"));
  EXPECT_FALSE(enabledItem("avatarCameraButton"));
  // The call stays pending until the test resolves it, which is why the idle controls could be
  // checked above.
  auth().last("updateProfile")->resolve(true);
  spin(300);
  EXPECT_EQ(lastSnack(), "Profile updated successfully");
  EXPECT_FALSE(barShown());  // the saved values are the new reference
  EXPECT_TRUE(enabledItem("avatarCameraButton"));
}

TEST_F(ProfilePanel, AClearedDescriptionIsSentEmpty) {
  type("aboutField", "   ");
  click("saveChangesButton");
  ASSERT_EQ(auth().callsOf("updateProfile").size(), 1u);
  // Blanks are trimmed to an empty string, not null, so the description is cleared. The unchanged
  // name goes along.
  EXPECT_EQ(auth().calls.back().args, (QVariantList{"ada", ""}));
}

TEST_F(ProfilePanel, ARefusedSaveKeepsTheEditsAndShowsTheError) {
  type("usernameField", "grace");
  click("saveChangesButton");
  // The error must be in place before the call resolves to false, since the form shows it as soon
  // as the failure arrives.
  auth().set(QStringLiteral("error"), QStringLiteral("Username already taken"));
  auth().last("updateProfile")->resolve(false);
  spin(300);
  EXPECT_TRUE(lastSnack().startsWith("Username already taken")) << lastSnack().toStdString();
  EXPECT_EQ(text("usernameField"), "grace");
  EXPECT_TRUE(barShown());
  EXPECT_TRUE(enabledItem("saveChangesButton"));
}

TEST_F(ProfilePanel, ACroppedAvatarIsUploadedAsA512SquareJpeg) {
  // A picture that is neither square nor JPEG, so both the size and the format of the upload must
  // come from the conversion.
  QImage picture(900, 600, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  QMetaObject::invokeMethod(item("ProfileSettingsPanel"), "avatarCropped",
                            Q_ARG(QVariant, QVariant(png)));
  EXPECT_FALSE(enabledItem("avatarCameraButton"));
  // The conversion takes a while, hence the generous limit. ASSERT also protects calls.back()
  // below from an empty list.
  ASSERT_TRUE(spinUntil([&] { return !auth().callsOf("updateAvatar").empty(); }, 20000));
  const QByteArray jpeg = auth().calls.back().args.at(0).toByteArray();
  // A JPEG stream starts with the bytes FF D8.
  EXPECT_TRUE(jpeg.startsWith("\xFF\xD8"));
  const QImage sent = QImage::fromData(jpeg, "JPEG");
  EXPECT_EQ(sent.size(), QSize(512, 512));
  auth().last("updateAvatar")->resolve(QStringLiteral("https://cdn.example/a.jpg"));
  spin(300);
  EXPECT_EQ(lastSnack(), "Avatar updated successfully");
  EXPECT_TRUE(enabledItem("avatarCameraButton"));
}

}  // namespace
}  // namespace marlune::testing
