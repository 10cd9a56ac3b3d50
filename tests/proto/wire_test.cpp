// Round trips through the binary encoding: presence, oneofs, 64-bit values, packed badges,
// unknown fields and numbers, and field-less messages.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "marlune/account.pb.h"
#include "marlune/auth.pb.h"
#include "marlune/calls.pb.h"
#include "marlune/channels.pb.h"
#include "marlune/chat.pb.h"
#include "marlune/emoji.pb.h"
#include "marlune/friends.pb.h"
#include "marlune/moderation.pb.h"
#include "marlune/servers.pb.h"
#include "marlune/user_events.pb.h"
#include "marlune/voice.pb.h"

namespace {

namespace pb = google::protobuf;

// Checks how the schema's messages behave when encoded and decoded, in two ways. Sweeps walk the
// descriptors of the package's top-level messages and use reflection, so a new message or field is
// covered without a new test; most of them end by comparing a count, which fails when the schema
// grows or when the sweep finds nothing. Tables and single cases compare against bytes written out
// by hand, where a field's key is its number shifted left by three, plus the wire type: 0 for a
// varint, 2 for a length-prefixed value. The helpers build those bytes and create or parse
// messages from a descriptor alone.
std::string wire(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Writes seven bits per byte, lowest group first, with the top bit set on all but the last byte.
// For 168, the key of field 21, the low seven bits are 0x28, giving 0xA8, and the remaining 1 ends
// the number: 0xA8 0x01. Zero skips the loop and still gives one byte.
std::string varint(std::uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

// The prototype is owned by the factory; New makes a separate empty message of the same generated
// class, which the caller owns.
std::unique_ptr<pb::Message> newMessage(const pb::Descriptor* type) {
  return std::unique_ptr<pb::Message>(
      pb::MessageFactory::generated_factory()->GetPrototype(type)->New());
}

// A parse failure is reported but doesn't stop the test, since a fatal assertion can't be used in
// a function that returns a value. The caller then gets whatever was parsed up to the error.
std::unique_ptr<pb::Message> decode(const pb::Descriptor* type, const std::string& bytes) {
  auto message = newMessage(type);
  EXPECT_TRUE(message->ParseFromString(bytes)) << type->full_name();
  return message;
}

std::vector<const pb::Descriptor*> topLevelMessages() {
  marlune::Empty::descriptor();
  std::vector<std::string> names;
  // The database lists the generated files linked into the binary even if their descriptors have
  // not been built yet; FindFileByName builds them on demand. The package test below keeps out
  // protobuf's own files.
  pb::DescriptorPool::internal_generated_database()->FindAllFileNames(&names);
  std::vector<const pb::Descriptor*> out;
  for (const auto& name : names) {
    const auto* file = pb::DescriptorPool::generated_pool()->FindFileByName(name);
    if (file == nullptr || file->package() != "marlune") continue;
    // Nested message types are not collected, so the counts in the sweeps cover top-level messages
    // only.
    for (int i = 0; i < file->message_type_count(); ++i) out.push_back(file->message_type(i));
  }
  return out;
}

// Sets a oneof member to a value that is present on the wire.
void setMember(pb::Message& message, const pb::FieldDescriptor* field) {
  const auto* reflection = message.GetReflection();
  if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE)
    reflection->MutableMessage(&message, field);
  else
    reflection->SetString(&message, field, "x");
}

// Every pair of members of every oneof group: setting the second clears the first, and in
// encoded bytes that carry both, the last one wins.
TEST(Wire, OneofMemberReplacesTheOther) {
  int groups = 0;
  for (const auto* type : topLevelMessages()) {
    for (int g = 0; g < type->oneof_decl_count(); ++g) {
      const auto* oneof = type->oneof_decl(g);
      ++groups;
      // A group with one field proves nothing about replacement. The synthetic group that protobuf
      // makes for a proto3 optional field is of that kind and would stop the test here.
      ASSERT_GE(oneof->field_count(), 2) << oneof->full_name();
      for (int a = 0; a < oneof->field_count(); ++a) {
        // Both loops start at 0 so that each pair is tried in both orders: three members give six
        // runs. That shows the result depends on which member is set last, not on field numbers.
        for (int b = 0; b < oneof->field_count(); ++b) {
          if (a == b) continue;
          const auto* first = oneof->field(a);
          const auto* second = oneof->field(b);
          auto message = newMessage(type);
          const auto* reflection = message->GetReflection();
          setMember(*message, first);
          EXPECT_EQ(reflection->GetOneofFieldDescriptor(*message, oneof), first);
          setMember(*message, second);
          EXPECT_EQ(reflection->GetOneofFieldDescriptor(*message, oneof), second)
              << second->full_name();
          EXPECT_FALSE(reflection->HasField(*message, first)) << first->full_name();

          auto onlyFirst = newMessage(type);
          setMember(*onlyFirst, first);
          auto onlySecond = newMessage(type);
          setMember(*onlySecond, second);
          // Parsing two encodings joined end to end gives the same result as merging the two
          // messages, so this is a valid input that carries both members, which a single message
          // could not produce.
          auto decoded =
              decode(type, onlyFirst->SerializeAsString() + onlySecond->SerializeAsString());
          EXPECT_EQ(decoded->GetReflection()->GetOneofFieldDescriptor(*decoded, oneof), second)
              << oneof->full_name();
          EXPECT_FALSE(decoded->GetReflection()->HasField(*decoded, first)) << first->full_name();
        }
      }
    }
  }
  // Pins the number of groups visited; without it the test would pass on an empty list of types. A
  // new oneof in the schema needs a new number here.
  EXPECT_EQ(groups, 7);
}

TEST(Wire, OneofCases) {
  marlune::VoiceSignalingEvent event;
  EXPECT_EQ(event.event_case(), marlune::VoiceSignalingEvent::EVENT_NOT_SET);
  event.mutable_voice_state()->set_user_id("u1");
  event.mutable_active_speakers()->set_channel_id("c1");
  EXPECT_EQ(event.event_case(), marlune::VoiceSignalingEvent::kActiveSpeakers);
  EXPECT_FALSE(event.has_voice_state());

  // The snapshot flag stands outside the oneof.
  marlune::PresenceUpdate presence;
  presence.set_is_snapshot(true);
  presence.mutable_user_joined()->set_user_id("u1");
  presence.mutable_user_left()->set_user_id("u1");
  marlune::PresenceUpdate back;
  ASSERT_TRUE(back.ParseFromString(presence.SerializeAsString()));
  // The flag was set before either member, so this also shows that switching members clears only
  // the oneof and leaves the fields around it alone.
  EXPECT_TRUE(back.is_snapshot());
  EXPECT_EQ(back.change_case(), marlune::PresenceUpdate::kUserLeft);
  EXPECT_FALSE(back.has_user_joined());

  // A user event with only its envelope decodes with no member.
  marlune::UserEvent envelope;
  envelope.set_sequence(41);
  envelope.set_server_ts_ms(1700000000000);
  marlune::UserEvent decodedEnvelope;
  ASSERT_TRUE(decodedEnvelope.ParseFromString(envelope.SerializeAsString()));
  EXPECT_EQ(decodedEnvelope.event_case(), marlune::UserEvent::EVENT_NOT_SET);
  EXPECT_EQ(decodedEnvelope.sequence(), 41);

  // A folder id that is the empty text is still a member that is set.
  marlune::ServerOrganizationUpdate update;
  // The empty string is written as a key with length zero, and that key is enough for the decoder
  // to select the member. A check for a non-empty id would miss this case; change_case does not.
  update.set_folder_deleted("");
  marlune::ServerOrganizationUpdate decodedUpdate;
  ASSERT_TRUE(decodedUpdate.ParseFromString(update.SerializeAsString()));
  EXPECT_EQ(decodedUpdate.change_case(), marlune::ServerOrganizationUpdate::kFolderDeleted);
}

// Every singular 64-bit field of the schema keeps bit 63.
TEST(Wire, SixtyFourBitFieldsKeepBit63) {
  int fields = 0;
  for (const auto* type : topLevelMessages()) {
    for (int i = 0; i < type->field_count(); ++i) {
      const auto* field = type->field(i);
      // The singular getters and setters used below are not allowed on repeated fields.
      if (field->is_repeated()) continue;
      auto message = newMessage(type);
      const auto* reflection = message->GetReflection();
      if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_UINT64) {
        // The extra 5 checks the low end as well: a cut to 32 bits would leave only 5, and a
        // detour through a double would round the 5 away.
        const std::uint64_t value = (std::uint64_t{1} << 63) | 5;
        reflection->SetUInt64(message.get(), field, value);
        auto back = decode(type, message->SerializeAsString());
        EXPECT_EQ(back->GetReflection()->GetUInt64(*back, field), value) << field->full_name();
        ++fields;
      } else if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_INT64) {
        // The minimum plus 5 has the same bit pattern as the unsigned value above,
        // 0x8000000000000005, so the signed fields are tested with the sign bit and the low bits
        // too.
        const std::int64_t value = std::numeric_limits<std::int64_t>::min() + 5;
        reflection->SetInt64(message.get(), field, value);
        auto back = decode(type, message->SerializeAsString());
        EXPECT_EQ(back->GetReflection()->GetInt64(*back, field), value) << field->full_name();
        ++fields;
      }
    }
  }
  EXPECT_EQ(fields, 43);  // every singular int64 and uint64 field of the schema
}

