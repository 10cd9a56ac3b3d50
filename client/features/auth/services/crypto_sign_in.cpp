// Sign-in's link to the key state: CryptoService's wraps and CryptoNotifier.
#include "core/providers/crypto_state.h"
#include "core/services/crypto/crypto_service.h"
#include "features/auth/services/sign_in_crypto.h"

namespace marlune {
namespace {

class CryptoSignIn final : public SignInCrypto {
 public:
  CryptoSignIn(state::ProviderContainer& container) : container_(container) {}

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
    auto build = service().buildSrpAccountMaterial(std::move(identity), std::move(password));
    SrpAccountMaterial material = co_await build;
    co_return SignInSrpMaterial{std::move(material.saltAuth), std::move(material.saltEnc),
                                std::move(material.srpVerifier), std::move(material.wrappedSkPw)};
  }
  QCoro::Task<> cacheSrpSaltEnc(Bytes saltEnc) override {
    return service().cacheSrpSaltEnc(std::move(saltEnc));
  }
  bool secretStorageUnavailable() const override { return service().secretStorageUnavailable(); }

  QCoro::Task<> initialize(bool isNewAccount) override {
    return notifier().initialize(isNewAccount);
  }
  QCoro::Task<> realignServerIdentityToLocal(bool allowOverwrite) override {
    return notifier().realignServerIdentityToLocal(allowOverwrite);
  }
  QCoro::Task<> clear() override { return notifier().clear(); }
  bool requiresKeyUnlock() const override { return notifier().state().requiresKeyUnlock; }
  QCoro::Task<SignInRecoveryReset> resetPasswordViaRecovery(QString email, QString newPassword,
                                                            QString recoveryPhrase) override {
    auto reset = notifier().resetPasswordViaRecovery(std::move(email), std::move(newPassword),
                                                     std::move(recoveryPhrase));
    RecoveryResetResult result = co_await reset;
    co_return SignInRecoveryReset{std::move(result.accessToken), std::move(result.refreshToken),
                                  result.user ? *result.user : models::User{}};
  }

 private:
  CryptoService& service() const { return container_.read(cryptoServiceProvider); }
  CryptoNotifier& notifier() const { return container_.read(cryptoStateProvider); }

  state::ProviderContainer& container_;
};

}  // namespace

const state::Provider<SignInCrypto> signInCryptoProvider(
    QStringLiteral("signInCrypto"), [](state::Ref& ref) -> std::unique_ptr<SignInCrypto> {
      return std::make_unique<CryptoSignIn>(ref.container());
    });

}  // namespace marlune
