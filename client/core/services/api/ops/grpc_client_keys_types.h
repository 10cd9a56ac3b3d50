// Types the keys operations of GrpcClient take or return, besides the models.
#pragma once

#include "core/utils/secret_bytes.h"

#include "marlune/keys.pb.h"
#include "marlune/user_events.pb.h"

#include <QString>

namespace marlune::api {

// One member's copy of a channel key, as `setChannelKeys` sends it.
struct WrappedKeyEntry {
  QString userId;
  Bytes encryptedKey;
  Bytes senderPublicKey;
  Bytes pqCiphertext;
};

}  // namespace marlune::api