TEST(Wire, SixtyFourBitEncodings) {
  marlune::ChannelPermissionOverride override_;
  override_.set_allow_bits(std::uint64_t{1} << 63);
  // 0x28 is field 5 as a varint. Nine bytes of seven bits each cover bits 0 to 62, all zero and so
  // written as 0x80; bit 63 needs the tenth byte, 0x01.
  EXPECT_EQ(override_.SerializeAsString(),
            wire({0x28, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}));

  marlune::Role role;
  role.set_permissions(~std::uint64_t{0});
  marlune::Role roleBack;
  ASSERT_TRUE(roleBack.ParseFromString(role.SerializeAsString()));
  EXPECT_EQ(roleBack.permissions(), ~std::uint64_t{0});

  marlune::CallRecord record;
  // This is 2147483655, just above the largest signed 32-bit number; stored in 32 bits it would
  // turn negative.
  record.set_duration_secs((std::int64_t{1} << 31) + 7);
  marlune::CallRecord recordBack;
  ASSERT_TRUE(recordBack.ParseFromString(record.SerializeAsString()));
  EXPECT_EQ(recordBack.duration_secs(), (std::int64_t{1} << 31) + 7);

  // Width in the upper 16 bits, height in the lower: one unsigned 32-bit varint.
  marlune::CodecCapability caps;
  // The value is 0x07800438. Its seven-bit groups from the low end are 0x38, 0x08, 0x00 and 0x3C,
  // which become 0xB8 0x88 0x80 0x3C after the key 0x18 of field 3.
  caps.set_max_resolution(1920u * 65536u + 1080u);
  EXPECT_EQ(caps.SerializeAsString(), wire({0x18, 0xB8, 0x88, 0x80, 0x3C}));
}

