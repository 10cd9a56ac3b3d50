#pragma once

#include "core/models/user.h"
#include "core/state/notifier.h"
#include "core/storage/settings_store.h"

#include <QString>

#include <memory>
#include <optional>

namespace marlune::voice {

// One signed-in user's stored voice settings, under keys that end in "_" and
// the user's id, so that two accounts on one machine keep their own. It keeps
// no copy of any value: every operation goes to the store.
class AudioPrefs {
 public:
  static constexpr int kDefaultNoiseEngine = 1;

  AudioPrefs(QString userId, SettingsStore& store);
  const QString& userId() const { return userId_; }
  // "<base>_<user id>".
  QString key(const char* base) const;

  std::optional<QString> getInputDevice() const;
  std::optional<QString> getOutputDevice() const;
  // A stored 2 (no longer offered) reads as 1 and is written back as 1.
  int getNoiseEngine() const;
  bool getAgcEnabled() const;
  bool getAecEnabled() const;
  std::optional<double> getActivationThreshold() const;
  bool getPttEnabled() const;
  std::optional<qint64> getPttKeyId() const;

  // None removes the key, so the next restore takes the system default.
  void setInputDevice(const std::optional<QString>& id) const;
  void setOutputDevice(const std::optional<QString>& id) const;
  void setNoiseEngine(int engine) const;
  void setAgcEnabled(bool on) const;
  void setAecEnabled(bool on) const;
  void setActivationThreshold(double value) const;
  void setPttEnabled(bool on) const;
  void setPttKeyId(qint64 keyId) const;

 private:
  std::optional<QString> optionalText(const char* base) const;
  void setOptionalText(const char* base, const std::optional<QString>& value) const;

  QString userId_;
  SettingsStore& store_;
};

// The signed-in user's AudioPrefs, or none while nobody (or an empty id) is
// signed in. A new one is made only when the signed-in id changes.
class AudioPrefsNotifier : public state::Notifier<std::shared_ptr<const AudioPrefs>> {
  Q_OBJECT
 public:
  using UserSource = state::Notifier<std::optional<models::User>>;
  AudioPrefsNotifier(UserSource& users, SettingsStore& store, QObject* parent = nullptr);

 private:
  void follow(const std::optional<models::User>& user);
  SettingsStore& store_;
  state::Subscription subscription_;
};

}  // namespace marlune::voice
