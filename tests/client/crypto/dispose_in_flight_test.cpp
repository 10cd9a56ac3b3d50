// The key state or the key service goes while one of its calls or
// derivations is on its way: it lands afterwards and nothing of the gone
// owner runs.

#include "core/services/api/grpc_client.h"
#include "crypto_test_support.h"
#include "fake_api_server.h"
#include "features/crypto/state/crypto_state.h"
#include "in_flight.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace marlune {
namespace {

using crypto_testing::ServiceFixture;
using testing::await;
using testing::InFlight;
using testing::spinUntil;

const char* const kDisposeSetPublicKey = "/marlune.KeyExchangeService/SetPublicKey";

class KeysDisposeInFlightTest : public ::testing::Test, public ServiceFixture {
 protected:
  KeysDisposeInFlightTest() {
    ::marlune::User user;
    user.set_id("me");
    user.set_email("me@example.org");
    server.state().setUserBytes(user.SerializeAsString());
    auto [access, refresh] = server.state().issueTokens();
    client.accessToken = QString::fromStdString(access);
    client.refreshToken = QString::fromStdString(refresh);
  }
  ~KeysDisposeInFlightTest() override {
    notifier.reset();
    await(client.dispose());
  }
  std::unique_ptr<CryptoNotifier> makeNotifier() {
    return std::make_unique<CryptoNotifier>(
        client, *service, nullptr, [] { return std::optional<QString>("me"); }, scheduler,
        [] { return std::optional<QString>("me@example.org"); });
  }
  // A key state whose identity is minted and published.
  void ready() {
    notifier = makeNotifier();
    InFlight start(notifier->initialize(true));
    ASSERT_TRUE(spinUntil([&] { return start.done(); }));
    ASSERT_TRUE(start.succeeded());
    ASSERT_TRUE(notifier->state().isReady);
  }

  fake::FakeApiServer server;
  api::GrpcClient client{testing::configFor(server)};
  FakeScheduler scheduler;
  std::unique_ptr<CryptoNotifier> notifier;
};

struct KeysCase {
  const char* name;
  bool ready;  // the identity is loaded first
  std::function<InFlight(CryptoNotifier&)> start;
};

class KeysDisposeCases : public KeysDisposeInFlightTest,
                         public ::testing::WithParamInterface<KeysCase> {};

TEST_P(KeysDisposeCases, TheReplyLandsAfterTheKeyStateWentAndNothingResumes) {
  const KeysCase& c = GetParam();
  if (c.ready) {
    ready();
  } else {
    notifier = makeNotifier();
  }
  const int uploads = server.state().callCount(kDisposeSetPublicKey);
  InFlight call = c.start(*notifier);
  const int callsBefore = static_cast<int>(server.state().calls().size());
  notifier.reset();  // before the event loop can hand any reply over
  ASSERT_TRUE(spinUntil([&] { return call.done(); }));
  EXPECT_TRUE(call.cancelled());
  // Only the call already on its way reached the server; nothing after it ran.
  EXPECT_LE(static_cast<int>(server.state().calls().size()), callsBefore + 1);
  EXPECT_EQ(server.state().callCount(kDisposeSetPublicKey), uploads);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, KeysDisposeCases,
    ::testing::Values(
        KeysCase{"StartUp", false, [](CryptoNotifier& n) { return InFlight(n.initialize(false)); }},
        KeysCase{"ChannelKeys", true,
                 [](CryptoNotifier& n) { return InFlight(n.fetchChannelKeys("channel-1")); }},
        KeysCase{"DirectMessageKey", true,
                 [](CryptoNotifier& n) {
                   return InFlight(n.fetchOrCreateChannelKeys("dm-1", {"me", "peer"}));
                 }},
        KeysCase{"BackupCheck", true,
                 [](CryptoNotifier& n) { return InFlight(n.hasKeyBackup()); }}),
    [](const ::testing::TestParamInfo<KeysCase>& info) { return info.param.name; });

// The Argon2id derivation runs on the service's worker; the service goes
// while it runs: it waits for the worker, and the coroutine that waited for
// the derivation never resumes into it.
TEST_F(KeysDisposeInFlightTest, ADerivationLandingAfterTheServiceWentResumesNothing) {
  ready();
  notifier.reset();
  InFlight build(service->buildSrpAccountMaterial(QStringLiteral("me@example.org"),
                                                  QStringLiteral("correct horse")));
  service.reset();
  ASSERT_TRUE(spinUntil([&] { return build.done(); }));
  EXPECT_TRUE(build.cancelled());
}

}  // namespace
}  // namespace marlune
