// Included inside GrpcClient's class body (public section). Sign-in and tokens.
