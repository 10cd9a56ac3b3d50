#pragma once

#include "core/state/provider.h"
#include "core/utils/secret_bytes.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace marlune {

enum class CryptoInitStatus { notInitialized, loading, dllNotFound, initFailed, ready };

// "CryptoInitStatus.<name>".
QString cryptoInitStatusText(CryptoInitStatus status);

// A native operation failed, or its optional function is not bound.
class CryptoStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A wrapper whose required function was never bound (the library did not load).
class CryptoNotInitializedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

struct EncryptedBytes {
  Bytes ciphertext;
  Bytes nonce;  // 24 bytes
};

struct HybridKeypair {
  Bytes publicKey;        // 1216 bytes: X25519 ‖ ML-KEM-768
  SecretBytes secretKey;  // 2432 bytes: X25519 (32) ‖ ML-KEM-768 (2400)
};

struct WrappedKeyParts {
  Bytes wrapped;
  Bytes senderPublic;  // 32 bytes
  Bytes pqCiphertext;  // 1088 bytes
};

struct SrpClientOutputs {
  Bytes out1;
  Bytes clientProof;  // M1
  SecretBytes out3;
  Bytes expectedServerProof;  // M2
};

struct MlsCommitResult {
  Bytes commit;
  std::vector<Bytes> welcomes;
};

using MlsPartyHandle = void*;

// Splits the welcome bundle of a commit: a little-endian u32 count, then each
// welcome as a u32 length and its bytes. Bytes after the last one are ignored.
std::vector<Bytes> unpackMlsWelcomes(ByteView bundle);

// The one binding to libmarlune_crypto.so: finds and opens the library, binds
// its functions and wraps each one. Every wrapper is synchronous; inputs are
// copied into native buffers, secret ones zero-filled before release, and every
// buffer the library hands out goes back through crypto_free.
class CryptoFFI {
 public:
  static constexpr const char* kLibraryName = "libmarlune_crypto.so";
  static constexpr std::size_t kChannelKeySize = 32;
  static constexpr std::size_t kNonceSize = 24;
  static constexpr std::size_t kHybridPublicSize = 1216;
  static constexpr std::size_t kHybridSecretSize = 2432;
  static constexpr std::size_t kX25519Size = 32;
  static constexpr std::size_t kMlKemSecretSize = 2400;
  static constexpr std::size_t kPqCiphertextSize = 1088;
  static constexpr std::size_t kKekSize = 32;
  static constexpr std::size_t kSrpPrivateSize = 64;
  static constexpr std::size_t kVoiceKeySize = 32;
  static constexpr std::size_t kSenderIdSize = 16;
  static constexpr std::size_t kSenderSecretSize = 32;

  // Searches next to the executable, in its data/ folder, then the loader's own
  // search. (Never the working directory: a library planted where the client is
  // started from would run with access to every key.)
  CryptoFFI();
  // Tries exactly these candidates, in order (tests).
  explicit CryptoFFI(std::vector<std::string> candidates);
  ~CryptoFFI();
  CryptoFFI(const CryptoFFI&) = delete;
  CryptoFFI& operator=(const CryptoFFI&) = delete;

  CryptoInitStatus status() const { return status_; }
  const std::optional<QString>& initError() const { return initError_; }
  bool srpAvailable() const;
  bool mlsAvailable() const;
  bool perSenderExportAvailable() const;

  static std::vector<std::string> defaultSearchPaths();

  // Keys and payloads.
  SecretBytes generateChannelKey() const;
  EncryptedBytes encryptPayload(ByteView key, ByteView plaintext) const;
  Bytes decryptPayload(ByteView key, ByteView ciphertext, ByteView nonce) const;
  HybridKeypair generateHybridKeypair() const;
  HybridKeypair hybridKeypairFromSecret(ByteView secretKey) const;
  WrappedKeyParts wrapKey(ByteView channelKey, ByteView recipientPublic) const;
  SecretBytes unwrapKey(ByteView wrapped, ByteView senderPublic, ByteView pqCiphertext,
                        ByteView x25519Secret, ByteView mlkemSecret) const;
  SecretBytes decryptKeyBackup(ByteView backup, ByteView passphrase) const;

