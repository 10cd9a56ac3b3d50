/*
 * Offers the voice settings' rules to QML as a singleton without state. The inline methods forward
 * to free functions of the voice namespace or return a shared constant, so views and C++ models
 * work by the same rules. Only the device test query needs the container's settings store, and it
 * is defined in a cpp file.
 */
#pragma once

#include "features/voice/settings/voice_settings_rules.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class QQmlEngine;
class QJSEngine;

namespace marlune::voice {

// The voice settings' rules for views: `VoiceSettingsForms.ledLitCount(level)`.
class VoiceSettingsFormsQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(VoiceSettingsForms)
  QML_SINGLETON
 public:
  // The private constructor keeps the engine from building the singleton itself, so it calls
  // create() and then owns the object returned.
  static VoiceSettingsFormsQml* create(QQmlEngine*, QJSEngine*) {
    return new VoiceSettingsFormsQml();
  }
  Q_INVOKABLE static int ledSegments() { return kLedSegments; }
  // The voice:: prefix is needed here: inside the class the bare name finds this method, which
  // would then call itself without end.
  Q_INVOKABLE static int ledLitCount(double level) { return voice::ledLitCount(level); }
  Q_INVOKABLE static QString ledSegmentTone(int index, int litCount) {
    return voice::ledSegmentTone(index, litCount);
  }
  Q_INVOKABLE static QString micLevelText(double level) { return voice::micLevelText(level); }
  Q_INVOKABLE static QString speakingWord(double level, double threshold) {
    return voice::speakingWord(level, threshold);
  }
  Q_INVOKABLE static QString thresholdPercentText(double threshold) {
    return voice::thresholdPercentText(threshold);
  }
  Q_INVOKABLE static QVariantList deviceChoices(const QVariant& devices) {
    return voice::deviceChoices(devices);
  }
  Q_INVOKABLE static double thresholdMarkFraction(double threshold) {
    return voice::thresholdMarkFraction(threshold);
  }
  Q_INVOKABLE static QString noiseEngineDescription(int engine) {
    return voice::noiseEngineDescription(engine);
  }
  // Whether the device check is due before a voice join ("show_device_test").
  Q_INVOKABLE static bool shouldShowDeviceTest();

 private:
  VoiceSettingsFormsQml() = default;
};

}  // namespace marlune::voice
