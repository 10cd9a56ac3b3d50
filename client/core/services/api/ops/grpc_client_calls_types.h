// Types the calls operations of GrpcClient take or return, besides the models.
#pragma once

#include "core/models/calls/call_conversion.h"
#include "core/models/calls/call_models.h"
#include "core/services/api/grpc_bridge.h"
#include "core/services/api/ops/grpc_client_voice_types.h"

#include "marlune/calls.pb.h"

namespace marlune::api {

using IncomingCallStream = ServerStream<::marlune::CallEvent>;

}  // namespace marlune::api
