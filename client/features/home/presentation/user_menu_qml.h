#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace marlune {

// A status as views draw it: `look.label`, `look.colour`.
struct StatusLookQml {
  Q_GADGET
  QML_VALUE_TYPE(statusLook)
  Q_PROPERTY(QString status MEMBER status CONSTANT)
  Q_PROPERTY(QString label MEMBER label CONSTANT)
  Q_PROPERTY(QColor colour MEMBER colour CONSTANT)
 public:
  QString status;
  QString label;
  QColor colour;
};

// One mood row of the user menu card.
struct MoodRowLookQml {
  Q_GADGET
  QML_VALUE_TYPE(moodRowLook)
  Q_PROPERTY(QString mood MEMBER mood CONSTANT)
  Q_PROPERTY(QString label MEMBER label CONSTANT)
  Q_PROPERTY(QString icon MEMBER icon CONSTANT)
  Q_PROPERTY(bool selected MEMBER selected CONSTANT)
 public:
  QString mood;
  QString label;
  QString icon;
  bool selected = false;
};

// The user menu card's decisions for views: `UserMenuRules.status("away")`,
// `UserMenuRules.moodRow(1, mood, label)`, …
class UserMenuRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  using QObject::QObject;
  // The status menu's entry `index` (0..3: online, away, busy, offline).
  Q_INVOKABLE static marlune::StatusLookQml statusAt(int index);
  Q_INVOKABLE static marlune::StatusLookQml status(const QString& status);
  Q_INVOKABLE static marlune::MoodRowLookQml moodRow(int index, const QString& currentMood,
                                                     const QString& moodLabel);
  Q_INVOKABLE static QString defaultMoodLabel(const QString& mood);
  Q_INVOKABLE static bool offersClearMood(const QString& currentMood);
  Q_INVOKABLE static QString userName(const QString& username);
  Q_INVOKABLE static QString tagSuffix(const QString& discriminator);
  Q_INVOKABLE static QString copiedTag(const QString& username, const QString& discriminator);
  Q_INVOKABLE static QString updateEntryLabel(bool updateAvailable, const QString& version);
  // The status menu's top-left corner in window coordinates.
  Q_INVOKABLE static QPointF statusMenuOrigin(const QRectF& rowInWindow, const QSizeF& window);
};

}  // namespace marlune
