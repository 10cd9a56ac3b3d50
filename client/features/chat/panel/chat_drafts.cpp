/*
 * Keeps unsent message drafts in the settings store, in the clear or sealed as the caller asks.
 * Sealing uses one key held in the secret store; it is read, or made on first use, by an
 * asynchronous load that start() launches. Until that load reports ready, sealed drafts can be
 * neither saved nor opened, while plain ones work at once. If the key cannot be had, sealed drafts
 * are given up and are not written in the clear. Sealed values are told apart by a prefix, which
 * load, save and the bulk removal all rely on.
 */
#include "features/chat/panel/chat_drafts.h"

#include "core/async/task.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/storage/secure_store.h"
#include "core/storage/settings_store.h"
#include "core/utils/log.h"
#include "features/chat/panel/chat_panel_rules.h"

#include <QByteArray>

#include <exception>

namespace marlune {
namespace {

const QString kChatDraftsTag = QStringLiteral("ChatDrafts");

QString keyOf(const QString& userId, const QString& channelId) {
  return chatpanel::draftKey(userId, channelId).value_or(QString());
}

}  // namespace

DraftStore::DraftStore(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

DraftStore::~DraftStore() = default;

void DraftStore::start() {
  spawn(loadKey());
}

void DraftStore::setKeyStatus(KeyStatus status) {
  // Signals real changes only, so listeners are not woken by a repeated status.
  if (status != keyStatus_) {
    keyStatus_ = status;
    emit keyStatusChanged();
  }
}

QCoro::Task<> DraftStore::loadKey() {
  auto read = services_.secrets->readWithStatus(kKeyItem);
  const auto [status, value] = co_await tasks_.guard(read);
  // Unavailable is not the same as absent: making a new key here could replace one that exists but
  // cannot be read now, and drafts sealed with the old key would be lost.
  if (status == SecretReadStatus::unavailable) {
    log(QStringLiteral("Direct-message drafts are not kept: the secret store is unavailable"),
        kChatDraftsTag, {.level = LogLevels::kWarning});
    setKeyStatus(KeyStatus::unavailable);
    co_return;
  }
  if (status == SecretReadStatus::present) {
    const QByteArray raw = QByteArray::fromHex(value->toLatin1());
    // fromHex skips characters that are not hex digits, so the size alone proves little. Encoding
    // the bytes again and comparing catches stray characters, and upper-case digits too, since
    // toHex writes lower case. A malformed key is left in place, not overwritten.
    if (raw.size() != static_cast<qsizetype>(CryptoFFI::kChannelKeySize) ||
        raw.toHex() != value->toLatin1()) {
      log(QStringLiteral("Direct-message drafts are not kept: the stored draft key is malformed"),
          kChatDraftsTag, {.level = LogLevels::kWarning});
      setKeyStatus(KeyStatus::unavailable);
      co_return;
    }
    key_.assign(raw.begin(), raw.end());
    // Set after the key is in place, because listeners of the signal may load or save a sealed
    // draft straight away.
    setKeyStatus(KeyStatus::ready);
    co_return;
  }
  SecretBytes fresh;
  try {
    fresh = services_.newKey();
  } catch (...) {
    log(QStringLiteral("Direct-message drafts are not kept: no key could be made"), kChatDraftsTag,
        {.error = errorText(std::current_exception()), .level = LogLevels::kWarning});
    setKeyStatus(KeyStatus::unavailable);
    co_return;
  }
  const QString hex = QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(fresh.data()), qsizetype(fresh.size())).toHex());
  bool written = true;
  try {
    auto write = services_.secrets->write(kKeyItem, hex);
    co_await tasks_.guard(write);
  } catch (...) {
    written = false;
    log(QStringLiteral("Direct-message drafts are not kept: the draft key could not be stored"),
        kChatDraftsTag,
        {.error = errorText(std::current_exception()), .level = LogLevels::kWarning});
  }
  // A key that was not stored is not used: drafts sealed with it could not be opened after the
  // next start.
  if (!written) {
    setKeyStatus(KeyStatus::unavailable);
    co_return;
  }
  key_ = std::move(fresh);
  setKeyStatus(KeyStatus::ready);
}

