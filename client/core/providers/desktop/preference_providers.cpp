/*
 * Maps the notification, privacy and window switches to keys in the settings store. The two key
 * tables drive both directions: load() fills a settings struct from them at construction, and
 * keyOf() finds the key when a setter writes. Each named setter hands a member pointer to its
 * notifier's write(), which stores the value and then publishes a changed copy of the state. The
 * providers at the end build each notifier on the shared settings store.
 */
#include "core/providers/desktop/preference_providers.h"

#include "core/storage/settings_store.h"

#include <array>
#include <utility>

namespace marlune {
namespace {

// Ties a bool member of S to its stored key, so one loop can serve every switch of a struct.
template <typename S>
struct BoolKey {
  bool S::*field;
  const char* key;
};

// A switch needs a row here to be loaded and to have a key for its setter. The array size must
// match the rows: a larger number would leave entries with a null member pointer, which load()
// would still visit. Changing a key string abandons the value users have stored under it.
constexpr std::array<BoolKey<NotificationSettings>, 11> kNotificationKeys{{
    {&NotificationSettings::enableNotifications, "notif_enable"},
    {&NotificationSettings::messageSounds, "notif_message_sounds"},
    {&NotificationSettings::voiceJoinSounds, "notif_voice_sounds"},
    {&NotificationSettings::friendRequestNotifications, "notif_friend_requests"},
    {&NotificationSettings::mentionNotifications, "notif_mentions"},
    {&NotificationSettings::dmNotifications, "notif_dms"},
    {&NotificationSettings::friendOnlineNotifications, "notif_friend_online"},
    {&NotificationSettings::friendAcceptedNotifications, "notif_friend_accepted"},
    {&NotificationSettings::callNotifications, "notif_calls"},
    {&NotificationSettings::updateNotifications, "notif_updates"},
    {&NotificationSettings::dndMode, "notif_dnd"},
}};

constexpr std::array<BoolKey<PrivacySettings>, 4> kPrivacyKeys{{
    {&PrivacySettings::showOnlineStatus, "privacy_show_online"},
    {&PrivacySettings::allowFriendRequests, "privacy_allow_friends"},
    {&PrivacySettings::showActivity, "privacy_show_activity"},
    {&PrivacySettings::readReceipts, "privacy_read_receipts"},
}};

// Starts from the struct's own defaults and overwrites only the fields whose key is present. With
// only "notif_dnd" stored as true, dndMode becomes true and the other ten keep their defaults.
template <typename S, std::size_t N>
S load(const SettingsStore& store, const std::array<BoolKey<S>, N>& keys) {
  S value;
  for (const auto& entry : keys) {
    const QString key = QString::fromLatin1(entry.key);
    if (store.contains(key)) {
      value.*entry.field = store.getBool(key, value.*entry.field);
    }
  }
  return value;
}

// Compares member pointers one by one and returns an empty string for a field without a row.
template <typename S, std::size_t N>
QString keyOf(const std::array<BoolKey<S>, N>& keys, bool S::*field) {
  for (const auto& entry : keys) {
    if (entry.field == field) {
      return QString::fromLatin1(entry.key);
    }
  }
  return {};
}

}  // namespace

bool NotificationSettings::allows(NotificationKind kind) const {
  // The general switches come first and override the rest: with dndMode on, even a call with
  // callNotifications on is refused. The two sound switches are not consulted here.
  if (dndMode || !enableNotifications) {
    return false;
  }
  // There is no default case, so a compiler that checks enum switches can point out a kind added
  // without a case. Such a kind would end at the final return and be refused.
  switch (kind) {
    case NotificationKind::channelMessage:
      return true;
    case NotificationKind::mention:
      return mentionNotifications;
    case NotificationKind::directMessage:
      return dmNotifications;
    case NotificationKind::friendRequest:
      return friendRequestNotifications;
    case NotificationKind::friendAccepted:
      return friendAcceptedNotifications;
    case NotificationKind::friendOnline:
      return friendOnlineNotifications;
    case NotificationKind::call:
      return callNotifications;
    case NotificationKind::update:
      return updateNotifications;
  }
  return false;
}

QString notificationSettingsKey(bool NotificationSettings::*field) {
  return keyOf(kNotificationKeys, field);
}

QString privacySettingsKey(bool PrivacySettings::*field) {
  return keyOf(kPrivacyKeys, field);
}

// The base class is initialised before store_, so load() has to use the parameter and not the
// member. The notifier keeps a reference, so the store must outlive it.
NotificationSettingsNotifier::NotificationSettingsNotifier(SettingsStore& store)
    : Notifier(load(store, kNotificationKeys)), store_(store) {}

void NotificationSettingsNotifier::write(bool NotificationSettings::*field, bool value) {
  store_.setBool(notificationSettingsKey(field), value);  // throws before anything is published
  // Changes one field in a copy of the current state, so the other switches carry over and
  // listeners get a complete value.
  NotificationSettings next = state();
  next.*field = value;
  setState(std::move(next));
}

void NotificationSettingsNotifier::setEnableNotifications(bool value) {
  write(&NotificationSettings::enableNotifications, value);
}
void NotificationSettingsNotifier::setMessageSounds(bool value) {
  write(&NotificationSettings::messageSounds, value);
}
void NotificationSettingsNotifier::setVoiceJoinSounds(bool value) {
  write(&NotificationSettings::voiceJoinSounds, value);
}
void NotificationSettingsNotifier::setFriendRequestNotifications(bool value) {
  write(&NotificationSettings::friendRequestNotifications, value);
}
void NotificationSettingsNotifier::setMentionNotifications(bool value) {
  write(&NotificationSettings::mentionNotifications, value);
}
void NotificationSettingsNotifier::setDmNotifications(bool value) {
  write(&NotificationSettings::dmNotifications, value);
}
void NotificationSettingsNotifier::setFriendOnlineNotifications(bool value) {
  write(&NotificationSettings::friendOnlineNotifications, value);
}
void NotificationSettingsNotifier::setFriendAcceptedNotifications(bool value) {
  write(&NotificationSettings::friendAcceptedNotifications, value);
}
void NotificationSettingsNotifier::setCallNotifications(bool value) {
  write(&NotificationSettings::callNotifications, value);
}
void NotificationSettingsNotifier::setUpdateNotifications(bool value) {
  write(&NotificationSettings::updateNotifications, value);
}
void NotificationSettingsNotifier::setDndMode(bool value) {
  write(&NotificationSettings::dndMode, value);
}

PrivacySettingsNotifier::PrivacySettingsNotifier(SettingsStore& store)
    : Notifier(load(store, kPrivacyKeys)), store_(store) {}

void PrivacySettingsNotifier::write(bool PrivacySettings::*field, bool value) {
  // The store comes first: if setBool throws, the lines below do not run and the published state
  // still matches what was stored before.
  store_.setBool(privacySettingsKey(field), value);
  PrivacySettings next = state();
  next.*field = value;
  setState(std::move(next));
}

void PrivacySettingsNotifier::setShowOnlineStatus(bool value) {
  write(&PrivacySettings::showOnlineStatus, value);
}
void PrivacySettingsNotifier::setAllowFriendRequests(bool value) {
  write(&PrivacySettings::allowFriendRequests, value);
}
void PrivacySettingsNotifier::setShowActivity(bool value) {
  write(&PrivacySettings::showActivity, value);
}
void PrivacySettingsNotifier::setReadReceipts(bool value) {
  write(&PrivacySettings::readReceipts, value);
}

// An absent key reads as true, the same default as WindowSettings::closeToTray.
WindowSettingsNotifier::WindowSettingsNotifier(SettingsStore& store)
    : Notifier(WindowSettings{store.getBool(kCloseToTrayKey, true)}), store_(store) {}

void WindowSettingsNotifier::setCloseToTray(bool value) {
  store_.setBool(kCloseToTrayKey, value);
  // Builds a fresh value because the struct has a single field. With a second field, this would
  // have to copy state() first, as the write() methods above do, or the other field would fall
  // back to its default.
  setState(WindowSettings{value});
}

const state::Provider<NotificationSettingsNotifier> notificationSettingsProvider(
    QStringLiteral("notificationSettings"), [](state::Ref& ref) {
      return std::make_unique<NotificationSettingsNotifier>(ref.read(settingsStoreProvider));
    });

const state::Provider<PrivacySettingsNotifier> privacySettingsProvider(
    QStringLiteral("privacySettings"), [](state::Ref& ref) {
      return std::make_unique<PrivacySettingsNotifier>(ref.read(settingsStoreProvider));
    });

const state::Provider<WindowSettingsNotifier> windowSettingsProvider(
    QStringLiteral("windowSettings"), [](state::Ref& ref) {
      return std::make_unique<WindowSettingsNotifier>(ref.read(settingsStoreProvider));
    });

}  // namespace marlune
