#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace marlune {

// The eight accent presets, in display order.
const QList<QColor>& accentPresets();

// A swatch is selected when its ARGB value equals the accent's exactly.
bool accentSwatchSelected(const QColor& preset, const QColor& accent);

// The check mark on a selected swatch: black when the colour's relative
// luminance is above 0.5, else white.
QColor accentMarkColor(const QColor& color);
double relativeLuminance(const QColor& color);

// "#" and the six upper-case hex digits of red, green and blue (no opacity).
QString accentHexText(const QColor& color);

// A colour in the standard HSL model: hue 0 to 360, saturation and lightness
// 0 to 1 (an achromatic colour has hue 0).
struct Hsl {
  double h = 0;
  double s = 0;
  double l = 0;
};
Hsl hslOf(const QColor& color);
// The HSL colour at full opacity; each value clamped to its range.
QColor colorOfHsl(double h, double s, double l);

// The colour a released slider commits: `value` for the released component
// ('h', 's' or 'l'), the drag values of the other two when there are, else
// the current accent's, at full opacity.
QColor committedAccent(const QColor& current, char component, double value,
                       std::optional<double> dragH, std::optional<double> dragS,
                       std::optional<double> dragL);

}  // namespace marlune
