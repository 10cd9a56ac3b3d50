#pragma once

#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QObject>
#include <QString>

namespace marlune {

class SettingsStore;

// What a notification is about; each kind has its own switch, except a message
// in an ordinary server channel, which only the two general switches gate.
enum class NotificationKind {
  channelMessage,
  mention,
  directMessage,
  friendRequest,
  friendAccepted,
  friendOnline,
  call,
  update,
};

// The notification switches, stored on this machine only ("notif_*").
struct NotificationSettings {
  Q_GADGET
  Q_PROPERTY(bool enableNotifications MEMBER enableNotifications CONSTANT)
  Q_PROPERTY(bool messageSounds MEMBER messageSounds CONSTANT)
  Q_PROPERTY(bool voiceJoinSounds MEMBER voiceJoinSounds CONSTANT)
  Q_PROPERTY(bool friendRequestNotifications MEMBER friendRequestNotifications CONSTANT)
  Q_PROPERTY(bool mentionNotifications MEMBER mentionNotifications CONSTANT)
  Q_PROPERTY(bool dmNotifications MEMBER dmNotifications CONSTANT)
  Q_PROPERTY(bool friendOnlineNotifications MEMBER friendOnlineNotifications CONSTANT)
  Q_PROPERTY(bool friendAcceptedNotifications MEMBER friendAcceptedNotifications CONSTANT)
  Q_PROPERTY(bool callNotifications MEMBER callNotifications CONSTANT)
  Q_PROPERTY(bool updateNotifications MEMBER updateNotifications CONSTANT)
  Q_PROPERTY(bool dndMode MEMBER dndMode CONSTANT)
 public:
  bool enableNotifications = true;
  bool messageSounds = true;    // stored and shown; the client plays no sounds
  bool voiceJoinSounds = true;  // stored and shown; the client plays no sounds
  bool friendRequestNotifications = true;
  bool mentionNotifications = true;
  bool dmNotifications = true;
  bool friendOnlineNotifications = true;
  bool friendAcceptedNotifications = true;
  bool callNotifications = true;
  bool updateNotifications = true;
  bool dndMode = false;

  // The test every producer makes when its event arrives: do-not-disturb off,
  // notifications on and the kind's own switch on.
  bool allows(NotificationKind kind) const;
  bool operator==(const NotificationSettings&) const = default;
};

// The privacy switches ("privacy_*"): stored and shown only.
struct PrivacySettings {
  Q_GADGET
  Q_PROPERTY(bool showOnlineStatus MEMBER showOnlineStatus CONSTANT)
  Q_PROPERTY(bool allowFriendRequests MEMBER allowFriendRequests CONSTANT)
  Q_PROPERTY(bool showActivity MEMBER showActivity CONSTANT)
  Q_PROPERTY(bool readReceipts MEMBER readReceipts CONSTANT)
 public:
  bool showOnlineStatus = true;
  bool allowFriendRequests = true;
  bool showActivity = true;
  bool readReceipts = true;
  bool operator==(const PrivacySettings&) const = default;
};

// The window's close button: hide to the tray or quit ("window_close_to_tray").
struct WindowSettings {
  Q_GADGET
  Q_PROPERTY(bool closeToTray MEMBER closeToTray CONSTANT)
 public:
  bool closeToTray = true;
  bool operator==(const WindowSettings&) const = default;
};

// Each notifier starts from the stored values, an absent key being its default.
// A setter writes the key first (synced and checked) and publishes only then:
// a failed write throws SettingsWriteError and leaves the state as it was.
class NotificationSettingsNotifier : public state::Notifier<NotificationSettings> {
  Q_OBJECT
  Q_PROPERTY(marlune::NotificationSettings state READ state NOTIFY changed)
 public:
  explicit NotificationSettingsNotifier(SettingsStore& store);

  void setEnableNotifications(bool value);
  void setMessageSounds(bool value);
  void setVoiceJoinSounds(bool value);
  void setFriendRequestNotifications(bool value);
  void setMentionNotifications(bool value);
  void setDmNotifications(bool value);
  void setFriendOnlineNotifications(bool value);
  void setFriendAcceptedNotifications(bool value);
  void setCallNotifications(bool value);
  void setUpdateNotifications(bool value);
  void setDndMode(bool value);

 private:
  void write(bool NotificationSettings::*field, bool value);
  SettingsStore& store_;
};

class PrivacySettingsNotifier : public state::Notifier<PrivacySettings> {
  Q_OBJECT
  Q_PROPERTY(marlune::PrivacySettings state READ state NOTIFY changed)
 public:
  explicit PrivacySettingsNotifier(SettingsStore& store);

  void setShowOnlineStatus(bool value);
  void setAllowFriendRequests(bool value);
  void setShowActivity(bool value);
  void setReadReceipts(bool value);

 private:
  void write(bool PrivacySettings::*field, bool value);
  SettingsStore& store_;
};

class WindowSettingsNotifier : public state::Notifier<WindowSettings> {
  Q_OBJECT
  Q_PROPERTY(marlune::WindowSettings state READ state NOTIFY changed)
 public:
  static inline const QString kCloseToTrayKey = QStringLiteral("window_close_to_tray");
  explicit WindowSettingsNotifier(SettingsStore& store);

  void setCloseToTray(bool value);

 private:
  SettingsStore& store_;
};

// The stored key of a switch, as the settings store holds it.
QString notificationSettingsKey(bool NotificationSettings::*field);
QString privacySettingsKey(bool PrivacySettings::*field);

extern const state::Provider<NotificationSettingsNotifier> notificationSettingsProvider;
extern const state::Provider<PrivacySettingsNotifier> privacySettingsProvider;
extern const state::Provider<WindowSettingsNotifier> windowSettingsProvider;

}  // namespace marlune
