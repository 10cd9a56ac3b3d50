// Rejoining the last direct call: a new call placed on the last call's
// channel through the fake call service and its media joined on the
// voice-server double, and each way the rejoin fails.
#include "features/calls/state/call_join.h"
#include "call_test_support.h"
#include "core/providers/voice/last_voice_session.h"
#include "core/providers/voice/voice_notifier.h"
#include "core/providers/voice/voice_signaling.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/services/voice/audio_ffi.h"
#include "core/storage/settings_store.h"
#include "dm_call_world.h"
#include "marlune_audio_variants.h"
#include "marlune_crypto_variants.h"
#include "sfu_double.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>

namespace marlune::calls {
namespace {

using marlune::testing::spinUntil;
using testing::kEnd;
using testing::kInitiate;

const std::string kJoin = "/marlune.ChannelService/JoinChannel";
// kMe (alice) and bob share the direct-message channel dm1; the fake call
// service offers the double as the call's voice server, and so does the
// channel join of the wrong-server retry.
class CallRejoinTest : public marlune::testing::DmCallWorld {
 protected:
  void SetUp() override {
    DmCallWorld::SetUp();
    if (HasFatalFailure()) return;
    last->setActive(voice::LastVoiceSessionKind::call, QStringLiteral("dm1"),
                    QStringLiteral("bob"));
    shown = true;
    errors.clear();
    callsAskedFor.clear();
  }

  CallRejoin rejoin(bool signedIn = true) {
    CallRejoin r;
    r.services.client = client.get();
    r.services.voice = voiceSession.get();
    r.services.signaling = signaling.get();
    r.services.last = last.get();
    r.services.localUserId = [signedIn]() -> std::optional<QString> {
      return signedIn ? std::optional<QString>(kMe) : std::nullopt;
    };
    r.calls = [this](const QString& userId) {
      callsAskedFor << userId;
      return calls.get();
    };
    r.shown = [this] { return shown; };
    r.showError = [this](const QString& text) { errors << text; };
    return r;
  }
  void reconnect(bool signedIn = true) {
    ASSERT_TRUE(last->state());
    marlune::testing::await(reconnectVoiceCall(rejoin(signedIn), *last->state()));
  }
  // The server's active calls (ringing or accepted).
  std::vector<::marlune::Call> activeCalls() {
    auto& store = server->state().extension<fake::FakeVoiceStore>();
    std::lock_guard lock(store.mutex);
    return store.activeCalls;
  }
  QStringList rosterIds() const {
    QStringList ids;
    for (const auto& p : signaling->state().participants) ids << p.userId;
    return ids;
  }

  bool shown = true;
  QStringList errors;
  QStringList callsAskedFor;
};

TEST_F(CallRejoinTest, PlacesANewCallOnTheLastChannelAndJoinsItsVoice) {
  reconnect();
  EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(callsAskedFor, QStringList{kMe});
  ASSERT_EQ(server->state().callCount(kInitiate), 1);
  ::marlune::InitiateCallRequest request;
  ASSERT_TRUE(request.ParseFromString(server->state().calls(kInitiate).front().requestBytes));
  EXPECT_EQ(request.channel_id(), "dm1");

  // An outgoing call ringing bob, and its voice on the double.
  EXPECT_TRUE(calls->state().isRinging());
  EXPECT_TRUE(calls->state().isOutgoing);
  const auto active = activeCalls();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].caller_id(), kMe.toStdString());
  EXPECT_EQ(active[0].callee_id(), bobId);
  const voice::VoiceState& v = voiceSession->state();
  EXPECT_TRUE(v.isConnected);
  EXPECT_EQ(v.currentChannelId, "dm1");
  // The session is named after the other party, who is its one roster entry.
  EXPECT_EQ(v.currentChannelName, "Call with bob");
  EXPECT_EQ(rosterIds(), QStringList{QString::fromStdString(bobId)});
  EXPECT_EQ(server->state().callCount(kJoin), 0);
  EXPECT_EQ(server->state().callCount(kEnd), 0);

  ASSERT_TRUE(last->state());
  EXPECT_EQ(last->state()->kind, voice::LastVoiceSessionKind::call);
  EXPECT_EQ(last->state()->channelId, "dm1");
  EXPECT_EQ(last->state()->channelName, "bob");
}