// The prototype points to a generated default instance, which is not owned and must not be
// changed; tests call New on it or read its descriptor. The tag is the plain field number, without
// the wire type.
struct BadgeCase {
  const char* name;
  const pb::Message* prototype;
  int tag;
};

const BadgeCase kBadgeLists[] = {
    {"UserProfile", &marlune::UserProfile::default_instance(), 7},
    {"UserIdentityUpdate", &marlune::UserIdentityUpdate::default_instance(), 5},
};

// Returns the raw enum numbers in list order. The tag has to name a repeated enum field of the
// message, since the lookup result is used without a check.
std::vector<int> badgesOf(const pb::Message& message, int tag) {
  const auto* field = message.GetDescriptor()->FindFieldByNumber(tag);
  std::vector<int> out;
  for (int i = 0; i < message.GetReflection()->FieldSize(message, field); ++i)
    out.push_back(message.GetReflection()->GetRepeatedEnumValue(message, field, i));
  return out;
}

TEST(Wire, BadgeListsAreWrittenPacked) {
  for (const auto& c : kBadgeLists) {
    std::unique_ptr<pb::Message> message(c.prototype->New());
    const auto* field = message->GetDescriptor()->FindFieldByNumber(c.tag);
    message->GetReflection()->AddEnumValue(message.get(), field, marlune::USER_BADGE_MARLUNE_TEAM);
    message->GetReflection()->AddEnumValue(message.get(), field,
                                           marlune::USER_BADGE_EARLY_SUPPORTER);
    // Packed means one key and one length for the whole list: for tag 7 the bytes are 0x3A 0x02
    // 0x01 0x03. The unpacked form would repeat the key 0x38 before each number.
    EXPECT_EQ(message->SerializeAsString(), wire({(c.tag << 3) | 2, 0x02, 0x01, 0x03})) << c.name;
  }
}

