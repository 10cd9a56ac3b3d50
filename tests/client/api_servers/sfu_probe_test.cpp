/*
 * Drives the voice server probe against loopback UDP servers on a fake clock, and checks the
 * address parsing, server choice, log line and time-zone mapping around it with tables of values.
 * A timed test builds a FakeTimeProbe, binds echo servers to that probe's scheduler and passes
 * endpoints and servers to run(). The datagrams are real, but the service's timers and the
 * servers' replies wait on one shared scheduler, which run() moves forward until the probe ends.
 * In the timed tables each row builds a new probe, so clock and counters start afresh.
 */
#include "udp_echo_server.h"

#include "api_ops_test_support.h"

#include "core/async/task.h"
#include "core/services/voice/sfu_probe_service.h"
#include "core/services/voice/voice_region_resolver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>

namespace marlune::voice {
namespace {

using namespace std::chrono_literals;
using test::UdpEchoServer;

::marlune::SfuEndpoint endpoint(const std::string& id, const std::string& healthAddr) {
  ::marlune::SfuEndpoint e;
  e.set_id(id);
  e.set_public_addr(id + ".voice.invalid:4433");
  // An empty argument leaves the field unset, which gives an endpoint with no address to probe.
  if (!healthAddr.empty()) e.set_health_addr(healthAddr);
  return e;
}

::marlune::SfuEndpoint endpointAt(const std::string& id, const UdpEchoServer& echo) {
  return endpoint(id, "127.0.0.1:" + std::to_string(echo.port()));
}

// A probe on fake time: the echo servers reply when the scheduler says, and
// the round trips are read off the same scheduler, so every time is exact.
// Time moves on only once every datagram sent has reached its server and
// every reply written has been read.
class FakeTimeProbe {
 public:
  // Must stay above service, whose constructor takes it and whose clock reads it: members are
  // built in this order and destroyed in reverse.
  FakeScheduler scheduler;
  SfuProbeService service{scheduler, nullptr,
                          [this] { return std::chrono::milliseconds(scheduler.nowMs()); }};

