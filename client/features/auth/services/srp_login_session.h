#pragma once

#include "core/services/crypto/crypto_ffi.h"
#include "core/utils/secret_bytes.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace marlune {

// Runs a slow call of the library on the key service's worker thread; the
// awaiting coroutine resumes on its own thread, with the call's failure rethrown.
using CryptoWorkerRun = std::function<QCoro::Task<>(std::function<void()>)>;

// One client side of one SRP exchange. Owns copies of the identity and the
// password; dispose() (and the destructor) zero-fill the private value, the
// password and the expected server proof.
class SrpLoginSession {
 public:
  // A fresh private value from the binding; `worker` runs process()'s computation.
  static SrpLoginSession start(const QString& identity, const CryptoFFI& ffi,
                               const QString& password, CryptoWorkerRun worker);
  ~SrpLoginSession();
  SrpLoginSession(SrpLoginSession&&) noexcept = default;
  SrpLoginSession& operator=(SrpLoginSession&&) = delete;
  SrpLoginSession(const SrpLoginSession&) = delete;
  SrpLoginSession& operator=(const SrpLoginSession&) = delete;

  // The client public value A, computed anew on every call.
  Bytes aPub() const;
  // M1 for the server's B and salt; keeps the expected M2. Once only. The
  // computation (an Argon2id hardens the password) runs on the worker; the
  // session must stay in place until the task ends.
  QCoro::Task<Bytes> process(Bytes serverPublic, Bytes salt);
  bool verifyServerProof(ByteView serverProof) const;
  void dispose();
  bool consumed() const { return consumed_; }

 private:
  SrpLoginSession(const CryptoFFI& ffi, SecretBytes aPriv, Bytes identity, SecretBytes password,
                  CryptoWorkerRun worker);

  const CryptoFFI* ffi_;
  CryptoWorkerRun worker_;
  SecretBytes aPriv_;
  Bytes identityBytes_;
  SecretBytes passwordBytes_;
  std::optional<SecretBytes> expectedM2_;
  bool consumed_ = false;
};

}  // namespace marlune