TEST(Wire, BadgeListsDropUnknownNumbers) {
  for (const auto& c : kBadgeLists) {
    const int packedKey = (c.tag << 3) | 2;
    const int plainKey = (c.tag << 3) | 0;
    struct Input {
      const char* form;
      std::string bytes;
    };
    // Both inputs carry the numbers 1, 9 and 3. A parser has to accept either form of a repeated
    // enum field, whichever one the schema writes, so both must decode to the same list.
    for (const Input& input :
         {Input{"packed", wire({packedKey, 0x03, 0x01, 0x09, 0x03})},
          Input{"unpacked", wire({plainKey, 0x01, plainKey, 0x09, plainKey, 0x03})}}) {
      auto message = decode(c.prototype->GetDescriptor(), input.bytes);
      // The unknown 9 is taken out of the middle, and the numbers around it keep their order.
      EXPECT_EQ(badgesOf(*message, c.tag), (std::vector<int>{marlune::USER_BADGE_MARLUNE_TEAM,
                                                             marlune::USER_BADGE_EARLY_SUPPORTER}))
          << c.name << " " << input.form;
      const auto& unknown = message->GetReflection()->GetUnknownFields(*message);
      // Fatal because field(0) below would read past the end of an empty set. Even from the packed
      // input, the 9 is kept as a single varint under the list's field number.
      ASSERT_EQ(unknown.field_count(), 1) << c.name << " " << input.form;
      EXPECT_EQ(unknown.field(0).number(), c.tag);
      EXPECT_EQ(unknown.field(0).varint(), 9u);
    }
  }
  // The inputs above rely on 9 having no badge and 3 having one. If 9 is ever assigned, this line
  // shows that the test needs another number.
  EXPECT_FALSE(marlune::UserBadge_IsValid(9));
  EXPECT_TRUE(marlune::UserBadge_IsValid(3));
}

// An enum number the client does not know reads as the default and stays an unknown field.
TEST(Wire, UnknownEnumNumbersAreKeptAsUnknownFields) {
  // The number has to be one that the enum behind the tag does not define; with a defined number
  // the field would simply be set and the checks below would fail.
  struct Case {
    const pb::Message* prototype;
    int tag;
    int number;
  };
  const Case cases[] = {
      {&marlune::User::default_instance(), 6, 5},           // status
      {&marlune::Call::default_instance(), 7, 9},           // state
      {&marlune::ChatMessage::default_instance(), 21, 7},   // message_type
      {&marlune::Channel::default_instance(), 5, 9},        // type
      {&marlune::ChannelEvent::default_instance(), 1, 42},  // event_type
      {&marlune::ServerEvent::default_instance(), 1, 42},   // event_type
      {&marlune::UserPresence::default_instance(), 6, 8},   // mood
  };
  for (const auto& c : cases) {
    const auto* type = c.prototype->GetDescriptor();
    const auto* field = type->FindFieldByNumber(c.tag);
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->type(), pb::FieldDescriptor::TYPE_ENUM) << field->full_name();
    // The key goes through varint because field numbers from 16 up need two bytes. The ChatMessage
    // case gives 0xA8 0x01 for field 21, followed by 0x07.
    const std::string bytes = varint(static_cast<std::uint64_t>(c.tag) << 3) + varint(c.number);
    auto message = decode(type, bytes);
    const auto* reflection = message->GetReflection();
    // The field counts as absent, not as set to its default, so HasField is what separates this
    // from a message that really carries the number 0.
    EXPECT_FALSE(reflection->HasField(*message, field)) << field->full_name();
    EXPECT_EQ(reflection->GetEnumValue(*message, field), 0) << field->full_name();
    const auto& unknown = reflection->GetUnknownFields(*message);
    ASSERT_EQ(unknown.field_count(), 1) << field->full_name();
    EXPECT_EQ(unknown.field(0).number(), c.tag);
    EXPECT_EQ(unknown.field(0).varint(), static_cast<std::uint64_t>(c.number));
    // Nothing else was in the input, so an exact match shows that the unknown number survives
    // being read and written again.
    EXPECT_EQ(message->SerializeAsString(), bytes) << field->full_name();
  }
}

