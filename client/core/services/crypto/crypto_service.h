#pragma once

#include "core/async/task_scope.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/state/provider.h"
#include "core/utils/secret_bytes.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QThreadPool;

namespace marlune {

class SecureStore;
class SettingsStore;

namespace models {
struct ChatMessage;
}

// What an encryption produced.
struct EncryptedPayload {
  Bytes ciphertext;
  Bytes nonce;  // 24 bytes
  std::int64_t keyVersion = 0;
};

// Why a payload could not be opened.
enum class DecryptFailure { noKey, keysLost, decryptFailed, decodeFailed };
// "DecryptFailure.<name>".
QString decryptFailureText(DecryptFailure failure);

// The text, or why there is none.
struct DecryptedText {
  std::optional<QString> text;
  std::optional<DecryptFailure> failure;
};

// What a new login password needs on the server.
struct SrpAccountMaterial {
  Bytes saltAuth;
  Bytes saltEnc;
  Bytes srpVerifier;
  Bytes wrappedSkPw;
};

struct ExtraPasswordWrap {
  Bytes extraPwSalt;
  Bytes extraPwWrap;
};

struct RecoveryPhraseWrap {
  QString phrase;  // 12 words, shown once
  Bytes saltRecov;
  Bytes wrappedSkRecov;
};

struct KeyBackupPreview {
  Bytes publicKey;
  SecretBytes secretKey;
};

// Mirrors channel keys for notifications decrypted outside the client; does
// nothing on the desktop.
class NotificationKeyStore {
 public:
  bool isMobile() const { return false; }
  void putKey(const QString& /*channelId*/, ByteView /*key*/, std::int64_t /*version*/) {}
  void clear() {}
};

// 64-bit FNV-1a of the bytes as 16 lower-case hexadecimal digits.
QString channelKeyFingerprint(ByteView bytes);

// The account's hybrid identity key pair, the per-channel key cache, payload
// encryption and the secret-key wraps. Lives on the UI thread; the Argon2id
// derivations of the wraps run on a worker thread of its own and are awaited.
class CryptoService {
 public:
  static constexpr std::size_t kSaltSize = 32;
  static inline const QString kPublicKeyKey = QStringLiteral("crypto_public_key");
  static inline const QString kSecretKeyKey = QStringLiteral("crypto_secret_key");
  static inline const QString kUploadPendingKey = QStringLiteral("crypto_pubkey_upload_pending");
  static inline const QString kSaltEncKey = QStringLiteral("crypto_srp_salt_enc");

  using ProtectedDataCheck = std::function<QCoro::Task<bool>()>;

  // `protectedData` defaults to "always available" (this platform).
  CryptoService(const CryptoFFI& ffi, SecureStore& secureStore, SettingsStore& settings,
                ProtectedDataCheck protectedData = {});
  ~CryptoService();
  CryptoService(const CryptoService&) = delete;
  CryptoService& operator=(const CryptoService&) = delete;

  const CryptoFFI& ffi() const { return ffi_; }

  // ----- identity -----
  // Loads the identity from memory or the device's stores.
  QCoro::Task<> initialize();
  QCoro::Task<> generateAndPersistIdentity();
  // Adopts and stores the identity rebuilt from `secretKey` (2432 bytes); wipes the argument.
  QCoro::Task<Bytes> restoreFromUnwrappedSecret(SecretBytes secretKey);
  // Wipes the key cache and the identity and removes the stored identity.
  QCoro::Task<> clear();
  bool isReady() const;
  QCoro::Task<bool> isPubKeyUploadPending();
  QCoro::Task<> setPubKeyUploadPending(bool pending);

  // The 1216-byte identity public key, when loaded.
  const std::optional<Bytes>& publicKey() const { return publicKey_; }
  bool hasSecretKey() const { return secretKey_.has_value(); }
  bool secretStorageUnavailable() const { return secretStorageUnavailable_; }
  bool hadPriorIdentity() const { return hadPriorIdentity_; }
  bool identityFromExistingMaterial() const { return identityFromExistingMaterial_; }

  // ----- channel-key cache -----
  void cacheChannelKey(const QString& channelId, ByteView key, std::int64_t version);
  // The key of the current version, or none.
  std::optional<SecretBytes> getChannelKey(const QString& channelId) const;
  std::optional<SecretBytes> getChannelKeyForVersion(const QString& channelId,
                                                     std::int64_t version) const;
  bool hasChannelKey(const QString& channelId) const;
  std::int64_t getChannelKeyVersion(const QString& channelId) const;  // 0 when none
  void removeChannelKey(const QString& channelId);
  SecretBytes generateChannelKey() const;
  std::optional<QString> getChannelKeyFingerprint(const QString& channelId) const;

