/*
 * Keeps the user's hybrid identity keypair and the per-channel keys in memory, and uses them to
 * seal, open and wrap data through the CryptoFFI binding. The identity arrives by loading it from
 * storage, generating it, or unwrapping it from a password or recovery blob; the public half is
 * kept in settings and the secret half in the secure store. Channel keys are cached by channel and
 * version: sending uses the highest version cached, while reading picks the version a message
 * names. Slow key derivations run on a one-thread pool while the calling coroutine is suspended,
 * so identity state can change across an await. Operations that need the secret key throw
 * std::logic_error until an identity is loaded.
 */
#include "core/services/crypto/crypto_service.h"

#include "core/async/worker.h"
#include "core/models/chat/chat_models.h"
#include "core/services/api/connectivity.h"
#include "core/storage/secure_store.h"
#include "core/storage/settings_store.h"
#include "core/utils/log.h"

#include <QByteArray>
#include <QCoroFuture>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace marlune {

namespace {

const QString kCryptoServiceTag = QStringLiteral("CryptoService");

// Login wrap: "marlune-kdf-v1" ‖ saltEnc, Argon2id 64 MiB, 3 passes, 4 lanes.
constexpr std::string_view kSaltContextPw = "marlune-kdf-v1";
// Argon2 memory is counted in KiB: 65536 / 1024 = 64 MiB. Changing the memory, the passes or the
// context string yields a different key, so blobs wrapped with the old values would no longer
// open.
constexpr std::uint32_t kPwMemory = 65536;
constexpr std::uint32_t kPwPasses = 3;
// Extra-password wrap: "marlune-spare-v1" ‖ extraPwSalt, 256 MiB, 4 passes, 4 lanes.
constexpr std::string_view kSaltContextExtra = "marlune-spare-v1";
// In KiB again: 262144 / 1024 = 256 MiB, four times the login cost. buildExtraPasswordWrap and
// peelExtraPasswordWrap must use the same pair of values.
constexpr std::uint32_t kExtraMemory = 262144;
constexpr std::uint32_t kExtraPasses = 4;

// Length of the fixed part of a recovery challenge: the post-quantum ciphertext followed by the
// sender's X25519 key. The wrapped key starts at this offset.
constexpr std::size_t kChallengeHeader = CryptoFFI::kPqCiphertextSize + CryptoFFI::kX25519Size;

// The intermediate QByteArray is zeroed before it is freed, so the UTF-8 copy made here does not
// linger on the heap. The caller's QString is left as it was.
SecretBytes utf8Secret(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  SecretBytes out(utf8.begin(), utf8.end());
  explicit_bzero(utf8.data(), static_cast<std::size_t>(utf8.size()));
  return out;
}

// Prefixing the salt separates the uses of a password: the same password and salt give unrelated
// keys for the login wrap and the extra-password wrap. For example, the 14-character login context
// and a 16-byte salt make a 30-byte Argon2 salt.
Bytes withContext(std::string_view context, const Bytes& salt) {
  Bytes out(context.begin(), context.end());
  out.insert(out.end(), salt.begin(), salt.end());
  return out;
}

// Draws from the operating system's generator rather than a seeded one, since the results serve as
// salts. The bound is exclusive, so bounded(256) covers 0 to 255, a full byte.
Bytes randomBytes(std::size_t count) {
  Bytes out(count);
  for (auto& byte : out) {
    byte = static_cast<std::uint8_t>(QRandomGenerator::system()->bounded(256));
  }
  return out;
}

QString base64(ByteView bytes) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
          .toBase64());
}

// Standard base64; anything else is an error.
SecretBytes fromBase64(const QString& text) {
  // Characters outside Latin-1 become '?', which is not in the base64 alphabet, so they are
  // rejected by the decoder instead of being dropped silently.
  QByteArray latin = text.toLatin1();
  auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
  // Both the encoded text and the decoded buffer are wiped, because this helper also decodes the
  // stored secret key. The encoded copy is cleared before the error check, so it is gone on the
  // throwing path too.
  explicit_bzero(latin.data(), static_cast<std::size_t>(latin.size()));
  if (!decoded) {
    throw std::invalid_argument("FormatException: Invalid base64 data");
  }
  QByteArray& bytes = decoded.decoded;
  SecretBytes out(bytes.begin(), bytes.end());
  explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
  return out;
}

