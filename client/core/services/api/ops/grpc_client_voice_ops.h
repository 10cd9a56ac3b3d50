// Included inside GrpcClient's class body (public section). Voice join and voice signaling.
