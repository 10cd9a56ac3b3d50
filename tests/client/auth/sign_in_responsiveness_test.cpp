// The UI thread keeps running while sign-in's slow steps (the SRP proof and
// verifier, the login wraps, each an Argon2id) are computed: a probe ticking
// every 5 ms records the longest gap on this thread during a registration, a
// password change and an SRP sign-in on a fresh profile, with the real key
// layer against the fake server.
#include "auth_test_support.h"

#include "core/services/crypto/crypto_service.h"
#include "features/crypto/state/crypto_state.h"
#include "ui_stall_probe.h"

#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace marlune {
namespace {

using auth_testing::MemorySecureStore;
using testing::await;
using testing::UiStallProbe;

// Well below the ~0.66 s one derivation held the window for, and far above
// what an idle loop shows even on a loaded two-core machine.
constexpr qint64 kStallBoundMs = 400;

// The real sign-in view of the key layer, recording on which thread each job
// handed to the worker ran.
class ThreadRecordingSignIn final : public SignInCrypto {
 public:
  explicit ThreadRecordingSignIn(std::unique_ptr<SignInCrypto> inner) : inner_(std::move(inner)) {}

  QCoro::Task<> runOnCryptoWorker(std::function<void()> job) override {
    return inner_->runOnCryptoWorker([this, job = std::move(job)] {
      {
        std::lock_guard lock(mutex_);
        threads_.push_back(QThread::currentThread());
      }
      job();
    });
  }
  std::vector<QThread*> workerThreads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

  QCoro::Task<> unlockSecretKeyFromLogin(QString password, Bytes saltEnc,
                                         Bytes wrappedSkPw) override {
    return inner_->unlockSecretKeyFromLogin(std::move(password), std::move(saltEnc),
                                            std::move(wrappedSkPw));
  }
  QCoro::Task<Bytes> peelExtraPasswordWrap(QString extraPassword, Bytes extraPwSalt,
                                           Bytes extraPwWrap) override {
    return inner_->peelExtraPasswordWrap(std::move(extraPassword), std::move(extraPwSalt),
                                         std::move(extraPwWrap));
  }
  QCoro::Task<SignInSrpMaterial> buildSrpAccountMaterial(QString identity,
                                                         QString password) override {
    return inner_->buildSrpAccountMaterial(std::move(identity), std::move(password));
  }
  QCoro::Task<SignInExtraPasswordWrap> buildExtraPasswordWrap(Bytes inner,
                                                              QString extraPassword) override {
    return inner_->buildExtraPasswordWrap(std::move(inner), std::move(extraPassword));
  }
  QCoro::Task<> cacheSrpSaltEnc(Bytes saltEnc) override {
    return inner_->cacheSrpSaltEnc(std::move(saltEnc));
  }
  bool hasSecretKey() const override { return inner_->hasSecretKey(); }
  bool secretStorageUnavailable() const override { return inner_->secretStorageUnavailable(); }
  QCoro::Task<> initialize(bool isNewAccount) override { return inner_->initialize(isNewAccount); }
  QCoro::Task<> realignServerIdentityToLocal(bool allowOverwrite) override {
    return inner_->realignServerIdentityToLocal(allowOverwrite);
  }
  QCoro::Task<> clear() override { return inner_->clear(); }
  bool requiresKeyUnlock() const override { return inner_->requiresKeyUnlock(); }
  QCoro::Task<SignInRecoveryReset> resetPasswordViaRecovery(QString email, QString newPassword,
                                                            QString recoveryPhrase) override {
    return inner_->resetPasswordViaRecovery(std::move(email), std::move(newPassword),
                                            std::move(recoveryPhrase));
  }

