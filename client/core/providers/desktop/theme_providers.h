#pragma once

#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QColor>
#include <QDBusConnection>
#include <QObject>
#include <QVariant>

#include <memory>

namespace marlune {

class PortalSetting;
class SettingsStore;

// The user's theme choice; "system" follows the desktop's colour scheme.
enum class ThemeMode { system, light, dark };
// The desktop's colour-scheme preference; none when it has none or cannot say.
enum class SystemAppearance { none, light, dark };

// How tightly messages are set: the index is what is stored.
enum class MessageDensity { spacious, comfortable, compact };

// The setters write the key first (synced and checked) and publish only then;
// a failed write throws SettingsWriteError and keeps the state.

// "theme_mode" in the settings store: 0 system, 1 light, 2 dark; any other value is system.
class ThemeModeNotifier : public state::Notifier<ThemeMode> {
 public:
  static inline const QString kKey = QStringLiteral("theme_mode");
  explicit ThemeModeNotifier(SettingsStore& store);
  static ThemeMode fromStored(const QVariant& stored);
  void setThemeMode(ThemeMode mode);

 private:
  SettingsStore& store_;
};

// "accent_color" in the settings store: a 32-bit ARGB integer (kept in 64 bits,
// so values above 2^31 stay positive); default FFF5B4BE.
class AccentColorNotifier : public state::Notifier<QColor> {
 public:
  static constexpr QRgb kDefault = 0xFFF5B4BE;
  static inline const QString kKey = QStringLiteral("accent_color");
  explicit AccentColorNotifier(SettingsStore& store);
  static QColor fromStored(const QVariant& stored);
  void setAccentColor(const QColor& color);

 private:
  SettingsStore& store_;
};

// "message_density": 0 spacious, 1 comfortable, 2 compact; any other value is comfortable.
class DensityNotifier : public state::Notifier<MessageDensity> {
 public:
  static inline const QString kKey = QStringLiteral("message_density");
  explicit DensityNotifier(SettingsStore& store);
  static MessageDensity fromStored(const QVariant& stored);
  // The message bubble's vertical spacing factor.
  static double spacingScale(MessageDensity density);
  void setDensity(MessageDensity density);

 private:
  SettingsStore& store_;
};

// The desktop's colour scheme from the freedesktop settings portal
// ("org.freedesktop.appearance" / "color-scheme"), followed live.
class SystemAppearanceNotifier : public state::Notifier<SystemAppearance> {
  Q_OBJECT
 public:
  explicit SystemAppearanceNotifier(QDBusConnection bus = QDBusConnection::sessionBus());
  ~SystemAppearanceNotifier() override;

  // A portal value (possibly wrapped in variants): 1 dark, 2 light, else none.
  static SystemAppearance decode(const QVariant& value);

 private:
  std::unique_ptr<PortalSetting> setting_;
};

// The mode the root view applies: the user's light or dark, else the desktop's
// scheme; system when neither decides.
class EffectiveThemeModeNotifier : public state::Notifier<ThemeMode> {
 public:
  using Notifier::Notifier;
  static ThemeMode resolve(ThemeMode chosen, SystemAppearance desktop);
  void update(ThemeMode next) {
    if (next != state()) {
      setState(next);
    }
  }
};

extern const state::Provider<ThemeModeNotifier> themeModeProvider;
extern const state::Provider<AccentColorNotifier> accentColorProvider;
extern const state::Provider<DensityNotifier> densityProvider;
extern const state::Provider<SystemAppearanceNotifier> systemAppearanceProvider;
extern const state::Provider<EffectiveThemeModeNotifier> effectiveThemeModeProvider;

}  // namespace marlune
