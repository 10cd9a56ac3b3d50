// GrpcClient operations: Sign-in and tokens.
#include "core/services/api/grpc_client.h"

namespace marlune::api {}  // namespace marlune::api