 private:
  std::unique_ptr<SignInCrypto> inner_;
  mutable std::mutex mutex_;
  std::vector<QThread*> threads_;
};

// One installation with the real key service and key state.
struct Installation {
  explicit Installation(fake::FakeApiServer& server)
      : ffi(std::vector<std::string>{MARLUNE_CRYPTO_LIBRARY}),
        client(testing::configFor(server)),
        tokens(store),
        settings(dir.filePath(QStringLiteral("settings.ini"))),
        device(settings),
        service(ffi, store, settings) {
    keys = std::make_unique<CryptoNotifier>(
        client, service, nullptr,
        [this]() -> std::optional<QString> {
          if (auth && auth->state().user) {
            return auth->state().user->id;
          }
          return std::nullopt;
        },
        scheduler);
    signIn = std::make_unique<ThreadRecordingSignIn>(
        makeSignInCrypto([this]() -> CryptoService& { return service; },
                         [this]() -> CryptoNotifier& { return *keys; }));
    AuthNotifier::Services s;
    s.client = &client;
    s.tokenStorage = &tokens;
    s.settings = &settings;
    s.deviceIdentity = &device;
    s.ffi = &ffi;
    s.crypto = [this] { return signIn.get(); };
    s.wipeLocalCache = [] {};
    s.resetAccountScopedState = [] {};
    s.scheduler = &scheduler;
    s.participants = &participants;
    auth = std::make_unique<AuthNotifier>(std::move(s));
  }
  ~Installation() {
    auth.reset();
    signIn.reset();
    keys.reset();
    testing::await(client.dispose());
  }

  QTemporaryDir dir;
  CryptoFFI ffi;
  api::GrpcClient client;
  MemorySecureStore store;
  TokenStorage tokens;
  SettingsStore settings;
  DeviceIdentityService device;
  CryptoService service;
  FakeScheduler scheduler;
  api::SessionLifecycleParticipants participants;
  std::unique_ptr<CryptoNotifier> keys;
  std::unique_ptr<ThreadRecordingSignIn> signIn;
  std::unique_ptr<AuthNotifier> auth;
};

// Runs `operation` under the probe and checks the longest gap it recorded.
template <typename Operation>
void expectResponsive(const char* name, Operation operation) {
  UiStallProbe probe;
  operation();
  probe.stop();
  std::printf("[ probe    ] %s: longest UI-thread gap %lld ms over %d ticks of 5 ms\n", name,
              static_cast<long long>(probe.longestGapMs()), probe.ticks());
  ::testing::Test::RecordProperty(std::string("longest_ui_gap_ms_") + name,
                                  static_cast<int>(probe.longestGapMs()));
  EXPECT_LT(probe.longestGapMs(), kStallBoundMs) << name;
}

TEST(SignInResponsivenessTest, NoSlowStepOfTheSrpFlowsHoldsTheUiThread) {
  fake::FakeApiServer server;
  const QString email = QStringLiteral("ada@example.test");
  const QString password = QStringLiteral("correct horse");
  const QString newPassword = QStringLiteral("new and longer");

  Installation first(server);
  ASSERT_EQ(first.ffi.status(), CryptoInitStatus::ready);
  expectResponsive("registration", [&] {
    EXPECT_TRUE(await(first.auth->registerAccount(QStringLiteral("ada"), email, password)))
        << first.auth->state().errorText().toStdString();
  });
  ASSERT_TRUE(first.keys->state().isReady);
  expectResponsive("password_change",
                   [&] { await(first.auth->changePassword(password, newPassword, std::nullopt)); });
  await(first.auth->logout());

  // A fresh profile signs in by the SRP exchange and opens the login wrap;
  // the sign-in page stays busy until the state is signed in.
  Installation fresh(server);
  std::vector<AuthState> states;
  auto recording = fresh.auth->listen(
      [&states](const AuthState&, const AuthState& next) { states.push_back(next); });
  expectResponsive("srp_sign_in", [&] {
    EXPECT_TRUE(await(fresh.auth->login(email, newPassword)))
        << fresh.auth->state().errorText().toStdString();
  });
  recording.reset();
  ASSERT_FALSE(states.empty());
  EXPECT_TRUE(states.front().isLoading);
  EXPECT_TRUE(states.back().isAuthenticated);
  for (const AuthState& state : states) {
    EXPECT_TRUE(state.isAuthenticated || state.isLoading) << "a signed-out state that is not busy";
  }
  EXPECT_TRUE(fresh.auth->state().isAuthenticated);
  EXPECT_TRUE(fresh.keys->state().isReady);
  EXPECT_EQ(server.state().calls("/marlune.AuthService/FinishLogin").size(), 1U);
  EXPECT_TRUE(server.state().calls("/marlune.AuthService/Login").empty());

  // The SRP proof was handed to the key service's worker and ran there.
  const std::vector<QThread*> threads = fresh.signIn->workerThreads();
  ASSERT_EQ(threads.size(), 1U);
  EXPECT_NE(threads.front(), nullptr);
  EXPECT_NE(threads.front(), QThread::currentThread());
}

}  // namespace
}  // namespace marlune
