// Included inside GrpcClient's class body (public section). Key exchange, channel keys, MLS and
// user events.