// Unknown field numbers (a reserved tag among them) decode without error, change no named
// field, and are written back unchanged.
TEST(Wire, UnknownFieldNumbersAreKeptAndIgnored) {
  struct Case {
    const char* name;
    std::function<std::string()> known;
    std::string extra;
  };
  // The extra bytes are complete fields. 0x2A is field 5 with two bytes of content. 0x98 0x06 is
  // the varint 792, which is 99 shifted left by three, so field 99 with the value 7. 0x22 0x00 is
  // field 4 with length zero.
  const Case cases[] = {
      {"JoinChannelResponse reserved tag 5",
       [] {
         marlune::JoinChannelResponse r;
         r.set_voice_token("tok");
         r.add_voice_endpoints()->set_id("sfu-1");
         r.set_video_quality("720p");
         return r.SerializeAsString();
       },
       wire({0x2A, 0x02, 'h', 'i'})},
      {"ChatMessage tag 99",
       [] {
         marlune::ChatMessage m;
         m.set_id("m1");
         m.set_timestamp(1700000000123);
         return m.SerializeAsString();
       },
       wire({0x98, 0x06, 0x07})},
      {"UserEvent reserved tag 4",
       [] {
         marlune::UserEvent e;
         e.set_sequence(3);
         e.mutable_server_org_update()->set_folder_deleted("f1");
         return e.SerializeAsString();
       },
       wire({0x22, 0x00})},
  };
  // Matched with cases by index, so both arrays must have the same length and order; the loop
  // takes its bound from cases alone.
  const pb::Descriptor* types[] = {marlune::JoinChannelResponse::descriptor(),
                                   marlune::ChatMessage::descriptor(),
                                   marlune::UserEvent::descriptor()};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string known = c.known();
    auto plain = decode(types[i], known);
    auto withExtra = decode(types[i], known + c.extra);
    EXPECT_EQ(withExtra->GetReflection()->GetUnknownFields(*withExtra).field_count(), 1) << c.name;
    // With the unknown field removed, what is left has to encode like the message that never had
    // it, which shows that no named field was touched.
    withExtra->GetReflection()->MutableUnknownFields(withExtra.get())->Clear();
    EXPECT_EQ(withExtra->SerializeAsString(), plain->SerializeAsString()) << c.name;
    // Decoded afresh because the message above has lost its unknown field. The exact match works
    // because the extra bytes stand last and unknown fields are written after the known ones.
    auto again = decode(types[i], known + c.extra);
    EXPECT_EQ(again->SerializeAsString(), known + c.extra) << c.name;
  }
}

TEST(Wire, FieldlessMessagesEncodeToZeroBytes) {
  int count = 0;
  for (const auto* type : topLevelMessages()) {
    if (type->field_count() != 0) continue;
    ++count;
    auto message = newMessage(type);
    EXPECT_EQ(message->ByteSizeLong(), 0u) << type->full_name();
    EXPECT_TRUE(message->SerializeAsString().empty()) << type->full_name();
    // The other direction: zero bytes are a valid encoding and must parse without error.
    EXPECT_TRUE(decode(type, "")->SerializeAsString().empty()) << type->full_name();
  }
  EXPECT_EQ(count, 20);
  // This type does have a field, game_activity, and so is not among those counted above; it
  // encodes to nothing because the field is unset.
  EXPECT_TRUE(marlune::SetGameActivityRequest().SerializeAsString().empty());
}

