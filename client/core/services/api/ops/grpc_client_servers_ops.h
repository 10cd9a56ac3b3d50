// Included inside GrpcClient's class body (public section). Servers, organisation, roles,
// moderation, invites, audit log and reports.
