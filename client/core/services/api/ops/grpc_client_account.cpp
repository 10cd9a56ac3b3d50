// GrpcClient operations: The account.
#include "core/services/api/grpc_client.h"

namespace marlune::api {}  // namespace marlune::api
