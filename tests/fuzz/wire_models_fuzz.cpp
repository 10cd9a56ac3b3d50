// Wire-to-model conversions from arbitrary bytes: the first byte picks the
// message type, the rest is parsed as that message and converted.
#include "core/models/channels/channel_conversion.h"
#include "core/models/chat/chat_conversion.h"
#include "core/models/servers/server_conversion.h"
#include "fuzz_support.h"

namespace {

// Turns fuzz bytes into a protobuf message and passes it to a model conversion. The entry point
// uses one byte as the selector and gives the remaining bytes to convert with a wire type and a
// function, which runs only when the bytes parse. Results are dropped, so a conversion fails here
// by crashing or tripping a sanitizer.
template <typename Wire, typename Convert>
void convert(const std::string_view bytes, Convert&& fn) {
  Wire wire;
  if (wire.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    (void)fn(wire);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlune::models;
  marlune::fuzz::Input in(data, size);
  const std::uint8_t which = in.byte();
  const auto bytes = in.rest();
  // The modulus folds all 256 byte values onto twelve cases: 13 gives 1, a message page. Another
  // case needs a larger modulus too, because default already stands for 11.
  switch (which % 12) {
    case 0:
      convert<::marlune::ChatMessage>(bytes, convertChatMessage);
      break;
    case 1:
      convert<::marlune::MessageList>(bytes, convertMessagePage);
      break;
    case 2:
      convert<::marlune::SearchMessagesResponse>(bytes, convertSearchResult);
      break;
    case 3:
      convert<::marlune::ReactionEvent>(bytes, convertReactionEvent);
      break;
    case 4:
      convert<::marlune::ThreadEvent>(bytes, convertThreadEvent);
      break;
    case 5:
      convert<::marlune::Channel>(bytes, convertChannel);
      break;
    case 6:
      convert<::marlune::Channel>(bytes, convertDmChannel);
      break;
    case 7:
      convert<::marlune::ChannelEvent>(bytes, convertChannelEvent);
      break;
    case 8:
      convert<::marlune::ForumPostEvent>(bytes, convertForumPostEvent);
      break;
    case 9:
      convert<::marlune::Server>(bytes, convertServer);
      break;
    case 10:
      convert<::marlune::ServerEvent>(bytes, convertServerEvent);
      break;
    default:
      convert<::marlune::PublicServerList>(bytes, convertPublicServerList);
      break;
  }
  return 0;
}
