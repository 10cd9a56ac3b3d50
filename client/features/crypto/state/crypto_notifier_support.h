#pragma once

// What the key state's units share; nothing else includes it.

#include "features/crypto/state/crypto_state.h"

#include "core/utils/log.h"

#include <QString>

#include <algorithm>
#include <exception>
#include <string>

namespace marlune::crypto_detail {

// Every log line of the key state, under its one tag.
inline void cryptoLog(const QString& message, const LogArgs& args = {}) {
  log(message, QStringLiteral("CryptoNotifier"), args);
}

inline ByteView view(const std::string& s) {
  return asBytes(s.data(), s.size());
}

inline bool bytesEqual(ByteView a, ByteView b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

inline QString text(const std::exception_ptr& e) {
  return errorText(e);
}

}  // namespace marlune::crypto_detail
