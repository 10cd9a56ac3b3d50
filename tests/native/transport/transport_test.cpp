/*
 * Runs client connections against the fixture's voice-server double over loopback: joins and
 * refusals, frame forwarding, control messages, counters, rebinding and the ways a connection
 * ends. A typical test joins users through the fixture, sends sealed frames or control messages
 * from one, then checks what reaches the others and what the double reports. The double, held in
 * sfu, is the shared state; tests script its loss, delay, refusals and drops by direct calls.
 * Client and server work asynchronously, so a step that depends on server state first waits for
 * that state or for an arriving frame that proves it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "transport_test_support.h"

namespace marlune::transport::testing {
namespace {

// The payload is the tag three times, so in stage mode the last byte of the sealed frame is still
// the tag and a test can tell frames apart without opening them. A failed seal is recorded but
// does not stop the caller, which then gets whatever is in the buffer.
Bytes frameFrom(FrameProtector& p, std::uint8_t tag, std::uint8_t level = 40) {
  Bytes out;
  EXPECT_TRUE(p.seal(Bytes{tag, tag, tag}, level, true, out));
  return out;
}

// Needs no key, unlike the protectors in the first test. The user must be the one whose connection
// sends the frames: the server drops a frame whose sender id belongs to somebody else.
std::unique_ptr<FrameProtector> stageProtector(const std::string& user, MediaKind kind) {
  auto p = std::make_unique<FrameProtector>(kind, senderIdForUser(user));
  p->setStageMode(true);
  return p;
}

using TransportTest = DoubleFixture;

TEST_F(TransportTest, MembersOfAChannelExchangeSealedFrames) {
  auto alice = join("alice", "ch1");
  auto bob = join("bob", "ch1");
  auto carol = join("carol", "ch2");
  // Both must be members on the server before the first frame, or an early frame could be
  // forwarded while bob is not yet in the channel.
  ASSERT_TRUE(sfu->waitUntil([&] { return sfu->memberCount("ch1") == 2; }));

  // One key for both sides: each protector seals under its own sender id but has to open what the
  // other sealed.
  const Bytes key(32, 0x33);
  FrameProtector aliceKeys(MediaKind::Audio, senderIdForUser("alice"));
  FrameProtector bobKeys(MediaKind::Audio, senderIdForUser("bob"));
  aliceKeys.setKey(key);
  bobKeys.setKey(key);

  for (std::uint8_t i = 0; i < 5; ++i) ASSERT_TRUE(alice->sendDatagram(frameFrom(aliceKeys, i)));
  ASSERT_TRUE(bob->sendDatagram(frameFrom(bobKeys, 9)));

  const auto atBob = receive(*bob, 5);
  ASSERT_EQ(atBob.size(), 5u);
  Bytes plain;
  // Opening checks more than arrival: the frame must have come through the server unaltered to
  // open with bob's copy of the key.
  for (const auto& f : atBob) EXPECT_TRUE(bobKeys.open(f, plain));
  const auto atAlice = receive(*alice, 1);
  ASSERT_EQ(atAlice.size(), 1u);
  ASSERT_TRUE(aliceKeys.open(atAlice[0], plain));
  EXPECT_EQ(plain, (Bytes{9, 9, 9}));
  // Nothing crosses into another channel, and nobody hears themselves.
  EXPECT_FALSE(carol->receiveDatagram());
  // These two calls do not wait, so they come after the receives above, which gave the server time
  // to forward.
  EXPECT_FALSE(alice->receiveDatagram());

  // The figures are a snapshot the connection's thread takes after it writes,
  // which may come after the frames have arrived; nothing tells it.
  EXPECT_TRUE(pollUntil([&] { return alice->stats().datagramsSent == 5; }));
  const auto stats = alice->stats();
  EXPECT_EQ(stats.state, ConnectionState::Connected);
  EXPECT_EQ(stats.datagramsSent, 5u);
  EXPECT_GT(stats.smoothedRtt.count(), 0);
  EXPECT_GT(stats.congestionWindow, 0u);
  EXPECT_EQ(stats.remoteAddress, sfu->endpoint());
  EXPECT_FALSE(stats.localAddress.empty());
  // The limit has to leave room for media once the protector's overhead is taken off.
  EXPECT_GT(stats.maxDatagramPayload, FrameProtector::overhead());
  // One byte over the limit is refused at the call; a datagram is not split.
  EXPECT_FALSE(alice->sendDatagram(Bytes(stats.maxDatagramPayload + 1, 0)));
}

TEST_F(TransportTest, VideoReachesOnlySubscribedReceivers) {
  auto alice = join("alice", "ch1", MediaKind::Video);
  auto bob = join("bob", "ch1", MediaKind::Video);
  auto carol = join("carol", "ch1", MediaKind::Video);
  auto dave = join("dave", "ch1", MediaKind::Audio);
  ASSERT_TRUE(bob->setSubscriptions({"alice"}));
  // Carol's subscription names a sender who is not there, which shows that having some
  // subscription is not enough to get alice's video.
  ASSERT_TRUE(carol->setSubscriptions({"someone-else"}));
  // A subscription travels on the control stream; the frames after it on datagrams.
  const auto subscribed = [&](const std::string& user, std::vector<std::string> senders) {
    // The two channels have no order between them, so a frame sent right after setSubscriptions
    // could overtake the change. Waiting for the server's own view closes that gap.
    return sfu->waitUntil([&] { return sfu->subscriptions(user) == senders; });
  };
  ASSERT_TRUE(subscribed("bob", {"alice"}));
  ASSERT_TRUE(subscribed("carol", {"someone-else"}));
  auto video = stageProtector("alice", MediaKind::Video);
  alice->sendDatagram(frameFrom(*video, 1));
  ASSERT_EQ(receive(*bob, 1).size(), 1u);
  for (std::uint8_t i = 0; i < 3; ++i) alice->sendDatagram(frameFrom(*video, 2));
  EXPECT_EQ(receive(*bob, 3).size(), 3u);
  // Dave joined for audio only. By now bob has had four video frames, so one forwarded to dave
  // would have had time to show.
  EXPECT_FALSE(dave->receiveDatagram());

  // Unsubscribing stops the flow: frame 3, sent once the server has both changes,
  // reaches carol only. Bob then subscribes again; frame 4 on his own path comes
  // after anything of frame 3 would have.
  ASSERT_TRUE(bob->setSubscriptions({}));
  // Carol is the witness for frame 3: its arrival at her proves the server has forwarded it, which
  // silence at bob alone could not show.
  ASSERT_TRUE(carol->setSubscriptions({"alice"}));
  ASSERT_TRUE(subscribed("bob", {}));
  ASSERT_TRUE(subscribed("carol", {"alice"}));
  alice->sendDatagram(frameFrom(*video, 3));
  const auto atCarol = receiveUntilTag(*carol, 3);
  // The list runs up to and including tag 3, so a size of 1 means none of the four earlier frames
  // was queued for her.
  ASSERT_EQ(atCarol.size(), 1u) << "carol received frames before subscribing";
  ASSERT_TRUE(bob->setSubscriptions({"alice"}));
  ASSERT_TRUE(subscribed("bob", {"alice"}));
  alice->sendDatagram(frameFrom(*video, 4));
  const auto atBob = receiveUntilTag(*bob, 4);
  ASSERT_FALSE(atBob.empty());
  for (const auto& d : atBob) EXPECT_NE(d.back(), 3) << "bob received a frame while unsubscribed";
}

TEST_F(TransportTest, KeyframeRequestsAndNacksAreRelayedToTheSender) {
  // Alice takes control messages in a handler, which tells each one.
  std::mutex m;
  // Shared with the handler, which may run on another thread, hence the mutex. These objects are
  // declared before alice so that they outlive the connection whose handler uses them.
  std::vector<ControlMessage> got;
  Changes arrived;
  ConnectionOptions o = clientOptions();
  o.handlers.onControl = [&](const ControlMessage& c) {
    {
      std::lock_guard lock(m);
      got.push_back(c);
    }
    // Told after the lock is released, because the waiting predicate takes the same mutex.
    arrived.notify();
  };
  auto alice = join("alice", "ch1", MediaKind::Video, o);
  auto bob = join("bob", "ch1", MediaKind::Video);
  ASSERT_TRUE(bob->sendControl({ControlMessage::Kind::KeyframeRequest, "alice", {}}));
  ASSERT_TRUE(bob->sendControl({ControlMessage::Kind::Nack, "alice", {3, 5, 70000}}));
  ASSERT_TRUE(arrived.waitUntil([&] {
    std::lock_guard lock(m);
    return got.size() >= 2;
  }));
  // Taken again for the checks, as the handler can still be called while alice is connected.
  std::lock_guard lock(m);
  EXPECT_EQ(got[0].kind, ControlMessage::Kind::KeyframeRequest);
  // The user id changes meaning on the way: bob names the target, alice, and the server hands
  // alice the name of the one who asked.
  EXPECT_EQ(got[0].userId, "bob");
  EXPECT_EQ(got[1].kind, ControlMessage::Kind::Nack);
  EXPECT_EQ(got[1].userId, "bob");
  // 70000 does not fit in 16 bits, so this fails if sequence numbers are narrowed anywhere on the
  // way.
  EXPECT_EQ(got[1].sequences, (std::vector<std::uint32_t>{3, 5, 70000}));
  // The request is not echoed to its sender, and one that names no target is refused at the call.
  EXPECT_FALSE(bob->receiveControl());
  EXPECT_FALSE(bob->sendControl({ControlMessage::Kind::KeyframeRequest, "", {}}));
}

TEST_F(TransportTest, RefusedJoinsGiveTheirExactAnswer) {
  const Bytes otherKey(16, 1);
  struct Case {
    const char* name;
    std::string token;
    std::string expected;
  };
  // The minted tokens differ from a valid one in a single ingredient, so the answer shows which
  // check refused it. For a token of another server the answer also carries that server's id,
  // taken from the token.
  const Case cases[] = {
      {"no token", "", "ERR:TOKEN_REQUIRED"},
      {"garbage", "not-a-token", "ERR:INVALID_TOKEN"},
      {"other key", sfu_double::mintVoiceToken(otherKey, sfu->serverId(), "ch1", "alice"),
       "ERR:INVALID_TOKEN"},
      {"other server", sfu_double::mintVoiceToken(kTokenKey, "sfu-eu-2", "ch1", "alice"),
       "ERR:WRONG_SFU:sfu-eu-2"},
      {"other user", sfu_double::mintVoiceToken(kTokenKey, sfu->serverId(), "ch1", "mallory"),
       "ERR:USER_MISMATCH"},
      {"other channel", sfu_double::mintVoiceToken(kTokenKey, sfu->serverId(), "ch9", "alice"),
       "ERR:NOT_MEMBER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn(clientOptions());
    JoinRequest r = request("alice", "ch1");
    r.voiceToken = c.token;
    EXPECT_FALSE(conn.connect(r));
    EXPECT_EQ(conn.lastError(), c.expected);
    EXPECT_FALSE(conn.isConnected());
    // A join that was refused never became a connection, so it must not count as a lost one.
    EXPECT_FALSE(conn.isConnectionLost());
  }
  EXPECT_EQ(sfu->memberCount("ch1"), 0u);

  // Scripted refusals, with a valid token: once, then admitted again.
  for (const char* answer : {"ERR:NOT_MEMBER", "ERR:WRONG_SFU:sfu-us-1", "ERR:TOKEN_REQUIRED"}) {
    SCOPED_TRACE(answer);
    // The count of 1 uses up the scripted answer on the first attempt; the second attempt on the
    // same object is then judged by its valid token and must also clear the old error.
    sfu->refuseJoins(answer, 1);
    Connection conn(clientOptions());
    EXPECT_FALSE(conn.connect(request("alice", "ch1")));
    EXPECT_EQ(conn.lastError(), answer);
    EXPECT_TRUE(conn.connect(request("alice", "ch1"))) << conn.lastError();
    EXPECT_EQ(conn.lastError(), "");
  }
}

TEST_F(TransportTest, AWrongFingerprintFailsBeforeAnyJoin) {
  Connection conn(clientOptions());
  JoinRequest r = request("alice", "ch1");
  // A single flipped bit in one byte is enough, so a comparison of only part of the fingerprint
  // could miss it.
  r.certFingerprint[17] ^= 0x01;
  EXPECT_FALSE(conn.connect(r));
  EXPECT_NE(conn.lastError().find("fingerprint"), std::string::npos) << conn.lastError();
  // The server has seen no join at all, so the client gave up before it sent its token.
  EXPECT_TRUE(sfu->joins().empty());
  EXPECT_EQ(sfu->memberCount("ch1"), 0u);
}

TEST_F(TransportTest, NothingListeningGivesConnectionRefused) {
  // A port that was just free: bound, read and closed again.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // The port stays zero, which makes the kernel choose a free one; getsockname then tells which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);

  Connection conn(clientOptions());
  JoinRequest r = request("alice", "ch1");
  r.endpoint = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  EXPECT_FALSE(conn.connect(r));
  // On loopback, a datagram to a closed UDP port is answered with an ICMP error, which the client
  // reports at once instead of waiting for its connect time-out.
  EXPECT_NE(conn.lastError().find("Connection refused"), std::string::npos) << conn.lastError();

  // No port, port zero, and text after the closing bracket: each is rejected as an endpoint, with
  // an error that says so.
  for (const char* bad : {"127.0.0.1", "127.0.0.1:0", "[::1]x"}) {
    r.endpoint = bad;
    EXPECT_FALSE(conn.connect(r));
    EXPECT_NE(conn.lastError().find("endpoint"), std::string::npos) << bad;
  }
}

TEST_F(TransportTest, ConnectsOverIpv6Too) {
  if (sfu->endpointV6().empty()) GTEST_SKIP() << "no IPv6 loopback here";
  Connection conn(clientOptions());
  JoinRequest r = request("alice", "ch1");
  r.endpoint = sfu->endpointV6();
  ASSERT_TRUE(conn.connect(r)) << conn.lastError();
  EXPECT_EQ(conn.stats().remoteAddress, sfu->endpointV6());
}

TEST_F(TransportTest, CountersAndSpeakerLevelsFollowWhatWasSent) {
  auto alice = join("alice", "ch1");
  auto bob = join("bob", "ch1");
  auto keys = stageProtector("alice", MediaKind::Audio);
  // Ten frames sealed, two of them never sent: two sequence gaps.
  const std::uint8_t levels[] = {60, 50, 5, 30, 40, 45, 35, 25, 22, 20};
  std::size_t bytes = 0, sent = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    Bytes f;
    // Sealing uses up a sequence number whether or not the frame is sent, which is what makes the
    // skipped frames visible as gaps. Only the last frame is marked as speaking.
    ASSERT_TRUE(keys->seal(Bytes(i + 1, 7), levels[i], i == 9, f));
    // Neither skipped frame is the first or the last, since the server can notice a gap only when
    // a later frame arrives. They are not adjacent either, so they make two separate gaps.
    if (i == 4 || i == 6) continue;
    bytes += f.size();
    ++sent;
    ASSERT_TRUE(alice->sendDatagram(f));
  }
  // Once bob has all eight frames the server has handled them, so the figures can be read without
  // polling.
  ASSERT_EQ(receive(*bob, sent).size(), sent);
  const auto quality = sfu->connectionQuality("ch1");
  auto it = std::find_if(quality.begin(), quality.end(),
                         [](const auto& p) { return p.userId == "alice"; });
  ASSERT_NE(it, quality.end());
  EXPECT_EQ(it->packetsReceived, sent);
  EXPECT_EQ(it->bytesReceived, bytes);
  EXPECT_EQ(it->seqGaps, 2u);
  // Ten sequence numbers were used and two are missing: 2 / 10 = 20 percent.
  EXPECT_FLOAT_EQ(it->upstreamLossPercent, 20.0f);
  // Levels are in dBov below full scale, so the smallest number is the loudest. The peak is the 5
  // of the third frame, which was sent.
  EXPECT_EQ(it->peakAudioLevelDbov, 5u);

  const auto speakers = sfu->activeSpeakers("ch1");
  ASSERT_EQ(speakers.size(), 1u);
  EXPECT_EQ(speakers[0].userId, "alice");
  // The speaker entry follows the latest frame, level 20 and speaking, not the peak of 5.
  EXPECT_EQ(speakers[0].audioLevel, 20u);
  EXPECT_TRUE(speakers[0].isSpeaking);

  // A frame claiming another sender is not forwarded nor counted.
  auto forged = stageProtector("bob", MediaKind::Audio);
  ASSERT_TRUE(alice->sendDatagram(frameFrom(*forged, 1)));
  // Three bytes are too short to be a frame; together with the forged one this makes the two drops
  // waited for below.
  ASSERT_TRUE(alice->sendDatagram(Bytes{1, 2, 3}));
  ASSERT_TRUE(sfu->waitUntil([&] { return sfu->droppedDatagrams() == 2; }));
  EXPECT_FALSE(bob->receiveDatagram());
}

TEST_F(TransportTest, LossAndDelayShowInWhatArrives) {
  auto alice = join("alice", "ch1");
  auto bob = join("bob", "ch1");
  auto keys = stageProtector("alice", MediaKind::Audio);

  sfu->setLoss(50);
  for (std::uint8_t i = 0; i < 20; ++i) alice->sendDatagram(frameFrom(*keys, i));
  // The loss is lifted once the server has taken all 20; a marker after that
  // tells when everything forwarded has arrived.
  const auto packetsFromAlice = [&] {
    // The counter includes packets the loss setting then discards, so it reaches 20 although only
    // half are forwarded.
    for (const auto& p : sfu->connectionQuality("ch1"))
      if (p.userId == "alice") return p.packetsReceived;
    // Alice may have no entry yet. The type is spelled out because both returns of the lambda must
    // have the same type.
    return std::uint64_t{0};
  };
  ASSERT_TRUE(sfu->waitUntil([&] { return packetsFromAlice() == 20; }));
  sfu->setLoss(0);
  // The marker lies outside the tags 0 to 19 used above, so it cannot be mistaken for one of them.
  alice->sendDatagram(frameFrom(*keys, 0xee));
  std::vector<Bytes> got;
  got = receiveUntilTag(*bob, 0xee);
  ASSERT_FALSE(got.empty());
  // Loss of 50 must drop exactly half, not about half: 10 of the 20 frames plus the marker make
  // 11.
  EXPECT_EQ(got.size(), 11u);

  sfu->setDelay(300ms);
  // Taken before the send, so the measured time can only be longer than the server's delay, never
  // shorter.
  const auto sentAt = std::chrono::steady_clock::now();
  alice->sendDatagram(frameFrom(*keys, 1));
  auto d = bob->waitDatagram(20s);
  ASSERT_TRUE(d);
  EXPECT_GE(std::chrono::steady_clock::now() - sentAt, 300ms);
}

TEST_F(TransportTest, ASilentlyDroppedClientReportsTheConnectionLost) {
  std::string lostReason;
  std::atomic<bool> lostCalled = false;
  ConnectionOptions o = clientOptions(1000ms);
  o.handlers.onLost = [&](const std::string& why) {
    // The order matters: the string is written before the atomic flag, so a test thread that sees
    // the flag set can read the string without a lock.
    lostReason = why;
    lostCalled = true;
  };  // join() tells the fixture after this handler has run
  o.handlers.onDatagram = [](std::span<const std::uint8_t>) {};
  auto bob = join("bob", "ch1", MediaKind::Audio, o);
  ASSERT_TRUE(sfu->dropClient("bob"));
  ASSERT_TRUE(lost.waitUntil([&] { return lostCalled.load(); }));
  EXPECT_TRUE(bob->isConnectionLost());
  EXPECT_FALSE(bob->isConnected());
  EXPECT_NE(bob->lastError().find("idle"), std::string::npos) << bob->lastError();
  EXPECT_EQ(lostReason, bob->lastError());
  // A lost connection cannot be revived by a new socket; rebinding and sending both fail until
  // there is a fresh connect.
  EXPECT_FALSE(bob->rebind());
  EXPECT_FALSE(bob->sendDatagram(Bytes{1}));
}

TEST_F(TransportTest, AClosedClientReportsConnectionReset) {
  auto bob = join("bob", "ch1");
  ASSERT_TRUE(sfu->closeClient("bob"));
  // Unlike a drop, a close is told to the client, so bob learns of it without running into his
  // idle time-out.
  ASSERT_TRUE(waitLost(*bob));
  EXPECT_NE(bob->lastError().find("connection reset"), std::string::npos) << bob->lastError();
  EXPECT_TRUE(sfu->waitUntil([&] { return sfu->memberCount("ch1") == 0; }));
  // A fresh connect clears the loss.
  ASSERT_TRUE(bob->connect(request("bob", "ch1"))) << bob->lastError();
  EXPECT_FALSE(bob->isConnectionLost());
}

TEST_F(TransportTest, ARebindMovesToANewPortAndDatagramsGoOn) {
  auto alice = join("alice", "ch1");
  auto bob = join("bob", "ch1");
  auto keys = stageProtector("alice", MediaKind::Audio);
  auto bobKeys = stageProtector("bob", MediaKind::Audio);
  alice->sendDatagram(frameFrom(*keys, 1));
  ASSERT_EQ(receive(*bob, 1).size(), 1u);

  const std::string before = alice->stats().localAddress;
  ASSERT_TRUE(alice->rebind());
  // The address is read right after rebind returns, so the snapshot must already show the new
  // socket by then.
  const std::string after = alice->stats().localAddress;
  EXPECT_NE(after, before);
  EXPECT_EQ(alice->stats().rebinds, 1u);

  alice->sendDatagram(frameFrom(*keys, 2));
  ASSERT_EQ(receive(*bob, 1).size(), 1u);
  // The server's client list announces nothing: checked again on a back-off.
  ASSERT_TRUE(pollUntil([&] {
    const auto remotes = sfu->remoteAddresses("alice");
    // Exactly one address, equal to the new one: the server moved the existing client and did not
    // add a second.
    return remotes.size() == 1 && remotes[0] == after;
  }));
  // The other direction matters too: this frame reaches alice only if the server now sends to her
  // new port.
  bob->sendDatagram(frameFrom(*bobKeys, 3));
  ASSERT_EQ(receive(*alice, 1).size(), 1u);
  EXPECT_TRUE(alice->isConnected());
  EXPECT_FALSE(alice->isConnectionLost());
}

TEST_F(TransportTest, ConnectWhileConnectedLeavesFirst) {
  auto alice = join("alice", "ch1");
  ASSERT_TRUE(sfu->waitUntil([&] { return sfu->memberCount("ch1") == 1; }));
  // The same object joins another channel with no disconnect before it; the old membership has to
  // end on the server as well, not just in the client.
  ASSERT_TRUE(alice->connect(request("alice", "ch2"))) << alice->lastError();
  EXPECT_TRUE(sfu->waitUntil([&] { return sfu->memberCount("ch1") == 0; }));
  EXPECT_EQ(sfu->memberCount("ch2"), 1u);
  alice->disconnect();
  EXPECT_FALSE(alice->isConnected());
  // Leaving on purpose is not a loss.
  EXPECT_FALSE(alice->isConnectionLost());
  EXPECT_TRUE(sfu->waitUntil([&] { return sfu->memberCount("ch2") == 0; }));
}

TEST_F(TransportTest, TheHealthPortEchoesTheProbe) {
  const auto hp = parseHostPort(sfu->healthAddress());
  ASSERT_TRUE(hp);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // Bounds the recv below to 20 seconds; on a time-out it returns -1, which fails the length check
  // instead of hanging the test.
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(hp->port);
  inet_pton(AF_INET, hp->host.c_str(), &to.sin_addr);
  const std::uint8_t probe[12] = {'M', 'R', 'L', 'N', '-', 'P', 1, 2, 3, 250, 251, 252};
  ASSERT_EQ(sendto(fd, probe, sizeof(probe), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 12);
  std::uint8_t reply[64];
  const ssize_t n = recv(fd, reply, sizeof(reply), 0);
  close(fd);
  // The reply may be longer than the probe; only its first 12 bytes have to match.
  ASSERT_GE(n, 12);
  EXPECT_TRUE(std::equal(probe, probe + 12, reply));
}

TEST_F(TransportTest, ManyControlMessagesArriveWholeAndInOrder) {
  auto alice = join("alice", "ch1", MediaKind::Video);
  auto bob = join("bob", "ch1", MediaKind::Video);
  constexpr std::uint32_t kCount = 400;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    // Length and content both depend on i, so a cut, merged or reordered message shows up. For i =
    // 10 the list is 10 % 7 + 1 = 4 entries, each of them 10.
    std::vector<std::uint32_t> seqs(i % 7 + 1, i);
    ASSERT_TRUE(bob->sendControl({ControlMessage::Kind::Nack, "alice", seqs}));
  }
  std::vector<ControlMessage> got;
  ASSERT_TRUE(pollUntil([&] {  // the control queue has no waiting receive
    while (auto m = alice->receiveControl()) got.push_back(*m);
    return got.size() >= kCount;
  }));
  for (std::uint32_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(got[i].sequences, std::vector<std::uint32_t>(i % 7 + 1, i)) << i;
  }
}

TEST_F(TransportTest, SeveralThreadsSendOnOneConnection) {
  auto alice = join("alice", "ch1");
  auto bob = join("bob", "ch1");
  auto keys = stageProtector("alice", MediaKind::Audio);
  constexpr int kThreads = 4, kEach = 40;
  std::vector<std::thread> threads;
  std::atomic<int> accepted = 0;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The threads share the protector as well as the connection, so sealing must also stand
        // concurrent calls. Reading the stats in between adds contention with the sends.
        if (alice->sendDatagram(frameFrom(*keys, static_cast<std::uint8_t>(t)))) ++accepted;
        (void)alice->stats();
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads with 40 frames each make 160; the counter is read only after the joins. Order
  // between threads is undefined, so only the number of arrivals is checked.
  ASSERT_EQ(accepted, kThreads * kEach);
  EXPECT_EQ(receive(*bob, kThreads * kEach).size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(TransportTest, ASecondConnectionOfAMemberReplacesTheFirst) {
  auto first = join("alice", "ch1");
  // The same user in the same channel: the server keeps the newer connection and resets the older,
  // so the member count settles at 1, not 2.
  auto second = join("alice", "ch1");
  ASSERT_TRUE(waitLost(*first));
  EXPECT_NE(first->lastError().find("connection reset"), std::string::npos) << first->lastError();
  EXPECT_TRUE(second->isConnected());
  EXPECT_TRUE(sfu->waitUntil([&] { return sfu->memberCount("ch1") == 1; }));
}

TEST_F(TransportTest, AServerThatNeverAnswersTimesOut) {
  // A socket that takes every packet and answers none.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Being bound is what matters: with the port open the kernel sends no refusal, so the client
  // hears nothing and has to reach its own time-out.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ConnectionOptions o = clientOptions();
  o.connectTimeout = 300ms;
  Connection conn(o);
  JoinRequest r = request("alice", "ch1");
  r.endpoint = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  EXPECT_FALSE(conn.connect(r));
  // Closed only after connect has returned; closing earlier would turn the silence into a refused
  // connection.
  close(fd);
  EXPECT_EQ(conn.lastError(), "timed out connecting to the voice server");
  EXPECT_FALSE(conn.isConnected());
  EXPECT_FALSE(conn.isConnectionLost());
}

TEST_F(TransportTest, ARebindWhosePathFailsToValidateIsLost) {
  // The long idle time-out keeps it from ending the connection first, which would give a different
  // error from the one checked at the end.
  auto alice = join("alice", "ch1", MediaKind::Audio, clientOptions(30000ms));
  auto bob = join("bob", "ch1");
  ASSERT_TRUE(sfu->waitUntil([&] { return sfu->memberCount("ch1") == 2; }));
  // The server stops answering: the new path never validates, well before the
  // idle time-out would end the connection. The server carries out its orders
  // in turn, so once bob's close (ordered after the drop) reaches him the drop
  // is in force.
  ASSERT_TRUE(sfu->dropClient("alice"));
  ASSERT_TRUE(sfu->closeClient("bob"));
  ASSERT_TRUE(waitLost(*bob));
  // Rebind succeeds as soon as the client has moved to its new socket; the failed validation shows
  // up later as a lost connection, not as a false result here.
  ASSERT_TRUE(alice->rebind());
  ASSERT_TRUE(waitLost(*alice));
  EXPECT_NE(alice->lastError().find("validate"), std::string::npos) << alice->lastError();
}

}  // namespace
}  // namespace marlune::transport::testing
