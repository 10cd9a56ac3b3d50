// The profile's call over the fake call service and the voice-server double:
// with the call's voice credentials the session joins the direct message as
// "Calling <name>..." with the called user as its one participant; without
// them, after a failed direct message, a refused start or signed out, no
// voice session is made.
#include "core/async/task_scope.h"
#include "core/providers/voice/last_voice_session.h"
#include "core/providers/voice/voice_notifier.h"
#include "core/providers/voice/voice_signaling.h"
#include "core/services/api/grpc_client.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/services/voice/audio_ffi.h"
#include "core/storage/settings_store.h"
#include "dm_call_world.h"
#include "fake_api_server.h"
#include "fake_auth_accounts.h"
#include "fake_channel_store.h"
#include "fake_voice_store.h"
#include "features/calls/state/call_notifier.h"
#include "features/profile/state/profile_actions.h"
#include "features/voice/state/voice_join.h"
#include "marlune_audio_variants.h"
#include "marlune_crypto_variants.h"
#include "net_test_support.h"
#include "sfu_double.h"
#include "spin_until.h"

#include <gtest/gtest.h>

#include "marlune/auth.pb.h"
#include "marlune/calls.pb.h"

#include <QTemporaryDir>

namespace marlune {
namespace {

using Kind = ProfileCallOutcome::Kind;

// These full method paths are the keys under which the fake server scripts replies and counts
// requests, so they must match the service definitions exactly.
const std::string kInitiate = "/marlune.CallService/InitiateCall";
const std::string kCreateDm = "/marlune.ChannelService/CreateDMChannel";
// kMe (alice) and bob share the direct message dm1; the fake call service
// offers the double as the call's voice server.
class ProfileCallTest : public marlune::testing::DmCallWorld {
 protected:
  // Runs once from the framework and again for each case of the table below, so whatever it sets
  // up must survive being torn down and built again in one test.
  void SetUp() override {
    DmCallWorld::SetUp();
    // A fatal assertion inside the base only returns from the base, so without this check the next
    // line could use `last` in a world that was only half built.
    if (HasFatalFailure()) return;
    // Cases that make no session expect nothing to be remembered, so a session left from before
    // must not show through.
    last->clear();
  }
  // Runs callUser to its end and returns its outcome, blocking in await. An empty `knownDm` makes
  // callUser ask the server for the direct message and hand it to addChannel; with "dm1" neither
  // happens and the channel is only selected. The services are recorders or the world's own
  // objects, so the test reads the effects from `added`, `selected` and the world's states.
  ProfileCallOutcome call(bool signedIn, const QString& knownDm) {
    ProfileActionServices s;
    s.client = client.get();
    s.scope = &scope;
    // Signed out has to look the same from both sides: the user id stays unset here and
    // localUserId below yields nullopt.
    if (signedIn) s.myUserId = kMe;
    s.addChannel = [this](models::ChannelInfo channel) -> QCoro::Task<> {
      added << channel.id;
      co_return;
    };
    voice::VoiceJoinServices v;
    v.client = client.get();
    v.voice = voiceSession.get();
    v.signaling = signaling.get();
    v.last = last.get();
    v.localUserId = [signedIn]() -> std::optional<QString> {
      return signedIn ? std::optional<QString>(kMe) : std::nullopt;
    };
    auto select = [this](const QString& id) { selected << id; };
    return marlune::testing::await(callUser(std::move(s), std::move(v), calls.get(), select,
                                            QString::fromStdString(bobId), "bob", knownDm));
  }

