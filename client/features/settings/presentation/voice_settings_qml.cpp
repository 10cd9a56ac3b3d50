/*
 * Gives QML the hotkey label and press rules as strings, and the push-to-talk key as a live
 * property. The key isn't cached here: reads and writes go through prefsNotifier() to the audio
 * preferences, and their change notice is passed on as changed().
 */
#include "features/settings/presentation/voice_settings_qml.h"

#include "core/state/answer.h"
#include "features/settings/hotkey_rules.h"
#include "features/voice/state/voice_providers.h"

#include <stdexcept>

namespace marlune {

QString HotkeyFormsQml::label(int key) {
  return hotkeyLabel(key);
}

QString HotkeyFormsQml::press(int key) {
  switch (classifyHotkeyPress(key)) {
    case HotkeyPress::cancel:
      return QStringLiteral("cancel");
    case HotkeyPress::pass:
      return QStringLiteral("pass");
    case HotkeyPress::record:
      break;
  }
  return QStringLiteral("record");
}

namespace {

voice::AudioPrefsNotifier* prefsNotifier() {
  state::ProviderContainer* container = state::ProvidersQml::container();
  return container != nullptr ? &container->read(voice::audioPrefsProvider) : nullptr;
}

}  // namespace

PushToTalkKey::PushToTalkKey(QObject* parent) : QObject(parent) {
  if (auto* notifier = prefsNotifier()) {
    listening_ = notifier->listen([this](const auto&, const auto&) { emit changed(); });
  }
}

bool PushToTalkKey::available() const {
  auto* notifier = prefsNotifier();
  return notifier != nullptr && notifier->state() != nullptr;
}

int PushToTalkKey::key() const {
  auto* notifier = prefsNotifier();
  if (notifier == nullptr || notifier->state() == nullptr) {
    return 0;
  }
  // An unset key reads as 0, as it does with nobody signed in; available() tells the two apart.
  return static_cast<int>(notifier->state()->getPttKeyId().value_or(0));
}

Answer* PushToTalkKey::setKey(int key) {
  return Answer::now(this, [this, key] {
    auto* notifier = prefsNotifier();
    if (notifier == nullptr || notifier->state() == nullptr) {
      throw std::runtime_error("Nobody is signed in");
    }
    notifier->state()->setPttKeyId(key);
    // The key is written into the object behind the state, and the state itself isn't replaced
    // here, so changed() is emitted by hand to make bindings read the key again.
    emit changed();
  });
}

}  // namespace marlune
