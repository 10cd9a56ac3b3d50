#pragma once

#include "core/state/notifier.h"
#include "core/state/qml_providers.h"
#include "features/settings/audio_devices.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class QQmlEngine;
class QJSEngine;

namespace marlune {

class Answer;

// The hotkey recorder's rules for views: `HotkeyForms.label(key)` and
// `HotkeyForms.press(key)` ("cancel", "pass" or "record").
class HotkeyFormsQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(HotkeyForms)
  QML_SINGLETON
 public:
  static HotkeyFormsQml* create(QQmlEngine*, QJSEngine*) { return new HotkeyFormsQml(); }
  Q_INVOKABLE static QString label(int key);
  Q_INVOKABLE static QString press(int key);

 private:
  HotkeyFormsQml() = default;
};

// The audio devices as a typed lookup: `AudioDevicesRef { id: devicesRef }`,
// then `devicesRef.notifier.value` (null without the audio library).
class AudioDevicesRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::state::AsyncNotifierBase* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit AudioDevicesRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(audioDevicesProvider.name());
  }
  state::AsyncNotifierBase* notifier() const {
    return qobject_cast<state::AsyncNotifierBase*>(object());
  }
};

// The signed-in user's push-to-talk key (a Qt key, 0 while none is bound or
// nobody is signed in): `PushToTalkKey { id: ptt }`, `ptt.setKey(k)`.
class PushToTalkKey : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int key READ key NOTIFY changed)
  Q_PROPERTY(bool available READ available NOTIFY changed)
 public:
  explicit PushToTalkKey(QObject* parent = nullptr);
  int key() const;
  bool available() const;
  Q_INVOKABLE marlune::Answer* setKey(int key);

 signals:
  void changed();

 private:
  state::Subscription listening_;
};

}  // namespace marlune
