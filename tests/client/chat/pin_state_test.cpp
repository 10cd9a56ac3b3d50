// The client-wide pins against the fake server: loading and the stream, the
// latest subscription winning, the optimistic pin and unpin per answer,
// direct-message pins decrypted, the popover's unpin texts and the resync.
#include "chat_state_test_support.h"

#include "core/services/api/grpc_error.h"
#include "features/chat/state/pin_state.h"

#include <stdexcept>

namespace marlune {
namespace {

using namespace chat_testing;

// The full method names under which the fake server holds, refuses and counts calls.
const std::string kList = chatRpc("GetPinnedMessages");
const std::string kPin = chatRpc("PinMessage");
const std::string kUnpin = chatRpc("UnpinMessage");
const std::string kStream = chatRpc("StreamPins");
// A fixed present lets a pin stamped by the client be compared exactly. It is far later than the
// small times the tests give their pins, such as 1000, so a pin made "now" sorts first.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);

::marlune::PinnedMessage wirePin(const std::string& messageId, const std::string& channelId,
                                 qint64 at, bool withMessage = true) {
  ::marlune::PinnedMessage p;
  p.set_message_id(messageId);
  p.set_channel_id(channelId);
  p.set_pinned_by_user_id("u2");
  p.set_pinned_by_user_name("Bob");
  p.set_pinned_at(at);
  // mutable_message() marks the field as present, so it is called just when a message is wanted;
  // otherwise the pin arrives with none.
  if (withMessage) *p.mutable_message() = wireMessage(messageId, channelId, "text " + messageId);
  return p;
}

::marlune::PinEvent wireEvent(const std::string& messageId, const std::string& channelId,
                              bool pinned, qint64 at = 0) {
  ::marlune::PinEvent e;
  // An event built here carries no message, and with at left at 0 it carries no time either; the
  // notifier then stamps the pin with its own now.
  e.set_message_id(messageId);
  e.set_channel_id(channelId);
  e.set_pinned(pinned);
  e.set_pinned_by_user_id("u3");
  e.set_pinned_by_user_name("Carol");
  e.set_pinned_at(at);
  return e;
}

// Keeps the order of the list, so comparing the ids also checks the sorting.
QStringList idsOf(const QList<models::PinnedMessageInfo>& pins) {
  QStringList ids;
  for (const auto& p : pins) ids << p.messageId;
  return ids;
}

class PinTest : public ChatStateTest {
 protected:
  void SetUp() override {
    ChatStateTest::SetUp();
    storeMessages({wireMessage("m1", "c1"), wireMessage("m2", "c1"), wireMessage("m3", "c1"),
                   wireMessage("x1", "c2")});
    make();
  }
  void disposeOwners() override { notifier.reset(); }
  // Gives an empty notifier while the server's pins and call counts stay as they are. The new
  // notifier is built before the assignment destroys the old one, so both exist for a moment.
  void make(api::ConnectionRecoveryService* recovery = nullptr) {
    PinNotifier::Services services;
    services.client = client.get();
    services.scheduler = &clock;
    services.recovery = recovery;
    services.now = [] { return kNow; };
    services.channelById = [this](const QString& id) -> std::optional<models::ChannelInfo> {
      // Any id but dm1 yields no channel, and for such a channel the notifier asks for no keys.
      if (id != QStringLiteral("dm1")) return std::nullopt;
      models::ChannelInfo dm;
      dm.id = id;
      dm.type = QStringLiteral("dm");
      dm.members = {"me", "u2"};
      return dm;
    };
    services.ensureChannelKeys = [this](QString channelId, QStringList members) -> QCoro::Task<> {
      // Recorded before the possible throw, so a failed request is listed as well.
      keyRequests << channelId + QLatin1Char('=') + members.join(QLatin1Char(','));
      if (!keyAvailable) throw std::runtime_error("no key bundle");
      // decrypt reads this flag, so readable text in a pin proves that the key setup ran before
      // the decryption.
      keyReady = true;
      co_return;
    };
    services.decrypt = [this](const models::ChatMessage& m) {
      // Works on a copy, so the encrypted content stays in the message beside the readable text.
      models::ChatMessage copy = m;
      copy.content = keyReady ? QStringLiteral("plain ") + QString::fromUtf8(m.encryptedContent)
                              : QStringLiteral("[Encrypted message - fetching key...]");
      return copy;
    };
    // A fixed seed keeps the reconnect delay the same from run to run.
    services.reconnectSeed = 3;
    notifier = std::make_unique<PinNotifier>(std::move(services));
  }
  void storePins(std::initializer_list<::marlune::PinnedMessage> pins) {
    state().extension<fake::FakeChatStore>().with([&](fake::FakeChatStore::Data& d) {
      // Adds to the pins already stored, so a test can bring in a further pin later without
      // listing the earlier ones again.
      d.pins.insert(d.pins.end(), pins.begin(), pins.end());
    });
  }
  QStringList pinsOf(const QString& channelId) const {
    return idsOf(notifier->state().pinsOf(channelId));
  }
  QStringList pinnedIds() const {
    QStringList ids(notifier->state().pinnedMessageIds.cbegin(),
                    notifier->state().pinnedMessageIds.cend());
    // Sorted so that a comparison does not hang on the order in which the container gives its ids.
    ids.sort();
    return ids;
  }
  void publish(const std::string& channelId, const ::marlune::PinEvent& e) {
    // The channel given here picks the streams that receive the event, while the event names its
    // own channel. The two may differ, which is how a c2 pin is sent over c1's stream.
    state().publish(kStream, channelStreams(channelId), e);
  }

