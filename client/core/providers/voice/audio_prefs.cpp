/*
 * Reads and writes one user's voice settings and swaps the settings object when the signed-in user
 * changes. Getter and setter of a setting meet only in the key they build, so the base name must
 * be the same in both. The notifier compares user ids and publishes a new AudioPrefs or null; a
 * holder of the earlier shared pointer goes on using the earlier user's keys.
 */
#include "core/providers/voice/audio_prefs.h"

namespace marlune::voice {

AudioPrefs::AudioPrefs(QString userId, SettingsStore& store)
    : userId_(std::move(userId)), store_(store) {}

QString AudioPrefs::key(const char* base) const {
  // For the user id "42", "agc_enabled" becomes "agc_enabled_42".
  return QString::fromLatin1(base) + QLatin1Char('_') + userId_;
}

std::optional<QString> AudioPrefs::optionalText(const char* base) const {
  const QString k = key(base);
  // Presence is tested separately, so a stored empty text stays distinct from no choice at all.
  return store_.contains(k) ? std::optional(store_.getString(k)) : std::nullopt;
}

void AudioPrefs::setOptionalText(const char* base, const std::optional<QString>& value) const {
  if (value) {
    store_.setString(key(base), *value);
  } else {
    store_.remove(key(base));
  }
}

std::optional<QString> AudioPrefs::getInputDevice() const {
  return optionalText("voice_input_device");
}

std::optional<QString> AudioPrefs::getOutputDevice() const {
  return optionalText("voice_output_device");
}

int AudioPrefs::getNoiseEngine() const {
  const QString k = key("noise_engine");
  const auto stored = static_cast<int>(store_.getInt(k, kDefaultNoiseEngine));
  if (stored == 2) {
    // This read can therefore write to the store; any stored number other than 2 is returned as it
    // is, with no range check.
    store_.setInt(k, 1);
    return 1;
  }
  return stored;
}

bool AudioPrefs::getAgcEnabled() const {
  return store_.getBool(key("agc_enabled"), true);
}

bool AudioPrefs::getAecEnabled() const {
  return store_.getBool(key("aec_enabled"), true);
}

std::optional<double> AudioPrefs::getActivationThreshold() const {
  const QString k = key("voice_activation_threshold");
  // No default is applied, so the caller can tell a stored 0.0 from a threshold that was never
  // set.
  return store_.contains(k) ? std::optional(store_.getDouble(k)) : std::nullopt;
}

bool AudioPrefs::getPttEnabled() const {
  return store_.getBool(key("ptt_enabled"), false);
}

std::optional<qint64> AudioPrefs::getPttKeyId() const {
  const QString k = key("ptt_key_id");
  // A key id of 0 is likewise kept apart from no key.
  return store_.contains(k) ? std::optional(store_.getInt(k)) : std::nullopt;
}

void AudioPrefs::setInputDevice(const std::optional<QString>& id) const {
  setOptionalText("voice_input_device", id);
}

void AudioPrefs::setOutputDevice(const std::optional<QString>& id) const {
  setOptionalText("voice_output_device", id);
}

void AudioPrefs::setNoiseEngine(int engine) const {
  // The number is stored unchecked; a 2 written here turns into 1 at the next getNoiseEngine.
  store_.setInt(key("noise_engine"), engine);
}

void AudioPrefs::setAgcEnabled(bool on) const {
  store_.setBool(key("agc_enabled"), on);
}

void AudioPrefs::setAecEnabled(bool on) const {
  store_.setBool(key("aec_enabled"), on);
}

void AudioPrefs::setActivationThreshold(double value) const {
  store_.setDouble(key("voice_activation_threshold"), value);
}

void AudioPrefs::setPttEnabled(bool on) const {
  store_.setBool(key("ptt_enabled"), on);
}

void AudioPrefs::setPttKeyId(qint64 keyId) const {
  store_.setInt(key("ptt_key_id"), keyId);
}

AudioPrefsNotifier::AudioPrefsNotifier(UserSource& users, SettingsStore& store, QObject* parent)
    : Notifier(nullptr, parent), store_(store) {
  // The present user is taken directly, and the listener then handles later changes; a repeat of
  // the same id does no harm, as follow ignores it.
  follow(users.state());
  subscription_ = users.listen([this](const auto&, const auto& next) { follow(next); });
}

void AudioPrefsNotifier::follow(const std::optional<models::User>& user) {
  const QString id = user ? user->id : QString();
  // No settings and no user both count as the empty id. Signing out user "42" compares "" with
  // "42" and publishes null, while a changed profile under the same id returns early.
  const QString current = state() ? state()->userId() : QString();
  if (id == current) {
    return;
  }
  setState(id.isEmpty() ? nullptr : std::make_shared<const AudioPrefs>(id, store_));
}

}  // namespace marlune::voice
