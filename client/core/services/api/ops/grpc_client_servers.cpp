// GrpcClient operations: Servers, organisation, roles, moderation, invites, audit log and reports.
#include "core/services/api/grpc_client.h"

namespace marlune::api {}  // namespace marlune::api