  QStringList keyRequests;
  bool keyAvailable = true;
  bool keyReady = false;
  std::unique_ptr<PinNotifier> notifier;
};

// The times 1000, 3000 and 2000 give the order m2, m3, m1. x1 has the latest time of all but
// belongs to c2, so it must not appear.
TEST_F(PinTest, SubscribingLoadsTheChannelNewestFirstAndOpensItsStream) {
  storePins({wirePin("m1", "c1", 1000), wirePin("m2", "c1", 3000), wirePin("m3", "c1", 2000),
             wirePin("x1", "c2", 5000)});
  auto load = notifier->subscribeToChannel("c1");
  // The coroutine runs inside the call up to its first suspension, so the loading flag is already
  // set before the event loop turns.
  EXPECT_TRUE(notifier->state().isLoading);
  await(load);
  EXPECT_FALSE(notifier->state().isLoading);
  EXPECT_EQ(pinsOf("c1"), (QStringList{"m2", "m3", "m1"}));
  EXPECT_EQ(pinnedIds(), (QStringList{"m1", "m2", "m3"}));
  const auto first = notifier->state().pinsOf("c1").first();
  EXPECT_EQ(first.pinnedByUserName, "Bob");
  ASSERT_TRUE(first.message.has_value());
  EXPECT_EQ(first.message->content, "text m2");
  ASSERT_TRUE(streamOpen(kStream, "c1"));

  // Another channel keeps what it had; this one's ids are replaced.
  await(notifier->subscribeToChannel("c2"));
  EXPECT_EQ(pinsOf("c2"), QStringList{"x1"});
  EXPECT_EQ(pinsOf("c1"), (QStringList{"m2", "m3", "m1"}));
  state().extension<fake::FakeChatStore>().with([](fake::FakeChatStore::Data& d) {
    std::erase_if(d.pins, [](auto& p) { return p.message_id() == "m3"; });
  });
  await(notifier->subscribeToChannel("c1"));
  EXPECT_EQ(pinsOf("c1"), (QStringList{"m2", "m1"}));
  // The reload took m3 out of c1's ids and left x1, which belongs to c2.
  EXPECT_EQ(pinnedIds(), (QStringList{"m1", "m2", "x1"}));
}

// The channel named in the event decides which list changes, not the channel of the stream it came
// on.
TEST_F(PinTest, StreamEventsAreKeyedByTheirOwnChannel) {
  storePins({wirePin("m1", "c1", 1000)});
  await(notifier->subscribeToChannel("c1"));
  ASSERT_TRUE(streamOpen(kStream, "c1"));
  publish("c1", wireEvent("m2", "c1", true));        // no time: now, so newest
  publish("c1", wireEvent("x1", "c2", true, 500));   // another channel's pin
  publish("c1", wireEvent("zz", "c1", false));       // not in the list: nothing
  publish("c1", wireEvent("m1", "c1", true, 2000));  // replaces its pin
  // m1 first came from Bob, and Carol appears on it with the fourth event. Events on one stream
  // arrive in order, so by then the first three, including the unpin of the unknown zz, have been
  // handled.
  ASSERT_TRUE(spinUntil([&] {
    return notifier->state().pinsOf("c1").size() == 2 &&
           notifier->state().pinsOf("c1").last().pinnedByUserName == "Carol";
  }));
  EXPECT_EQ(pinsOf("c1"), (QStringList{"m2", "m1"}));
  EXPECT_EQ(notifier->state().pinsOf("c1").first().pinnedAt, kNow);
  EXPECT_FALSE(notifier->state().pinsOf("c1").first().message.has_value());
  EXPECT_EQ(pinsOf("c2"), QStringList{"x1"});
  EXPECT_EQ(pinnedIds(), (QStringList{"m1", "m2", "x1"}));
  publish("c1", wireEvent("m1", "c1", false));
  ASSERT_TRUE(spinUntil([&] { return pinsOf("c1") == QStringList{"m2"}; }));
  EXPECT_EQ(pinnedIds(), (QStringList{"m2", "x1"}));
}

// Loads once with success and once with a refusal. The second load must leave m1 from the first
// one in place and still subscribe to the stream.
TEST_F(PinTest, AFailedLoadKeepsThePinsShowsTheErrorAndStillOpensTheStream) {
  storePins({wirePin("m1", "c1", 1000)});
  await(notifier->subscribeToChannel("c1"));
  LogCapture logs;
  refuse(kList, grpc::StatusCode::UNAVAILABLE, "down");
  await(notifier->subscribeToChannel("c1"));
  const PinState& s = notifier->state();
  EXPECT_FALSE(s.isLoading);
  EXPECT_EQ(s.errorText(), "gRPC Error (code: 14, codeName: UNAVAILABLE, message: down)");
  EXPECT_EQ(pinsOf("c1"), QStringList{"m1"});
  EXPECT_TRUE(logs.text().contains("Failed to load pinned messages: gRPC Error (code: 14"));
  // The second load's stream is open (published until it arrives: the first
  // load's stream may still be open at the server for a moment), and any
  // later change clears the error.
  ASSERT_TRUE(spinUntil([&] {
    publish("c1", wireEvent("m2", "c1", true, 10));
    return !notifier->state().hasError();
  }));
  // m2 is pinned at 10, before m1's 1000, so it comes last. Publishing it repeatedly replaces the
  // same pin and adds no second entry.
  EXPECT_EQ(pinsOf("c1"), (QStringList{"m1", "m2"}));
  ASSERT_TRUE(
      spinUntil([&] { return state().stream(kStream).openMatching(channelStreams("c1")) == 1; }));
}

// c1's list is held back while c2 is subscribed and finishes, so c1's answer arrives late. That
// answer must change nothing.
TEST_F(PinTest, OverlappingSubscriptionsLeaveOnlyTheLatestChannelsListAndStream) {
  storePins({wirePin("m1", "c1", 1000), wirePin("x1", "c2", 2000)});
  auto gate = holdNext(kList);
  auto first = notifier->subscribeToChannel("c1");
  // The first call has to be at the gate before the second one starts, or c2's call might be the
  // one held.
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  await(notifier->subscribeToChannel("c2"));
  // The flag follows the latest subscription: it is down although c1's answer is still
  // outstanding.
  EXPECT_FALSE(notifier->state().isLoading);
  gate->open();
  await(first);
  EXPECT_EQ(pinsOf("c2"), QStringList{"x1"});
  // contains() is stricter than an empty pinsOf(), which would also accept a c1 entry with an
  // empty list.
  EXPECT_FALSE(notifier->state().pinsByChannel.contains("c1"));
  EXPECT_EQ(pinnedIds(), QStringList{"x1"});
  EXPECT_FALSE(notifier->state().isLoading);
  EXPECT_EQ(notifier->currentChannelId(), "c2");
  ASSERT_TRUE(streamOpen(kStream, "c2"));
  // A single stream was opened in all, so the overtaken subscription did not open one for c1 even
  // briefly.
  EXPECT_EQ(state().callCount(kStream), 1);
  EXPECT_EQ(state().stream(kStream).openMatching(channelStreams("c1")), 0);

  // The same once both lists have arrived: the stream follows the latest call.
  await(notifier->subscribeToChannel("c1"));
  ASSERT_TRUE(streamOpen(kStream, "c1"));
  ASSERT_TRUE(streamClosed(kStream, "c2"));
}

// ALREADY_EXISTS counts as success, since the message is pinned either way. A refusal takes the
// optimistic pin away again, logs the failure and throws to the caller.
TEST_F(PinTest, APinIsShownAtOnceAndItsAnswerDecidesWhatStays) {
  struct Case {
    const char* name;
    grpc::StatusCode code;
    bool stays;
    bool throws;
  };
  const Case cases[] = {
      {"accepted", grpc::StatusCode::OK, true, false},
      {"already exists", grpc::StatusCode::ALREADY_EXISTS, true, false},
      {"refused", grpc::StatusCode::PERMISSION_DENIED, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    // The accepted case leaves m1 pinned at the server, so the stored pins are cleared before each
    // case as well as the notifier.
    state().extension<fake::FakeChatStore>().with(
        [](fake::FakeChatStore::Data& d) { d.pins.clear(); });
    LogCapture logs;
    auto gate = std::make_shared<fake::CallGate>();
    refuse(kPin, c.code, "no", gate);  // OK: held, then the server's own answer
    // The pin is in the state by the time the call returns, and the gate keeps the answer back, so
    // what is checked next can come from the client alone.
    auto pin = notifier->pinMessage("m1", "c1");
    // The optimistic pin: no pinner, now, no message.
    ASSERT_EQ(pinsOf("c1"), QStringList{"m1"});
    const auto optimistic = notifier->state().pinsOf("c1").first();
    EXPECT_EQ(optimistic.pinnedByUserId, "");
    EXPECT_EQ(optimistic.pinnedByUserName, "");
    EXPECT_EQ(optimistic.pinnedAt, kNow);
    EXPECT_FALSE(optimistic.message.has_value());
    EXPECT_TRUE(notifier->state().isPinned("m1"));
    ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
    gate->open();
    bool threw = false;
    try {
      await(pin);
    } catch (const api::GrpcError&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.throws);
    EXPECT_EQ(pinsOf("c1"), c.stays ? QStringList{"m1"} : QStringList{});
    EXPECT_EQ(notifier->state().isPinned("m1"), c.stays);
    // Code 7 is PERMISSION_DENIED, the one case in the table that throws; ALREADY_EXISTS must not
    // log a failure.
    EXPECT_EQ(logs.text().contains("Failed to pin message: gRPC Error (code: 7"), c.throws);
    if (c.code == grpc::StatusCode::OK) {
      // The server's pin took the optimistic one's place.
      const auto stored = notifier->state().pinsOf("c1").first();
      EXPECT_EQ(stored.pinnedByUserName, "alice");
      ASSERT_TRUE(stored.message.has_value());
      EXPECT_EQ(stored.message->content, "hello");
    }
  }
}

// The notifier already knows m1 as pinned from its loaded list, so it finishes without a call and
// without an error.
TEST_F(PinTest, PinningAPinnedMessageSendsNothing) {
  storePins({wirePin("m1", "c1", 1000)});
  await(notifier->subscribeToChannel("c1"));
  await(notifier->pinMessage("m1", "c1"));
  EXPECT_EQ(state().callCount(kPin), 0);
}

// NOT_FOUND counts as success, because the pin is gone as wanted. Any refusal that throws must
// first restore the list.
TEST_F(PinTest, AnUnpinIsShownAtOnceAndAFailurePutsThePinBackInItsPlace) {
  struct Case {
    const char* name;
    grpc::StatusCode code;
    QStringList after;
    bool throws;
  };
  const Case cases[] = {
      {"accepted", grpc::StatusCode::OK, {"m3", "m1"}, false},
      {"not found", grpc::StatusCode::NOT_FOUND, {"m3", "m1"}, false},
      {"refused", grpc::StatusCode::PERMISSION_DENIED, {"m3", "m2", "m1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    state().extension<fake::FakeChatStore>().with([](fake::FakeChatStore::Data& d) {
      // m2 lies between the other two in time, so a pin put back at either end of the list instead
      // of in its place would fail the check.
      d.pins = {wirePin("m1", "c1", 1000), wirePin("m2", "c1", 2000), wirePin("m3", "c1", 3000)};
    });
    await(notifier->subscribeToChannel("c1"));
    LogCapture logs;
    auto gate = std::make_shared<fake::CallGate>();
    refuse(kUnpin, c.code, "no", gate);
    auto unpin = notifier->unpinMessage("m2", "c1");
    EXPECT_EQ(pinsOf("c1"), (QStringList{"m3", "m1"}));
    EXPECT_FALSE(notifier->state().isPinned("m2"));
    ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
    gate->open();
    std::exception_ptr failure;
    try {
      // Catches everything and keeps the exception itself, because unpinFailureText takes an
      // exception pointer.
      await(unpin);
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_EQ(static_cast<bool>(failure), c.throws);
    EXPECT_EQ(pinsOf("c1"), c.after);
    // Throwing and still being pinned go together: the pin comes back in exactly the case that
    // throws.
    EXPECT_EQ(notifier->state().isPinned("m2"), c.throws);
    EXPECT_EQ(logs.text().contains("Failed to unpin message: "), c.throws);
    if (failure) {
      EXPECT_EQ(unpinFailureText(failure), "You don't have permission to unpin in this channel.");
    }
  }
}

TEST(PinUnpinTexts, PermissionDeniedHasItsOwnTextAndEveryOtherFailureTheSame) {
  // The generic lambda keeps each error's own type, so make_exception_ptr stores a GrpcError as
  // such and not as a base class.
  const auto as = [](auto error) { return unpinFailureText(std::make_exception_ptr(error)); };
  // Code 7 is PERMISSION_DENIED; 13 (INTERNAL) and 16 (UNAUTHENTICATED) below get the general
  // text, as does an error that is no gRPC error.
  EXPECT_EQ(as(api::GrpcError(7, "denied")), "You don't have permission to unpin in this channel.");
  EXPECT_EQ(as(api::GrpcError(13, "boom")), "Failed to unpin message.");
  EXPECT_EQ(as(api::GrpcError(16, "expired")), "Failed to unpin message.");
  EXPECT_EQ(as(std::runtime_error("offline")), "Failed to unpin message.");
}

// d1 has encrypted content and d2 does not, so one list shows both that d1 is decrypted and that
// d2 is left as it is.
TEST_F(PinTest, DirectMessagePinsAreDecryptedAfterTheKeysAreSetUp) {
  auto encrypted = wirePin("d1", "dm1", 1000);
  encrypted.mutable_message()->set_content("");
  encrypted.mutable_message()->set_encrypted_content("secret words");
  encrypted.mutable_message()->set_nonce("nonce-bytes");
  auto plain = wirePin("d2", "dm1", 2000);
  storePins({encrypted, plain});
  await(notifier->subscribeToChannel("dm1"));
  // One request covers the whole channel, whatever the number of pins, and it names the members
  // channelById gave.
  EXPECT_EQ(keyRequests, QStringList{"dm1=me,u2"});
  const auto pins = notifier->state().pinsOf("dm1");
  ASSERT_EQ(idsOf(pins), (QStringList{"d2", "d1"}));
  // Had d2 gone through decrypt, its text would have been replaced by "plain " and nothing after
  // it.
  EXPECT_EQ(pins[0].message->content, "text d2");
  EXPECT_EQ(pins[1].message->content, "plain secret words");
  EXPECT_EQ(pins[1].message->encryptedContent, "secret words");

  // A streamed pin is decrypted the same way.
  ASSERT_TRUE(streamOpen(kStream, "dm1"));
  auto event = wireEvent("d3", "dm1", true, 3000);
  *event.mutable_message() = encrypted.message();
  // The message is a copy of d1's, so it needs its own id, and its own encrypted text to tell the
  // streamed pin from the loaded one.
  event.mutable_message()->set_id("d3");
  event.mutable_message()->set_encrypted_content("more");
  publish("dm1", event);
  ASSERT_TRUE(spinUntil([&] { return notifier->state().pinsOf("dm1").size() == 3; }));
  EXPECT_EQ(notifier->state().pinsOf("dm1").first().message->content, "plain more");
}

// A failed key setup does not fail the load: the pin is listed, the state has no error, and the
// cause goes to the log.
TEST_F(PinTest, WithoutAKeyDirectMessagePinsShowThePlaceholderAndTheFailureIsLogged) {
  keyAvailable = false;
  auto encrypted = wirePin("d1", "dm1", 1000);
  // The readable content "text d1" is still in this message, so the check also shows that the
  // placeholder replaces it once encrypted content is present.
  encrypted.mutable_message()->set_encrypted_content("secret");
  storePins({encrypted});
  LogCapture logs;
  await(notifier->subscribeToChannel("dm1"));
  EXPECT_TRUE(logs.text().contains("Pin E2E key setup failed for dm1: no key bundle"));
  ASSERT_EQ(pinsOf("dm1"), QStringList{"d1"});
  EXPECT_EQ(notifier->state().pinsOf("dm1").first().message->content,
            "[Encrypted message - fetching key...]");
  EXPECT_FALSE(notifier->state().hasError());
}

TEST_F(PinTest, PlainChannelsAskForNoKeys) {
  storePins({wirePin("m1", "c1", 1000)});
  await(notifier->subscribeToChannel("c1"));
  EXPECT_TRUE(keyRequests.isEmpty());
}

// A stream brings what changes while it is open, so pins made during the gap must come from a
// fresh list.
TEST_F(PinTest, AReconnectReloadsTheListBeforeReopeningTheStream) {
  storePins({wirePin("m1", "c1", 1000)});
  await(notifier->subscribeToChannel("c1"));
  ASSERT_TRUE(streamOpen(kStream, "c1"));
  LogCapture logs;
  // An end with status OK is no error, but it still leads to a reconnect.
  state().stream(kStream).finishMatching(channelStreams("c1"), grpc::Status::OK);
  ASSERT_TRUE(spinUntil([&] { return notifier->reconnector().isPending(); }));
  EXPECT_TRUE(logs.text().contains("Pin stream closed, reconnecting"));
  // Pinned while the stream was down.
  storePins({wirePin("m2", "c1", 2000)});
  // Covers the longest first delay, 1250 ms, so the reconnect is due whatever the seed gave.
  clock.advance(1250);
  ASSERT_TRUE(waitForCalls(kList, 2));
  ASSERT_TRUE(streamOpen(kStream, "c1"));
  // No event was published for m2, so it can have come from the second list call alone.
  EXPECT_EQ(pinsOf("c1"), (QStringList{"m2", "m1"}));

  state().stream(kStream).finishMatching(channelStreams("c1"),
                                         grpc::Status(grpc::StatusCode::INTERNAL, "oops"));
  ASSERT_TRUE(spinUntil([&] { return notifier->reconnector().isPending(); }));
  EXPECT_TRUE(logs.text().contains("Pin stream error: gRPC Error (code: 13"));
}

TEST_F(PinTest, AResyncDropsEveryChannelAndReloadsTheCurrentOne) {
  api::ConnectionRecoveryService recovery(clock);
  // The notifier made in SetUp was given no recovery service, so the count of 1 below belongs to
  // this one.
  make(&recovery);
  EXPECT_EQ(recovery.registeredCount(), 1u);
  storePins({wirePin("m1", "c1", 1000), wirePin("x1", "c2", 2000)});
  await(notifier->subscribeToChannel("c2"));
  await(notifier->subscribeToChannel("c1"));
  await(notifier->resync());
  EXPECT_EQ(pinsOf("c1"), QStringList{"m1"});
  EXPECT_FALSE(notifier->state().pinsByChannel.contains("c2"));
  EXPECT_EQ(pinnedIds(), QStringList{"m1"});
  // Two subscriptions and one reload of c1 make three; c2 is dropped without being fetched again.
  EXPECT_EQ(state().callCount(kList), 3);
  ASSERT_TRUE(streamOpen(kStream, "c1"));
  // The notifier unregisters when destroyed and holds a pointer to recovery, a local of this test,
  // so it must go before the test ends.
  notifier.reset();
  EXPECT_EQ(recovery.registeredCount(), 0u);
}

}  // namespace
}  // namespace marlune
