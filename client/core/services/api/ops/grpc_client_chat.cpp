// GrpcClient operations: Chat messages and their streams.
#include "core/services/api/grpc_client.h"

namespace marlune::api {}  // namespace marlune::api
