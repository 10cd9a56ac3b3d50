#pragma once

// One installation of the client with the real key layer (CryptoService,
// CryptoNotifier and the native library) over a fake server, for tests that
// sign in and exchange direct messages as the client does.
#include "auth_test_support.h"

#include "core/services/crypto/crypto_service.h"
#include "features/crypto/state/crypto_state.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace marlune::auth_testing {

using testing::await;

inline const QString kDm = QStringLiteral("dm-1");
inline const QString kText = QStringLiteral("the eagle lands at dawn");

// One installation of the client: its own secret store, settings, API client,
// key service and key state, and the sign-in state over them. A new one is a
// fresh profile: nothing of an earlier one is on it.
struct KeyProfile {
  explicit KeyProfile(fake::FakeApiServer& server)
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
        scheduler,
        [this]() -> std::optional<QString> {
          if (auth && auth->state().user) {
            return auth->state().user->email;
          }
          return std::nullopt;
        });
    signIn = makeSignInCrypto([this]() -> CryptoService& { return service; },
                              [this]() -> CryptoNotifier& { return *keys; });
    AuthNotifier::Services s;
    s.client = &client;
    s.tokenStorage = &tokens;
    s.settings = &settings;
    s.deviceIdentity = &device;
    s.ffi = &ffi;
    s.crypto = [this] { return signIn.get(); };
    s.wipeLocalCache = [this] { ++cacheWipes; };
    s.resetAccountScopedState = [this] { ++scopeResets; };
    s.scheduler = &scheduler;
    s.participants = &participants;
    auth = std::make_unique<AuthNotifier>(std::move(s));
  }
  ~KeyProfile() {
    auth.reset();
    signIn.reset();
    keys.reset();
    testing::await(client.dispose());
  }

  QString userId() const { return auth->state().user ? auth->state().user->id : QString(); }

  // Makes sure the direct message has a key, encrypts the text with it and sends it.
  void sendDirectMessage(const QString& peerId, const QString& text, const QString& dm = kDm) {
    await(keys->fetchOrCreateChannelKeys(dm, {userId(), peerId}));
    const std::optional<EncryptedPayload> payload = keys->encryptMessage(dm, text);
    ASSERT_TRUE(payload);
    api::SendMessageOptions options;
    options.encryptedContent = QByteArray(reinterpret_cast<const char*>(payload->ciphertext.data()),
                                          qsizetype(payload->ciphertext.size()));
    options.nonce = QByteArray(reinterpret_cast<const char*>(payload->nonce.data()),
                               qsizetype(payload->nonce.size()));
    options.senderKeyVersion = int(payload->keyVersion);
    const models::ChatMessage sent = await(client.sendMessage(
        dm, QString(), QUuid::createUuid().toString(QUuid::WithoutBraces), std::move(options)));
    ASSERT_TRUE(sent.content.isEmpty());  // only the ciphertext reaches the server
  }

  // The direct message's history as the chat shows it.
  QStringList readDirectMessages(const QString& dm = kDm) {
    await(keys->fetchChannelKeys(dm));
    QStringList shown;
    for (const models::ChatMessage& message : await(client.getMessages(dm)).messages) {
      shown << decryptChatMessageIfNeeded(message, service).first.content;
    }
    return shown;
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
  std::unique_ptr<SignInCrypto> signIn;
  std::unique_ptr<AuthNotifier> auth;
  int cacheWipes = 0;
  int scopeResets = 0;
};

}  // namespace marlune::auth_testing
