// Types the servers operations of GrpcClient take or return, besides the models.
#pragma once

#include "core/models/moderation/moderation_conversion.h"
#include "core/models/moderation/moderation_models.h"
#include "core/models/servers/server_conversion.h"
#include "core/models/servers/server_models.h"
#include "core/services/api/grpc_bridge.h"

#include "marlune/moderation.grpc.pb.h"
#include "marlune/servers.grpc.pb.h"

#include <QCoroTask>

#include <functional>
#include <utility>

namespace marlune::api {

using ServerEventStream = ServerStream<::marlune::ServerEvent>;

namespace link_detail {

// One unary call of the "bearer + auto refresh" class: `start` opens the call
// on a stub; every attempt gets the options withAutoRefresh hands it.
template <typename Resp, typename Client, typename Req, typename Start>
QCoro::Task<Resp> refreshingCall(Client& client, Req request, Start start) {
  auto calls = client.calls();
  detail::UnaryStart<Req, Resp> open(std::move(start));
  auto call = client.template withAutoRefresh<Resp>(
      [calls, request = std::move(request), open](CallOptions options) {
        return unaryCall<Req, Resp>(calls, open, request, std::move(options));
      });
  Resp reply = co_await call;
  co_return reply;
}

}  // namespace link_detail
}  // namespace marlune::api
