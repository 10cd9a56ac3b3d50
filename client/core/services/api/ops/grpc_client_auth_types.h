// Types the auth operations of GrpcClient take or return, besides the models.
#pragma once

#include "core/models/user.h"

#include <QByteArray>
#include <QString>

namespace marlune::api {

// The first step of the password reset with the recovery phrase, as the server answers it.
struct RecoveryResetStart {
  QByteArray challenge;
  QString recoverySessionId;
  QByteArray saltRecov;
  QByteArray wrappedSkRecov;
};

}  // namespace marlune::api
