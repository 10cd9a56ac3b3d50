// GrpcClient operations: Key exchange, channel keys, MLS and user events.
#include "core/services/api/grpc_client.h"

namespace marlune::api {}  // namespace marlune::api
