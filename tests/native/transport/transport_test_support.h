// Test clients of the transport against the voice-server double.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "marlune/transport/connection.h"
#include "marlune/transport/frame_protector.h"
#include "sfu_double.h"
#include "wait_until.h"

namespace marlune::transport::testing {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

using testing_support::Changes;
using testing_support::kWaitBound;
using testing_support::pollUntil;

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

  // A connection whose loss is told to `lost` (after the options' own handler).
  std::unique_ptr<Connection> join(const std::string& user, const std::string& channel,
                                   MediaKind kind = MediaKind::Audio,
                                   ConnectionOptions options = clientOptions()) {
    options.handlers.onLost = [this, own = options.handlers.onLost](const std::string& why) {
      if (own) own(why);
      lost.notify();
    };
    auto c = std::make_unique<Connection>(std::move(options));
    EXPECT_TRUE(c->connect(request(user, channel, kind))) << user << ": " << c->lastError();
    return c;
  }

  // Waits for n datagrams on a connection (fewer when the bound passes first).
  static std::vector<Bytes> receive(Connection& c, std::size_t n) {
    std::vector<Bytes> out;
    const auto until = std::chrono::steady_clock::now() + kWaitBound;
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      auto d = c.waitDatagram(left);
      if (!d) break;
      out.push_back(std::move(*d));
    }
    return out;
  }

  // Waits until a datagram whose last byte is `tag` arrives; gives everything
  // received up to and including it (empty when it never came).
  static std::vector<Bytes> receiveUntilTag(Connection& c, std::uint8_t tag) {
    std::vector<Bytes> out;
    const auto until = std::chrono::steady_clock::now() + kWaitBound;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left <= 0ms) return {};
      auto d = c.waitDatagram(left);
      if (!d) return {};
      out.push_back(std::move(*d));
      if (!out.back().empty() && out.back().back() == tag) return out;
    }
  }

  // Waits until the connection has lost its session.
  bool waitLost(const Connection& c) {
    return lost.waitUntil([&] { return c.isConnectionLost(); });
  }

  std::unique_ptr<sfu_double::SfuDouble> sfu;
  Changes lost;  // every joined connection's loss
};

}  // namespace marlune::transport::testing
