// Included inside GrpcClient's class body (public section). The account.
