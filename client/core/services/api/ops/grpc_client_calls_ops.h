// Included inside GrpcClient's class body (public section). Direct calls.
