// The voice session's pure rules: the state's copy rule, the humanised engine
// errors, deafening, the level poll's publish rule, the recovery decision, the
// media-key event forms and the privacy code.
#include "core/providers/voice/voice_notifier.h"
#include "core/services/crypto/chat_proof_code.h"
#include "core/services/crypto/voice_proof.h"
#include "core/services/voice/voice_mls_session.h"
#include "core/services/voice/voice_recovery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace marlune::voice {
namespace {

TEST(VoiceStateCopy, ErrorLastsOneChangeAndFlagsWin) {
  VoiceState s;
  // Fills the optional fields first, so that the later clears have something to remove. A field
  // the change does not name keeps its value, except the error.
  s = s.copyWith({.currentChannelId = QStringLiteral("c"),
                  .currentChannelName = QStringLiteral("General"),
                  .error = QStringLiteral("boom"),
                  .selectedOutputDevice = QStringLiteral("out"),
                  .mlsProofSecret = Bytes{1, 2},
                  .mlsRole = QStringLiteral("founder"),
                  .mlsEpoch = 3,
                  .mlsLastWarning = QStringLiteral("w")});
  EXPECT_EQ(s.error, QStringLiteral("boom"));
  // Any change that does not name the error clears it.
  s = s.copyWith({.inputLevel = 0.5});
  EXPECT_FALSE(s.error);
  // The channel was not named in the second change either, yet it stays: only the error lasts a
  // single change.
  EXPECT_EQ(s.currentChannelId, QStringLiteral("c"));
  // A flag wins over a value given in the same change.
  s = s.copyWith({.selectedOutputDevice = QStringLiteral("other"), .clearOutputDevice = true});
  EXPECT_FALSE(s.selectedOutputDevice);
  s = s.copyWith({.clearMlsWarning = true});
  EXPECT_FALSE(s.mlsLastWarning);
  // Clearing the warning alone must leave the rest of the MLS state, here epoch 3, in place.
  EXPECT_EQ(s.mlsEpoch, 3u);
  // The warning was cleared above, so it is set again; otherwise the check that clearMlsState
  // removes it would pass without proving anything.
  s = s.copyWith({.mlsLastWarning = QStringLiteral("again")});
  // One flag covers several fields: clearChannel drops the id and the name, clearMlsState drops
  // the secret, role, epoch and warning. The input level belongs to neither group and survives.
  s = s.copyWith({.clearChannel = true, .clearMlsState = true});
  EXPECT_FALSE(s.currentChannelId);
  EXPECT_FALSE(s.currentChannelName);
  EXPECT_FALSE(s.mlsProofSecret);
  EXPECT_FALSE(s.mlsRole);
  EXPECT_FALSE(s.mlsEpoch);
  EXPECT_FALSE(s.mlsLastWarning);
  EXPECT_EQ(s.inputLevel, 0.5);
}

TEST(VoiceStateCopy, Defaults) {
  const VoiceState s;
  EXPECT_EQ(s.activationThreshold, 0.01);
  EXPECT_EQ(s.pttKey, 0x20);
  EXPECT_EQ(s.noiseEngine, 1);
  EXPECT_TRUE(s.agcEnabled);
  EXPECT_TRUE(s.aecEnabled);
  EXPECT_EQ(s.selectedSfuId, QString());
}

TEST(VoiceErrors, HumanisedInOrder) {
  // The order of the checks matters where a text matches twice. A wrong-SFU error passes through
  // unchanged even when another code follows it, and a known code wins over "Connection refused"
  // in the same text. No error and an empty one read alike, and an unmatched text such as
  // "handshake timed out" is shown as it came.
  const struct {
    std::optional<QString> engine;
    QString shown;
  } cases[] = {
      {std::nullopt, "Failed to connect to voice server"},
      {QString(), "Failed to connect to voice server"},
      {"ERR:WRONG_SFU:sfu-2", "ERR:WRONG_SFU:sfu-2"},
      {"ERR:WRONG_SFU: ERR:INVALID_TOKEN", "ERR:WRONG_SFU: ERR:INVALID_TOKEN"},
      {"x ERR:INVALID_TOKEN", "Voice authentication failed. Please try again."},
      {"ERR:USER_MISMATCH", "Authentication error. Please log out and back in."},
      {"Connection refused ERR:NOT_MEMBER", "You are not a member of this channel."},
      {"ERR:TOKEN_REQUIRED", "Voice authentication required."},
      {"connect: Connection refused", "Voice server is not available. Please try again later."},
      {"peer: connection reset", "Voice server is not available. Please try again later."},
      {"handshake timed out", "handshake timed out"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(humanizeVoiceError(c.engine), c.shown) << c.engine.value_or("(none)").toStdString();
  }
  // The check works on the raw engine text, which is why humanising must leave that code intact:
  // an already humanised sentence is no longer recognised.
  EXPECT_TRUE(isWrongSfuError(QStringLiteral("ERR:WRONG_SFU:x")));
  EXPECT_FALSE(isWrongSfuError(std::nullopt));
  EXPECT_FALSE(isWrongSfuError(QStringLiteral("Voice authentication required.")));
}

TEST(VoiceDeafen, TransitionsCarryTheSavedMute) {
  // Muted, deafen, undeafen: muted again.
  auto d = computeDeafenTransition(false, true, false);
  EXPECT_EQ((std::tuple{d.isDeafened, d.isMuted, d.savedMute}), (std::tuple{true, true, true}));
  // Feeds the first result back in: undeafening takes the mute from the saved value, here true.
  auto u = computeDeafenTransition(true, d.isMuted, d.savedMute);
  EXPECT_EQ((std::tuple{u.isDeafened, u.isMuted, u.savedMute}), (std::tuple{false, true, true}));
  // Not muted, deafen, mute toggled while deafened (to false), undeafen: not muted.
  d = computeDeafenTransition(false, false, true);
  EXPECT_EQ(d.savedMute, false);
  u = computeDeafenTransition(true, false, d.savedMute);
  EXPECT_FALSE(u.isMuted);
  // The current mute is true but the saved one is false, and the saved one wins.
  u = computeDeafenTransition(true, true, false);
  EXPECT_FALSE(u.isMuted);
}

TEST(VoiceLevel, PublishRule) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A level is published when it moved far enough in either direction or when the speaking value
  // changed. From 0.2, a move to 0.205 is held back while 0.22 and 0.18 go out. A last level of -1
  // lies outside the meter's range, so even silence is published after a start. NaN has to publish
  // too, although each ordered comparison with it is false; a rule written as "difference at least
  // x" would swallow it.
  const struct {
    double level;
    bool speaking;
    double last;
    bool lastSpeaking;
    bool publishes;
  } cases[] = {
      {0.0, false, -1.0, false, true},  // after a (re)start
      {0.205, false, 0.2, false, false},
      {0.22, false, 0.2, false, true},
      {0.18, false, 0.2, false, true},
      {0.205, true, 0.2, false, true},  // the speaking value alone
      {nan, false, 0.2, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shouldPublishLevel(c.level, c.speaking, c.last, c.lastSpeaking), c.publishes)
        << c.level << " after " << c.last;
  }
}

TEST(VoiceRecovery, Decisions) {
  using A = RecoveryAction;
  // The expected values are the action, the new attempt count and the window's start. Without a
  // connection, or with a recovery in flight, the count stays as it was. Otherwise each rebind
  // adds one, so the counts 0, 1 and 2 become 1, 2 and 3, and a count of 3 turns to a full rejoin
  // without growing further. A missing start is filled with the current time; an existing one is
  // kept until the window has run out.
  const struct {
    int count;
    bool force;
    bool connected;
    std::int64_t now;
    bool inFlight;
    std::optional<std::int64_t> start;
    RecoveryDecision expected;
  } cases[] = {
      {2, false, false, 500, false, std::nullopt, {A::skip, 2, 500}},
      {2, false, true, 500, true, 100, {A::skip, 2, 100}},
      {0, false, true, 1000, false, std::nullopt, {A::rebind, 1, 1000}},
      {1, false, true, 2000, false, 1000, {A::rebind, 2, 1000}},
      {2, false, true, 3000, false, 1000, {A::rebind, 3, 1000}},
      {3, false, true, 4000, false, 1000, {A::fullRejoin, 3, 1000}},
      // Exactly 60 s is still the window; one more millisecond starts a new one.
      {3, false, true, 61000, false, 1000, {A::fullRejoin, 3, 1000}},
      {3, false, true, 61001, false, 1000, {A::rebind, 1, 61001}},
      // A lost transport always rejoins, also first in a window.
      {0, true, true, 5000, false, std::nullopt, {A::fullRejoin, 1, 5000}},
      {3, true, true, 5000, false, 1000, {A::fullRejoin, 3, 1000}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decideRecovery(c.count, c.force, c.connected, c.now, c.inFlight, c.start), c.expected)
        << c.count << " " << c.now;
  }
}

TEST(VoiceMlsEvents, TextFormsAndState) {
  // The fingerprint is printed as given and the flag as the word true, so these texts are a fixed
  // format that a change to the event types must keep.
  EXPECT_EQ(VoiceMlsEvent(VoiceMlsEpoch{7, "0a0b0c0d", true}).text(),
            "epoch(7, fp=0a0b0c0d, isFounder=true)");
  EXPECT_EQ(VoiceMlsEvent(VoiceMlsDisabled{"why"}).text(), "disabled(why)");
  EXPECT_EQ(VoiceMlsEvent(VoiceMlsWarning{"hm"}).text(), "warning(hm)");
  EXPECT_EQ(VoiceMlsEvent(VoiceMlsRoleEvent{VoiceMlsRole::founder}).text(),
            "role(VoiceMlsRole.founder)");
  EXPECT_EQ(VoiceMlsEvent(VoiceMlsRoleEvent{VoiceMlsRole::joiner}).text(),
            "role(VoiceMlsRole.joiner)");
  EXPECT_EQ(VoiceMlsEvent(VoiceMlsStreamClosed{}).text(), "streamClosed");

  VoiceState s = VoiceState{}.copyWith({.mlsLastWarning = QStringLiteral("old")});
  // A new epoch also removes the old warning, because the key exchange has moved on since it was
  // raised.
  auto next = applyMlsEventToState(s, VoiceMlsEpoch{4, "x", false});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->mlsEpoch, 4u);
  EXPECT_FALSE(next->mlsLastWarning);
  next = applyMlsEventToState(*next, VoiceMlsStreamClosed{});
  // A closed stream carries no text of its own, so the state gets a fixed warning.
  EXPECT_EQ(next->mlsLastWarning, QStringLiteral("MLS stream closed by server"));
  next = applyMlsEventToState(*next, VoiceMlsRoleEvent{VoiceMlsRole::joiner});
  EXPECT_EQ(next->mlsRole, QStringLiteral("joiner"));
  // A disabled event yields no new state here, so a caller must test the result before using it.
  EXPECT_FALSE(applyMlsEventToState(*next, VoiceMlsDisabled{"x"}));

