/*
 * Passes the theme panel's colour questions on to the shared accent rules, converting between QML
 * values and C++ types on the way. It keeps no state: the view holds the drag values and hands
 * them in with each call, and a committed colour is returned, not stored.
 */
#include "features/settings/presentation/theme_settings_qml.h"

#include "features/settings/theme_rules.h"

#include <optional>

namespace marlune {

namespace {

std::optional<double> dragOf(const QVariant& value) {
  bool ok = false;
  const double number = value.toDouble(&ok);
  // An undefined, null or non-numeric value means no drag. Zero still counts as one: 0 gives 0.0,
  // while "abc" gives nullopt.
  if (!value.isValid() || value.isNull() || !ok) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

QVariantList ThemeFormsQml::presets() {
  QVariantList out;
  for (const QColor& color : accentPresets()) {
    out.append(color);
  }
  return out;
}

bool ThemeFormsQml::swatchSelected(const QColor& preset, const QColor& accent) {
  return accentSwatchSelected(preset, accent);
}

QColor ThemeFormsQml::markColor(const QColor& color) {
  return accentMarkColor(color);
}

QString ThemeFormsQml::hexText(const QColor& color) {
  return accentHexText(color);
}

QVariantMap ThemeFormsQml::hsl(const QColor& color) {
  const Hsl value = hslOf(color);
  return {{QStringLiteral("h"), value.h},
          {QStringLiteral("s"), value.s},
          {QStringLiteral("l"), value.l}};
}

QColor ThemeFormsQml::fromHsl(double h, double s, double l) {
  return colorOfHsl(h, s, l);
}

double ThemeFormsQml::shown(const QColor& accent, const QString& component, const QVariant& drag) {
  if (const auto value = dragOf(drag)) {
    return *value;
  }
  const Hsl base = hslOf(accent);
  // Any component other than "h" and "s" reads as l.
  return component == QLatin1String("h")   ? base.h
         : component == QLatin1String("s") ? base.s
                                           : base.l;
}

QColor ThemeFormsQml::commit(const QColor& accent, const QString& component, double value,
                             const QVariant& dragH, const QVariant& dragS, const QVariant& dragL) {
  // Only the first character selects the component; the empty check comes first because at(0)
  // needs a non-empty string.
  const char which = component.isEmpty() ? 'h' : component.at(0).toLatin1();
  return committedAccent(accent, which, value, dragOf(dragH), dragOf(dragS), dragOf(dragL));
}

}  // namespace marlune
