// Shape of the generated schema, read from the descriptors the library registers.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor_database.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "marlune/common.pb.h"
#include "test_paths.h"

namespace {

namespace pb = google::protobuf;

// Every file of package marlune in the generated pool.
std::vector<const pb::FileDescriptor*> marluneFiles() {
  marlune::Empty::descriptor();  // makes sure the pool is built
  std::vector<std::string> names;
  // The database lists every file linked in, including any of protobuf's own, hence the package
  // filter below. The order of these names is the order in which all tests here see files,
  // messages and services.
  pb::DescriptorPool::internal_generated_database()->FindAllFileNames(&names);
  std::vector<const pb::FileDescriptor*> files;
  for (const auto& name : names) {
    const pb::FileDescriptor* file = pb::DescriptorPool::generated_pool()->FindFileByName(name);
    if (file != nullptr && file->package() == "marlune") files.push_back(file);
  }
  return files;
}

// Adds a message and then, depth first, the messages declared inside it: A holding B holding C is
// added as A, B, C. Counts built on this therefore include nested messages.
void collectMessages(const pb::Descriptor* message, std::vector<const pb::Descriptor*>& out) {
  out.push_back(message);
  for (int i = 0; i < message->nested_type_count(); ++i)
    collectMessages(message->nested_type(i), out);
}

std::vector<const pb::Descriptor*> allMessages() {
  std::vector<const pb::Descriptor*> out;
  for (const auto* file : marluneFiles())
    for (int i = 0; i < file->message_type_count(); ++i)
      collectMessages(file->message_type(i), out);
  return out;
}

// Services come in file order and, within a file, in the order of declaration. The stub path test
// compares lists and not sets, so it depends on this order.
std::vector<const pb::ServiceDescriptor*> allServices() {
  std::vector<const pb::ServiceDescriptor*> out;
  for (const auto* file : marluneFiles())
    for (int i = 0; i < file->service_count(); ++i) out.push_back(file->service(i));
  return out;
}

// Only ASCII letters pass. A digit, an underscore or an empty text gives false, which is stricter
// than what protobuf allows in a name.
bool isIdentifier(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

// Quoted texts that start with "/marlune." in generated source.
std::vector<std::string> quotedPaths(const std::string& text) {
  std::vector<std::string> out;
  // The opening quote is part of the search text, so a path in the middle of a longer string is
  // not picked up.
  const std::string start = "\"/marlune.";
  for (auto at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
    // at is the opening quote, so the search for the closing one starts just after it. For
    // "/marlune.A/B" found at 0 the closing quote is at 13, and the 12 characters between them are
    // kept without quotes.
    const auto end = text.find('"', at + 1);
    if (end == std::string::npos) break;
    out.push_back(text.substr(at + 1, end - at - 1));
  }
  return out;
}

// Builds the path that gRPC uses for a call, such as /marlune.CallService/StreamIncomingCalls.
std::string pathOf(const pb::MethodDescriptor* method) {
  return "/" + method->service()->full_name() + "/" + method->name();
}

// Compares in both directions: a proto file that is not generated and linked in fails here, and so
// does a pool file that has gone from the tree.
TEST(Schema, EveryProtoFileOfTheSourceTreeIsInThePool) {
  std::set<std::string> inPool;
  for (const auto* file : marluneFiles()) inPool.insert(file->name());
  // The pool knows files by their import path, so "marlune/" is put before each file name. The
  // directory walk does not go into subdirectories.
  std::set<std::string> inTree;
  for (const auto& entry : std::filesystem::directory_iterator(
           ::marlune::testing::sourceFile(MARLUNE_PROTO_SRC_DIR "/marlune")))
    if (entry.path().extension() == ".proto")
      inTree.insert("marlune/" + entry.path().filename().string());
  EXPECT_EQ(inPool, inTree);
  // Two empty sets would be equal, so the fixed count also shows that files were found at all. It
  // has to change when a proto file is added or removed.
  EXPECT_EQ(inTree.size(), 13u);
}

TEST(Schema, EveryFileIsProto2InPackageMarlune) {
  // marluneFiles() has already filtered by package, so a tree file with another package is
  // reported by the pool and tree comparison above and not by this loop.
  for (const auto* file : marluneFiles()) {
    EXPECT_EQ(file->syntax(), pb::FileDescriptor::SYNTAX_PROTO2) << file->name();
    EXPECT_EQ(file->package(), "marlune") << file->name();
  }
}

TEST(Schema, MessageAndEnumCounts) {
  // Nested messages are part of this number, so declaring a message inside another one changes it
  // too.
  EXPECT_EQ(allMessages().size(), 312u);
  int enums = 0;
  // Enums can stand at the top of a file or inside a message. The two loops cover one kind each,
  // so no enum is counted twice.
  for (const auto* file : marluneFiles()) enums += file->enum_type_count();
  for (const auto* message : allMessages()) enums += message->enum_type_count();
  EXPECT_EQ(enums, 20);
}

TEST(Schema, ServiceAndMethodCounts) {
  int withMethods = 0, methods = 0, serverStreams = 0;
  std::vector<std::string> empty;
  for (const auto* service : allServices()) {
    // A service without methods is kept by name and left out of withMethods, so 22 and PushService
    // make 23 services in total.
    if (service->method_count() == 0)
      empty.push_back(service->name());
    else
      ++withMethods;
    for (int i = 0; i < service->method_count(); ++i) {
      const auto* method = service->method(i);
      ++methods;
      // No call takes a stream from the client, so the 167 methods are 21 server streams and 146
      // unary calls.
      EXPECT_FALSE(method->client_streaming()) << method->full_name();
      if (method->server_streaming()) ++serverStreams;
    }
  }
  EXPECT_EQ(withMethods, 22);
  EXPECT_EQ(empty, std::vector<std::string>{"PushService"});
  EXPECT_EQ(methods, 167);
  EXPECT_EQ(serverStreams, 21);
}

TEST(Schema, FieldsAreOptionalOrRepeatedNeverRequired) {
  for (const auto* message : allMessages()) {
    for (int i = 0; i < message->field_count(); ++i) {
      const auto* field = message->field(i);
      EXPECT_NE(field->label(), pb::FieldDescriptor::LABEL_REQUIRED) << field->full_name();
      // In proto2 a singular field has presence, also inside a oneof, so a field that is neither
      // present-or-absent nor repeated would point to other syntax rules.
      EXPECT_TRUE(field->has_presence() || field->is_repeated()) << field->full_name();
      // A map field counts as repeated and would pass the check above, so it is ruled out on its
      // own.
      EXPECT_FALSE(field->is_map()) << field->full_name();
    }
  }
}

TEST(Schema, OnlyTheTwoBadgeListsArePacked) {
  // Proto2 writes a repeated number field unpacked unless it is marked packed. Marking another
  // field, or unmarking one of these, changes the bytes written, and the set then differs.
  std::set<std::string> packed;
  for (const auto* message : allMessages())
    for (int i = 0; i < message->field_count(); ++i)
      if (message->field(i)->is_packed()) packed.insert(message->field(i)->full_name());
  EXPECT_EQ(packed, (std::set<std::string>{"marlune.UserProfile.badges",
                                           "marlune.UserIdentityUpdate.badges"}));
}

TEST(Schema, SevenOneofGroups) {
  // Full names are used because two groups are both called event and two are both called change;
  // short names would fall together in the set.
  std::set<std::string> groups;
  for (const auto* message : allMessages())
    for (int i = 0; i < message->oneof_decl_count(); ++i)
      groups.insert(message->oneof_decl(i)->full_name());
  EXPECT_EQ(groups, (std::set<std::string>{
                        "marlune.MlsServerMessage.content",
                        "marlune.UserEvent.event",
                        "marlune.NotificationPreferenceUpdate.level",
                        "marlune.ServerOrganizationUpdate.change",
                        "marlune.VerifyTwoFactorRequest.method",
                        "marlune.VoiceSignalingEvent.event",
                        "marlune.PresenceUpdate.change",
                    }));
}

TEST(Schema, EveryEnumHasAValueNumberedZero) {
  auto check = [](const pb::EnumDescriptor* e) {
    // The assertion returns from the lambda only, so one bad enum does not keep the following ones
    // from being checked.
    ASSERT_NE(e->FindValueByNumber(0), nullptr) << e->full_name();
    // Having a zero somewhere is not enough: an unset proto2 enum field reads as the first value
    // declared, so zero has to come first.
    EXPECT_EQ(e->value(0)->number(), 0) << e->full_name();  // proto2 default is the first value
  };
  for (const auto* file : marluneFiles())
    for (int i = 0; i < file->enum_type_count(); ++i) check(file->enum_type(i));
}

// Messages without fields; all of them encode to zero bytes (see wire tests).
TEST(Schema, FieldlessMessages) {
  // Messages are listed by short name. Adding a first field to one of them, or declaring another
  // message without fields, changes the set.
  std::set<std::string> fieldless;
  for (const auto* message : allMessages())
    if (message->field_count() == 0) fieldless.insert(message->name());
  EXPECT_EQ(fieldless, (std::set<std::string>{"Empty",
                                              "LogoutRequest",
                                              "ResendVerificationEmailRequest",
                                              "SetupTotpRequest",
                                              "GetTwoFactorStatusRequest",
                                              "ListTrustedDevicesRequest",
                                              "RevokeAllTrustedDevicesRequest",
                                              "RequestDataExportRequest",
                                              "GetBetaNominationStatusRequest",
                                              "StreamChannelEventsRequest",
                                              "HeartbeatRequest",
                                              "StreamVoiceKicksRequest",
                                              "StreamIncomingCallsRequest",
                                              "GetActiveCallRequest",
                                              "StreamMentionsRequest",
                                              "StreamFriendEventsRequest",
                                              "GetKeyBackupRequest",
                                              "RemoveExtraPasswordWrapRequest",
                                              "ListUserServersRequest",
                                              "StreamServerEventsRequest"}));
}

TEST(Schema, ReservedTags) {
  const auto* pool = pb::DescriptorPool::generated_pool();
  // Both ends are included, so UserEvent 3 to 9 means seven tags. A single reserved tag has the
  // same number twice.
  struct Case {
    const char* message;
    int from;
    int to;
  };
  for (const Case& c : {Case{"marlune.WrappedKey", 3, 3}, Case{"marlune.UserEvent", 3, 9},
                        Case{"marlune.JoinChannelResponse", 5, 5}}) {
    const auto* message = pool->FindMessageTypeByName(c.message);
    // Stops the test when the message is not found, as the loop below would use a null pointer.
    ASSERT_NE(message, nullptr) << c.message;
    for (int tag = c.from; tag <= c.to; ++tag) {
      // protoc refuses a field whose number is reserved, so these tags cannot be given a new
      // meaning unless the reservation is taken out first.
      EXPECT_TRUE(message->IsReservedNumber(tag)) << c.message << " " << tag;
      EXPECT_EQ(message->FindFieldByNumber(tag), nullptr) << c.message << " " << tag;
    }
  }
}

// The generated stubs name their calls in a table per service; it must list exactly the
// descriptor paths, in the same order.
TEST(Schema, GeneratedStubPathsMatchTheDescriptors) {
  std::vector<std::string> fromStubs;
  for (const auto* file : marluneFiles()) {
    // Cuts the ending, so marlune/common.proto gives marlune/common, which with .grpc.pb.cc is the
    // generated source to read.
    std::string base = file->name().substr(0, file->name().size() - std::string(".proto").size());
    std::ifstream in(std::string(::marlune::testing::builtFile(MARLUNE_PROTO_GEN_DIR)) + "/" +
                     base + ".grpc.pb.cc");
    // A stub source is expected for each proto file, even one that declares no service. The first
    // one that cannot be opened ends the test.
    ASSERT_TRUE(in) << base;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each quoted path counts, in the order of the text, so a path that appeared twice in a
    // generated file would make the lists differ.
    for (auto& path : quotedPaths(text)) fromStubs.push_back(std::move(path));
  }
  std::vector<std::string> fromDescriptors;
  for (const auto* service : allServices()) {
    // Shows that the service sits directly in the package, so each path has the form
    // /marlune.Service/Method.
    EXPECT_EQ(service->full_name(), "marlune." + service->name());
    for (int i = 0; i < service->method_count(); ++i)
      fromDescriptors.push_back(pathOf(service->method(i)));
  }
  // The same total as in the method count test. It also keeps the comparison below from passing on
  // two empty lists.
  EXPECT_EQ(fromDescriptors.size(), 167u);
  EXPECT_EQ(fromStubs, fromDescriptors);
  for (const auto* service : allServices()) {
    // PushService has no methods, so the path comparison does not see it; its name is still
    // checked here.
    EXPECT_TRUE(isIdentifier(service->name()) && service->name().ends_with("Service"))
        << service->name();
    for (int i = 0; i < service->method_count(); ++i)
      EXPECT_TRUE(isIdentifier(service->method(i)->name())) << service->method(i)->full_name();
  }
}

TEST(Schema, ServerStreamingMethods) {
  // Names are written as service and method without the package. The 21 entries agree with the
  // number of server streams counted above, so adding a streaming call means changing both tests.
  std::set<std::string> streams;
  for (const auto* service : allServices())
    for (int i = 0; i < service->method_count(); ++i)
      if (service->method(i)->server_streaming())
        streams.insert(service->name() + "." + service->method(i)->name());
  EXPECT_EQ(streams, (std::set<std::string>{"AuthService.DownloadExport",
                                            "CallService.StreamIncomingCalls",
                                            "ChannelKeyService.StreamKeyRotations",
                                            "ChannelService.StreamChannelEvents",
                                            "ChannelService.StreamForumPosts",
                                            "ChatService.StreamAllMessages",
                                            "ChatService.StreamMentions",
                                            "ChatService.StreamMessages",
                                            "ChatService.StreamPins",
                                            "ChatService.StreamReactions",
                                            "ChatService.StreamThreadEvents",
                                            "ChatService.StreamThreadMessages",
                                            "ChatService.StreamTyping",
                                            "EmojiService.StreamEmojiEvents",
                                            "FriendService.StreamFriendEvents",
                                            "MlsService.StreamMlsMessages",
                                            "PresenceService.SubscribeToPresence",
                                            "ServerService.StreamServerEvents",
                                            "UserEventsService.StreamUserEvents",
                                            "VoiceSignalingService.StreamVoiceEvents",
                                            "VoiceSignalingService.StreamVoiceKicks"}));
}

}  // namespace
