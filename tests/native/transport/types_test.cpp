/*
 * Checks how transport text becomes values: a host and port string is split into its parts or
 * refused, and a user id becomes a sixteen-byte sender id.
 */
#include <gtest/gtest.h>

#include "marlune/transport/types.h"

namespace marlune::transport {
namespace {

TEST(HostPortTest, ParsesHostsAndRefusesBadPorts) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    std::uint16_t port;
  };
  // Ports run from 1 to 65535, so 0 and 65536 are the nearest refused values. An IPv6 host loses
  // its brackets and needs a colon after them. A sign or a letter in the port refuses the text.
  const Case cases[] = {
      {"127.0.0.1:7000", true, "127.0.0.1", 7000},
      {"[::1]:7000", true, "::1", 7000},
      {"sfu.example:65535", true, "sfu.example", 65535},
      {"host:1", true, "host", 1},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host", false, "", 0},
      {"host:", false, "", 0},
      {":7000", false, "", 0},
      {"[::1]7000", false, "", 0},
      {"[::1]", false, "", 0},
      {"host:70a0", false, "", 0},
      {"host:+700", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto hp = parseHostPort(c.text);
    ASSERT_EQ(hp.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(hp->host, c.host);
      EXPECT_EQ(hp->port, c.port);
    }
  }
}

TEST(SenderIdTest, UuidUserIdsGiveTheirBytesOthersAHash) {
  // Hex digits count alike in both cases: AB gives 0xab.
  const SenderId uuid = senderIdForUser("0123ABCD-4567-89ab-cdef-0011223344ff");
  const SenderId expected = {0x01, 0x23, 0xab, 0xcd, 0x45, 0x67, 0x89, 0xab,
                             0xcd, 0xef, 0x00, 0x11, 0x22, 0x33, 0x44, 0xff};
  EXPECT_EQ(uuid, expected);
  EXPECT_EQ(senderIdForUser("alice"), senderIdForUser("alice"));
  EXPECT_NE(senderIdForUser("alice"), senderIdForUser("bob"));
  // Not quite a UUID: hashed, not read.
  EXPECT_NE(senderIdForUser("0123abcd-4567-89ab-cdef-0011223344f"), expected);
  // This text has the right length, but a plus stands where the first hyphen belongs.
  EXPECT_NE(senderIdForUser("0123abcd+4567-89ab-cdef-0011223344ff"), expected);
}

}  // namespace
}  // namespace marlune::transport
