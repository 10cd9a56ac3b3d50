// Included inside GrpcClient's class body (public section). Channels, categories, ordering, emoji,
// forums, permission overrides and notification levels.
