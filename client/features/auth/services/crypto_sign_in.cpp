// Sign-in's link to the key state: CryptoService's wraps and CryptoNotifier.
#include "core/services/crypto/crypto_service.h"
#include "features/auth/services/sign_in_crypto.h"
#include "features/crypto/state/crypto_state.h"

namespace marlune {
namespace {

// Each call asks the stored getter for its object, so nothing is looked up at construction.
// Methods whose result type already fits hand back the inner task as it is; the ones that
// translate a result, and the login unlock, are coroutines that await it. This changes where a
// throwing getter shows: in a plain forwarder the exception leaves the call itself, in a coroutine
// it is kept in the task and appears at the caller's co_await.
class CryptoSignIn final : public SignInCrypto {
 public:
  CryptoSignIn(std::function<CryptoService&()> service, std::function<CryptoNotifier&()> notifier)
      : service_(std::move(service)), notifier_(std::move(notifier)) {}

  QCoro::Task<> unlockSecretKeyFromLogin(QString password, Bytes saltEnc,
                                         Bytes wrappedSkPw) override {
    auto unlock = service().unlockSecretKeyFromLogin(std::move(password), std::move(saltEnc),
                                                     std::move(wrappedSkPw));
    co_await unlock;
  }
  QCoro::Task<Bytes> peelExtraPasswordWrap(QString extraPassword, Bytes extraPwSalt,
                                           Bytes extraPwWrap) override {
    return service().peelExtraPasswordWrap(std::move(extraPassword), std::move(extraPwSalt),
                                           std::move(extraPwWrap));
  }
  QCoro::Task<SignInSrpMaterial> buildSrpAccountMaterial(QString identity,
                                                         QString password) override {
    // The strings arrive by value and live in this coroutine's frame, so they can be moved on
    // without tying the work to the caller's variables.
    auto build = service().buildSrpAccountMaterial(std::move(identity), std::move(password));
    SrpAccountMaterial material = co_await build;
    // Copies the key service's type field by field into sign-in's own, in the order
    // SignInSrpMaterial declares them. The initialization is positional and all four fields are
    // Bytes, so a swapped pair would still compile.
    co_return SignInSrpMaterial{std::move(material.saltAuth), std::move(material.saltEnc),
                                std::move(material.srpVerifier), std::move(material.wrappedSkPw)};
  }
  QCoro::Task<SignInExtraPasswordWrap> buildExtraPasswordWrap(Bytes inner,
                                                              QString extraPassword) override {
    auto build = service().buildExtraPasswordWrap(std::move(inner), std::move(extraPassword));
    ExtraPasswordWrap wrap = co_await build;
    co_return SignInExtraPasswordWrap{std::move(wrap.extraPwSalt), std::move(wrap.extraPwWrap)};
  }
  QCoro::Task<> cacheSrpSaltEnc(Bytes saltEnc) override {
    return service().cacheSrpSaltEnc(std::move(saltEnc));
  }
  QCoro::Task<> runOnCryptoWorker(std::function<void()> job) override {
    return service().runOnWorker(std::move(job));
  }
  bool hasSecretKey() const override { return service().hasSecretKey(); }
  bool secretStorageUnavailable() const override { return service().secretStorageUnavailable(); }

  QCoro::Task<> initialize(bool isNewAccount) override {
    return notifier().initialize(isNewAccount);
  }
  QCoro::Task<> realignServerIdentityToLocal(bool allowOverwrite) override {
    return notifier().realignServerIdentityToLocal(allowOverwrite);
  }
  QCoro::Task<> clear() override { return notifier().clear(); }
  // Read from the notifier's current state on each call; an answer taken before a co_await may be
  // out of date after it.
  bool requiresKeyUnlock() const override { return notifier().state().requiresKeyUnlock; }
  QCoro::Task<SignInRecoveryReset> resetPasswordViaRecovery(QString email, QString newPassword,
                                                            QString recoveryPhrase) override {
    auto reset = notifier().resetPasswordViaRecovery(std::move(email), std::move(newPassword),
                                                     std::move(recoveryPhrase));
    RecoveryResetResult result = co_await reset;
    // A reset that brings no user yields a default-constructed User beside the tokens, so the
    // caller has no null to test for and must look at the user's fields.
    co_return SignInRecoveryReset{std::move(result.accessToken), std::move(result.refreshToken),
                                  result.user ? *result.user : models::User{}};
  }

 private:
  // Const covers only the stored getter: a std::function can be called through a const object and
  // still gives a mutable reference, which is what lets the const queries above use it.
  CryptoService& service() const { return service_(); }
  CryptoNotifier& notifier() const { return notifier_(); }

  std::function<CryptoService&()> service_;
  std::function<CryptoNotifier&()> notifier_;
};

}  // namespace

std::unique_ptr<SignInCrypto> makeSignInCrypto(std::function<CryptoService&()> service,
                                               std::function<CryptoNotifier&()> notifier) {
  return std::make_unique<CryptoSignIn>(std::move(service), std::move(notifier));
}

const state::Provider<SignInCrypto> signInCryptoProvider(
    QStringLiteral("signInCrypto"), [](state::Ref& ref) -> std::unique_ptr<SignInCrypto> {
      // Read at each use: the key state is built after the sign-in state.
      state::ProviderContainer* container = &ref.container();
      // Only the container's pointer is captured, so the getters do not depend on ref after this
      // callback returns. The container must outlive the object made here.
      return makeSignInCrypto(
          [container]() -> CryptoService& { return container->read(cryptoServiceProvider); },
          [container]() -> CryptoNotifier& { return container->read(cryptoStateProvider); });
    });

}  // namespace marlune
