#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class QQmlEngine;
class QJSEngine;

namespace marlune {

// The theme panel's rules for views: `ThemeForms.presets`,
// `ThemeForms.markColor(c)`, `ThemeForms.commit(accent, "l", v, dragH, dragS, dragL)`.
// A drag value is a number, or null when that slider is not dragged.
class ThemeFormsQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ThemeForms)
  QML_SINGLETON
  Q_PROPERTY(QVariantList presets READ presets CONSTANT)
 public:
  static ThemeFormsQml* create(QQmlEngine*, QJSEngine*) { return new ThemeFormsQml(); }

  static QVariantList presets();
  Q_INVOKABLE static bool swatchSelected(const QColor& preset, const QColor& accent);
  Q_INVOKABLE static QColor markColor(const QColor& color);
  Q_INVOKABLE static QString hexText(const QColor& color);
  // {h, s, l} of a colour.
  Q_INVOKABLE static QVariantMap hsl(const QColor& color);
  Q_INVOKABLE static QColor fromHsl(double h, double s, double l);
  // The shown value of a component: its drag value when there is one, else the accent's.
  Q_INVOKABLE static double shown(const QColor& accent, const QString& component,
                                  const QVariant& drag);
  Q_INVOKABLE static QColor commit(const QColor& accent, const QString& component, double value,
                                   const QVariant& dragH, const QVariant& dragS,
                                   const QVariant& dragL);

 private:
  ThemeFormsQml() = default;
};

}  // namespace marlune
