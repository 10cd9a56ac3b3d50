// GrpcClient operations: Channels, categories, ordering, emoji, forums, permission overrides and
// notification levels.
#include "core/services/api/grpc_client.h"

namespace marlune::api {}  // namespace marlune::api
