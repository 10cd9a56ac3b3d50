// Included inside GrpcClient's class body (public section). Friends, presence and profiles.
