// Types the servers operations of GrpcClient take or return, besides the models.
#pragma once

#include "core/models/moderation/moderation_conversion.h"
#include "core/models/moderation/moderation_models.h"
#include "core/models/servers/server_conversion.h"
#include "core/models/servers/server_models.h"
#include "core/services/api/grpc_bridge.h"

#include "marlune/moderation.pb.h"
#include "marlune/servers.pb.h"

#include <QCoroTask>

namespace marlune::api {

using ServerEventStream = ServerStream<::marlune::ServerEvent>;

}  // namespace marlune::api
