// Sign-in screens on the real sign-in state over the fake server.

#include "real_sign_in.h"
#include "screen_fixture.h"

#include <gtest/gtest.h>

namespace marlune::testing {
namespace {

constexpr char kResetMethod[] = "/marlune.AuthService/RequestPasswordReset";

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

  fake::FakeApiServer server;
  RealSignIn parts{server};
};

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
