// Included inside GrpcClient's class body (public section). Chat messages and their streams.