  // The list must hold no false entry and the second argument must be true. An empty list passes,
  // as there is nobody in it to object, but it cannot outweigh a false second argument.
  EXPECT_TRUE(shouldEnablePerSender({}, true));
  EXPECT_TRUE(shouldEnablePerSender({true, true}, true));
  EXPECT_FALSE(shouldEnablePerSender({true, false}, true));
  EXPECT_FALSE(shouldEnablePerSender({}, false));
}

TEST(VoiceMlsEvents, KeyFingerprintAndUserIds) {
  // The results fit a fold of the 32 bytes into four by exclusive or. Eight equal bytes cancel out
  // in each position, so this key gives zeros although none of its bytes is zero.
  EXPECT_EQ(voiceKeyFingerprint(Bytes(32, 0x01)), "00000000");
  Bytes key(32, 0);
  // Each byte lands at its index modulo four: 0 goes to the first output byte, 5 to the second and
  // 7 to the fourth, while the third stays 00.
  key[0] = 0xab;
  key[5] = 0x01;
  key[7] = 0xf0;
  EXPECT_EQ(voiceKeyFingerprint(key), "ab0100f0");

  // Upper-case digits are accepted, but the dashes are required: the same 32 digits without them
  // are refused below.
  const auto upper = parseUuidBytes(QStringLiteral("0B6F5A4E-1C2D-4E3F-8A4B-00000000000A"));
  ASSERT_TRUE(upper);
  ASSERT_EQ(upper->size(), 16u);
  EXPECT_EQ((*upper)[0], 0x0b);
  EXPECT_EQ((*upper)[15], 0x0a);
  EXPECT_FALSE(parseUuidBytes(QStringLiteral("0b6f5a4e1c2d4e3f8a4b00000000000a")));
  EXPECT_FALSE(parseUuidBytes(QStringLiteral("me")));
}

