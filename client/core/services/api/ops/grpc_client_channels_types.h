// Types the channels operations of GrpcClient take or return, besides the models.
#pragma once

#include "core/models/channels/channel_models.h"
#include "core/models/channels/emoji_models.h"
#include "core/models/channels/forum_models.h"
#include "core/models/channels/permission_override_models.h"
#include "core/services/api/grpc_bridge.h"
#include "core/services/api/ops/grpc_client_chat_types.h"

#include "marlune/channels.pb.h"
#include "marlune/emoji.pb.h"

#include <QString>

#include <memory>
#include <optional>

namespace marlune::api {

// The changes of updateChannel: only the fields given are sent, each also when it is 0,
// false or empty.
struct ChannelUpdate {
  std::optional<QString> name;
  std::optional<bool> nsfw;
  std::optional<int> slowModeSeconds;
  std::optional<int> userLimit;
  std::optional<QString> videoQuality;
  std::optional<int> voiceQuality;  // 0..3; any other number is sent as normal
};

// One channel's place; no category: the channel sits outside every category.
struct ChannelOrderRecord {
  std::optional<QString> categoryId;
  QString channelId;
  int position = 0;
};

struct CategoryOrderRecord {
  QString categoryId;
  int position = 0;
};

using ChannelEventStream = std::unique_ptr<ServerStream<::marlune::ChannelEvent>>;
using EmojiEventStream = std::unique_ptr<ServerStream<::marlune::EmojiEvent>>;
using ForumPostStream = std::unique_ptr<ServerStream<::marlune::ForumPostEvent>>;

}  // namespace marlune::api
