#include "udp_echo_server.h"

#include "api_ops_test_support.h"

#include "core/services/voice/sfu_probe_service.h"
#include "core/services/voice/voice_region_resolver.h"

#include <gtest/gtest.h>

#include <chrono>

namespace marlune::voice {
namespace {

using namespace std::chrono_literals;
using test::UdpEchoServer;
using testing::await;

::marlune::SfuEndpoint endpoint(const std::string& id, const std::string& healthAddr) {
  ::marlune::SfuEndpoint e;
  e.set_id(id);
  e.set_public_addr(id + ".voice.invalid:4433");
  if (!healthAddr.empty()) e.set_health_addr(healthAddr);
  return e;
}

::marlune::SfuEndpoint endpointAt(const std::string& id, const UdpEchoServer& echo) {
  return endpoint(id, "127.0.0.1:" + std::to_string(echo.port()));
}

SfuProbeResult probeOne(const ::marlune::SfuEndpoint& e) {
  SfuProbeService service;
  const auto results = await(service.probe({e}));
  EXPECT_EQ(results.size(), 1u);
  return results.empty() ? SfuProbeResult{} : results.front();
}

TEST(SfuProbeTest, HealthAddressesParseAsHostAndPort) {
  struct Case {
    const char* address;
    std::optional<std::pair<QString, int>> expected;
  };
  const Case cases[] = {
      {"127.0.0.1:7000", std::pair<QString, int>{"127.0.0.1", 7000}},
      {"voice.example:1", std::pair<QString, int>{"voice.example", 1}},
      {"[::1]:7000", std::pair<QString, int>{"::1", 7000}},
      {"[fe80::1]x65535", std::pair<QString, int>{"fe80::1", 65535}},  // the colon is unchecked
      {"::1:7000", std::pair<QString, int>{"::1", 7000}},              // split at the last colon
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host", std::nullopt},
      {"host:", std::nullopt},
      {"host:+80", std::nullopt},
      {"host: 80", std::nullopt},
      {"[::1]", std::nullopt},
      {"[::1:7000", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto parsed = parseHostPort(QString::fromLatin1(c.address));
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->host, c.expected->first);
      EXPECT_EQ(parsed->port, c.expected->second);
    }
  }
}

TEST(SfuProbeTest, DatagramsAreTheTagAndSixFreshRandomBytes) {
  SfuProbeService service;
  const QByteArray a = service.makeDatagram();
  const QByteArray b = service.makeDatagram();
  ASSERT_EQ(a.size(), 12);
  EXPECT_EQ(a.left(6), QByteArray("MRLN-P"));
  EXPECT_EQ(b.left(6), QByteArray("MRLN-P"));
  EXPECT_NE(a.mid(6), b.mid(6));
}

TEST(SfuProbeTest, AQuickReplyEndsTheProbeAfterOneDatagram) {
  UdpEchoServer echo({150, 150});
  ASSERT_TRUE(echo.bound());
  const SfuProbeResult r = probeOne(endpointAt("a", echo));
  EXPECT_TRUE(r.reachable);
  EXPECT_GE(r.rtt, 150ms);
  EXPECT_LT(r.rtt, 200ms);
  EXPECT_EQ(echo.received(), 1u);
}

TEST(SfuProbeTest, ASlowFirstReplyTriesOnceMoreAndKeepsTheBest) {
  UdpEchoServer echo({250, 100});
  ASSERT_TRUE(echo.bound());
  const SfuProbeResult r = probeOne(endpointAt("a", echo));
  EXPECT_TRUE(r.reachable);
  EXPECT_GE(r.rtt, 100ms);
  EXPECT_LT(r.rtt, 200ms);
  EXPECT_EQ(echo.received(), 2u);
}

TEST(SfuProbeTest, ASlowReplyStaysTheBestWhenTheSecondIsLost) {
  UdpEchoServer echo({250, -1});
  ASSERT_TRUE(echo.bound());
  const SfuProbeResult r = probeOne(endpointAt("a", echo));
  EXPECT_TRUE(r.reachable);
  EXPECT_GE(r.rtt, 250ms);
  EXPECT_LT(r.rtt, 400ms);
  EXPECT_EQ(echo.received(), 2u);
}

TEST(SfuProbeTest, NoReplyIsUnreachableAfterTwoDatagrams) {
  UdpEchoServer echo({});
  ASSERT_TRUE(echo.bound());
  const SfuProbeResult r = probeOne(endpointAt("a", echo));
  EXPECT_FALSE(r.reachable);
  EXPECT_EQ(r.rtt, 3600s);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(r.rtt).count(), 3'600'000);
  EXPECT_EQ(echo.received(), 2u);
}

TEST(SfuProbeTest, AReplyAfterItsWindowDoesNotCountForTheNextAttempt) {
  UdpEchoServer echo({450, -1});
  ASSERT_TRUE(echo.bound());
  const SfuProbeResult r = probeOne(endpointAt("a", echo));
  EXPECT_FALSE(r.reachable);
  EXPECT_EQ(echo.received(), 2u);
}

