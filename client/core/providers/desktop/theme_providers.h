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

// The user's theme choice; "system" follows the desktop's colour scheme.
enum class ThemeMode { system, light, dark };
// The desktop's colour-scheme preference; none when it has none or cannot say.
enum class SystemAppearance { none, light, dark };

// "theme_mode" in the settings store: 0 system, 1 light, 2 dark; any other value is system.
class ThemeModeNotifier : public state::Notifier<ThemeMode> {
 public:
  static inline const QString kKey = QStringLiteral("theme_mode");
  explicit ThemeModeNotifier(ThemeMode initial) : Notifier(initial) {}
  static ThemeMode fromStored(const QVariant& stored);
};

// "accent_color" in the settings store: a 32-bit ARGB integer; default FFF5B4BE.
class AccentColorNotifier : public state::Notifier<QColor> {
 public:
  static constexpr QRgb kDefault = 0xFFF5B4BE;
  static inline const QString kKey = QStringLiteral("accent_color");
  explicit AccentColorNotifier(QColor initial) : Notifier(initial) {}
  static QColor fromStored(const QVariant& stored);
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
extern const state::Provider<SystemAppearanceNotifier> systemAppearanceProvider;
extern const state::Provider<EffectiveThemeModeNotifier> effectiveThemeModeProvider;

}  // namespace marlune
