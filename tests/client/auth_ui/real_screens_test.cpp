// Sign-in screens on the real sign-in state over the fake server.

#include "core/utils/error_messages.h"
#include "real_sign_in.h"
#include "screen_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace marlune::testing {
namespace {

constexpr char kResetMethod[] = "/marlune.AuthService/RequestPasswordReset";
constexpr char kLoginMethod[] = "/marlune.AuthService/Login";

class RealSignInScreen : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    RealSignIn::current = &parts;
    state::exposeToQml(realAuthProvider);  // "authState" is the real notifier here
  }
  void TearDown() override {
    ScreenTest::TearDown();
    RealSignIn::current = nullptr;
  }

  // The e-mail addresses the server was asked to send a reset link to.
  std::vector<std::string> resetRequests() {
    std::vector<std::string> emails;
    for (const auto& call : server.state().calls(kResetMethod)) {
      ::marlune::RequestPasswordResetRequest request;
      request.ParseFromString(call.requestBytes);
      emails.push_back(request.email());
    }
    return emails;
  }

  // The e-mail address and password of each sign-in the server was asked for.
  std::vector<std::pair<std::string, std::string>> loginRequests() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& call : server.state().calls(kLoginMethod)) {
      ::marlune::LoginRequest request;
      request.ParseFromString(call.requestBytes);
      out.emplace_back(request.email(), request.password());
    }
    return out;
  }

  fake::FakeApiServer server;
  RealSignIn parts{server};
};

TEST_F(RealSignInScreen, ValidatesOnSubmitAndSignsInWithTheTrimmedAddress) {
  show("LoginScreen { anchors.fill: parent }");
  EXPECT_EQ(text("loginTitle"), "Welcome Back");
  saveArtifact("sign-in");

  click("submitButton");
  EXPECT_EQ(errorOf("emailField"), "Please enter your email");
  EXPECT_EQ(errorOf("passwordField"), "Please enter your password");

  // The server holds the sign-in, then refuses it.
  auto gate = std::make_shared<fake::CallGate>();
  const std::string refusal = "some unknown refusal of the server side";
  server.state().script(kLoginMethod, fake::Scripted{.code = grpc::StatusCode::PERMISSION_DENIED,
                                                     .message = refusal,
                                                     .hold = gate});
  type("emailField", "  someone@example.org ");
  type("passwordField", " abc ");  // short passwords are the server's to judge
  enter("passwordField");          // Enter submits in sign-in mode
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }, 30000));
  EXPECT_EQ(errorOf("emailField"), "");

  // While the sign-in runs the button takes no second press, Enter included.
  enter("passwordField");
  click("submitButton");
  gate->open();
  ASSERT_TRUE(spinUntil([this] { return visible("loginErrorBox"); }, 30000));
  using Request = std::pair<std::string, std::string>;
  EXPECT_EQ(loginRequests(), (std::vector<Request>{{"someone@example.org", " abc "}}));

  // The refusal shows in the error box through the friendly texts.
  EXPECT_EQ(text("errorBoxText"),
            ErrorMessages::forOperation("login", QString::fromStdString(refusal)));
}

TEST_F(RealSignInScreen, ForgotPasswordAnswersTheSameWhateverTheServerSays) {
  const QString sent =
      "If an account exists with this email, you'll receive a password reset link.";
  show("LoginScreen { anchors.fill: parent }");
  click("forgotPasswordLink");
  ASSERT_TRUE(visible("forgotPasswordDialog"));
  click("sendLinkButton");
  EXPECT_EQ(errorOf("resetEmailField"), "Please enter your email");
  EXPECT_TRUE(resetRequests().empty());

  // A refusal of the server reads the same as a success.
  server.state().script(
      kResetMethod, fake::Scripted{.code = grpc::StatusCode::NOT_FOUND, .message = "no account"});
  type("resetEmailField", " nobody@example.org ");
  click("sendLinkButton");
  ASSERT_TRUE(spinUntil([&] { return lastSnack() == sent; }, 30000)) << lastSnack().toStdString();
  EXPECT_EQ(resetRequests(), std::vector<std::string>{"nobody@example.org"});

  snacks.clear();
  click("forgotPasswordLink");
  type("resetEmailField", "someone@example.org");
  click("sendLinkButton");
  ASSERT_TRUE(spinUntil([&] { return lastSnack() == sent; }, 30000));
  EXPECT_EQ(resetRequests().size(), 2u);
}

}  // namespace
}  // namespace marlune::testing
