/*
 * Declares what QML sees of the stored preferences: four settings structs registered as value
 * types, and one object that exposes them as read-only properties with a separate setter method
 * for each value. A view binds to a property, calls a setter and gets an Answer for the outcome;
 * the new value comes back through changed(), not through the setter's result. The object stores
 * no settings itself, only its subscriptions to the notifiers that do.
 */
#pragma once

#include "core/providers/desktop/autostart_settings.h"
#include "core/providers/desktop/preference_providers.h"
#include "core/state/notifier.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

#include <vector>

namespace marlune {

class Answer;

// Carries only the QML registration for a struct defined in core, so that the struct needs no QML
// macros of its own. The other three wrappers work the same way.
struct NotificationSettingsQml {
  Q_GADGET
  QML_FOREIGN(marlune::NotificationSettings)
  QML_VALUE_TYPE(notificationSettings)
};
struct PrivacySettingsQml {
  Q_GADGET
  QML_FOREIGN(marlune::PrivacySettings)
  QML_VALUE_TYPE(privacySettings)
};
struct AutostartSettingsQml {
  Q_GADGET
  QML_FOREIGN(marlune::AutostartSettings)
  QML_VALUE_TYPE(autostartSettings)
};
struct WindowSettingsQml {
  Q_GADGET
  QML_FOREIGN(marlune::WindowSettings)
  QML_VALUE_TYPE(windowSettings)
};

// The stored preferences the settings panels show and change:
// `SettingsPreferences { id: prefs }`, then `prefs.notifications.dndMode`
// and `prefs.setDndMode(true).then(…)`. Each setter stores its key first and
// publishes after; a failed write fails the answer and keeps the value.
// Theme mode and density are their stored numbers (mode 0 system, 1 light,
// 2 dark; density 0 spacious, 1 comfortable, 2 compact).
class SettingsPreferences : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::NotificationSettings notifications READ notifications NOTIFY changed)
  Q_PROPERTY(marlune::PrivacySettings privacy READ privacy NOTIFY changed)
  Q_PROPERTY(marlune::WindowSettings window READ window NOTIFY changed)
  Q_PROPERTY(int themeMode READ themeMode NOTIFY changed)
  Q_PROPERTY(QColor accentColor READ accentColor NOTIFY changed)
  Q_PROPERTY(int density READ density NOTIFY changed)
  // Loaded on its first read (the first run switches start at login on then).
  Q_PROPERTY(marlune::AutostartSettings autostart READ autostart NOTIFY changed)
 public:
  // Subscribes to all the notifiers except autostart's.
  explicit SettingsPreferences(QObject* parent = nullptr);
  ~SettingsPreferences() override;

  NotificationSettings notifications() const;
  PrivacySettings privacy() const;
  WindowSettings window() const;
  int themeMode() const;
  QColor accentColor() const;
  int density() const;
  // Const for its callers, yet the first call has the side effect of loading the notifier and
  // subscribing to it.
  AutostartSettings autostart() const;

  // The setters return at once with an Answer owned by this object; a missing container shows up
  // there as a failure.
  Q_INVOKABLE marlune::Answer* setEnableNotifications(bool value);
  Q_INVOKABLE marlune::Answer* setMessageSounds(bool value);
  Q_INVOKABLE marlune::Answer* setVoiceJoinSounds(bool value);
  Q_INVOKABLE marlune::Answer* setFriendRequestNotifications(bool value);
  Q_INVOKABLE marlune::Answer* setMentionNotifications(bool value);
  Q_INVOKABLE marlune::Answer* setDmNotifications(bool value);
  Q_INVOKABLE marlune::Answer* setFriendOnlineNotifications(bool value);
  Q_INVOKABLE marlune::Answer* setFriendAcceptedNotifications(bool value);
  Q_INVOKABLE marlune::Answer* setCallNotifications(bool value);
  Q_INVOKABLE marlune::Answer* setUpdateNotifications(bool value);
  Q_INVOKABLE marlune::Answer* setDndMode(bool value);
  Q_INVOKABLE marlune::Answer* setShowOnlineStatus(bool value);
  Q_INVOKABLE marlune::Answer* setAllowFriendRequests(bool value);
  Q_INVOKABLE marlune::Answer* setShowActivity(bool value);
  Q_INVOKABLE marlune::Answer* setReadReceipts(bool value);
  Q_INVOKABLE marlune::Answer* setCloseToTray(bool value);
  // Takes 0 to 2; another number fails the answer.
  Q_INVOKABLE marlune::Answer* setThemeMode(int mode);
  // The colour's alpha is ignored and stored as 255.
  Q_INVOKABLE marlune::Answer* setAccentColor(const QColor& color);
  Q_INVOKABLE marlune::Answer* setDensity(int density);
  Q_INVOKABLE marlune::Answer* setAutostartEnabled(bool enabled);
  Q_INVOKABLE marlune::Answer* setAutostartStartMinimized(bool minimized);

 signals:
  // Shared by all the properties, so a change to one setting makes the bindings on the others
  // evaluate again too.
  void changed();

 private:
  // This template and write() are defined in the .cpp file, so they can only be used there.
  template <typename N>
  N* notifier() const;
  template <typename Body>
  Answer* write(Body&& body);
  // Kept as members because the listeners capture this object and must not outlive it.
  std::vector<state::Subscription> listening_;
  // Mutable because autostart(), a const getter, fills it on its first call.
  mutable state::Subscription autostartListening_;
};

}  // namespace marlune