// A field that was set reaches the wire even when it holds its default.
TEST(Wire, ExplicitDefaultsArePresentOnTheWire) {
  struct Case {
    const char* name;
    // A function, not a message, so that each case builds its own object; the concrete pointer a
    // lambda returns is converted to the base type by std::function.
    std::function<std::unique_ptr<pb::Message>()> build;
    std::string expected;
  };
  // Fields are written in order of field number, whatever order the setters ran in. In the first
  // case 0x0A 0x01 c is field 1, and 0x18, 0x30 and 0x38 are the keys of fields 3, 6 and 7, each
  // followed by a zero that would be missing if defaults were dropped.
  const Case cases[] = {
      {"UpdateChannelRequest nsfw=false, slow_mode=0, user_limit=0",
       [] {
         auto r = std::make_unique<marlune::UpdateChannelRequest>();
         r->set_channel_id("c");
         r->set_slow_mode_seconds(0);
         r->set_user_limit(0);
         r->set_nsfw(false);
         return r;
       },
       wire({0x0A, 0x01, 'c', 0x18, 0x00, 0x30, 0x00, 0x38, 0x00})},
      {"UpdateChannelRequest voice_quality=NORMAL",
       [] {
         auto r = std::make_unique<marlune::UpdateChannelRequest>();
         r->set_voice_quality(marlune::VOICE_QUALITY_NORMAL);
         return r;
       },
       wire({0x20, 0x00})},
      {"UpdateChannelRequest with nothing changed",
       [] {
         auto r = std::make_unique<marlune::UpdateChannelRequest>();
         r->set_channel_id("c");
         return r;
       },
       wire({0x0A, 0x01, 'c'})},
      {"UpdateProfileRequest empty description",
       [] {
         auto r = std::make_unique<marlune::UpdateProfileRequest>();
         r->set_description("");
         // The field itself is named set_description, so its setter doubles the prefix. It is a
         // flag next to the description text: here the text is present with length zero (0x12
         // 0x00) and the flag is true (0x18 0x01).
         r->set_set_description(true);
         return r;
       },
       wire({0x12, 0x00, 0x18, 0x01})},
      {"UpdateServerRequest is_public=false",
       [] {
         auto r = std::make_unique<marlune::UpdateServerRequest>();
         r->set_is_public(false);
         return r;
       },
       wire({0x20, 0x00})},
      {"SetServerPositionRequest position=0",
       [] {
         auto r = std::make_unique<marlune::SetServerPositionRequest>();
         r->set_position(0);
         return r;
       },
       wire({0x10, 0x00})},
      {"SetChannelNotificationLevelRequest INHERIT",
       [] {
         auto r = std::make_unique<marlune::SetChannelNotificationLevelRequest>();
         r->set_level(marlune::NOTIFICATION_LEVEL_INHERIT);
         return r;
       },
       wire({0x10, 0x00})},
  };
  for (const auto& c : cases) {
    auto message = c.build();
    const std::string bytes = message->SerializeAsString();
    EXPECT_EQ(bytes, c.expected) << c.name;
    auto back = decode(message->GetDescriptor(), bytes);
    // ListFields gives the descriptors of the fields that are set, ordered by number. Both
    // messages use the same generated descriptors, so comparing pointers is enough to show that
    // presence survived the trip.
    std::vector<const pb::FieldDescriptor*> set, setBack;
    message->GetReflection()->ListFields(*message, &set);
    back->GetReflection()->ListFields(*back, &setBack);
    EXPECT_EQ(set, setBack) << c.name;
  }
}

