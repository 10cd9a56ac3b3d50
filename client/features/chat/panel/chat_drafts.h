#pragma once

#include "core/async/task_scope.h"
#include "core/state/provider.h"
#include "core/utils/secret_bytes.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace marlune {

class SecureStore;
class SettingsStore;

// The composer's unsent text per user and channel, in the settings store under
// "draft_" + user id + "_" + channel id. A direct message's draft is sealed
// under a key of its own held in the secret store, so an encrypted
// conversation's text never lies on disk in the clear; sign-out removes the
// sealed drafts. Reads are synchronous: a load answers for the channel asked.
// Settings faults pass to the caller.
class DraftStore : public QObject {
  Q_OBJECT
 public:
  static inline const QString kKeyItem = QStringLiteral("chat_draft_key");
  // A sealed value: this prefix, then base64 of the nonce and the ciphertext.
  static inline const QString kSealedPrefix = QStringLiteral("sealed:");

  enum class KeyStatus { loading, ready, unavailable };

  struct Services {
    SettingsStore* settings = nullptr;
    SecureStore* secrets = nullptr;
    // A new 32-byte key; the nonce and ciphertext of a text; the text back
    // (each may throw).
    std::function<SecretBytes()> newKey;
    std::function<std::pair<Bytes, Bytes>(ByteView key, ByteView plain)> seal;
    std::function<Bytes(ByteView key, ByteView ciphertext, ByteView nonce)> open;
  };

  struct Loaded {
    std::optional<QString> text;
    // A sealed draft was asked for before the key was read: ask again on
    // keyStatusChanged.
    bool waitingForKey = false;
  };

  explicit DraftStore(Services services, QObject* parent = nullptr);
  ~DraftStore() override;

  // Reads the sealing key, making one when the store has none; an unavailable
  // store never gets a new key (sealed drafts are then neither read nor kept).
  void start();
  KeyStatus keyStatus() const { return keyStatus_; }

  // Removes the older per-channel entry and reads this one.
  Loaded load(const QString& userId, const QString& channelId, bool sealed);
  // A blank text removes the entry. A sealed draft without a key is not kept.
  void save(const QString& userId, const QString& channelId, const QString& text, bool sealed);
  void clear(const QString& userId, const QString& channelId);

  // Removes every sealed draft (sign-out); plain drafts stay.
  static void removeSealedDrafts(SettingsStore& settings);

 signals:
  void keyStatusChanged();

 private:
  QCoro::Task<> loadKey();
  void setKeyStatus(KeyStatus status);

  Services services_;
  KeyStatus keyStatus_ = KeyStatus::loading;
  SecretBytes key_;
  TaskScope tasks_;  // last: ends first
};

extern const state::Provider<DraftStore> chatDraftsProvider;

}  // namespace marlune
