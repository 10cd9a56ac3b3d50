// Precompiled for the client test executables that talk to the fake API
// server: the above, the API client with every operation's types, and the
// server itself.
#pragma once

#include "client_tests.h"

#include "core/async/task_scope.h"
#include "core/services/api/grpc_client.h"
#include "fake_api_server.h"
#include "fake_api_state.h"
#include "net_test_support.h"
