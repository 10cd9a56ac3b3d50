#pragma once

#include "core/services/crypto/crypto_ffi.h"
#include "core/utils/secret_bytes.h"

#include <QString>

#include <optional>

namespace marlune {

// One client side of one SRP exchange. Owns copies of the identity and the
// password; dispose() (and the destructor) zero-fill the private value, the
// password and the expected server proof.
class SrpLoginSession {
 public:
  // A fresh private value from the binding.
  static SrpLoginSession start(const QString& identity, const CryptoFFI& ffi,
                               const QString& password);
  ~SrpLoginSession();
  SrpLoginSession(SrpLoginSession&&) noexcept = default;
  SrpLoginSession& operator=(SrpLoginSession&&) = delete;
  SrpLoginSession(const SrpLoginSession&) = delete;
  SrpLoginSession& operator=(const SrpLoginSession&) = delete;

  // The client public value A, computed anew on every call.
  Bytes aPub() const;
  // M1 for the server's B and salt; keeps the expected M2. Once only.
  Bytes process(ByteView serverPublic, ByteView salt);
  bool verifyServerProof(ByteView serverProof) const;
  void dispose();
  bool consumed() const { return consumed_; }

 private:
  SrpLoginSession(const CryptoFFI& ffi, SecretBytes aPriv, Bytes identity, SecretBytes password);

  const CryptoFFI* ffi_;
  SecretBytes aPriv_;
  Bytes identityBytes_;
  SecretBytes passwordBytes_;
  std::optional<SecretBytes> expectedM2_;
  bool consumed_ = false;
};

}  // namespace marlune
