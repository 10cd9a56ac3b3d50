/*
 * Holds the stored theme mode, accent colour and message density, follows the desktop's light or
 * dark preference, and combines the two theme sources into one effective mode. The stored settings
 * share a path: storedValue() reads an integer or nothing, and fromStored() turns that into a
 * usable value with a fallback. Their setters write to the store before they publish.
 * SystemAppearanceNotifier gets its value from the desktop portal instead, and
 * effectiveThemeModeProvider recomputes its result whenever the chosen mode or the desktop's
 * preference changes.
 */
#include "core/providers/desktop/theme_providers.h"

#include "core/services/desktop/portal_setting.h"
#include "core/storage/settings_store.h"

#include <QDebug>

#include <limits>

namespace marlune {
namespace {

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

}  // namespace

// An absent key arrives as an invalid QVariant, whose conversion fails, so it ends as system, as
// does an unknown number such as 7. The setter stores the enum's numeric value, so these cases
// must agree with the numbering of ThemeMode.
ThemeMode ThemeModeNotifier::fromStored(const QVariant& stored) {
  bool ok = false;
  const qint64 index = stored.toLongLong(&ok);
  if (!ok) {
    return ThemeMode::system;
  }
  switch (index) {
    case 1:
      return ThemeMode::light;
    case 2:
      return ThemeMode::dark;
    default:
      return ThemeMode::system;
  }
}

namespace {

// The stored integer, or none when the key is absent or holds no integer.
QVariant storedValue(const SettingsStore& store, const QString& key) {
  // A marker for "nothing there", passed as the fallback. A real 0 has to stay distinct from an
  // absent key: for the density 0 means spacious, while absent means comfortable.
  constexpr qint64 kNotAnInteger = std::numeric_limits<qint64>::min();
  const qint64 value = store.getInt(key, kNotAnInteger);
  return value != kNotAnInteger ? QVariant(value) : QVariant();
}

}  // namespace

ThemeModeNotifier::ThemeModeNotifier(SettingsStore& store)
    : Notifier(fromStored(storedValue(store, kKey))), store_(store) {}

void ThemeModeNotifier::setThemeMode(ThemeMode mode) {
  store_.setInt(kKey, static_cast<qint64>(mode));
  // The value is stored even when it equals the current one; only the notification is skipped.
  if (mode != state()) {
    setState(mode);
  }
}

AccentColorNotifier::AccentColorNotifier(SettingsStore& store)
    : Notifier(fromStored(storedValue(store, kKey))), store_(store) {}

void AccentColorNotifier::setAccentColor(const QColor& color) {
  // The colour is reduced to 32-bit ARGB and the state is rebuilt from that number, so listeners
  // see the same colour the next start will load. The unsigned type keeps the stored integer
  // positive: opaque #336699 is 0xFF336699, stored as 4281558681.
  const quint32 argb = color.rgba();
  store_.setInt(kKey, static_cast<qint64>(argb));
  setState(QColor::fromRgba(argb));
}

// Anything but a stored 0 or 2 gives comfortable, including an absent key.
MessageDensity DensityNotifier::fromStored(const QVariant& stored) {
  bool ok = false;
  const qint64 index = stored.toLongLong(&ok);
  if (ok && index == 0) {
    return MessageDensity::spacious;
  }
  if (ok && index == 2) {
    return MessageDensity::compact;
  }
  return MessageDensity::comfortable;
}

// A factor around 1.0: a gap of 20 becomes 27 when spacious and 13 when compact.
double DensityNotifier::spacingScale(MessageDensity density) {
  switch (density) {
    case MessageDensity::spacious:
      return 1.35;
    case MessageDensity::compact:
      return 0.65;
    case MessageDensity::comfortable:
      break;
  }
  return 1.0;
}

DensityNotifier::DensityNotifier(SettingsStore& store)
    : Notifier(fromStored(storedValue(store, kKey))), store_(store) {}

void DensityNotifier::setDensity(MessageDensity density) {
  store_.setInt(kKey, static_cast<qint64>(density));
  if (density != state()) {
    setState(density);
  }
}

QColor AccentColorNotifier::fromStored(const QVariant& stored) {
  bool ok = false;
  const qint64 value = stored.toLongLong(&ok);
  if (!ok) {
    return QColor::fromRgba(kDefault);
  }
  // Keeps the low 32 bits, so a negative integer still yields a colour: -1 becomes 0xFFFFFFFF,
  // opaque white.
  return QColor::fromRgba(static_cast<QRgb>(static_cast<quint32>(value & 0xFFFFFFFF)));
}

SystemAppearance SystemAppearanceNotifier::decode(const QVariant& value) {
  const QVariant v = PortalSetting::unwrap(value);
  // Stays -1 when the unwrapped value is neither a signed nor an unsigned int, which then falls
  // through to none.
  qint64 scheme = -1;
  if (v.typeId() == QMetaType::UInt) {
    scheme = v.toUInt();
  } else if (v.typeId() == QMetaType::Int) {
    scheme = v.toInt();
  }
  // The portal's numbering runs opposite to the stored theme mode: here 1 is dark and 2 is light,
  // while ThemeModeNotifier::fromStored reads 1 as light. The numbers must not be passed between
  // the two.
  if (scheme == 1) {
    return SystemAppearance::dark;
  }
  if (scheme == 2) {
    return SystemAppearance::light;
  }
  return SystemAppearance::none;
}

SystemAppearanceNotifier::SystemAppearanceNotifier(QDBusConnection bus)
    : Notifier(SystemAppearance::none) {
  // Without a session to ask, the state stays none and setting_ is not created; resolve() then
  // yields system.
  if (!bus.isConnected()) {
    qDebug().noquote() << QStringLiteral("systemAppearanceProvider: portal unavailable: ") +
                              bus.lastError().message();
    return;
  }
  setting_ = std::make_unique<PortalSetting>(bus, kAppearance, kColorScheme,
                                             [this](const QVariant& value) {
                                               const SystemAppearance next = decode(value);
                                               // Publishes only real changes, so a repeated report
                                               // of the same preference does not wake listeners.
                                               if (next != state()) {
                                                 setState(next);
                                               }
                                             });
}

// Defined in this file, where PortalSetting is a complete type, as deleting the object behind
// setting_ requires.
SystemAppearanceNotifier::~SystemAppearanceNotifier() = default;

// An explicit choice wins: light chosen on a dark desktop stays light. With system chosen, a dark
// desktop gives dark, and a desktop without a preference leaves system as the result.
ThemeMode EffectiveThemeModeNotifier::resolve(ThemeMode chosen, SystemAppearance desktop) {
  if (chosen != ThemeMode::system) {
    return chosen;
  }
  switch (desktop) {
    case SystemAppearance::light:
      return ThemeMode::light;
    case SystemAppearance::dark:
      return ThemeMode::dark;
    case SystemAppearance::none:
      break;
  }
  return ThemeMode::system;
}

const state::Provider<ThemeModeNotifier> themeModeProvider(
    QStringLiteral("themeMode"), [](state::Ref& ref) {
      return std::make_unique<ThemeModeNotifier>(ref.read(settingsStoreProvider));
    });

const state::Provider<AccentColorNotifier> accentColorProvider(
    QStringLiteral("accentColor"), [](state::Ref& ref) {
      return std::make_unique<AccentColorNotifier>(ref.read(settingsStoreProvider));
    });

const state::Provider<DensityNotifier> densityProvider(QStringLiteral("density"),
                                                       [](state::Ref& ref) {
                                                         return std::make_unique<DensityNotifier>(
                                                             ref.read(settingsStoreProvider));
                                                       });

const state::Provider<SystemAppearanceNotifier> systemAppearanceProvider(
    QStringLiteral("systemAppearance"),
    [](state::Ref&) { return std::make_unique<SystemAppearanceNotifier>(); });

const state::Provider<EffectiveThemeModeNotifier> effectiveThemeModeProvider(
    QStringLiteral("effectiveThemeMode"), [](state::Ref& ref) {
      auto& chosen = ref.read(themeModeProvider);
      auto& desktop = ref.read(systemAppearanceProvider);
      auto effective = std::make_unique<EffectiveThemeModeNotifier>(
          EffectiveThemeModeNotifier::resolve(chosen.state(), desktop.state()));
      EffectiveThemeModeNotifier* raw = effective.get();
      // The arguments are generic because the two notifiers publish different types. They are
      // ignored, and both current states are read, so one callback serves either source.
      auto follow = [raw, &chosen, &desktop](const auto&, const auto&) {
        raw->update(EffectiveThemeModeNotifier::resolve(chosen.state(), desktop.state()));
      };
      auto chosenSub = std::make_shared<state::Subscription>(chosen.listen(follow));
      auto desktopSub = std::make_shared<state::Subscription>(desktop.listen(follow));
      // The callback owns both subscriptions, which keeps them alive after this function returns.
      // They have to end on disposal, since follow holds a raw pointer to the notifier.
      ref.onDispose([chosenSub, desktopSub] {
        chosenSub->reset();
        desktopSub->reset();
      });
      return effective;
    });

}  // namespace marlune