  // Runs one probe to its end and returns its results, or an empty vector after a recorded
  // failure. Every server an endpoint points at must be in echoes, because the wait compares
  // totals over that list with the service's own counts; null stands for an endpoint without a
  // server.
  std::vector<SfuProbeResult> run(const std::vector<::marlune::SfuEndpoint>& endpoints,
                                  const std::vector<const UdpEchoServer*>& echoes) {
    std::optional<std::vector<SfuProbeResult>> results;
    // The lambda captures nothing and takes what it needs as parameters: those are kept in the
    // coroutine frame, whereas captures would go away with the temporary lambda at the end of this
    // statement.
    spawn([](SfuProbeService& s, std::vector<::marlune::SfuEndpoint> e,
             std::optional<std::vector<SfuProbeResult>>& out) -> QCoro::Task<> {
      out = co_await s.probe(std::move(e));
    }(service, endpoints, results));
    while (!results) {
      // Real sockets deliver through the event loop, so fake time has to stand still here. Without
      // this wait a 400 ms window could close before a 150 ms reply had been read.
      const bool settled = testing::spinUntil([&] {
        std::size_t received = 0;
        std::size_t written = 0;
        for (const UdpEchoServer* echo : echoes) {
          if (echo == nullptr) {
            continue;
          }
          received += echo->received();
          written += echo->written();
        }
        return results.has_value() ||
               (received == service.datagramsSent() && written == service.repliesRead());
      });
      EXPECT_TRUE(settled) << "a datagram did not arrive";
      // With no timer pending nothing can move the probe on, so the loop gives up and the check
      // below reports it.
      if (results || !settled || scheduler.pendingCount() == 0) {
        break;
      }
      // Jumps just to the next timer, so the sockets settle again between two timers.
      scheduler.advance(scheduler.nextDelay());
    }
    EXPECT_TRUE(results) << "the probe did not end";
    return results.value_or(std::vector<SfuProbeResult>{});
  }
  SfuProbeResult runOne(const ::marlune::SfuEndpoint& e, const UdpEchoServer* echo) {
    const auto results = run({e}, {echo});
    EXPECT_EQ(results.size(), 1u);
    // The size check above only records a failure, and front() needs an element, so an empty list
    // becomes a default result, which counts as unreachable.
    return results.empty() ? SfuProbeResult{} : results.front();
  }
};

TEST(SfuProbeTest, HealthAddressesParseAsHostAndPort) {
  struct Case {
    const char* address;
    std::optional<std::pair<QString, int>> expected;
  };
  // Ports run from 1 to 65535, so 0 and 65536 are turned down, and the port must be digits alone:
  // a sign or a space fails too. Brackets are stripped from the host, and one left open is an
  // error.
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

// One attempt waits 400 ms; a reply under 200 ms ends the probe, a slower
// one is kept while a second attempt tries for a better one.
TEST(SfuProbeTest, AttemptsAndTheBestRoundTrip) {
  struct Case {
    const char* name;
    std::vector<int> replyDelaysMs;
    bool reachable;
    std::chrono::microseconds rtt;
    std::size_t datagrams;
    std::int64_t tookMs;
  };
  // Times add up over the attempts. With {250, 100} the first reply comes at 250 ms, too slow to
  // stop; the second datagram leaves then and is answered at 350. With the second lost, 250 + 400
  // gives 650. A 450 ms reply lands 50 ms into the second window but carries the first datagram's
  // bytes, so it is not matched.
  const Case cases[] = {
      {"a quick reply ends it after one datagram", {150, 150}, true, 150ms, 1, 150},
      {"a slow first reply tries once more and keeps the best", {250, 100}, true, 100ms, 2, 350},
      {"a slow reply stays the best when the second is lost", {250, -1}, true, 250ms, 2, 650},
      {"just under the window counts", {399, -1}, true, 399ms, 2, 799},
      {"no reply is unreachable after two datagrams", {}, false, kUnreachableRtt, 2, 800},
      {"a reply after its window does not count for the next attempt",
       {450, -1},
       false,
       kUnreachableRtt,
       2,
       800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTimeProbe probe;
    UdpEchoServer echo(probe.scheduler, c.replyDelaysMs);
    ASSERT_TRUE(echo.bound());
    const SfuProbeResult r = probe.runOne(endpointAt("a", echo), &echo);
    EXPECT_EQ(r.reachable, c.reachable);
    EXPECT_EQ(r.rtt, c.rtt);
    EXPECT_EQ(echo.received(), c.datagrams);
    EXPECT_EQ(probe.scheduler.nowMs(), c.tookMs);
  }
  // One hour, far above any round trip that a 400 ms window can measure.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(kUnreachableRtt).count(),
            3'600'000);
}

TEST(SfuProbeTest, RepliesMustRepeatTheWholeDatagram) {
  struct Case {
    const char* name;
    std::function<QByteArray(const QByteArray&)> shape;
    bool reachable;
  };
  // A reply must begin with the whole datagram, and bytes after it are ignored: 11 of the 12 bytes
  // are too few, while 12 + 8 = 20 pass.
  const Case cases[] = {
      {"11 bytes", [](const QByteArray& d) { return d.left(11); }, false},
      {"20 bytes starting with the datagram",
       [](const QByteArray& d) { return d + QByteArray(8, 'x'); }, true},
      {"other random bytes",
       [](const QByteArray& d) {
         QByteArray other = d;
         // Flips the lowest bit of the last byte, so length and tag still fit and only the random
         // part differs.
         other[11] = static_cast<char>(other[11] ^ 1);
         return other;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTimeProbe probe;
    UdpEchoServer echo(probe.scheduler, {10, 10});
    ASSERT_TRUE(echo.bound());
    echo.shape = c.shape;
    EXPECT_EQ(probe.runOne(endpointAt("a", echo), &echo).reachable, c.reachable);
  }
}

// The same case over IPv4 and, where the machine has it, IPv6 loopback.
TEST(SfuProbeTest, ALoopbackEndpointIsProbedOverIpv4AndIpv6) {
  struct Case {
    const char* name;
    QHostAddress address;
    std::string host;
  };
  const Case cases[] = {
      {"IPv4", QHostAddress(QHostAddress::LocalHost), "127.0.0.1"},
      {"IPv6", QHostAddress(QHostAddress::LocalHostIPv6), "[::1]"},
  };
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTimeProbe probe;
    UdpEchoServer echo(probe.scheduler, {20, 20}, c.address);
    if (!echo.bound()) {
      skipped.push_back(c.name);
      std::cout << "[ NOTE     ] no " << c.name << " loopback (" << c.host
                << ") on this machine: its run of this case is skipped\n";
      continue;
    }
    const SfuProbeResult r =
        probe.runOne(endpoint("a", c.host + ":" + std::to_string(echo.port())), &echo);
    EXPECT_TRUE(r.reachable);
    EXPECT_EQ(r.rtt, 20ms);
    EXPECT_EQ(echo.received(), 1u);
  }
  ASSERT_NE(skipped.size(), std::size(cases)) << "no loopback address could be bound";
  if (!skipped.empty()) {
    // Only one name can be in the list here. The checks on the address that did run still count,
    // as a recorded failure outweighs the skip.
    GTEST_SKIP() << "ran without " << skipped.front() << " loopback";
  }
}

TEST(SfuProbeTest, EndpointsThatCannotBeProbedAreUnreachable) {
  for (const char* address : {"", "127.0.0.1", "127.0.0.1:0", "[::1]"}) {
    SCOPED_TRACE(address);
    FakeTimeProbe probe;
    const SfuProbeResult r = probe.runOne(endpoint("a", address), nullptr);
    EXPECT_FALSE(r.reachable);
    EXPECT_EQ(r.rtt, kUnreachableRtt);
    // Zero shows that the address was turned down before anything was sent, not that a server
    // failed to answer.
    EXPECT_EQ(probe.service.datagramsSent(), 0u);
  }
}

TEST(SfuProbeTest, EndpointsAreProbedTogetherAndReportedInOrder) {
  FakeTimeProbe probe;
  UdpEchoServer slow(probe.scheduler, {300, 300});
  // One delay is enough: 20 ms is under the 200 ms limit, so no second datagram follows. The slow
  // server's 300 ms is over it, so that one is asked twice and ends at 600 ms.
  UdpEchoServer fast(probe.scheduler, {20});
  UdpEchoServer silent(probe.scheduler, {});
  ASSERT_TRUE(slow.bound() && fast.bound() && silent.bound());
  const auto results =
      probe.run({endpointAt("slow", slow), endpointAt("fast", fast), endpointAt("silent", silent)},
                {&slow, &fast, &silent});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].reachable);
  EXPECT_EQ(results[0].rtt, 300ms);
  EXPECT_TRUE(results[1].reachable);
  EXPECT_EQ(results[1].rtt, 20ms);
  EXPECT_FALSE(results[2].reachable);
  // In parallel: as long as the slowest one (two 400 ms windows), not the sum.
  EXPECT_EQ(probe.scheduler.nowMs(), 800);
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
  // The reachable flag counts before the time: 1 ms marked unreachable loses to a reachable 300
  // ms. When nothing is reachable the first endpoint is returned, so a choice is still made.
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
  // Microseconds are cut down, not rounded: 12'999 gives 12 and 999 gives 0. The default result
  // prints as the unreachable time.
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
  // The lower end of a range belongs to it: -420 minutes is us-east while -421 is still us-west.
  // Offsets beyond both ends, such as -660 or 765, give no region.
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
  // The expected region depends on the zone set for the test program, so stop if that was not
  // done. Its 330 minutes fall in the range that begins at 270.
  ASSERT_TRUE(api::test::kFixedLocalZone);  // UTC+05:30
  EXPECT_EQ(VoiceRegionResolver::currentRegion(), "asia-south");
}

}  // namespace
}  // namespace marlune::voice