  // Password, SRP and recovery phrases (optional group).
  SecretBytes deriveKek(ByteView password, ByteView salt, std::uint32_t cost1,
                        std::uint32_t cost2) const;
  Bytes wrapWithKek(ByteView kek, ByteView data) const;
  SecretBytes unwrapWithKek(ByteView kek, ByteView wrapped) const;
  Bytes srpComputeVerifier(ByteView identity, ByteView password, ByteView salt) const;
  SecretBytes srpGenerateAPriv() const;
  Bytes srpComputeAPub(ByteView aPriv) const;
  SrpClientOutputs srpClientProcess(ByteView aPriv, ByteView serverPublic, ByteView password,
                                    ByteView salt, ByteView identity) const;
  bool srpVerifyServerProof(ByteView expected, ByteView received) const;
  QString recoveryPhraseGenerate() const;
  QString recoveryPhraseCanonicalize(const QString& phrase) const;
  SecretBytes recoveryPhraseDeriveKek(const QString& phrase, ByteView salt) const;

  // MLS party (optional group).
  MlsPartyHandle mlsPartyNew(ByteView identity) const;
  void mlsPartyFree(MlsPartyHandle party) const;
  Bytes mlsGenerateKeyPackage(MlsPartyHandle party) const;
  void mlsCreateGroupWithExternalSenders(MlsPartyHandle party, ByteView senderName,
                                         ByteView senderSignatureKey) const;
  Bytes mlsPublishGroupInfo(MlsPartyHandle party) const;
  bool mlsProcessIncomingProposal(MlsPartyHandle party, ByteView message) const;
  MlsCommitResult mlsCommitPending(MlsPartyHandle party) const;
  void mlsJoinGroup(MlsPartyHandle party, ByteView welcome) const;
  SecretBytes mlsExportVoiceKey(MlsPartyHandle party) const;
  std::uint64_t mlsEpoch(MlsPartyHandle party) const;
  bool mlsHasGroup(MlsPartyHandle party) const;
  SecretBytes mlsExportSenderBaseSecret(MlsPartyHandle party, ByteView senderId) const;

  struct Functions;

 private:
  void load(const std::vector<std::string>& candidates);
  QString lastError() const;

  void* handle_ = nullptr;
  CryptoInitStatus status_ = CryptoInitStatus::notInitialized;
  std::optional<QString> initError_;
  std::unique_ptr<Functions> fn_;
};

// One member's MLS state for one voice connection; frees the native party
// when disposed or destroyed.
class VoiceMlsParty {
 public:
  VoiceMlsParty(const CryptoFFI& ffi, ByteView identity);
  ~VoiceMlsParty();
  VoiceMlsParty(const VoiceMlsParty&) = delete;
  VoiceMlsParty& operator=(const VoiceMlsParty&) = delete;

  Bytes generateKeyPackage();
  void createGroupWithExternalSenders(ByteView name, ByteView signaturePublicKey);
  Bytes publishGroupInfo();
  bool processIncomingMessage(ByteView message);
  MlsCommitResult commitPending();
  void joinGroup(ByteView welcome);
  SecretBytes exportVoiceKey();
  std::uint64_t epoch();
  bool hasGroup() const;
  bool perSenderExportAvailable() const { return ffi_.perSenderExportAvailable(); }
  SecretBytes exportSenderBaseSecret(ByteView senderId);
  void dispose();
  bool disposed() const { return disposed_; }

 private:
  MlsPartyHandle live() const;
  const CryptoFFI& ffi_;
  MlsPartyHandle handle_ = nullptr;
  bool disposed_ = false;
};

// The container's one binding; reading it opens the library.
extern const state::Provider<CryptoFFI> cryptoFfiProvider;

}  // namespace marlune
