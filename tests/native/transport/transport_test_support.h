// Test clients of the transport against the voice-server double.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "marlune/transport/connection.h"
#include "marlune/transport/frame_protector.h"
#include "sfu_double.h"

namespace marlune::transport::testing {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Waits for a condition with a generous bound (the machine may be loaded).
template <class F>
bool eventually(F condition, std::chrono::milliseconds bound = 20s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

inline const Bytes kTokenKey = {0x5a, 0x11, 0x42, 0x99, 0x03, 0x7e, 0x21, 0xc4,
                                0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};

class DoubleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sfu_double::Options o;
    o.tokenKey = kTokenKey;
    sfu = std::make_unique<sfu_double::SfuDouble>(o);
    std::string error;
    ASSERT_TRUE(sfu->start(&error)) << error;
  }

  JoinRequest request(const std::string& user, const std::string& channel,
                      MediaKind kind = MediaKind::Audio) const {
    JoinRequest r;
    r.endpoint = sfu->endpoint();
    r.channelId = channel;
    r.userId = user;
    r.voiceToken = sfu_double::mintVoiceToken(kTokenKey, sfu->serverId(), channel, user);
    r.certFingerprint = sfu->fingerprint();
    r.kind = kind;
    return r;
  }

  static ConnectionOptions clientOptions(std::chrono::milliseconds idle = 5000ms) {
    ConnectionOptions o;
    o.idleTimeout = idle;
    o.connectTimeout = 20s;
    return o;
  }

  std::unique_ptr<Connection> join(const std::string& user, const std::string& channel,
                                   MediaKind kind = MediaKind::Audio,
                                   ConnectionOptions options = clientOptions()) {
    auto c = std::make_unique<Connection>(std::move(options));
    EXPECT_TRUE(c->connect(request(user, channel, kind))) << user << ": " << c->lastError();
    return c;
  }

  // Waits for n datagrams on a connection.
  static std::vector<Bytes> receive(Connection& c, std::size_t n) {
    std::vector<Bytes> out;
    eventually([&] {
      while (auto d = c.receiveDatagram()) out.push_back(std::move(*d));
      return out.size() >= n;
    });
    return out;
  }

  std::unique_ptr<sfu_double::SfuDouble> sfu;
};

}  // namespace marlune::transport::testing
