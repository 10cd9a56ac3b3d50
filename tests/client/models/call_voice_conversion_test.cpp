/*
 * Checks the conversion of call and voice-channel replies into the client's structs. Messages are
 * built with setters or, for enum numbers the schema doesn't name, by writing the raw number into
 * a field; then they are converted and compared. Starting a call takes the first voice server
 * offered, while joining a channel uses the one the caller passes in. The last test covers the
 * packed resolution and the codec bits instead of messages.
 */
#include "core/models/calls/call_conversion.h"
#include "core/models/voice/voice_conversion.h"

#include "models_test_support.h"

#include <gtest/gtest.h>

namespace marlune::models {
namespace {

// Call history times are expected in local time, so the zone is fixed before each test. The voice
// tests check no times and do without this fixture.
class CallConversion : public ::testing::Test {
 protected:
  void SetUp() override { test::useFixedLocalZone(); }
};

// The fingerprint is a std::string because it is raw bytes and may contain zeros, which a plain C
// string would end at.
void addEndpoint(google::protobuf::RepeatedPtrField<::marlune::SfuEndpoint>* list, const char* addr,
                 const std::string& fingerprint) {
  auto* e = list->Add();
  e->set_public_addr(addr);
  e->set_cert_fingerprint(fingerprint);
}

TEST_F(CallConversion, CallStates) {
  // 7 lies just past the last known state and -1 below the first; both must fall back to
  // unspecified.
  const std::pair<int, CallInfoState> cases[] = {
      {0, CallInfoState::unspecified}, {1, CallInfoState::ringing},
      {2, CallInfoState::accepted},    {3, CallInfoState::declined},
      {4, CallInfoState::missed},      {5, CallInfoState::ended},
      {6, CallInfoState::busy},        {7, CallInfoState::unspecified},
      {-1, CallInfoState::unspecified}};
  for (const auto& [wire, state] : cases) {
    SCOPED_TRACE(wire);
    // The state is field 7 of a call and field 9 of a record. The cast turns -1 into a number with
    // all 64 bits set, which is how protobuf sends a negative enum value.
    const auto call = test::withVarint(::marlune::Call(), 7, static_cast<std::uint64_t>(wire));
    EXPECT_EQ(convertCall(call).state, state);
    const auto record =
        test::withVarint(::marlune::CallRecord(), 9, static_cast<std::uint64_t>(wire));
    EXPECT_EQ(convertCallRecord(record).finalState, state);
  }
}

TEST_F(CallConversion, CallAndEvent) {
  ::marlune::CallEvent event;
  auto* w = event.mutable_call();
  w->set_id("k1");
  w->set_channel_id("dm1");
  w->set_caller_id("u1");
  w->set_caller_name("ana");
  w->set_callee_id("u2");
  w->set_callee_name("bo");
  w->set_state(::marlune::CALL_STATE_RINGING);
  const CallInfo c = convertCallEvent(event).call;
  // Comparing all six texts in order catches a swap of caller and callee.
  EXPECT_EQ(QStringList({c.id, c.channelId, c.callerId, c.callerName, c.calleeId, c.calleeName}),
            QStringList({"k1", "dm1", "u1", "ana", "u2", "bo"}));
  EXPECT_EQ(c.state, CallInfoState::ringing);

  // An event without a call yields an empty call, so callers can't tell its absence from the type
  // and have to look at the id.
  const CallInfo none = convertCallEvent(::marlune::CallEvent()).call;
  EXPECT_TRUE(none.id.isEmpty());
  EXPECT_EQ(none.state, CallInfoState::unspecified);
}

TEST_F(CallConversion, StartTakesFirstVoiceServer) {
  ::marlune::InitiateCallResponse w;
  w.mutable_call()->set_id("k1");
  w.set_voice_token("tok");
  // The length 2 is given because the second byte is zero; without it the fingerprint would shrink
  // to one byte.
  addEndpoint(w.mutable_voice_endpoints(), "first:443", std::string("\x01\x00", 2));
  addEndpoint(w.mutable_voice_endpoints(), "second:443", "b");
  addEndpoint(w.mutable_voice_endpoints(), "third:443", "c");
  const InitiateCallResult r = convertInitiateCall(w);
  EXPECT_EQ(r.call.id, "k1");
  EXPECT_EQ(r.voiceEndpoint, "first:443");
  EXPECT_EQ(r.voiceToken, "tok");
  EXPECT_EQ(r.voiceCertFingerprint, QByteArray("\x01\x00", 2));

  ::marlune::AnswerCallResponse declined;
  // A declined call comes with no voice servers, so the converter must cope with an empty list and
  // leave address and fingerprint empty.
  declined.mutable_call()->set_state(::marlune::CALL_STATE_DECLINED);
  const AnswerCallResult a = convertAnswerCall(declined);
  EXPECT_TRUE(a.voiceEndpoint.isEmpty());
  EXPECT_TRUE(a.voiceCertFingerprint.isEmpty());
  EXPECT_EQ(a.call.state, CallInfoState::declined);
}

TEST_F(CallConversion, HistoryRecordTimes) {
  ::marlune::CallRecord w;
  w.set_caller_id("u1");
  w.set_caller_name("ana");
  w.set_callee_name("bo");
  w.set_final_state(::marlune::CALL_STATE_ENDED);
  w.set_duration_secs(95);
  w.mutable_started_at()->set_seconds(1'700'000'000);
  // History times drop the fraction altogether: 999,999,999 nanoseconds add nothing, whereas a
  // trusted device's time keeps 999 milliseconds.
  w.mutable_started_at()->set_nanos(999'999'999);
  const CallHistoryEntry e = convertCallRecord(w);
  EXPECT_EQ(e.callerId, "u1");
  EXPECT_EQ(e.callerName, "ana");
  EXPECT_EQ(e.calleeName, "bo");
  EXPECT_EQ(e.finalState, CallInfoState::ended);
  EXPECT_EQ(e.durationSecs, 95);
  EXPECT_EQ(e.startedAt.toMSecsSinceEpoch(), 1'700'000'000'000LL);
  EXPECT_EQ(e.startedAt.timeSpec(), Qt::LocalTime);
  // The instant is 22:13:20 UTC on 14 November; the fixed zone is 5:30 ahead, which makes it
  // 03:43:20 the next day.
  EXPECT_EQ(test::localText(e.startedAt), "2023-11-15T03:43:20");

  // A record without a start time started now.
  w.clear_started_at();
  // The clock is read before and after the conversion, and the start time must lie between the
  // two. Both bounds are inclusive because all three readings can fall in the same millisecond.
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  const CallHistoryEntry noStart = convertCallRecord(w);
  const qint64 after = QDateTime::currentMSecsSinceEpoch();
  EXPECT_GE(noStart.startedAt.toMSecsSinceEpoch(), before);
  EXPECT_LE(noStart.startedAt.toMSecsSinceEpoch(), after);
  EXPECT_EQ(noStart.startedAt.timeSpec(), Qt::LocalTime);
}

TEST_F(CallConversion, HistoryPage) {
  ::marlune::ListCallHistoryResponse w;
  w.add_records()->set_caller_id("a");
  w.add_records()->set_caller_id("b");
  w.set_next_page_token("next");
  const CallHistoryPage page = convertCallHistoryPage(w);
  ASSERT_EQ(page.entries.size(), 2);
  EXPECT_EQ(page.entries[0].callerId, "a");
  EXPECT_EQ(page.entries[1].callerId, "b");
  EXPECT_EQ(page.nextPageToken, "next");
  // The last or only page is read the same way: no token on the wire gives an empty text.
  EXPECT_TRUE(convertCallHistoryPage(::marlune::ListCallHistoryResponse()).nextPageToken.isEmpty());
}

TEST(VoiceConversion, JoinResultFromChosenServer) {
  ::marlune::JoinChannelResponse w;
  w.set_voice_token("vt");
  addEndpoint(w.mutable_voice_endpoints(), "a:1", "fa");
  addEndpoint(w.mutable_voice_endpoints(), "b:2", std::string(48, '\x7f'));
  auto* m1 = w.add_members();
  m1->set_user_id("u1");
  m1->set_username("ana");
  // One member is only muted and the other only deafened, so mixing up the two flags would show.
  m1->set_is_muted(true);
  auto* m2 = w.add_members();
  m2->set_user_id("u2");
  m2->set_username("bo");
  m2->set_is_deafened(true);
  w.set_voice_quality(::marlune::VOICE_QUALITY_MAXIMUM);
  w.set_video_quality("720p");
  // Passes the second server on purpose: a converter that took the first from the list would
  // return a:1.
  const JoinChannelResult r = convertJoinChannelResult(w, w.voice_endpoints(1));
  EXPECT_EQ(r.voiceEndpoint, "b:2");
  EXPECT_EQ(r.voiceToken, "vt");
  EXPECT_EQ(r.voiceCertFingerprint, QByteArray(48, '\x7f'));
  ASSERT_EQ(r.participants.size(), 2);
  EXPECT_EQ(r.participants[0].userId, "u1");
  EXPECT_EQ(r.participants[0].username, "ana");
  EXPECT_TRUE(r.participants[0].isMuted);
  EXPECT_FALSE(r.participants[0].isDeafened);
  EXPECT_EQ(r.participants[1].userId, "u2");
  EXPECT_FALSE(r.participants[1].isMuted);
  EXPECT_TRUE(r.participants[1].isDeafened);
  EXPECT_EQ(r.voiceQuality, 3);
  EXPECT_EQ(r.videoQuality, "720p");

  const JoinChannelResult bare =
      convertJoinChannelResult(::marlune::JoinChannelResponse(), ::marlune::SfuEndpoint());
  EXPECT_EQ(bare.voiceQuality, 0);
  EXPECT_TRUE(bare.videoQuality.isEmpty());
  EXPECT_TRUE(bare.participants.isEmpty());
  // Field 6 holds the voice quality. The unknown value 9 gives 0, the same as an unset field.
  EXPECT_EQ(convertJoinChannelResult(test::withVarint(::marlune::JoinChannelResponse(), 6, 9),
                                     ::marlune::SfuEndpoint())
                .voiceQuality,
            0);
}

TEST(VoiceConversion, MaxResolutionPacking) {
  // The width goes into the upper 16 bits and the height into the lower: 1920 * 65536 + 1080 =
  // 125,830,200. As a static_assert, a wrong packing already fails the build.
  static_assert(packMaxResolution(1920, 1080) == 1920u * 65536u + 1080u);
  // Ties the default capture size to 1920 by 1080, so changing either constant has to be done here
  // too.
  EXPECT_EQ(packMaxResolution(kDefaultCaptureWidth, kDefaultCaptureHeight), 1920u * 65536u + 1080u);
  EXPECT_EQ(packMaxResolution(1280, 1080), 1280u * 65536u + 1080u);
  // Together the four flags fill exactly the low four bits. With one bit each, two codecs sharing
  // a bit would leave a gap and miss 15.
  EXPECT_EQ(kCodecH264 | kCodecH265 | kCodecAv1 | kCodecVp9, 15u);
}

}  // namespace
}  // namespace marlune::models
