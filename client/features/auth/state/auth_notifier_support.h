#pragma once

// What the sign-in notifier's units share; nothing else includes it.

#include "features/auth/services/sign_in_crypto.h"
#include "features/auth/services/srp_login_session.h"
#include "features/auth/state/auth_notifier.h"

#include "core/services/api/completion.h"

#include <QByteArray>
#include <QDebug>
#include <QString>

#include <algorithm>
#include <functional>
#include <string>

namespace marlune {

struct AuthNotifier::PendingPersist {
  api::Completion<bool> done;
};

// Completes when the sign-in that made it ends, however it ends.
struct AuthNotifier::SignInRun {
  ~SignInRun() { done.complete(true); }
  api::Completion<bool> done;
};

namespace auth_detail {

// The developer console (and the log file once Qt's messages are copied there).
inline void print(const QString& line) {
  qDebug().noquote() << line;
}

inline QByteArray toQBytes(const Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

inline Bytes toBytes(const std::string& wire) {
  return Bytes(wire.begin(), wire.end());
}

inline Bytes toBytes(const QByteArray& data) {
  return Bytes(data.begin(), data.end());
}

inline void wipe(QString& text) {
  std::fill(text.begin(), text.end(), QChar(u'\0'));
  text.clear();
}

// The SRP session's slow step on the key state's worker; the key state is
// found when the step runs, as at every other use.
inline CryptoWorkerRun onCryptoWorker(std::function<SignInCrypto*()> keys) {
  return [keys = std::move(keys)](std::function<void()> job) {
    return keys()->runOnCryptoWorker(std::move(job));
  };
}

}  // namespace auth_detail
}  // namespace marlune
