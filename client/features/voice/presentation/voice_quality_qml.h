#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class QQmlEngine;
class QJSEngine;

namespace marlune::voice {

// The connection-quality bars' rules for views: `VoiceQualityLook.litBars(q)`,
// where q is a VoiceConnectionQuality number (good 0, fair 1, poor 2, unknown 3).
class VoiceQualityLookQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(VoiceQualityLook)
  QML_SINGLETON
 public:
  static VoiceQualityLookQml* create(QQmlEngine*, QJSEngine*) { return new VoiceQualityLookQml(); }
  Q_INVOKABLE static int litBars(int quality);
  Q_INVOKABLE static QString tooltip(int quality);
  // "good", "fair", "poor" or "unknown": which colour the lit bars take.
  Q_INVOKABLE static QString tone(int quality);
};

}  // namespace marlune::voice
