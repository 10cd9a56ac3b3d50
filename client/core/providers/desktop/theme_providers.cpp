#include "core/providers/desktop/theme_providers.h"

#include "core/storage/settings_store.h"

#include <QDBusArgument>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDebug>

namespace marlune {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

}  // namespace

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

QColor AccentColorNotifier::fromStored(const QVariant& stored) {
  bool ok = false;
  const qint64 value = stored.toLongLong(&ok);
  if (!ok) {
    return QColor::fromRgba(kDefault);
  }
  return QColor::fromRgba(static_cast<QRgb>(static_cast<quint32>(value & 0xFFFFFFFF)));
}

SystemAppearance SystemAppearanceNotifier::decode(const QVariant& value) {
  QVariant v = value;
  for (int depth = 0; depth < 3 && v.userType() == qMetaTypeId<QDBusVariant>(); ++depth) {
    v = v.value<QDBusVariant>().variant();
  }
  if (v.userType() == qMetaTypeId<QDBusArgument>()) {  // a variant inside a variant
    QDBusVariant inner;
    v.value<QDBusArgument>() >> inner;
    v = inner.variant();
  }
  qint64 scheme = -1;
  if (v.typeId() == QMetaType::UInt) {
    scheme = v.toUInt();
  } else if (v.typeId() == QMetaType::Int) {
    scheme = v.toInt();
  }
  if (scheme == 1) {
    return SystemAppearance::dark;
  }
  if (scheme == 2) {
    return SystemAppearance::light;
  }
  return SystemAppearance::none;
}

SystemAppearanceNotifier::SystemAppearanceNotifier(QDBusConnection bus)
    : Notifier(SystemAppearance::none), bus_(std::move(bus)) {
  if (!bus_.isConnected()) {
    qDebug().noquote() << QStringLiteral("systemAppearanceProvider: portal unavailable: ") +
                              bus_.lastError().message();
    return;
  }
  subscribed_ =
      bus_.connect(kPortalService, kPortalPath, kSettingsInterface,
                   QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QDBusMessage)));
  QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                     kSettingsInterface, QStringLiteral("Read"));
  read << kAppearance << kColorScheme;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusMessage reply = call->reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      return;  // an error or an empty reply: no preference
    }
    const SystemAppearance next = decode(reply.arguments().first());
    if (next != state()) {
      setState(next);
    }
  });
}

SystemAppearanceNotifier::~SystemAppearanceNotifier() {
  if (subscribed_) {
    bus_.disconnect(kPortalService, kPortalPath, kSettingsInterface,
                    QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QDBusMessage)));
  }
}

void SystemAppearanceNotifier::onSettingChanged(const QDBusMessage& message) {
  const QVariantList args = message.arguments();
  if (args.size() < 3 || args.at(0).toString() != kAppearance ||
      args.at(1).toString() != kColorScheme) {
    return;
  }
  const SystemAppearance next = decode(args.at(2));
  if (next != state()) {
    setState(next);
  }
}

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
      const SettingsStore& store = ref.read(settingsStoreProvider);
      const QVariant stored = store.contains(ThemeModeNotifier::kKey)
                                  ? QVariant(store.getInt(ThemeModeNotifier::kKey))
                                  : QVariant();
      return std::make_unique<ThemeModeNotifier>(ThemeModeNotifier::fromStored(stored));
    });

const state::Provider<AccentColorNotifier> accentColorProvider(
    QStringLiteral("accentColor"), [](state::Ref& ref) {
      const SettingsStore& store = ref.read(settingsStoreProvider);
      const QVariant stored = store.contains(AccentColorNotifier::kKey)
                                  ? QVariant(store.getInt(AccentColorNotifier::kKey))
                                  : QVariant();
      return std::make_unique<AccentColorNotifier>(AccentColorNotifier::fromStored(stored));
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
      auto follow = [raw, &chosen, &desktop](const auto&, const auto&) {
        raw->update(EffectiveThemeModeNotifier::resolve(chosen.state(), desktop.state()));
      };
      auto chosenSub = std::make_shared<state::Subscription>(chosen.listen(follow));
      auto desktopSub = std::make_shared<state::Subscription>(desktop.listen(follow));
      ref.onDispose([chosenSub, desktopSub] {
        chosenSub->reset();
        desktopSub->reset();
      });
      return effective;
    });

}  // namespace marlune