// Absent and present-but-empty are told apart where the client's conversions depend on it.
TEST(Wire, PresenceTellsAbsentFromEmpty) {
  struct Case {
    const pb::Descriptor* type;
    const char* field;
  };
  const Case cases[] = {
      {marlune::Channel::descriptor(), "server_id"},
      {marlune::Channel::descriptor(), "category_id"},
      {marlune::Channel::descriptor(), "last_message_at"},
      {marlune::ChannelOrderEntry::descriptor(), "category_id"},
      {marlune::ListChannelsRequest::descriptor(), "server_id"},
      {marlune::UserPresence::descriptor(), "channel_id"},
      {marlune::ServerPreference::descriptor(), "position"},
      {marlune::ChatMessage::descriptor(), "reply_to"},
      {marlune::PinnedMessage::descriptor(), "message"},
      {marlune::PinEvent::descriptor(), "message"},
      {marlune::ThreadEvent::descriptor(), "thread"},
      {marlune::GetActiveCallResponse::descriptor(), "call"},
      {marlune::FriendEvent::descriptor(), "request"},
      {marlune::EmojiEvent::descriptor(), "emoji"},
      {marlune::ChannelEvent::descriptor(), "channel"},
      {marlune::ChannelEvent::descriptor(), "category"},
      {marlune::Invite::descriptor(), "max_uses"},
      {marlune::Invite::descriptor(), "expires_at"},
      {marlune::Mute::descriptor(), "expires_at"},
      {marlune::MuteMemberRequest::descriptor(), "duration_seconds"},
      {marlune::CreateInviteRequest::descriptor(), "max_uses"},
      {marlune::JoinChannelRequest::descriptor(), "codec_caps"},
      {marlune::JoinChannelRequest::descriptor(), "preferred_region"},
      {marlune::SetGameActivityRequest::descriptor(), "game_activity"},
  };
  for (const auto& c : cases) {
    const auto* field = c.type->FindFieldByName(c.field);
    ASSERT_NE(field, nullptr) << c.type->full_name() << "." << c.field;
    auto absent = decode(c.type, "");
    EXPECT_FALSE(absent->GetReflection()->HasField(*absent, field)) << field->full_name();

    auto empty = newMessage(c.type);
    const auto* reflection = empty->GetReflection();
    // Each branch writes the value that an absent field would also read as, so only presence can
    // tell the two messages apart. A table row of a type without a branch, such as bool, ends the
    // test in the default case.
    switch (field->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_MESSAGE:
        reflection->MutableMessage(empty.get(), field);
        break;
      case pb::FieldDescriptor::CPPTYPE_STRING:
        reflection->SetString(empty.get(), field, "");
        break;
      case pb::FieldDescriptor::CPPTYPE_INT32:
        reflection->SetInt32(empty.get(), field, 0);
        break;
      case pb::FieldDescriptor::CPPTYPE_UINT32:
        reflection->SetUInt32(empty.get(), field, 0);
        break;
      case pb::FieldDescriptor::CPPTYPE_INT64:
        reflection->SetInt64(empty.get(), field, 0);
        break;
      default:
        FAIL() << field->full_name();
    }
    auto present = decode(c.type, empty->SerializeAsString());
    EXPECT_TRUE(present->GetReflection()->HasField(*present, field)) << field->full_name();
  }

  // An absent message field reads as the default instance.
  marlune::GetActiveCallResponse noCall;
  ASSERT_TRUE(noCall.ParseFromString(""));
  // A present but empty Call would read the same, so these values can't tell whether there is a
  // call; only the presence check can.
  EXPECT_EQ(noCall.call().state(), marlune::CALL_STATE_UNSPECIFIED);
  EXPECT_TRUE(noCall.call().id().empty());
  marlune::ChatMessage noReply;
  EXPECT_TRUE(noReply.reply_to().message_id().empty());
}

TEST(Wire, ChatMessageRoundTrip) {
  marlune::ChatMessage m;
  m.set_id("m1");
  m.set_channel_id("c1");
  m.set_author_id("u1");
  m.set_author_name("ana");
  m.set_content("hello **world**");
  m.set_timestamp(1700000000123);
  m.set_author_role(marlune::USER_ROLE_MODERATOR);
  m.set_message_type(marlune::MESSAGE_TYPE_CALL_ENDED);
  m.set_client_request_id("2f1c7c1e-0d55-4b59-9a8f-0f0a4f6f3a10");
  auto* a = m.add_attachments();
  a->set_file_id("f1");
  a->set_file_size(std::uint64_t{5} << 40);
  // The length is given because the text begins with a zero byte; built from the literal alone,
  // the string would be empty.
  a->set_nonce(std::string("\0\1\2", 3));
  m.mutable_reply_to()->set_message_id("m0");
  auto* mention = m.add_mentions();
  mention->set_start_index(6);
  mention->set_length(4);
  auto* reaction = m.add_reactions();
  reaction->set_emoji("👍");
  reaction->set_user_id("u2");

  marlune::ChatMessage back;
  ASSERT_TRUE(back.ParseFromString(m.SerializeAsString()));
  // Comparing the encodings covers all the fields at once, including those not checked by name.
  // The checks below name the values most easily damaged: a size above 32 bits, a zero byte, and
  // text outside ASCII.
  EXPECT_EQ(back.SerializeAsString(), m.SerializeAsString());
  EXPECT_EQ(back.attachments(0).file_size(), std::uint64_t{5} << 40);
  EXPECT_EQ(back.attachments(0).nonce(), std::string("\0\1\2", 3));
  EXPECT_EQ(back.reactions(0).emoji(), "👍");
  EXPECT_EQ(back.message_type(), marlune::MESSAGE_TYPE_CALL_ENDED);
  EXPECT_TRUE(back.has_reply_to());
  // thread_id was not set above, so the round trip must not make it appear.
  EXPECT_FALSE(back.has_thread_id());
}

}  // namespace
