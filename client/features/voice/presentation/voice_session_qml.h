#pragma once

#include "core/state/qml_providers.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace marlune::voice {

class VoiceNotifier;
struct VoiceState;

// The voice session for views: `VoiceSessionView { id: voice }`, then
// `voice.isConnected`, `voice.toggleMute()`. Each field has its own change
// signal, emitted only when that field changes, so a binding on one field is
// not re-evaluated by another's change (the level poll's among them). Texts
// that may be none read "" then; `mlsEpoch` reads -1 then. The privacy
// secret itself is not shown to views, only whether there is one.
class VoiceSessionView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool available READ available NOTIFY availableChanged)
#define MARLUNE_VOICE_VIEW_FIELDS(X)          \
  X(bool, isConnected, false)                 \
  X(bool, isConnecting, false)                \
  X(bool, isMuted, false)                     \
  X(bool, isDeafened, false)                  \
  X(bool, isSpeaking, false)                  \
  X(QString, currentChannelId, QString())     \
  X(QString, currentChannelName, QString())   \
  X(double, inputLevel, 0.0)                  \
  X(double, activationThreshold, 0.01)        \
  X(bool, pttEnabled, false)                  \
  X(bool, pttActive, false)                   \
  X(double, pttKey, 0.0)                      \
  X(bool, isVideoEnabled, false)              \
  X(bool, isScreenSharing, false)             \
  X(int, noiseEngine, 1)                      \
  X(bool, agcEnabled, true)                   \
  X(bool, aecEnabled, true)                   \
  X(QString, selectedInputDevice, QString())  \
  X(QString, selectedOutputDevice, QString()) \
  X(QString, voiceFfiKeyFp, QString())        \
  X(bool, hasProofSecret, false)              \
  X(bool, isSelectingServer, false)           \
  X(QString, connectingPhase, QString())      \
  X(QString, selectedSfuId, QString())        \
  X(QString, selectedSfuRegion, QString())    \
  X(QString, mlsRole, QString())              \
  X(double, mlsEpoch, -1.0)                   \
  X(QString, mlsLastWarning, QString())       \
  X(bool, isStage, false)
#define MARLUNE_VOICE_VIEW_PROPERTY(type, name, initial) \
  Q_PROPERTY(type name READ name NOTIFY name##Changed)
  MARLUNE_VOICE_VIEW_FIELDS(MARLUNE_VOICE_VIEW_PROPERTY)
#undef MARLUNE_VOICE_VIEW_PROPERTY

 public:
  explicit VoiceSessionView(QObject* parent = nullptr);
  ~VoiceSessionView() override;

  bool available() const {
    return notifier() != nullptr;
  }
#define MARLUNE_VOICE_VIEW_GETTER(type, name, initial) \
  type name() const {                                  \
    return name##_;                                    \
  }
  MARLUNE_VOICE_VIEW_FIELDS(MARLUNE_VOICE_VIEW_GETTER)
#undef MARLUNE_VOICE_VIEW_GETTER

  // Operations of the session; each does nothing while there is none.
  Q_INVOKABLE void toggleMute();
  Q_INVOKABLE void toggleDeafen();
  Q_INVOKABLE void setPttEnabled(bool on);
  Q_INVOKABLE void setPttKey(double key);
  Q_INVOKABLE void setActivationThreshold(double value);
  // "" chooses the system default.
  Q_INVOKABLE void setInputDevice(const QString& id);
  Q_INVOKABLE void setOutputDevice(const QString& id);
  Q_INVOKABLE void setNoiseEngine(int engine);
  Q_INVOKABLE void setAgc(bool on);
  Q_INVOKABLE void setAec(bool on);
  Q_INVOKABLE void clearError();

  VoiceNotifier* notifier() const;

 signals:
  void availableChanged();
  // Every error of the session, at once, one signal per error.
  void errorRaised(const QString& text);
#define MARLUNE_VOICE_VIEW_SIGNAL(type, name, initial) void name##Changed();
  MARLUNE_VOICE_VIEW_FIELDS(MARLUNE_VOICE_VIEW_SIGNAL)
#undef MARLUNE_VOICE_VIEW_SIGNAL

 private:
  void attach();
  void take(const VoiceState& state);

  state::ProviderRef ref_;
  state::Subscription listening_;
  QMetaObject::Connection errors_;
#define MARLUNE_VOICE_VIEW_MEMBER(type, name, initial) type name##_ = initial;
  MARLUNE_VOICE_VIEW_FIELDS(MARLUNE_VOICE_VIEW_MEMBER)
#undef MARLUNE_VOICE_VIEW_MEMBER
};

}  // namespace marlune::voice