  // ----- channel-key copies -----
  // Opens a member's copy with the own secret key; throws "No secret key
  // (crypto not initialized)" without one.
  SecretBytes unwrapChannelKey(ByteView encryptedKey, ByteView senderPublicKey,
                               ByteView pqCiphertext) const;
  // Wraps `key` for a member's 1216-byte public key; needs the own secret key.
  WrappedKeyParts wrapChannelKey(ByteView key, ByteView recipientPublicKey) const;

  // ----- payloads -----
  std::optional<EncryptedPayload> encryptMessage(const QString& channelId, const QString& text);
  std::optional<EncryptedPayload> encryptRawPayload(const QString& channelId, ByteView bytes);
  DecryptedText decryptMessage(const QString& channelId, ByteView ciphertext, ByteView nonce,
                               std::int64_t version);
  std::optional<Bytes> decryptRawPayload(const QString& channelId, ByteView ciphertext,
                                         ByteView nonce,
                                         std::optional<std::int64_t> version = std::nullopt);

  // ----- account secret-key wraps -----
  QCoro::Task<SrpAccountMaterial> buildSrpAccountMaterial(QString identity, QString password);
  // Opens the login wrap; returns the identity public key now in use.
  QCoro::Task<Bytes> unlockSecretKeyFromLogin(QString password, Bytes saltEnc, Bytes wrappedSkPw);
  QCoro::Task<Bytes> wrapSecretKeyForPassword(QString password, Bytes saltEnc);
  // True when the login wrap opens with the password and holds the loaded
  // identity; adopts nothing and stores nothing.
  QCoro::Task<bool> loginWrapHoldsIdentity(QString password, Bytes saltEnc, Bytes wrappedSkPw);
  QCoro::Task<ExtraPasswordWrap> buildExtraPasswordWrap(Bytes inner, QString extraPassword);
  // Returns the inner login wrap.
  QCoro::Task<Bytes> peelExtraPasswordWrap(QString extraPassword, Bytes extraPwSalt,
                                           Bytes extraPwWrap);
  QCoro::Task<> cacheSrpSaltEnc(Bytes saltEnc);
  QCoro::Task<std::optional<Bytes>> readCachedSrpSaltEnc();
  QCoro::Task<RecoveryPhraseWrap> generateRecoveryPhraseAndWrap();
  // The 2432-byte secret key the phrase opens.
  QCoro::Task<SecretBytes> unwrapWithRecoveryPhrase(Bytes saltRecov, QString phrase,
                                                    Bytes wrappedSkRecov);
  // The 32-byte proof for the server's recovery challenge.
  SecretBytes decapsulateRecoveryChallenge(ByteView challenge) const;
  KeyBackupPreview previewKeyBackup(ByteView encryptedBackup, const QString& passphrase) const;

  // Runs `job` (a slow call of the binding, such as the SRP client step) on
  // the derivation worker; resumes on the caller's thread and rethrows the
  // job's failure. What the job reads must stay in place until then.
  QCoro::Task<> runOnWorker(std::function<void()> job);

 private:
  ByteView x25519Secret() const;
  ByteView mlkemSecret() const;
  void dropIdentity();
  QCoro::Task<> persistIdentity();
  // Argon2id on the worker thread.
  QCoro::Task<SecretBytes> deriveKek(SecretBytes password, Bytes salt, std::uint32_t cost1,
                                     std::uint32_t cost2);
  QCoro::Task<Bytes> wrapUnderPassword(SecretBytes password, const Bytes& saltEnc);

  const CryptoFFI& ffi_;
  SecureStore& secureStore_;
  SettingsStore& settings_;
  ProtectedDataCheck isProtectedDataAvailable_;
  NotificationKeyStore notificationKeyStore_;
  std::unique_ptr<QThreadPool> worker_;

  std::map<QString, std::map<std::int64_t, SecretBytes>> channelKeys_;
  std::map<QString, std::int64_t> currentKeyVersions_;

  std::optional<Bytes> publicKey_;
  std::optional<SecretBytes> secretKey_;
  bool identityFromExistingMaterial_ = false;
  bool secretStorageUnavailable_ = false;
  bool hadPriorIdentity_ = false;
  // Last member, so it ends first: a derivation that lands after the service
  // went resumes none of its coroutines.
  TaskScope tasks_;
};

// Every received direct message passes through here: a copy whose content is
// the decrypted text or the placeholder of its failure, and the failure the
// decryption reported.
std::pair<models::ChatMessage, std::optional<DecryptFailure>> decryptChatMessageIfNeeded(
    const models::ChatMessage& message, CryptoService& crypto,
    const std::set<std::int64_t>& keysLostVersions = {});

// The container's one service over the binding, the secret store and the settings store.
extern const state::Provider<CryptoService> cryptoServiceProvider;

}  // namespace marlune