TEST_F(CallRejoinTest, AWrongServerIsJoinedThroughTheChannelJoinOnce) {
  sfu->refuseJoins("ERR:WRONG_SFU:other", 1);
  reconnect();
  EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(server->state().callCount(kJoin), 1);
  ::marlune::JoinChannelRequest request;
  ASSERT_TRUE(request.ParseFromString(server->state().calls(kJoin).front().requestBytes));
  EXPECT_EQ(request.channel_id(), "dm1");
  EXPECT_TRUE(voiceSession->state().isConnected);
  EXPECT_EQ(voiceSession->state().selectedSfuId, QString::fromStdString(sfu->serverId()));
  EXPECT_EQ(voiceSession->state().currentChannelName, "Call with bob");
  ASSERT_TRUE(last->state());
  EXPECT_EQ(last->state()->channelName, "bob");
}

TEST_F(CallRejoinTest, EachFailureForgetsTheSessionAndShowsItsText) {
  enum class Setup { signedOut, serverRefuses, calleeBusy, mediaRefused, wrongServerThenJoinFails };
  const struct {
    const char* name;
    Setup setup;
    bool signedIn;
    int initiates;               // InitiateCall requests sent
    std::vector<QString> shown;  // the snack texts; a prefix for a thrown error
    int ends;                    // EndCall requests for the call placed
  } cases[] = {
      {"signed out", Setup::signedOut, false, 0, {}, 0},
      {"start refused",
       Setup::serverRefuses,
       true,
       1,
       {QStringLiteral("bob cannot take calls")},
       0},
      {"callee busy", Setup::calleeBusy, true, 1, {QStringLiteral("User is busy")}, 0},
      {"media join refused",
       Setup::mediaRefused,
       true,
       1,
       {QStringLiteral("You are not a member of this channel.")},
       1},
      {"wrong server, then the channel join throws",
       Setup::wrongServerThenJoinFails,
       true,
       1,
       {QStringLiteral("no voice here")},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    switch (c.setup) {
      case Setup::signedOut:
        break;
      case Setup::serverRefuses:
        server->state().script(kInitiate, {.code = grpc::StatusCode::FAILED_PRECONDITION,
                                           .message = "bob cannot take calls"});
        break;
      case Setup::calleeBusy: {
        auto& store = server->state().extension<fake::FakeVoiceStore>();
        std::lock_guard lock(store.mutex);
        auto other = testing::wireCall(
            R"(id: "other" channel_id: "dm9" caller_id: "zed" state: CALL_STATE_ACCEPTED)");
        other.set_callee_id(bobId);
        store.activeCalls.push_back(other);
        break;
      }
      case Setup::mediaRefused:
        sfu->refuseJoins("ERR:NOT_MEMBER", 1);
        break;
      case Setup::wrongServerThenJoinFails:
        sfu->refuseJoins("ERR:WRONG_SFU:other", 1);
        server->state().script(
            kJoin, {.code = grpc::StatusCode::PERMISSION_DENIED, .message = "no voice here"});
        break;
    }
    reconnect(c.signedIn);
    EXPECT_FALSE(last->state()) << "the last session is forgotten";
    EXPECT_EQ(server->state().callCount(kInitiate), c.initiates);
    ASSERT_EQ(static_cast<size_t>(errors.size()), c.shown.size()) << errors.join('|').toStdString();
    for (size_t i = 0; i < c.shown.size(); ++i) {
      EXPECT_TRUE(errors[static_cast<int>(i)].contains(c.shown[i]))
          << errors[static_cast<int>(i)].toStdString();
    }
    EXPECT_FALSE(voiceSession->state().isConnected);
    // A call placed for the rejoin does not stay ringing at bob's.
    ASSERT_TRUE(spinUntil([&] { return server->state().callCount(kEnd) == c.ends; }));
    EXPECT_FALSE(calls->state().hasCall());
    EXPECT_TRUE(spinUntil([&] {
      const auto active = activeCalls();
      return std::none_of(active.begin(), active.end(),
                          [](const auto& a) { return a.caller_id() == kMe.toStdString(); });
    }));
  }
}

// The chat panel's call button on a direct-message channel: the call placed,
// its voice joined as "Calling <name>..." with the channel's other member as
// the one initial participant (none when the user is its only member), and the
// calling notice even when the voice join fails.
TEST_F(CallRejoinTest, TheChatHeadersCallStartsWithThePeerOrAlone) {
  enum class Setup { withPeer, alone, mediaRefused, noVoice, serverRefuses, signedOut };
  const struct {
    const char* name;
    Setup setup;
    bool started;
    QString text;
    bool withPeer;  // bob is the initial participant
    bool connected;
    bool voiceOffered;
  } cases[] = {
      {"with a peer", Setup::withPeer, true, QStringLiteral("Calling bob..."), true, true, true},
      {"only the user", Setup::alone, true, QStringLiteral("Calling bob..."), false, true, true},
      {"voice join refused", Setup::mediaRefused, true, QStringLiteral("Calling bob..."), true,
       false, true},
      // The answer carries no voice token: no join, so no "Calling" notice.
      {"no voice credentials", Setup::noVoice, true, QString(), false, false, false},
      {"start refused", Setup::serverRefuses, false, QStringLiteral("bob cannot take calls"), false,
       false, false},
      {"signed out", Setup::signedOut, false, QStringLiteral("Not logged in"), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    last->clear();
    QStringList members{kMe};
    if (c.setup != Setup::alone) members << QString::fromStdString(bobId);
    if (c.setup == Setup::mediaRefused) sfu->refuseJoins("ERR:NOT_MEMBER", 1);
    if (c.setup == Setup::noVoice) {
      auto& store = server->state().extension<fake::FakeVoiceStore>();
      std::lock_guard lock(store.mutex);
      store.mintCallToken = nullptr;
      store.voiceToken.clear();
    }
    if (c.setup == Setup::serverRefuses) {
      server->state().script(kInitiate, {.code = grpc::StatusCode::FAILED_PRECONDITION,
                                         .message = "bob cannot take calls"});
    }
    voice::VoiceJoinServices services = rejoin(c.setup != Setup::signedOut).services;
    const DmCallOutcome outcome = marlune::testing::await(
        startDmVoiceCall(services, c.setup == Setup::signedOut ? nullptr : calls.get(),
                         QStringLiteral("dm1"), QStringLiteral("bob"), members));
    EXPECT_EQ(outcome.started, c.started);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_EQ(voiceSession->state().isConnected, c.connected);
    EXPECT_EQ(outcome.voiceOffered, c.voiceOffered);
    if (c.connected) {
      EXPECT_EQ(voiceSession->state().currentChannelName, "Calling bob...");
      // Nobody else joined: the roster is the initial participants.
      EXPECT_EQ(rosterIds(),
                c.withPeer ? QStringList{QString::fromStdString(bobId)} : QStringList{});
    }
    // Only a joined call is remembered as the last voice session.
    EXPECT_EQ(last->state().has_value(), c.connected);
    if (last->state()) {
      EXPECT_EQ(last->state()->kind, voice::LastVoiceSessionKind::call);
      EXPECT_EQ(last->state()->channelName, "bob");
    }
  }
}

TEST_F(CallRejoinTest, AStartRefusedWhileInACallSendsNothingMore) {
  reconnect();
  ASSERT_TRUE(voiceSession->state().isConnected);
  ASSERT_TRUE(errors.isEmpty());
  reconnect();
  EXPECT_EQ(errors, QStringList{"Already in a call"});
  EXPECT_EQ(server->state().callCount(kInitiate), 1);
  EXPECT_FALSE(last->state());
  // The first call and its voice are untouched.
  EXPECT_TRUE(calls->state().isRinging());
  EXPECT_TRUE(voiceSession->state().isConnected);
  EXPECT_EQ(server->state().callCount(kEnd), 0);
}

TEST_F(CallRejoinTest, AViewGoneKeepsTheCallWithoutJoiningAndShowsNothing) {
  // The view goes once the start is under way.
  auto gate = std::make_shared<fake::CallGate>();
  fake::Scripted held;
  held.hold = gate;
  server->state().script(kInitiate, held);
  bool done = false;
  auto run = [&]() -> QCoro::Task<> {
    co_await reconnectVoiceCall(rejoin(), *last->state());
    done = true;
  };
  auto task = run();
  ASSERT_TRUE(spinUntil([&] { return gate->held() == 1; }));
  shown = false;
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_TRUE(calls->state().isRinging());
  EXPECT_FALSE(voiceSession->state().isConnected);
  EXPECT_FALSE(voiceSession->state().isConnecting);
  ASSERT_TRUE(last->state());
  EXPECT_EQ(last->state()->channelId, "dm1");
  EXPECT_EQ(server->state().callCount(kEnd), 0);
}

TEST_F(CallRejoinTest, AFailureAfterTheViewWentIsNotShown) {
  sfu->refuseJoins("ERR:NOT_MEMBER", 1);
  CallRejoin r = rejoin();
  int asked = 0;
  // Shown while the call is placed and joined; gone when the failure comes.
  r.shown = [&asked] { return ++asked <= 1; };
  marlune::testing::await(reconnectVoiceCall(std::move(r), *last->state()));
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_FALSE(last->state());
  ASSERT_TRUE(spinUntil([&] { return server->state().callCount(kEnd) == 1; }));
}

}  // namespace
}  // namespace marlune::calls