// Stops at the first difference, so its running time depends on the content. Its callers here
// compare public keys.
bool bytesEqual(ByteView a, ByteView b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

QString boolText(bool value) {
  return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The last enumerator breaks out to the final return, so a value outside the enum also yields
// text. Leaving out a default label lets the compiler warn when an enumerator is added.
QString statusName(SecretReadStatus status) {
  switch (status) {
    case SecretReadStatus::present:
      return QStringLiteral("present");
    case SecretReadStatus::absent:
      return QStringLiteral("absent");
    case SecretReadStatus::unavailable:
      break;
  }
  return QStringLiteral("unavailable");
}

}  // namespace

QString decryptFailureText(DecryptFailure failure) {
  switch (failure) {
    case DecryptFailure::noKey:
      return QStringLiteral("DecryptFailure.noKey");
    case DecryptFailure::keysLost:
      return QStringLiteral("DecryptFailure.keysLost");
    case DecryptFailure::decryptFailed:
      return QStringLiteral("DecryptFailure.decryptFailed");
    case DecryptFailure::decodeFailed:
      break;
  }
  return QStringLiteral("DecryptFailure.decodeFailed");
}

// 64-bit FNV-1a: each byte is XORed in before the multiplication, which wraps modulo 2^64. The
// result is padded to 16 hex digits, so a hash of 0x1f prints as 000000000000001f, and empty input
// prints the starting value cbf29ce484222325. It is a short label for comparing keys, not a
// cryptographic digest.
QString channelKeyFingerprint(ByteView bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (std::uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return QStringLiteral("%1").arg(hash, 16, 16, QLatin1Char('0'));
}

CryptoService::CryptoService(const CryptoFFI& ffi, SecureStore& secureStore,
                             SettingsStore& settings, ProtectedDataCheck protectedData)
    : ffi_(ffi),
      secureStore_(secureStore),
      settings_(settings),
      isProtectedDataAvailable_(std::move(protectedData)),
      worker_(std::make_unique<QThreadPool>()) {
  // An empty function object would throw when called in initialize(), so the device-wide check
  // takes its place.
  if (!isProtectedDataAvailable_) {
    isProtectedDataAvailable_ = [] { return api::DeviceStateService::isProtectedDataAvailable(); };
  }
  // With one thread, derivations queue up and run in order, so the memory cost of two Argon2 runs
  // is never held at the same time.
  worker_->setMaxThreadCount(1);
}

// A derivation still running finishes before the binding can go.
CryptoService::~CryptoService() {
  // Worker jobs hold a reference to the binding rather than to this service, so they must be done
  // before teardown continues.
  worker_->waitForDone();
}

// ----- identity -----

bool CryptoService::isReady() const {
  // Needs the binding and both halves of the keypair. It says nothing about whether the identity
  // has been written to storage yet.
  return ffi_.status() == CryptoInitStatus::ready && publicKey_.has_value() &&
         secretKey_.has_value();
}

// The secret key is one buffer with the X25519 part first and the ML-KEM part after it. The
// returned view points into secretKey_, so it must not be kept across an await or past anything
// that replaces or drops the identity.
ByteView CryptoService::x25519Secret() const {
  if (!secretKey_) {
    throw std::logic_error("No secret key (crypto not initialized)");
  }
  return ByteView(*secretKey_).first(CryptoFFI::kX25519Size);
}

ByteView CryptoService::mlkemSecret() const {
  if (!secretKey_) {
    throw std::logic_error("No secret key (crypto not initialized)");
  }
  return ByteView(*secretKey_).subspan(CryptoFFI::kX25519Size);
}

void CryptoService::dropIdentity() {
  publicKey_.reset();
  secretKey_.reset();  // released without a separate wipe; SecretBytes zero-fills anyway
}

// Both halves must be loaded, as the optionals are dereferenced unchecked. The public key is
// written to settings before the secure-store write is awaited, and its presence there is what
// initialize() later reads as a sign of a prior identity.
QCoro::Task<> CryptoService::persistIdentity() {
  settings_.setString(kPublicKeyKey, base64(*publicKey_));
  auto write = secureStore_.write(kSecretKeyKey, base64(*secretKey_));
  co_await tasks_.guard(write);
}

// Loads an existing identity and never creates one. The caller tells the outcomes apart by the
// flags: secretStorageUnavailable_ means the secret may exist but can't be read now, while
// hadPriorIdentity_ without a loaded key means a public key was recorded but its secret was not
// restored. Generating a new identity is a separate, explicit call.
QCoro::Task<> CryptoService::initialize() {
  secretStorageUnavailable_ = false;
  if (ffi_.status() != CryptoInitStatus::ready) {
    log(QStringLiteral("CryptoFFI not ready: ") + ffi_.initError().value_or(QString()),
        kCryptoServiceTag);
    co_return;
  }
  // A repeated call must not reread storage: a temporary read failure would otherwise drop a
  // working identity through the switch below.
  if (publicKey_ && secretKey_) {
    identityFromExistingMaterial_ = true;
    hadPriorIdentity_ = true;
    log(QStringLiteral("Identity already loaded in memory — keeping it"), kCryptoServiceTag);
    co_return;
  }
  // Taken before the secret is read, so that it describes what earlier runs left behind and not
  // what this call writes.
  const bool storedPublic = settings_.contains(kPublicKeyKey);
  hadPriorIdentity_ = storedPublic;

  auto read = secureStore_.readWithStatus(kSecretKeyKey);
  auto [status, value] = co_await tasks_.guard(read);
  bool protectedData = true;
  // While protected data is locked, a secret that exists can look absent. The status is therefore
  // changed to unavailable, so the caller does not conclude that there is no key. Example: an
  // absent read with protectedData=false is logged and handled as unavailable.
  if (status == SecretReadStatus::absent) {
    auto check = isProtectedDataAvailable_();
    protectedData = co_await tasks_.guard(check);
    if (!protectedData) {
      status = SecretReadStatus::unavailable;
    }
  }
  log(QStringLiteral("[KEY-RESTORE] secretRead=") + statusName(status) +
          QStringLiteral(" hadPriorIdentity=") + boolText(hadPriorIdentity_) +
          QStringLiteral(" protectedData=") + boolText(protectedData),
      kCryptoServiceTag);

  switch (status) {
    case SecretReadStatus::unavailable:
      secretStorageUnavailable_ = true;
      identityFromExistingMaterial_ = false;
      dropIdentity();
      log(QStringLiteral("Secret-key storage unavailable — leaving identity unloaded"),
          kCryptoServiceTag);
      co_return;
    case SecretReadStatus::absent:
      dropIdentity();
      identityFromExistingMaterial_ = false;
      log(QStringLiteral("No identity secret in storage (hadPriorIdentity=") +
              boolText(hadPriorIdentity_) + QStringLiteral(")"),
          kCryptoServiceTag);
      co_return;
    case SecretReadStatus::present:
      break;
  }

  SecretBytes secret = fromBase64(*value);
  // The base64 text is the secret in another encoding, so it is overwritten as soon as it has been
  // decoded.
  value->fill(QChar(0));
  // Checked before the binding sees the bytes. A secret of another length is left in storage and
  // only reported, with the identity unloaded.
  if (secret.size() != CryptoFFI::kHybridSecretSize) {
    log(QStringLiteral("Stored secret key wrong size (%1B) — needs unlock").arg(secret.size()),
        kCryptoServiceTag);
    dropIdentity();
    identityFromExistingMaterial_ = false;
    co_return;
  }
  HybridKeypair pair = ffi_.hybridKeypairFromSecret(secret);
  publicKey_ = std::move(pair.publicKey);
  secretKey_ = std::move(pair.secretKey);
  identityFromExistingMaterial_ = true;
  // The public key is derived from the secret, so a missing settings entry can be rebuilt. Without
  // this, the next start would report no prior identity although one is loaded.
  if (!storedPublic) {
    settings_.setString(kPublicKeyKey, base64(*publicKey_));
    hadPriorIdentity_ = true;
  }
  log(QStringLiteral("Loaded hybrid identity keypair from storage"), kCryptoServiceTag);
}

// Replaces whatever identity is in memory and in storage, so call it only once it is settled that
// there is none to restore. The new pair is usable in memory before the write finishes;
// hadPriorIdentity_ is set only after it.
QCoro::Task<> CryptoService::generateAndPersistIdentity() {
  HybridKeypair pair = ffi_.generateHybridKeypair();
  publicKey_ = std::move(pair.publicKey);
  secretKey_ = std::move(pair.secretKey);
  identityFromExistingMaterial_ = false;
  secretStorageUnavailable_ = false;
  auto persist = persistIdentity();
  co_await tasks_.guard(persist);
  hadPriorIdentity_ = true;
  log(QStringLiteral("Generated NEW hybrid identity keypair (first run) (pub=%1B, sec=%2B)")
          .arg(publicKey_->size())
          .arg(secretKey_->size()),
      kCryptoServiceTag);
}

// Owns its copy of the secret and wipes it whether or not the keypair can be rebuilt. The members
// change only after the rebuild succeeds, so a rejected secret leaves the current identity in
// place.
QCoro::Task<Bytes> CryptoService::restoreFromUnwrappedSecret(SecretBytes secretKey) {
  HybridKeypair pair;
  try {
    pair = ffi_.hybridKeypairFromSecret(secretKey);
  } catch (...) {
    explicit_bzero(secretKey.data(), secretKey.size());
    throw;
  }
  explicit_bzero(secretKey.data(), secretKey.size());
  publicKey_ = std::move(pair.publicKey);
  secretKey_ = std::move(pair.secretKey);
  identityFromExistingMaterial_ = true;
  auto persist = persistIdentity();
  co_await tasks_.guard(persist);
  co_return Bytes(*publicKey_);  // a copy: co_return moves from what it is given
}

QCoro::Task<> CryptoService::clear() {
  // Keys are overwritten while the maps still own them; after clear() the buffers can no longer be
  // reached.
  for (auto& [channel, versions] : channelKeys_) {
    for (auto& [version, key] : versions) {
      explicit_bzero(key.data(), key.size());
    }
  }
  channelKeys_.clear();
  currentKeyVersions_.clear();
  publicKey_.reset();
  if (secretKey_) {
    explicit_bzero(secretKey_->data(), secretKey_->size());
  }
  secretKey_.reset();
  identityFromExistingMaterial_ = false;
  notificationKeyStore_.clear();
  // Memory is already empty when this suspends, so code running meanwhile sees no identity. The
  // public key entry goes last: if the secure removal throws, settings still records that an
  // identity existed.
  auto remove = secureStore_.remove(kSecretKeyKey);
  co_await tasks_.guard(remove);
  settings_.remove(kPublicKeyKey);
}

QCoro::Task<bool> CryptoService::isPubKeyUploadPending() {
  co_return settings_.getBool(kUploadPendingKey, false);
}

QCoro::Task<> CryptoService::setPubKeyUploadPending(bool pending) {
  // Clearing the flag removes the entry instead of storing false, and the reader's default of
  // false makes the two equivalent.
  if (pending) {
    settings_.setBool(kUploadPendingKey, true);
  } else {
    settings_.remove(kUploadPendingKey);
  }
  co_return;
}

// ----- channel-key cache -----

void CryptoService::cacheChannelKey(const QString& channelId, ByteView key, std::int64_t version) {
  // Caching the same version again replaces its key. The current version only moves up: with
  // version 3 current, caching version 2 makes old messages readable but sending stays on 3.
  channelKeys_[channelId][version] = SecretBytes(key.begin(), key.end());
  auto current = currentKeyVersions_.find(channelId);
  if (current == currentKeyVersions_.end() || current->second < version) {
    currentKeyVersions_[channelId] = version;
  }
  // The notification store receives each key as well, including versions that do not become
  // current.
  notificationKeyStore_.putKey(channelId, key, version);
}

std::optional<SecretBytes> CryptoService::getChannelKey(const QString& channelId) const {
  auto current = currentKeyVersions_.find(channelId);
  if (current == currentKeyVersions_.end()) {
    return std::nullopt;
  }
  return getChannelKeyForVersion(channelId, current->second);
}

// Returns a copy, so the result stays valid if the cache entry is later replaced or removed. An
// unknown channel and an unknown version both give nullopt.
std::optional<SecretBytes> CryptoService::getChannelKeyForVersion(const QString& channelId,
                                                                  std::int64_t version) const {
  auto channel = channelKeys_.find(channelId);
  if (channel == channelKeys_.end()) {
    return std::nullopt;
  }
  auto key = channel->second.find(version);
  if (key == channel->second.end()) {
    return std::nullopt;
  }
  return key->second;
}

bool CryptoService::hasChannelKey(const QString& channelId) const {
  auto channel = channelKeys_.find(channelId);
  return channel != channelKeys_.end() && !channel->second.empty();
}

// Returns 0 when nothing is cached. The decrypt methods treat versions below 1 as "use the current
// key", so 0 never names a particular key.
std::int64_t CryptoService::getChannelKeyVersion(const QString& channelId) const {
  auto current = currentKeyVersions_.find(channelId);
  return current == currentKeyVersions_.end() ? 0 : current->second;
}

void CryptoService::removeChannelKey(const QString& channelId) {
  channelKeys_.erase(channelId);
  currentKeyVersions_.erase(channelId);
}

SecretBytes CryptoService::generateChannelKey() const {
  return ffi_.generateChannelKey();
}

std::optional<QString> CryptoService::getChannelKeyFingerprint(const QString& channelId) const {
  auto key = getChannelKey(channelId);
  if (!key) {
    return std::nullopt;
  }
  return channelKeyFingerprint(*key);
}

// Opens a key that was wrapped for this identity, which takes both secret halves. The two
// accessors throw if no identity is loaded.
SecretBytes CryptoService::unwrapChannelKey(ByteView encryptedKey, ByteView senderPublicKey,
                                            ByteView pqCiphertext) const {
  return ffi_.unwrapKey(encryptedKey, senderPublicKey, pqCiphertext, x25519Secret(), mlkemSecret());
}

WrappedKeyParts CryptoService::wrapChannelKey(ByteView key, ByteView recipientPublicKey) const {
  // The wrap itself uses only the recipient's public key; this check keeps key sharing tied to a
  // loaded identity.
  if (!secretKey_) {
    throw std::logic_error("No secret key (crypto not initialized)");
  }
  return ffi_.wrapKey(key, recipientPublicKey);
}

// ----- payloads -----

std::optional<EncryptedPayload> CryptoService::encryptMessage(const QString& channelId,
                                                              const QString& text) {
  // Looks for a key first, so no plaintext copy is made for a channel that can't be encrypted.
  // encryptRawPayload does its own lookup again.
  if (!getChannelKey(channelId)) {
    return std::nullopt;
  }
  const SecretBytes plain = utf8Secret(text);
  return encryptRawPayload(channelId, plain);
}

std::optional<EncryptedPayload> CryptoService::encryptRawPayload(const QString& channelId,
                                                                 ByteView bytes) {
  // nullopt means only that the channel has no key; errors from the binding reach the caller as
  // exceptions. The version returned must belong to the key used, which holds because nothing
  // suspends between the two lookups.
  auto key = getChannelKey(channelId);
  if (!key) {
    return std::nullopt;
  }
  EncryptedBytes sealed = ffi_.encryptPayload(*key, bytes);
  return EncryptedPayload{std::move(sealed.ciphertext), std::move(sealed.nonce),
                          getChannelKeyVersion(channelId)};
}

// Sets either text or a failure. With versions 1 to 3 cached, version 0 uses key 3, version 2 uses
// key 2, and version 4 gives noKey instead of trying another key.
DecryptedText CryptoService::decryptMessage(const QString& channelId, ByteView ciphertext,
                                            ByteView nonce, std::int64_t version) {
  auto key = version < 1 ? getChannelKey(channelId) : getChannelKeyForVersion(channelId, version);
  if (!key) {
    return {std::nullopt, DecryptFailure::noKey};
  }
  Bytes plain;
  try {
    plain = ffi_.decryptPayload(*key, ciphertext, nonce);
  } catch (const std::exception& e) {
    log(QStringLiteral("Decryption failed for channel %1 (version=%2): %3")
            .arg(channelId)
            .arg(version)
            .arg(errorText(e)),
        kCryptoServiceTag);
    return {std::nullopt, DecryptFailure::decryptFailed};
  }
  // Stateless makes a sequence cut off at the end count as an error instead of being held for a
  // next chunk. For example, a payload ending in a lone 0xC3 byte is reported as decodeFailed.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode() returns a lazy object, and the conversion runs when it is assigned to a QString. With
  // auto here, the wipe and the hasError() check below would come before any decoding.
  QString text = decoder.decode(
      QByteArrayView(reinterpret_cast<const char*>(plain.data()), qsizetype(plain.size())));
  explicit_bzero(plain.data(), plain.size());
  if (decoder.hasError()) {
    log(QStringLiteral("UTF-8 decode failed for channel %1: FormatException: Invalid UTF-8 byte")
            .arg(channelId),
        kCryptoServiceTag);
    return {std::nullopt, DecryptFailure::decodeFailed};
  }
  return {std::move(text), std::nullopt};
}

std::optional<Bytes> CryptoService::decryptRawPayload(const QString& channelId, ByteView ciphertext,
                                                      ByteView nonce,
                                                      std::optional<std::int64_t> version) {
  // A missing version and one below 1 both select the current key. Unlike decryptMessage, this
  // folds a missing key and a failed decryption into the same nullopt and logs neither.
  auto key = !version || *version < 1 ? getChannelKey(channelId)
                                      : getChannelKeyForVersion(channelId, *version);
  if (!key) {
    return std::nullopt;
  }
  try {
    return ffi_.decryptPayload(*key, ciphertext, nonce);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ----- wraps -----

QCoro::Task<SecretBytes> CryptoService::deriveKek(SecretBytes password, Bytes salt,
                                                  std::uint32_t cost1, std::uint32_t cost2) {
  const CryptoFFI& ffi = ffi_;
  // Shared ownership lets the job reach the password even if this coroutine's frame goes away
  // first. The salt and costs are copied into the job for the same reason.
  auto shared = std::make_shared<SecretBytes>(std::move(password));
  auto derive = onWorker<SecretBytes>(*worker_, [&ffi, shared, salt, cost1, cost2] {
    SecretBytes kek = ffi.deriveKek(*shared, salt, cost1, cost2);
    if (!shared->empty()) {  // an empty vector's data() may be null
      explicit_bzero(shared->data(), shared->size());
    }
    return kek;
  });
  SecretBytes kek = co_await tasks_.guard(derive);
  if (!shared->empty()) {
    explicit_bzero(shared->data(), shared->size());
  }
  co_return kek;
}

QCoro::Task<Bytes> CryptoService::wrapUnderPassword(SecretBytes password, const Bytes& saltEnc) {
  auto derive =
      deriveKek(std::move(password), withContext(kSaltContextPw, saltEnc), kPwMemory, kPwPasses);
  const SecretBytes kek = co_await tasks_.guard(derive);
  // Checked after the derivation, not before: clear() may have run while this was suspended, and
  // the secret is read only at this point.
  if (!secretKey_) {
    throw std::logic_error("No secret key loaded");
  }
  co_return ffi_.wrapWithKek(kek, *secretKey_);
}

// Produces two independent salts, one for the SRP verifier and one for the wrap key, so the value
// used for authentication reveals nothing direct about the key protecting the secret.
QCoro::Task<SrpAccountMaterial> CryptoService::buildSrpAccountMaterial(QString identity,
                                                                       QString password) {
  if (!secretKey_) {
    throw std::logic_error("No secret key loaded — call initialize() first");
  }
  SecretBytes pw = utf8Secret(password);
  const QByteArray id = identity.toUtf8();
  SrpAccountMaterial material;
  material.saltAuth = randomBytes(kSaltSize);
  material.saltEnc = randomBytes(kSaltSize);
  // The verifier hardens the password with an Argon2id: on the worker too.
  const CryptoFFI& ffi = ffi_;
  // The job reads id, pw and the salt by reference from this coroutine's frame. That is why pw may
  // be moved into wrapUnderPassword only after the verifier has been awaited.
  auto verify = onWorker<Bytes>(*worker_, [&ffi, &id, &pw, &salt = material.saltAuth] {
    return ffi.srpComputeVerifier(asBytes(id.constData(), std::size_t(id.size())), pw, salt);
  });
  material.srpVerifier = co_await tasks_.guard(verify);
  auto wrap = wrapUnderPassword(std::move(pw), material.saltEnc);
  material.wrappedSkPw = co_await tasks_.guard(wrap);
  co_return material;
}

// Returns the public key of the identity now in use, which need not be the one in the blob: a
// different, readable device key takes precedence. A wrong password surfaces as whatever the
// binding throws, before any member has changed.
QCoro::Task<Bytes> CryptoService::unlockSecretKeyFromLogin(QString password, Bytes saltEnc,
                                                           Bytes wrappedSkPw) {
  auto derive =
      deriveKek(utf8Secret(password), withContext(kSaltContextPw, saltEnc), kPwMemory, kPwPasses);
  // Declared outside the block so that the derived key is destroyed right after unwrapping, before
  // the secure store is awaited.
  SecretBytes unwrapped;
  {
    const SecretBytes kek = co_await tasks_.guard(derive);
    unwrapped = ffi_.unwrapWithKek(kek, wrappedSkPw);
  }
  if (unwrapped.size() != CryptoFFI::kHybridSecretSize) {
    const auto size = unwrapped.size();
    explicit_bzero(unwrapped.data(), unwrapped.size());
    throw std::runtime_error("Unwrapped secret key has wrong length: " + std::to_string(size));
  }
  HybridKeypair pair = ffi_.hybridKeypairFromSecret(unwrapped);
  explicit_bzero(unwrapped.data(), unwrapped.size());

  auto read = secureStore_.readWithStatus(kSecretKeyKey);
  auto [status, stored] = co_await tasks_.guard(read);
  if (status == SecretReadStatus::present) {
    SecretBytes device = fromBase64(*stored);
    stored->fill(QChar(0));
    if (device.size() == CryptoFFI::kHybridSecretSize) {
      HybridKeypair devicePair = ffi_.hybridKeypairFromSecret(device);
      // Public keys stand in for the secrets they derive from. On a mismatch the device key wins,
      // and the secure store needs no write because it already holds that secret. A matching or
      // wrong-sized device secret, or a read that is not present, falls through to adopting the
      // unwrapped key.
      if (!bytesEqual(devicePair.publicKey, pair.publicKey)) {
        explicit_bzero(pair.secretKey.data(), pair.secretKey.size());
        publicKey_ = std::move(devicePair.publicKey);
        secretKey_ = std::move(devicePair.secretKey);
        identityFromExistingMaterial_ = true;
        auto cache = cacheSrpSaltEnc(saltEnc);
        co_await tasks_.guard(cache);
        log(QStringLiteral("[KEY-TRIPWIRE] login unwrap diverged from the on-device identity — "
                           "KEEPING the device key (preserves history), NOT adopting "
                           "wrapped_sk_pw"),
            kCryptoServiceTag);
        co_return Bytes(*publicKey_);  // a copy: co_return moves from what it is given
      }
    }
  }
  publicKey_ = std::move(pair.publicKey);
  secretKey_ = std::move(pair.secretKey);
  identityFromExistingMaterial_ = true;
  auto persist = persistIdentity();
  co_await tasks_.guard(persist);
  auto cache = cacheSrpSaltEnc(saltEnc);
  co_await tasks_.guard(cache);
  log(QStringLiteral("Unlocked identity keypair from server-side wrapped blob"), kCryptoServiceTag);
  co_return Bytes(*publicKey_);  // a copy: co_return moves from what it is given
}

QCoro::Task<Bytes> CryptoService::wrapSecretKeyForPassword(QString password, Bytes saltEnc) {
  if (!secretKey_) {
    throw std::logic_error("No secret key loaded");
  }
  auto wrap = wrapUnderPassword(utf8Secret(password), saltEnc);
  Bytes wrapped = co_await tasks_.guard(wrap);
  co_return wrapped;
}

// Checks whether the login blob opens with this password and contains the loaded identity, without
// changing any state. No identity, a failed unwrap, a wrong length and a different key all give
// false.
QCoro::Task<bool> CryptoService::loginWrapHoldsIdentity(QString password, Bytes saltEnc,
                                                        Bytes wrappedSkPw) {
  if (!publicKey_) {
    co_return false;
  }
  auto derive =
      deriveKek(utf8Secret(password), withContext(kSaltContextPw, saltEnc), kPwMemory, kPwPasses);
  SecretBytes unwrapped;
  {
    const SecretBytes kek = co_await tasks_.guard(derive);
    try {
      unwrapped = ffi_.unwrapWithKek(kek, wrappedSkPw);
    } catch (const std::exception&) {
      co_return false;
    }
  }
  if (unwrapped.size() != CryptoFFI::kHybridSecretSize) {
    explicit_bzero(unwrapped.data(), unwrapped.size());
    co_return false;
  }
  HybridKeypair pair = ffi_.hybridKeypairFromSecret(unwrapped);
  explicit_bzero(unwrapped.data(), unwrapped.size());
  // Only the public half is needed for the comparison, so the secret half is wiped at once.
  // publicKey_ is tested again because it may have been cleared during the derivation.
  explicit_bzero(pair.secretKey.data(), pair.secretKey.size());
  co_return publicKey_.has_value() && bytesEqual(pair.publicKey, *publicKey_);
}

// Adds a second layer around bytes the caller supplies, under a fresh salt that must be kept with
// the result: peelExtraPasswordWrap needs both to get the inner bytes back.
QCoro::Task<ExtraPasswordWrap> CryptoService::buildExtraPasswordWrap(Bytes inner,
                                                                     QString extraPassword) {
  ExtraPasswordWrap out;
  out.extraPwSalt = randomBytes(kSaltSize);
  auto derive =
      deriveKek(utf8Secret(extraPassword), withContext(kSaltContextExtra, out.extraPwSalt),
                kExtraMemory, kExtraPasses);
  const SecretBytes kek = co_await tasks_.guard(derive);
  out.extraPwWrap = ffi_.wrapWithKek(kek, inner);
  co_return out;
}

QCoro::Task<Bytes> CryptoService::peelExtraPasswordWrap(QString extraPassword, Bytes extraPwSalt,
                                                        Bytes extraPwWrap) {
  auto derive = deriveKek(utf8Secret(extraPassword), withContext(kSaltContextExtra, extraPwSalt),
                          kExtraMemory, kExtraPasses);
  const SecretBytes kek = co_await tasks_.guard(derive);
  const SecretBytes inner = ffi_.unwrapWithKek(kek, extraPwWrap);
  co_return Bytes(inner.begin(), inner.end());
}

QCoro::Task<> CryptoService::cacheSrpSaltEnc(Bytes saltEnc) {
  settings_.setString(kSaltEncKey, base64(saltEnc));
  co_return;
}

QCoro::Task<std::optional<Bytes>> CryptoService::readCachedSrpSaltEnc() {
  if (!settings_.contains(kSaltEncKey)) {
    co_return std::nullopt;
  }
  const SecretBytes salt = fromBase64(settings_.getString(kSaltEncKey));
  // An entry that decodes to nothing is treated like a missing one, so callers never receive an
  // empty salt. Malformed base64 still throws.
  if (salt.empty()) {
    co_return std::nullopt;
  }
  co_return Bytes(salt.begin(), salt.end());
}

QCoro::Task<RecoveryPhraseWrap> CryptoService::generateRecoveryPhraseAndWrap() {
  if (!secretKey_) {
    throw std::logic_error("No secret key loaded — call initialize() first");
  }
  RecoveryPhraseWrap out;
  out.phrase = ffi_.recoveryPhraseGenerate();
  out.saltRecov = randomBytes(kSaltSize);
  const CryptoFFI& ffi = ffi_;
  auto derive = onWorker<SecretBytes>(*worker_, [&ffi, phrase = out.phrase, salt = out.saltRecov] {
    return ffi.recoveryPhraseDeriveKek(phrase, salt);
  });
  const SecretBytes kek = co_await tasks_.guard(derive);
  // The first check avoids a pointless derivation; this one covers an identity cleared while it
  // ran.
  if (!secretKey_) {
    throw std::logic_error("No secret key loaded — call initialize() first");
  }
  out.wrappedSkRecov = ffi_.wrapWithKek(kek, *secretKey_);
  co_return out;
}

// Only returns the secret; the loaded identity is not touched, and installing it is the job of
// restoreFromUnwrappedSecret.
QCoro::Task<SecretBytes> CryptoService::unwrapWithRecoveryPhrase(Bytes saltRecov, QString phrase,
                                                                 Bytes wrappedSkRecov) {
  // The phrase is brought to canonical form before derivation, because the key depends on its
  // exact text and a typed phrase may differ in form from the generated one.
  const QString canonical = ffi_.recoveryPhraseCanonicalize(phrase);
  const CryptoFFI& ffi = ffi_;
  auto derive = onWorker<SecretBytes>(*worker_, [&ffi, canonical, saltRecov] {
    return ffi.recoveryPhraseDeriveKek(canonical, saltRecov);
  });
  SecretBytes secret;
  {
    const SecretBytes kek = co_await tasks_.guard(derive);
    secret = ffi_.unwrapWithKek(kek, wrappedSkRecov);
  }
  if (secret.size() != CryptoFFI::kHybridSecretSize) {
    const auto size = secret.size();
    explicit_bzero(secret.data(), secret.size());
    throw std::runtime_error("Unwrapped secret key has wrong length: " + std::to_string(size));
  }
  co_return secret;
}

// The job shares the single thread with the derivations, so it waits its turn behind them. It must
// not block on other work queued here, since that work could not start until the job returns.
QCoro::Task<> CryptoService::runOnWorker(std::function<void()> job) {
  auto run = onWorker<bool>(*worker_, [job = std::move(job)] {
    job();
    return true;
  });
  co_await tasks_.guard(run);
}

SecretBytes CryptoService::decapsulateRecoveryChallenge(ByteView challenge) const {
  if (!secretKey_) {
    throw std::logic_error("No secret key loaded — recover it before decapsulating");
  }
  // A length equal to the header is refused as well, since it would leave no wrapped key. The
  // check also keeps the slices below in range, as first() and subspan() do not check bounds
  // themselves.
  if (challenge.size() <= kChallengeHeader) {
    throw std::invalid_argument("recovery challenge too short: " +
                                std::to_string(challenge.size()));
  }
  const ByteView pq = challenge.first(CryptoFFI::kPqCiphertextSize);
  const ByteView sender = challenge.subspan(CryptoFFI::kPqCiphertextSize, CryptoFFI::kX25519Size);
  const ByteView wrapped = challenge.subspan(kChallengeHeader);
  return ffi_.unwrapKey(wrapped, sender, pq, x25519Secret(), mlkemSecret());
}

// Opens a backup without installing it, so the caller can compare the public key with the current
// identity before deciding. The secret is returned with it, and the caller then owns it.
KeyBackupPreview CryptoService::previewKeyBackup(ByteView encryptedBackup,
                                                 const QString& passphrase) const {
  SecretBytes secret;
  {
    const SecretBytes pass = utf8Secret(passphrase);
    secret = ffi_.decryptKeyBackup(encryptedBackup, pass);
  }
  if (secret.size() != CryptoFFI::kHybridSecretSize) {
    const auto size = secret.size();
    explicit_bzero(secret.data(), secret.size());
    throw std::runtime_error("Backup secret key has wrong length: " + std::to_string(size));
  }
  HybridKeypair pair = ffi_.hybridKeypairFromSecret(secret);
  return {std::move(pair.publicKey), std::move(secret)};
}

// ----- chat messages -----

std::pair<models::ChatMessage, std::optional<DecryptFailure>> decryptChatMessageIfNeeded(
    const models::ChatMessage& message, CryptoService& crypto,
    const std::set<std::int64_t>& keysLostVersions) {
  // A message without encrypted content is returned as it is, with no failure. Otherwise the work
  // is done on a copy, whose content becomes either the plaintext or a placeholder for display.
  if (message.encryptedContent.isEmpty()) {
    return {message, std::nullopt};
  }
  const auto view = [](const QByteArray& a) {
    return asBytes(a.constData(), static_cast<std::size_t>(a.size()));
  };
  DecryptedText result = crypto.decryptMessage(message.channelId, view(message.encryptedContent),
                                               view(message.nonce), message.senderKeyVersion);
  models::ChatMessage shown = message;
  if (result.text) {
    shown.content = *result.text;
    return {shown, result.failure};
  }
  std::optional<DecryptFailure> display = result.failure;
  // Only a missing key can turn into keysLost, and only in the text shown. For a version 2 message
  // with {1, 2} lost and no key cached, the text says "keys lost" while the returned failure is
  // still noKey.
  if (display == DecryptFailure::noKey && keysLostVersions.contains(message.senderKeyVersion)) {
    display = DecryptFailure::keysLost;
  }
  if (!display) {
    shown.content = QStringLiteral("[Encrypted message]");
  } else {
    switch (*display) {
      case DecryptFailure::noKey:
        shown.content = QStringLiteral("[Encrypted message - fetching key...]");
        break;
      case DecryptFailure::keysLost:
        shown.content = QStringLiteral("[Encrypted message - keys lost]");
        break;
      case DecryptFailure::decryptFailed:
        shown.content = QStringLiteral("[Encrypted message - decryption failed]");
        break;
      case DecryptFailure::decodeFailed:
        shown.content = QStringLiteral("[Encrypted message - corrupted]");
        break;
    }
  }
  return {shown, result.failure};
}

const state::Provider<CryptoService> cryptoServiceProvider(QStringLiteral("cryptoService"),
                                                           [](state::Ref& ref) {
                                                             return std::make_unique<CryptoService>(
                                                                 ref.read(cryptoFfiProvider),
                                                                 createSecureStorage(),
                                                                 ref.read(settingsStoreProvider));
                                                           });

}  // namespace marlune