  // Belongs to the fixture, not to call(), because the services keep a pointer to it. Like the two
  // lists after it, it is not rebuilt when the loop runs TearDown and SetUp.
  TaskScope scope;
  QStringList added;
  QStringList selected;
};

TEST_F(ProfileCallTest, TheVoiceSessionJoinsOnlyWithTheCallsCredentials) {
  enum class Setup { none, noVoiceAddress, dmFails, startRefused };
  const struct {
    const char* name;
    Setup setup;
    bool signedIn;
    const char* knownDm;
    Kind kind;
    QString text;
    QStringList added;  // channels added to the channels state
    QStringList selected;
    int initiates;
    bool joined;
  } cases[] = {
      {"known direct message",
       Setup::none,
       true,
       "dm1",
       Kind::calling,
       "Calling bob...",
       {},
       {"dm1"},
       1,
       true},
      {"direct message had first",
       Setup::none,
       true,
       "",
       Kind::calling,
       "Calling bob...",
       {"dm1"},
       {"dm1"},
       1,
       true},
      {"no voice address",
       Setup::noVoiceAddress,
       true,
       "dm1",
       Kind::startedNoVoice,
       "",
       {},
       {"dm1"},
       1,
       false},
      {"the direct message fails",
       Setup::dmFails,
       true,
       "",
       Kind::channelFailed,
       "gRPC Error (code: 14, codeName: UNAVAILABLE, message: no)",
       {},
       {},
       0,
       false},
      {"the start is refused",
       Setup::startRefused,
       true,
       "dm1",
       Kind::refused,
       "bob cannot take calls",
       {},
       {"dm1"},
       1,
       false},
      {"signed out", Setup::none, false, "dm1", Kind::skipped, "", {}, {}, 0, false},
  };
  // The table runs in one test body, each case in a world of its own. The request counts are
  // compared as absolute numbers, so they have to start from zero every time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp before the body and will run TearDown after it. Tearing
    // down first keeps the pairs balanced, also for the last case.
    TearDown();
    SetUp();
    // SetUp leaves these lists alone; uncleared, the second case would find "dm1" selected twice.
    added.clear();
    selected.clear();
    // The failure is arranged after SetUp, which builds the world anew, and before the call that
    // has to meet it.
    if (c.setup == Setup::noVoiceAddress) {
      offerVoice(false);
    } else if (c.setup == Setup::dmFails) {
      // UNAVAILABLE is status code 14, which is where the number in the expected text comes from.
      server->state().script(kCreateDm, {.code = grpc::StatusCode::UNAVAILABLE, .message = "no"});
    } else if (c.setup == Setup::startRefused) {
      // A refusal comes back as the server's bare message, while the failed direct message above
      // is reported with its code and code name.
      server->state().script(kInitiate, {.code = grpc::StatusCode::FAILED_PRECONDITION,
                                         .message = "bob cannot take calls"});
    }
    const ProfileCallOutcome outcome = call(c.signedIn, QString::fromLatin1(c.knownDm));
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_EQ(added, c.added);
    EXPECT_EQ(selected, c.selected);
    // A refused start still counts as one request because the server saw it; a failed direct
    // message or a signed-out user stops before that, so the count is 0.
    EXPECT_EQ(server->state().callCount(kInitiate), c.initiates);
    const voice::VoiceState v = voiceSession->state();
    EXPECT_EQ(v.isConnected, c.joined);
    // Without a join all three places must be untouched: the session's channel, the participants
    // and the remembered session. The outcome kind alone would not show a session left half made.
    if (!c.joined) {
      EXPECT_FALSE(v.currentChannelId.has_value());
      EXPECT_TRUE(signaling->state().participants.empty());
      EXPECT_FALSE(last->state().has_value());
      continue;
    }
    EXPECT_FALSE(v.error.has_value()) << v.error.value_or(QString()).toStdString();
    EXPECT_EQ(v.currentChannelId, std::optional<QString>("dm1"));
    // The session carries the text shown to the user, while the remembered session checked below
    // keeps the plain name "bob".
    EXPECT_EQ(v.currentChannelName, std::optional<QString>("Calling bob..."));
    // The called user is the one participant, every flag false.
    ASSERT_EQ(signaling->state().participants.size(), 1u);
    // Taking the front is valid only because the fatal size check before it ends the test on an
    // empty list.
    const voice::RemoteVoiceState& peer = signaling->state().participants.front();
    EXPECT_EQ(peer,
              (voice::RemoteVoiceState{QString::fromStdString(bobId), QStringLiteral("bob")}));
    // An outgoing call ringing bob; the join is remembered as the last call.
    EXPECT_TRUE(calls->state().isRinging());
    EXPECT_TRUE(calls->state().isOutgoing);
    ASSERT_TRUE(last->state().has_value());
    EXPECT_EQ(last->state()->kind, voice::LastVoiceSessionKind::call);
    EXPECT_EQ(last->state()->channelId, "dm1");
    EXPECT_EQ(last->state()->channelName, "bob");
  }
}

}  // namespace
}  // namespace marlune