DraftStore::Loaded DraftStore::load(const QString& userId, const QString& channelId, bool sealed) {
  // Runs on every load, whatever the outcome, so a value under the old key of this channel does
  // not linger.
  services_.settings->remove(chatpanel::legacyDraftKey(channelId));
  const QString key = keyOf(userId, channelId);
  if (!services_.settings->contains(key)) {
    return {};
  }
  const QString stored = services_.settings->getString(key);
  const bool isSealed = stored.startsWith(kSealedPrefix);
  if (!sealed) {
    // A sealed value under a server channel's key is no plain text to show.
    return isSealed ? Loaded{} : Loaded{stored, false};
  }
  if (!isSealed) {
    // Written in the clear before drafts were sealed: not shown, and gone.
    services_.settings->remove(key);
    return {};
  }
  if (keyStatus_ == KeyStatus::loading) {
    // The draft exists but its key is still on the way. The true in the second value sets this
    // apart from having no draft, so the caller can ask again once the key status changes.
    return {std::nullopt, true};
  }
  if (keyStatus_ == KeyStatus::unavailable) {
    return {};
  }
  const QByteArray packed = QByteArray::fromBase64(stored.mid(kSealedPrefix.size()).toLatin1());
  // A packed value is the nonce followed by the ciphertext, so at least one byte must follow the
  // nonce. The check also keeps the subspan and first calls below within range.
  if (packed.size() <= static_cast<qsizetype>(CryptoFFI::kNonceSize)) {
    log(QStringLiteral("A direct-message draft could not be read: it is too short"), kChatDraftsTag,
        {.level = LogLevels::kWarning});
    return {};
  }
  const ByteView bytes = asBytes(packed.constData(), std::size_t(packed.size()));
  try {
    const Bytes plain = services_.open(ByteView(key_), bytes.subspan(CryptoFFI::kNonceSize),
                                       bytes.first(CryptoFFI::kNonceSize));
    return {QString::fromUtf8(reinterpret_cast<const char*>(plain.data()), qsizetype(plain.size())),
            false};
  } catch (...) {
    // A draft that fails to open is reported as none, and its stored value is left as it was.
    log(QStringLiteral("A direct-message draft could not be read"), kChatDraftsTag,
        {.error = errorText(std::current_exception()), .level = LogLevels::kWarning});
    return {};
  }
}

void DraftStore::save(const QString& userId, const QString& channelId, const QString& text,
                      bool sealed) {
  const QString key = keyOf(userId, channelId);
  // Blank text deletes the stored draft, so emptying the composer leaves nothing to restore. This
  // comes before the key check and so works without a key.
  if (text.trimmed().isEmpty()) {
    services_.settings->remove(key);
    return;
  }
  if (!sealed) {
    services_.settings->setString(key, text);
    return;
  }
  // Refuses to store the text, since the only other choice would be to write it unsealed.
  if (keyStatus_ != KeyStatus::ready) {
    log(QStringLiteral("A direct-message draft was not kept: no draft key"), kChatDraftsTag,
        {.level = LogLevels::kWarning});
    return;
  }
  const QByteArray utf8 = text.toUtf8();
  const auto [nonce, ciphertext] =
      services_.seal(ByteView(key_), asBytes(utf8.constData(), std::size_t(utf8.size())));
  // The nonce goes first because load splits the bytes at the nonce size; change the layout in
  // both places or stored drafts become unreadable.
  QByteArray packed(reinterpret_cast<const char*>(nonce.data()), qsizetype(nonce.size()));
  packed.append(reinterpret_cast<const char*>(ciphertext.data()), qsizetype(ciphertext.size()));
  services_.settings->setString(key, kSealedPrefix + QString::fromLatin1(packed.toBase64()));
}

void DraftStore::clear(const QString& userId, const QString& channelId) {
  services_.settings->remove(keyOf(userId, channelId));
}

// Needs no key, as it goes by the prefix of the value and does not open it. Plain drafts share the
// "draft_" key prefix but lack the sealed one, so they stay.
void DraftStore::removeSealedDrafts(SettingsStore& settings) {
  for (const QString& key : settings.keys()) {
    if (key.startsWith(QLatin1String("draft_")) &&
        settings.getString(key).startsWith(kSealedPrefix)) {
      settings.remove(key);
    }
  }
}

const state::Provider<DraftStore> chatDraftsProvider(
    QStringLiteral("chatDrafts"), [](state::Ref& ref) {
      DraftStore::Services s;
      s.settings = &ref.read(settingsStoreProvider);
      s.secrets = &createSecureStorage();
      // The lambdas below capture this bare pointer, so the object behind it must outlive the
      // store.
      const CryptoFFI* ffi = &ref.read(cryptoFfiProvider);
      s.newKey = [ffi] { return ffi->generateChannelKey(); };
      s.seal = [ffi](ByteView key, ByteView plain) {
        EncryptedBytes sealed = ffi->encryptPayload(key, plain);
        return std::make_pair(std::move(sealed.nonce), std::move(sealed.ciphertext));
      };
      s.open = [ffi](ByteView key, ByteView ciphertext, ByteView nonce) {
        return ffi->decryptPayload(key, ciphertext, nonce);
      };
      auto store = std::make_unique<DraftStore>(std::move(s));
      // Called before the store is handed out, so its key is already being loaded when the first
      // user gets it.
      store->start();
      return store;
    });

}  // namespace marlune
