// GrpcClient operations: Voice join and voice signaling.
#include "core/services/api/grpc_client.h"

namespace marlune::api {}  // namespace marlune::api
