/*
 * Checks how endpoint settings come out of environment variables: built-in values, accepted
 * overrides and refused ones. Endpoints::fromEnvironment takes its lookup function as an argument,
 * so the tests fill fakeEnv and pass readFake instead of changing the real environment. The map is
 * shared, so a test sets it before it reads.
 */
#include "core/services/endpoints.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace marlune {
namespace {

std::map<std::string, QString> fakeEnv;
// Passed as a plain function pointer, which can't carry state, hence the file-level map. An unset
// name gives a null string.
QString readFake(const char* name) {
  auto it = fakeEnv.find(name);
  return it == fakeEnv.end() ? QString() : it->second;
}

TEST(Endpoints, BuiltInValuesWithoutOverrides) {
  fakeEnv.clear();
  const Endpoints e = Endpoints::fromEnvironment(&readFake);
  EXPECT_FALSE(e.apiHost.isEmpty());
  EXPECT_EQ(e.apiPort, 50051);
  EXPECT_TRUE(e.releaseUrl.startsWith("https://"));
  EXPECT_TRUE(e.webUrl.startsWith("https://"));
  EXPECT_FALSE(e.webHost().isEmpty());
  EXPECT_TRUE(e.releaseTlsRootsPath.isEmpty());
}

TEST(Endpoints, Overrides) {
  const struct {
    const char* name;
    QString value;
    // A pointer to member lets one loop check different fields.
    QString Endpoints::*field;
    // Differs from the value where the input is tidied: the release URL loses its trailing slash
    // and the path its outer spaces.
    QString expected;
  } cases[] = {
      {"MARLUNE_API_HOST", "127.0.0.1", &Endpoints::apiHost, "127.0.0.1"},
      {"MARLUNE_RELEASE_URL", "https://127.0.0.1:8443/", &Endpoints::releaseUrl,
       "https://127.0.0.1:8443"},
      {"MARLUNE_WEB_URL", "https://example.test", &Endpoints::webUrl, "https://example.test"},
      {"MARLUNE_RELEASE_TLS_ROOTS", " /tmp/test-ca.pem ", &Endpoints::releaseTlsRootsPath,
       "/tmp/test-ca.pem"},
  };
  for (const auto& c : cases) {
    // Assigning replaces the whole map, so no override leaks in from the previous case.
    fakeEnv = {{c.name, c.value}};
    const Endpoints e = Endpoints::fromEnvironment(&readFake);
    EXPECT_EQ(e.*(c.field), c.expected) << c.name;
  }
}

TEST(Endpoints, RejectedOverridesKeepTheBuiltInValue) {
  fakeEnv.clear();
  const Endpoints builtIn = Endpoints::fromEnvironment(&readFake);
  // Neither URL uses https, and 99999 is above 65535, the highest port.
  fakeEnv = {{"MARLUNE_RELEASE_URL", "http://127.0.0.1:8080"},
             {"MARLUNE_WEB_URL", "file:///etc"},
             {"MARLUNE_API_PORT", "99999"}};
  const Endpoints e = Endpoints::fromEnvironment(&readFake);
  EXPECT_EQ(e.releaseUrl, builtIn.releaseUrl);
  EXPECT_EQ(e.webUrl, builtIn.webUrl);
  EXPECT_EQ(e.apiPort, 50051);
  fakeEnv = {{"MARLUNE_API_PORT", "50052"}};
  EXPECT_EQ(Endpoints::fromEnvironment(&readFake).apiPort, 50052);
}

TEST(Endpoints, FirstUpdateCheckDelay) {
  const struct {
    QString value;
    // No value means no override, which differs from 0, an accepted delay. 99999999999 doesn't fit
    // a 32-bit int.
    std::optional<int> expected;
  } cases[] = {
      {"", std::nullopt},   {" 1500 ", 1500},       {"0", 0},
      {"-5", std::nullopt}, {"soon", std::nullopt}, {"99999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    fakeEnv = {{"MARLUNE_UPDATE_FIRST_CHECK_MS", c.value}};
    EXPECT_EQ(Endpoints::fromEnvironment(&readFake).updateFirstCheckMs, c.expected)
        << c.value.toStdString();
  }
}

}  // namespace
}  // namespace marlune
