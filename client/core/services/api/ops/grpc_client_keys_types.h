// Types the keys operations of GrpcClient take or return, besides the models.
#pragma once
