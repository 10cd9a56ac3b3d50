/*
 * Runs the client half of one SRP login: start() draws a private value and takes the password,
 * aPub() gives the value to send, process() turns the server's answer into the client proof, and
 * verifyServerProof() checks the server's proof. The calls must come in that order, because the
 * check needs the expected proof that process() leaves behind. A session serves one exchange;
 * after dispose() both process() and verifyServerProof() throw.
 */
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

// The fill comes before clear(), since afterwards begin() and end() no longer reach the old bytes.
void wipe(SecretBytes& bytes) {
  std::fill(bytes.begin(), bytes.end(), 0);
  bytes.clear();
}

}  // namespace

SrpLoginSession SrpLoginSession::start(const QString& identity, const CryptoFFI& ffi,
                                       const QString& password, CryptoWorkerRun worker) {
  SecretBytes aPriv = ffi.srpGenerateAPriv();
  // The password skips utf8Of so that this temporary UTF-8 copy can be overwritten once its bytes
  // are in passwordBytes.
  QByteArray passwordUtf8 = password.toUtf8();
  SecretBytes passwordBytes(passwordUtf8.begin(), passwordUtf8.end());
  std::fill(passwordUtf8.begin(), passwordUtf8.end(), '\0');
  return SrpLoginSession(ffi, std::move(aPriv), utf8Of<Bytes>(identity), std::move(passwordBytes),
                         std::move(worker));
}

SrpLoginSession::SrpLoginSession(const CryptoFFI& ffi, SecretBytes aPriv, Bytes identity,
                                 SecretBytes password, CryptoWorkerRun worker)
    : ffi_(&ffi),
      worker_(std::move(worker)),
      aPriv_(std::move(aPriv)),
      identityBytes_(std::move(identity)),
      passwordBytes_(std::move(password)) {}

SrpLoginSession::~SrpLoginSession() {
  dispose();
}

Bytes SrpLoginSession::aPub() const {
  return ffi_->srpComputeAPub(aPriv_);
}

QCoro::Task<Bytes> SrpLoginSession::process(Bytes serverPublic, Bytes salt) {
  if (consumed_) {
    throw CryptoStateError("SrpLoginSession.process called twice — start a new session");
  }
  consumed_ = true;  // also while the worker computes: a second call is refused
  // The worker reads the session's secrets while this coroutine waits, so
  // nothing on this thread touches them until it resumes.
  SrpClientOutputs outputs;
  // The job refers to this frame's locals and parameters, which stay in place while the coroutine
  // is suspended. If the job fails, the co_await throws: expectedM2_ stays empty and the session
  // stays consumed, so a retry needs a new one.
  auto compute = worker_([this, &outputs, &serverPublic, &salt] {
    outputs = ffi_->srpClientProcess(aPriv_, serverPublic, passwordBytes_, salt, identityBytes_);
  });
  co_await std::move(compute);
  // The expected proof moves into secret storage and the plain copy is zeroed; only the client
  // proof leaves the session.
  expectedM2_ = SecretBytes(outputs.expectedServerProof.begin(), outputs.expectedServerProof.end());
  std::fill(outputs.expectedServerProof.begin(), outputs.expectedServerProof.end(), 0);
  co_return std::move(outputs.clientProof);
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
