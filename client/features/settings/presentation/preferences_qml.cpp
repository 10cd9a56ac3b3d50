/*
 * Connects QML bindings to the stored settings, each group of which lives in its own notifier in
 * the provider container. Getters look the notifier up on each call and fall back to default
 * values when there is no container. Setters run their body through write(), which turns it into
 * an Answer, and reach the notifier through need(), which throws when it is missing. The
 * constructor subscribes to six notifiers and passes their changes on as one changed() signal;
 * autostart is subscribed to later, on its first read.
 */
#include "features/settings/presentation/preferences_qml.h"

#include "core/providers/desktop/theme_providers.h"
#include "core/state/answer.h"
#include "core/state/qml_providers.h"

#include <stdexcept>

namespace marlune {

namespace {

// Maps a notifier type to its provider. The general template has no body, so a new notifier type
// needs its own specialization here before notifier<N>() can be used with it.
template <typename N>
const state::Provider<N>& providerOf();
template <>
const state::Provider<NotificationSettingsNotifier>& providerOf() {
  return notificationSettingsProvider;
}
template <>
const state::Provider<PrivacySettingsNotifier>& providerOf() {
  return privacySettingsProvider;
}
template <>
const state::Provider<WindowSettingsNotifier>& providerOf() {
  return windowSettingsProvider;
}
template <>
const state::Provider<ThemeModeNotifier>& providerOf() {
  return themeModeProvider;
}
template <>
const state::Provider<AccentColorNotifier>& providerOf() {
  return accentColorProvider;
}
template <>
const state::Provider<DensityNotifier>& providerOf() {
  return densityProvider;
}

template <>
const state::Provider<AutostartSettingsNotifier>& providerOf() {
  return autostartSettingsProvider;
}

}  // namespace

template <typename N>
N* SettingsPreferences::notifier() const {
  // Looked up on each call and not stored, so no pointer to a container is kept that could outlive
  // it.
  state::ProviderContainer* container = state::ProvidersQml::container();
  return container != nullptr ? &container->read(providerOf<N>()) : nullptr;
}

SettingsPreferences::SettingsPreferences(QObject* parent) : QObject(parent) {
  // A generic lambda, because each notifier passes its own state type to the listener; the values
  // are ignored, as views read them again through the getters.
  const auto follow = [this](auto* n) {
    if (n != nullptr) {
      listening_.push_back(n->listen([this](const auto&, const auto&) { emit changed(); }));
    }
  };
  // Autostart is left out of this list on purpose: reading its provider loads it, and that has to
  // wait until a view asks for it.
  follow(notifier<NotificationSettingsNotifier>());
  follow(notifier<PrivacySettingsNotifier>());
  follow(notifier<WindowSettingsNotifier>());
  follow(notifier<ThemeModeNotifier>());
  follow(notifier<AccentColorNotifier>());
  follow(notifier<DensityNotifier>());
}

SettingsPreferences::~SettingsPreferences() = default;

NotificationSettings SettingsPreferences::notifications() const {
  auto* n = notifier<NotificationSettingsNotifier>();
  return n != nullptr ? n->state() : NotificationSettings{};
}
PrivacySettings SettingsPreferences::privacy() const {
  auto* n = notifier<PrivacySettingsNotifier>();
  return n != nullptr ? n->state() : PrivacySettings{};
}
WindowSettings SettingsPreferences::window() const {
  auto* n = notifier<WindowSettingsNotifier>();
  return n != nullptr ? n->state() : WindowSettings{};
}
int SettingsPreferences::themeMode() const {
  auto* n = notifier<ThemeModeNotifier>();
  return static_cast<int>(n != nullptr ? n->state() : ThemeMode::system);
}
QColor SettingsPreferences::accentColor() const {
  auto* n = notifier<AccentColorNotifier>();
  // The fallback is the notifier's own default colour, so a view without a container still gets a
  // usable one.
  return n != nullptr ? n->state() : QColor::fromRgba(AccentColorNotifier::kDefault);
}
int SettingsPreferences::density() const {
  auto* n = notifier<DensityNotifier>();
  return static_cast<int>(n != nullptr ? n->state() : MessageDensity::comfortable);
}

AutostartSettings SettingsPreferences::autostart() const {
  auto* n = notifier<AutostartSettingsNotifier>();
  if (n == nullptr) {
    return {};
  }
  // The first read subscribes and later reads find the subscription active, so repeated binding
  // evaluations do not add listeners.
  if (!autostartListening_.active()) {
    // The getter is const because a property reads it, while emitting changed() needs a non-const
    // object.
    auto* self = const_cast<SettingsPreferences*>(this);
    autostartListening_ = n->listen([self](const auto&, const auto&) { emit self->changed(); });
  }
  return n->state();
}

template <typename Body>
Answer* SettingsPreferences::write(Body&& body) {
  return Answer::now(this, std::forward<Body>(body));
}

namespace {
template <typename N>
N& need(N* n) {
  // Meant to be called inside a write() body, where the exception becomes a failed answer instead
  // of a null pointer being used.
  if (n == nullptr) {
    throw std::runtime_error("The settings are not available");
  }
  return *n;
}
}  // namespace

// Defines a setter that calls the notifier's method of the same name. It fits only bool settings
// whose method is named alike on both sides; others are written out below.
#define MARLUNE_PREFERENCE_SETTER(Name, Notifier)                            \
  Answer* SettingsPreferences::Name(bool value) {                            \
    return write([this, value] { need(notifier<Notifier>()).Name(value); }); \
  }
MARLUNE_PREFERENCE_SETTER(setEnableNotifications, NotificationSettingsNotifier)
MARLUNE_PREFERENCE_SETTER(setMessageSounds, NotificationSettingsNotifier)
MARLUNE_PREFERENCE_SETTER(setVoiceJoinSounds, NotificationSettingsNotifier)
MARLUNE_PREFERENCE_SETTER(setFriendRequestNotifications, NotificationSettingsNotifier)
MARLUNE_PREFERENCE_SETTER(setMentionNotifications, NotificationSettingsNotifier)
MARLUNE_PREFERENCE_SETTER(setDmNotifications, NotificationSettingsNotifier)
MARLUNE_PREFERENCE_SETTER(setFriendOnlineNotifications, NotificationSettingsNotifier)
MARLUNE_PREFERENCE_SETTER(setFriendAcceptedNotifications, NotificationSettingsNotifier)
MARLUNE_PREFERENCE_SETTER(setCallNotifications, NotificationSettingsNotifier)
MARLUNE_PREFERENCE_SETTER(setUpdateNotifications, NotificationSettingsNotifier)
MARLUNE_PREFERENCE_SETTER(setDndMode, NotificationSettingsNotifier)
MARLUNE_PREFERENCE_SETTER(setShowOnlineStatus, PrivacySettingsNotifier)
MARLUNE_PREFERENCE_SETTER(setAllowFriendRequests, PrivacySettingsNotifier)
MARLUNE_PREFERENCE_SETTER(setShowActivity, PrivacySettingsNotifier)
MARLUNE_PREFERENCE_SETTER(setReadReceipts, PrivacySettingsNotifier)
MARLUNE_PREFERENCE_SETTER(setCloseToTray, WindowSettingsNotifier)
#undef MARLUNE_PREFERENCE_SETTER

Answer* SettingsPreferences::setThemeMode(int mode) {
  return write([this, mode] {
    // Checked before the cast, as a number outside the enum would otherwise be stored: 2 passes, 3
    // or -1 fails the answer and nothing is written.
    if (mode < 0 || mode > 2) {
      throw std::invalid_argument("Unknown theme mode");
    }
    need(notifier<ThemeModeNotifier>()).setThemeMode(static_cast<ThemeMode>(mode));
  });
}

Answer* SettingsPreferences::setAccentColor(const QColor& color) {
  return write([this, color] {
    // Transparency is dropped, so a picked #80FF0000 is stored as #FFFF0000.
    QColor opaque = color;
    opaque.setAlpha(255);
    need(notifier<AccentColorNotifier>()).setAccentColor(opaque);
  });
}

Answer* SettingsPreferences::setDensity(int density) {
  return write([this, density] {
    // The same 0 to 2 range as the theme mode; a further density needs this bound raised along
    // with the enum.
    if (density < 0 || density > 2) {
      throw std::invalid_argument("Unknown message density");
    }
    need(notifier<DensityNotifier>()).setDensity(static_cast<MessageDensity>(density));
  });
}

}  // namespace marlune

namespace marlune {

Answer* SettingsPreferences::setAutostartEnabled(bool enabled) {
  // Written by hand because the notifier's method has a shorter name, setEnabled.
  return write(
      [this, enabled] { need(notifier<AutostartSettingsNotifier>()).setEnabled(enabled); });
}

Answer* SettingsPreferences::setAutostartStartMinimized(bool minimized) {
  return write([this, minimized] {
    need(notifier<AutostartSettingsNotifier>()).setStartMinimized(minimized);
  });
}

}  // namespace marlune
