// Types the account operations of GrpcClient take or return, besides the models.
#pragma once

#include "core/models/account/account_models.h"
#include "core/models/user.h"