TEST(SfuProbeTest, RepliesMustRepeatTheWholeDatagram) {
  struct Case {
    const char* name;
    std::function<QByteArray(const QByteArray&)> shape;
    bool reachable;
  };
  const Case cases[] = {
      {"11 bytes", [](const QByteArray& d) { return d.left(11); }, false},
      {"20 bytes starting with the datagram",
       [](const QByteArray& d) { return d + QByteArray(8, 'x'); }, true},
      {"other random bytes",
       [](const QByteArray& d) {
         QByteArray other = d;
         other[11] = static_cast<char>(other[11] ^ 1);
         return other;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UdpEchoServer echo({10, 10});
    ASSERT_TRUE(echo.bound());
    echo.shape = c.shape;
    EXPECT_EQ(probeOne(endpointAt("a", echo)).reachable, c.reachable);
  }
}

TEST(SfuProbeTest, AnIpv6LoopbackEndpointIsProbed) {
  UdpEchoServer echo({20, 20}, QHostAddress(QHostAddress::LocalHostIPv6));
  if (!echo.bound()) {
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  const SfuProbeResult r = probeOne(endpoint("v6", "[::1]:" + std::to_string(echo.port())));
  EXPECT_TRUE(r.reachable);
  EXPECT_LT(r.rtt, 200ms);
  EXPECT_EQ(echo.received(), 1u);
}

TEST(SfuProbeTest, EndpointsThatCannotBeProbedAreUnreachable) {
  for (const char* address : {"", "127.0.0.1", "127.0.0.1:0", "[::1]"}) {
    SCOPED_TRACE(address);
    const SfuProbeResult r = probeOne(endpoint("a", address));
    EXPECT_FALSE(r.reachable);
    EXPECT_EQ(r.rtt, kUnreachableRtt);
  }
}

TEST(SfuProbeTest, EndpointsAreProbedTogetherAndReportedInOrder) {
  UdpEchoServer slow({300, 300});
  UdpEchoServer fast({20});
  UdpEchoServer silent({});
  ASSERT_TRUE(slow.bound() && fast.bound() && silent.bound());
  SfuProbeService service;
  const auto started = std::chrono::steady_clock::now();
  const auto results = await(service.probe(
      {endpointAt("slow", slow), endpointAt("fast", fast), endpointAt("silent", silent)}));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].reachable);
  EXPECT_GE(results[0].rtt, 300ms);
  EXPECT_TRUE(results[1].reachable);
  EXPECT_LT(results[1].rtt, 200ms);
  EXPECT_FALSE(results[2].reachable);
  // In parallel: about the slowest one (two 400 ms windows), not the sum.
  EXPECT_LT(took, 1500ms);
}

TEST(SfuProbeTest, SelectionTakesTheFastestReachableAndTheEarlierOnATie) {
  const auto a = endpoint("a", "");
  const auto b = endpoint("b", "");
  const auto c = endpoint("c", "");
  const SfuProbeResult down{};
  const auto up = [](std::chrono::microseconds rtt) { return SfuProbeResult{rtt, true}; };
  struct Case {
    const char* name;
    std::vector<::marlune::SfuEndpoint> endpoints;
    std::vector<SfuProbeResult> results;
    std::string chosen;
  };
  const Case cases[] = {
      {"the only one, even unreachable", {a}, {down}, "a"},
      {"a tie keeps the earlier", {a, b}, {up(40ms), up(40ms)}, "a"},
      {"the fastest", {a, b, c}, {up(90ms), up(30ms), up(60ms)}, "b"},
      {"only the third answers", {a, b, c}, {down, down, up(350ms)}, "c"},
      {"none answers: the first", {a, b, c}, {down, down, down}, "a"},
      {"unreachable times never win", {a, b}, {SfuProbeResult{1ms, false}, up(300ms)}, "b"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(SfuProbeService::selectBest(t.endpoints, t.results).id(), t.chosen);
  }
}

TEST(SfuProbeTest, ThePickedLineListsEveryEndpointInWholeMilliseconds) {
  const std::vector<::marlune::SfuEndpoint> endpoints = {endpoint("a", ""), endpoint("b", ""),
                                                         endpoint("c", "")};
  const std::vector<SfuProbeResult> results = {
      {}, {std::chrono::microseconds(12'999), true}, {std::chrono::microseconds(999), true}};
  EXPECT_EQ(SfuProbeService::pickedLine(endpoints[2], endpoints, results),
            "SFU probe picked c from a=3600000ms, b=12ms, c=0ms");
}

TEST(VoiceRegionTest, OffsetsMapToRegions) {
  struct Case {
    int minutes;
    std::optional<QString> region;
  };
  const Case cases[] = {
      {-11 * 60, std::nullopt},
      {-10 * 60, "us-west"},
      {-7 * 60 - 1, "us-west"},
      {-7 * 60, "us-east"},
      {-3 * 60 - 30, "sa-east"},
      {-60, "eu-west"},
      {0, "eu-west"},
      {29, "eu-west"},
      {30, "eu-central"},
      {4 * 60 + 29, "eu-central"},
      {4 * 60 + 30, "asia-south"},
      {5 * 60 + 30, "asia-south"},
      {7 * 60 + 30, "asia-southeast"},
      {8 * 60 + 30, "asia-northeast"},
      {9 * 60 + 30, "oceania"},
      {12 * 60, "oceania"},
      {12 * 60 + 45, std::nullopt},
      {13 * 60, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minutes);
    EXPECT_EQ(VoiceRegionResolver::regionForStandardOffset(std::chrono::minutes(c.minutes)),
              c.region);
  }
  // Seconds below a whole minute are dropped.
  EXPECT_EQ(VoiceRegionResolver::regionForStandardOffset(std::chrono::seconds(29 * 60 + 59)),
            "eu-west");
}

TEST(VoiceRegionTest, TheCurrentRegionFollowsTheLocalZone) {
  ASSERT_TRUE(api::test::kFixedLocalZone);  // UTC+05:30
  EXPECT_EQ(VoiceRegionResolver::currentRegion(), "asia-south");
}

}  // namespace
}  // namespace marlune::voice
