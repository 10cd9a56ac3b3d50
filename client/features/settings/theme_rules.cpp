/*
 * Holds the colour arithmetic behind the accent picker: presets, swatch marks, hex text and the
 * HSL conversions used by the sliders. The functions keep no state besides the constant preset
 * list.
 */
#include "features/settings/theme_rules.h"

#include <algorithm>
#include <cmath>

namespace marlune {

const QList<QColor>& accentPresets() {
  static const QList<QColor> presets = {
      QColor::fromRgba(0xFFF5B4BE), QColor::fromRgba(0xFF7C4DFF), QColor::fromRgba(0xFF2196F3),
      QColor::fromRgba(0xFF4CAF50), QColor::fromRgba(0xFFFF5722), QColor::fromRgba(0xFF00BCD4),
      QColor::fromRgba(0xFFFFEB3B), QColor::fromRgba(0xFF9C27B0),
  };
  return presets;
}

bool accentSwatchSelected(const QColor& preset, const QColor& accent) {
  // Comparing the packed values ignores how a QColor is stored, so an HSL colour can match an RGB
  // preset, which QColor's own equality would refuse.
  return preset.rgba() == accent.rgba();
}

double relativeLuminance(const QColor& color) {
  const auto linear = [](int channel) {
    // This is the sRGB linearisation used by WCAG: channel 10 (0.0392) still takes the straight
    // branch, channel 11 (0.0431) the power curve.
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(color.red()) + 0.7152 * linear(color.green()) +
         0.0722 * linear(color.blue());
}

QColor accentMarkColor(const QColor& color) {
  // Preset FFEB3B has a luminance of about 0.81 and gets a black mark; 2196F3 has about 0.29 and
  // gets a white one.
  return relativeLuminance(color) > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
}

QString accentHexText(const QColor& color) {
  // Padding to six digits keeps leading zeros: 00BCD4 would otherwise lose its first two.
  return QLatin1Char('#') +
         QStringLiteral("%1").arg(color.rgb() & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

Hsl hslOf(const QColor& color) {
  const QColor hsl = color.toHsl();
  const double hue = hsl.hslHueF();
  // Qt reports hue -1 for greys, which have none; it becomes 0 here.
  return {hue < 0 ? 0.0 : hue * 360.0, hsl.hslSaturationF(), hsl.lightnessF()};
}

QColor colorOfHsl(double h, double s, double l) {
  const double hue = std::clamp(h, 0.0, 360.0);
  // 360 degrees is the same hue as 0.
  return QColor::fromHslF(static_cast<float>(hue >= 360.0 ? 0.0 : hue / 360.0),
                          static_cast<float>(std::clamp(s, 0.0, 1.0)),
                          static_cast<float>(std::clamp(l, 0.0, 1.0)), 1.0F)
      .toRgb();
}

QColor committedAccent(const QColor& current, char component, double value,
                       std::optional<double> dragH, std::optional<double> dragS,
                       std::optional<double> dragL) {
  const Hsl base = hslOf(current);
  const double h = component == 'h' ? value : dragH.value_or(base.h);
  const double s = component == 's' ? value : dragS.value_or(base.s);
  const double l = component == 'l' ? value : dragL.value_or(base.l);
  return colorOfHsl(h, s, l);
}

}  // namespace marlune