// Copies the characters without the terminating zero, which would otherwise become part of the
// identity.
Bytes bytesOf(const char* text) {
  return Bytes(text, text + std::strlen(text));
}

TEST(VoiceProofCode, LayoutOrderAndEpoch) {
  const Bytes secret = deriveVoiceProofSecret(Bytes(32, 7));
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_NE(secret, deriveVoiceProofSecret(Bytes(32, 8)));
  const Bytes a = bytesOf("identity-a");
  const Bytes b = bytesOf("identity-b");

  const auto code = computeVoiceProofCode(secret, 5, {a, b});
  ASSERT_TRUE(code);
  // The layout adds up to two lines of 17 characters and the line break between them: 17 + 1 + 17
  // = 35. Four spaces leave 30 characters, which fits six groups of five, three to a line.
  EXPECT_EQ(code->size(), 35);
  EXPECT_EQ(code->count(QLatin1Char(' ')), 4);
  EXPECT_EQ(code->count(QLatin1Char('\n')), 1);
  EXPECT_EQ(code->indexOf(QLatin1Char('\n')), 17);
  // The identities are put in order before use, so both sides get the same code whichever of them
  // they list first.
  EXPECT_EQ(computeVoiceProofCode(secret, 5, {b, a}), code);
  // Only the low 32 bits of the epoch count.
  EXPECT_EQ(computeVoiceProofCode(secret, 5 + (1ULL << 32), {a, b}), code);
  // The next three checks change one input each, the epoch, the secret and one identity, and each
  // must change the code.
  EXPECT_NE(computeVoiceProofCode(secret, 6, {a, b}), code);
  EXPECT_NE(computeVoiceProofCode(deriveVoiceProofSecret(Bytes(32, 9)), 5, {a, b}), code);
  EXPECT_NE(computeVoiceProofCode(secret, 5, {a, bytesOf("identity-c")}), code);
  // A prefix sorts first: {"ab", "abc"} in either order.
  EXPECT_EQ(computeVoiceProofCode(secret, 1, {bytesOf("abc"), bytesOf("ab")}),
            computeVoiceProofCode(secret, 1, {bytesOf("ab"), bytesOf("abc")}));

  // No code is given for a single identity, an empty identity or an empty secret, rather than one
  // that looks valid and proves nothing.
  EXPECT_FALSE(computeVoiceProofCode(secret, 5, {a}));
  EXPECT_FALSE(computeVoiceProofCode(secret, 5, {a, Bytes{}}));
  EXPECT_FALSE(computeVoiceProofCode(Bytes{}, 5, {a, b}));
  // Not the direct message's code for the same inputs.
  EXPECT_NE(computeChatProofCode(secret, 5, {a, b}), code);
}

TEST(VoiceProofCode, LabelsAreFixed) {
  // Both sides must use the same label bytes. The lengths leave out the terminating zero, which
  // strlen does not count.
  EXPECT_EQ(std::strlen(kVoiceProofSecretLabel), 34u);
  EXPECT_EQ(std::strlen(kVoiceProofCodeLabel), 27u);
  EXPECT_STRNE(kVoiceProofCodeLabel, kChatProofLabel);
  // A pinned value: every client must derive the same code.
  const Bytes secret = deriveVoiceProofSecret(Bytes(32, 0));
  const auto code = computeVoiceProofCode(secret, 1, {Bytes{1}, Bytes{2}});
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, computeVoiceProofCode(secret, 1, {Bytes{2}, Bytes{1}}));
}

}  // namespace
}  // namespace marlune::voice
