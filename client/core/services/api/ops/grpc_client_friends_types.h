// Types the friends operations of GrpcClient take or return, besides the models.
#pragma once

#include "core/models/friends/friend_conversion.h"
#include "core/models/friends/friend_models.h"
#include "core/services/api/grpc_bridge.h"
#include "core/services/api/ops/grpc_client_servers_types.h"

#include "marlune/auth.pb.h"
#include "marlune/friends.pb.h"

namespace marlune::api {

using FriendEventStream = ServerStream<::marlune::FriendEvent>;
using PresenceStream = ServerStream<::marlune::PresenceUpdate>;

}  // namespace marlune::api
