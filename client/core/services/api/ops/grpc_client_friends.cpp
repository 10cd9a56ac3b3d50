// GrpcClient operations: Friends, presence and profiles.
#include "core/services/api/grpc_client.h"

namespace marlune::api {}  // namespace marlune::api
