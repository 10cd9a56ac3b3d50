// The sign-in state goes while one of its calls is on the server: the reply
// lands afterwards and nothing of the gone notifier runs.

#include "auth_test_support.h"
#include "in_flight.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace marlune {
namespace {

using auth_testing::enrolSrp;
using auth_testing::Profile;
using testing::InFlight;
using testing::spinUntil;

// At namespace scope because the lambdas of the cases below capture nothing.
const QString kDisposeEmail = QStringLiteral("ada@example.test");
const QString kDisposePassword = QStringLiteral("correct horse");

// With signedIn set, the test completes a login before start is called. The name ends up in the
// name of the generated test.
struct InFlightCase {
  const char* name;
  bool signedIn;
  std::function<InFlight(AuthNotifier&)> start;
  const char* method;  // the call that is on its way when the notifier goes
};

class AuthDisposeInFlightTest : public ::testing::TestWithParam<InFlightCase> {
 protected:
  void SetUp() override {
    server = std::make_unique<fake::FakeApiServer>();
    server->state().extension<fake::FakeAuthAccounts>().addAccount(
        kDisposeEmail.toStdString(), kDisposePassword.toStdString(), "ada");
    profile = std::make_unique<Profile>(*server);
    // The account must already be there, and the profile too, since its key layer makes the SRP
    // material.
    enrolSrp(*server, *profile, kDisposeEmail.toStdString(), kDisposePassword.toStdString(),
             "key-1");
    profile->make();
  }
  void TearDown() override {
    // The profile goes before the server, because its destructor still closes the client that is
    // configured for that server.
    profile.reset();
    server.reset();
  }
  std::unique_ptr<fake::FakeApiServer> server;
  std::unique_ptr<Profile> profile;
};

TEST_P(AuthDisposeInFlightTest, TheReplyLandsAfterTheOwnerWentAndNothingResumes) {
  const InFlightCase& c = GetParam();
  if (c.signedIn) {
    ASSERT_TRUE(testing::await(profile->notifier->login(kDisposeEmail, kDisposePassword)));
    // Waits for the key backup that may follow a login, so its late work cannot disturb the counts
    // taken below.
    ASSERT_TRUE(spinUntil([&] { return !profile->notifier->state().keyBackupPending; }));
  }
  // Compared as a difference, because the login above has already used StartLogin, the same method
  // the password change waits on.
  const int callsBefore = server->state().callCount(c.method);
  InFlight call = c.start(*profile->notifier);
  // Gone before the event loop runs again, so before any reply is handed over.
  profile->notifier.reset();
  // Taken after the notifier went and before the event loop runs, so what the start or the
  // destructor did at once belongs to the baseline and only later effects can fail the test.
  const QStringList writes = profile->store.writes;
  const QStringList removes = profile->store.removes;
  const int unlocks = profile->keys.unlocks;

  ASSERT_TRUE(spinUntil([&] { return call.done(); }));
  // The operation has to end as cancelled; a normal result would mean that its code ran on after
  // the reply.
  EXPECT_TRUE(call.cancelled());
  // Exactly one more call shows that the request did reach the server and was not repeated.
  EXPECT_EQ(server->state().callCount(c.method), callsBefore + 1);
  // Nothing after the await ran: no store, key or session change.
  EXPECT_EQ(profile->store.writes, writes);
  EXPECT_EQ(profile->store.removes, removes);
  // A sign-in opens the key wrap after its exchange, so an unchanged count shows that it stopped
  // at the first reply.
  EXPECT_EQ(profile->keys.unlocks, unlocks);
}

// The last argument takes each test's name from its case, and GoogleTest wants these unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Operations, AuthDisposeInFlightTest,
    ::testing::Values(
        InFlightCase{
            "SrpSignIn", false,
            [](AuthNotifier& a) { return InFlight(a.login(kDisposeEmail, kDisposePassword)); },
            "/marlune.AuthService/StartLogin"},
        InFlightCase{"PasswordChange", true,
                     [](AuthNotifier& a) {
                       return InFlight(a.changePassword(
                           kDisposePassword, QStringLiteral("new horse 2"), std::nullopt));
                     },
                     "/marlune.AuthService/StartLogin"},
        InFlightCase{"TwoFactorStatus", true,
                     [](AuthNotifier& a) { return InFlight(a.getTwoFactorStatus()); },
                     "/marlune.AuthService/GetTwoFactorStatus"},
        InFlightCase{"TrustedDevices", true,
                     [](AuthNotifier& a) { return InFlight(a.listTrustedDevices()); },
                     "/marlune.AuthService/ListTrustedDevices"},
        InFlightCase{"ProfileUpdate", true,
                     [](AuthNotifier& a) {
                       return InFlight(a.updateProfile(QStringLiteral("ada2"), std::nullopt));
                     },
                     "/marlune.AuthService/UpdateProfile"},
        InFlightCase{"SignOut", true, [](AuthNotifier& a) { return InFlight(a.logout()); },
                     "/marlune.AuthService/Logout"}),
    [](const ::testing::TestParamInfo<InFlightCase>& info) { return info.param.name; });

}  // namespace
}  // namespace marlune
