#include "features/auth/services/srp_login_session.h"

#include <algorithm>

namespace marlune {
namespace {

template <typename Vec>
Vec utf8Of(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  Vec out(utf8.begin(), utf8.end());
  return out;
}

void wipe(SecretBytes& bytes) {
  std::fill(bytes.begin(), bytes.end(), 0);
  bytes.clear();
}

}  // namespace

SrpLoginSession SrpLoginSession::start(const QString& identity, const CryptoFFI& ffi,
                                       const QString& password) {
  SecretBytes aPriv = ffi.srpGenerateAPriv();
  QByteArray passwordUtf8 = password.toUtf8();
  SecretBytes passwordBytes(passwordUtf8.begin(), passwordUtf8.end());
  std::fill(passwordUtf8.begin(), passwordUtf8.end(), '\0');
  return SrpLoginSession(ffi, std::move(aPriv), utf8Of<Bytes>(identity), std::move(passwordBytes));
}

SrpLoginSession::SrpLoginSession(const CryptoFFI& ffi, SecretBytes aPriv, Bytes identity,
                                 SecretBytes password)
    : ffi_(&ffi),
      aPriv_(std::move(aPriv)),
      identityBytes_(std::move(identity)),
      passwordBytes_(std::move(password)) {}

SrpLoginSession::~SrpLoginSession() {
  dispose();
}

Bytes SrpLoginSession::aPub() const {
  return ffi_->srpComputeAPub(aPriv_);
}

Bytes SrpLoginSession::process(ByteView serverPublic, ByteView salt) {
  if (consumed_) {
    throw CryptoStateError("SrpLoginSession.process called twice — start a new session");
  }
  SrpClientOutputs outputs =
      ffi_->srpClientProcess(aPriv_, serverPublic, passwordBytes_, salt, identityBytes_);
  expectedM2_ = SecretBytes(outputs.expectedServerProof.begin(), outputs.expectedServerProof.end());
  std::fill(outputs.expectedServerProof.begin(), outputs.expectedServerProof.end(), 0);
  consumed_ = true;
  return std::move(outputs.clientProof);
}

bool SrpLoginSession::verifyServerProof(ByteView serverProof) const {
  if (!expectedM2_) {
    throw CryptoStateError("verifyServerProof called before process() — no M2 to compare");
  }
  return ffi_->srpVerifyServerProof(*expectedM2_, serverProof);
}

void SrpLoginSession::dispose() {
  wipe(aPriv_);
  wipe(passwordBytes_);
  if (expectedM2_) {
    wipe(*expectedM2_);
    expectedM2_.reset();
  }
  consumed_ = true;
}

}  // namespace marlune
