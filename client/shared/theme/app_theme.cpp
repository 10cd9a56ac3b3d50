/*
 * Turns an accent colour into everything the theme needs: a dark or light colour scheme first,
 * then text styles, a widget palette, shadows and gradients read from that scheme. The functions
 * keep no state, so the same accent gives the same result. The dark scheme uses the accent
 * unchanged, while the light one passes it through lightPrimary first. Most other roles are fixed
 * colours that ignore the accent.
 */
#include "shared/theme/app_theme.h"

#include <algorithm>

namespace marlune {
namespace {

// Keeps the alpha byte, which the plain QColor(QRgb) constructor drops: 0x12FFFFFF stays white at
// 18/255, about 7%, instead of turning opaque.
QColor argb(QRgb value) {
  return QColor::fromRgba(value);
}

// Sizes and letter spacing are in pixels, so negative spacing pulls letters together. QFont has no
// line height, so that factor travels beside the font and whoever draws the text must apply it.
TextStyle style(const QColor& color, int size, int weight, qreal letterSpacing, qreal height) {
  TextStyle s;
  s.font = QFont(AppTheme::kFontFamily);
  s.font.setPixelSize(size);
  s.font.setWeight(static_cast<QFont::Weight>(weight));
  s.font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  s.lineHeight = height;
  s.color = color;
  return s;
}

// Blends each channel in a straight line, alpha included: amount 0 gives `from`, 1 gives `to`.
QColor mix(const QColor& from, const QColor& to, qreal amount) {
  auto lerp = [amount](qreal a, qreal b) { return a + (b - a) * amount; };
  return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                          lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

}  // namespace

QColor withOpacity(const QColor& color, int percent) {
  QColor c = color;
  // Replaces the alpha instead of multiplying it, so a half-transparent colour at 60 becomes 60%
  // opaque, not 30%. Dividing by 100.0 matters: integer division would turn 15 into 0.
  c.setAlphaF(static_cast<float>(percent / 100.0));
  return c;
}

QColor AppTheme::lightPrimary(const QColor& accent) {
  // The default accent has a hand-set partner colour. The match is exact, alpha included, so an
  // accent one step away takes the computed route below.
  if (accent.rgba() == kDefaultAccent) {
    return argb(0xFFD4536A);
  }
  const QColor hsl = accent.toHsl();
  // Darkens to 70% of the lightness, kept within 0.25 to 0.5: 0.6 becomes 0.42, 0.8 gives 0.56 and
  // is cut to 0.5, and 0.3 gives 0.21 and is raised to 0.25.
  const float lightness = std::clamp(hsl.lightnessF() * 0.7F, 0.25F, 0.5F);
  // Greys have no hue and report -1, which fromHslF accepts. The result goes back to RGB because
  // QColor equality also compares the colour model.
  return QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), lightness, hsl.alphaF()).toRgb();
}

ColorScheme AppTheme::darkScheme(const QColor& accent) {
  ColorScheme s;
  s.dark = true;
  s.primary = accent;
  s.onPrimary = argb(0xFF111111);
  s.secondary = argb(0xFF2D2A2E);
  s.onSecondary = Qt::white;
  s.error = argb(0xFFEF4444);
  s.onError = Qt::white;
  s.surface = argb(0xFF111111);
  s.onSurface = Qt::white;
  s.primaryContainer = withOpacity(accent, 15);
  s.onPrimaryContainer = accent;
  s.secondaryContainer = withOpacity(argb(0xFF2D2A2E), 60);
  s.onSecondaryContainer = withOpacity(Qt::white, 70);
  s.tertiary = argb(0xFFE0C3FC);
  s.onTertiary = argb(0xFF111111);
  s.tertiaryContainer = withOpacity(argb(0xFFE0C3FC), 12);
  s.onTertiaryContainer = argb(0xFFE0C3FC);
  s.errorContainer = withOpacity(argb(0xFFEF4444), 15);
  s.onErrorContainer = argb(0xFFEF4444);
  // In the dark scheme the containers get lighter from lowest to highest, and the lowest equals
  // the surface.
  s.surfaceContainerLowest = argb(0xFF111111);
  s.surfaceContainerLow = argb(0xFF17171B);
  s.surfaceContainer = argb(0xFF1C1C20);
  s.surfaceContainerHigh = argb(0xFF1F1F1F);
  s.surfaceContainerHighest = argb(0xFF242428);
  s.onSurfaceVariant = withOpacity(Qt::white, 62);
  s.outline = argb(0x12FFFFFF);
  s.outlineVariant = argb(0x0AFFFFFF);
  s.shadow = Qt::black;
  s.scrim = Qt::black;
  s.inverseSurface = argb(0xFFE8E0E4);
  s.onInverseSurface = argb(0xFF111111);
  // The default accent's light-theme primary; it stays the same for a custom accent.
  s.inversePrimary = argb(0xFFD4536A);
  s.surfaceTint = accent;
  s.divider = argb(0x12FFFFFF);
  return s;
}

ColorScheme AppTheme::lightScheme(const QColor& accent) {
  // The accent-based roles below use this darkened colour, not the raw accent, so white onPrimary
  // text does not land on a pale fill.
  const QColor primary = lightPrimary(accent);
  ColorScheme s;
  s.dark = false;
  s.primary = primary;
  s.onPrimary = Qt::white;
  s.secondary = argb(0xFF2D2A2E);
  s.onSecondary = Qt::white;
  s.error = argb(0xFFD32F2F);
  s.onError = Qt::white;
  s.surface = argb(0xFFFEFBFA);
  s.onSurface = argb(0xFF1A1A1E);
  s.primaryContainer = withOpacity(primary, 10);
  s.onPrimaryContainer = primary;
  s.secondaryContainer = argb(0xFFEBE4E1);
  s.onSecondaryContainer = argb(0xFF2D2A2E);
  s.tertiary = argb(0xFF9B6FCD);
  s.onTertiary = Qt::white;
  s.tertiaryContainer = withOpacity(argb(0xFF9B6FCD), 10);
  s.onTertiaryContainer = argb(0xFF9B6FCD);
  s.errorContainer = withOpacity(argb(0xFFD32F2F), 10);
  s.onErrorContainer = argb(0xFFD32F2F);
  // Here the steps run the other way: lowest is white and each higher container is darker.
  s.surfaceContainerLowest = Qt::white;
  s.surfaceContainerLow = argb(0xFFF9F4F2);
  s.surfaceContainer = argb(0xFFF2ECEA);
  s.surfaceContainerHigh = argb(0xFFEBE4E1);
  s.surfaceContainerHighest = argb(0xFFE3DBD8);
  s.onSurfaceVariant = argb(0xFF6B6369);
  s.outline = argb(0x14000000);
  s.outlineVariant = argb(0x0A000000);
  s.shadow = Qt::black;
  s.scrim = Qt::black;
  s.inverseSurface = argb(0xFF2D2A2E);
  s.onInverseSurface = Qt::white;
  s.inversePrimary = argb(0xFFF5B4BE);
  s.surfaceTint = primary;
  s.divider = argb(0x0F000000);
  return s;
}

TextTheme AppTheme::textTheme(const ColorScheme& scheme) {
  const QColor on = scheme.onSurface;
  // A scheme that was not filled in has invalid colours; small text then falls back to the main
  // text colour.
  const QColor variant = scheme.onSurfaceVariant.isValid() ? scheme.onSurfaceVariant : on;
  TextTheme t;
  t.displayLarge = style(on, 57, 800, -2.5, 1.1);
  t.displayMedium = style(on, 45, 800, -1.5, 1.1);
  t.displaySmall = style(on, 36, 800, -1.5, 1.1);
  t.headlineLarge = style(on, 32, 800, -1.5, 1.1);
  t.headlineMedium = style(on, 28, 700, -0.5, 1.3);
  t.headlineSmall = style(on, 24, 700, -0.3, 1.3);
  t.titleLarge = style(on, 22, 600, 0, 1.3);
  t.titleMedium = style(on, 16, 600, 0.15, 1.4);
  t.titleSmall = style(on, 14, 600, 0.1, 1.4);
  t.bodyLarge = style(on, 16, 400, 0.5, 1.6);
  t.bodyMedium = style(on, 14, 400, 0.25, 1.5);
  t.bodySmall = style(variant, 12, 400, 0.4, 1.5);
  t.labelLarge = style(on, 14, 600, 0.1, 1.4);
  t.labelMedium = style(variant, 12, 600, 0.5, 1.3);
  t.labelSmall = style(variant, 11, 600, 0.5, 1.3);
  return t;
}

QPalette AppTheme::palette(const ColorScheme& s) {
  QPalette p;
  p.setColor(QPalette::Window, s.surfaceContainerLowest);
  p.setColor(QPalette::WindowText, s.onSurface);
  p.setColor(QPalette::Base, s.surfaceContainerHighest);
  p.setColor(QPalette::AlternateBase, s.surfaceContainerHigh);
  p.setColor(QPalette::Text, s.onSurface);
  p.setColor(QPalette::PlaceholderText, s.onSurfaceVariant);
  p.setColor(QPalette::Button, s.surfaceContainerHigh);
  p.setColor(QPalette::ButtonText, s.onSurface);
  p.setColor(QPalette::BrightText, s.onPrimary);
  p.setColor(QPalette::Highlight, s.primary);
  p.setColor(QPalette::HighlightedText, s.onPrimary);
  p.setColor(QPalette::Link, s.primary);
  p.setColor(QPalette::ToolTipBase, withOpacity(s.surfaceContainerHigh, 95));
  p.setColor(QPalette::ToolTipText, s.onSurface);
  p.setColor(QPalette::Light, s.surfaceContainerHighest);
  p.setColor(QPalette::Midlight, s.surfaceContainerHigh);
  p.setColor(QPalette::Mid, s.surfaceContainer);
  p.setColor(QPalette::Dark, s.surfaceContainerLow);
  p.setColor(QPalette::Shadow, s.shadow);
  // These must follow the calls without a group above, which set a role for all groups and would
  // overwrite the disabled colours.
  p.setColor(QPalette::Disabled, QPalette::WindowText, s.onSurfaceVariant);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, s.onSurfaceVariant);
  p.setColor(QPalette::Disabled, QPalette::Text, s.onSurfaceVariant);
  return p;
}

Shadow AppTheme::dialogShadow(const ColorScheme& s) {
  return {withOpacity(s.shadow.isValid() ? s.shadow : QColor(Qt::black), 55), 8, 32};
}

Shadow AppTheme::glowShadow(const ColorScheme& s) {
  return {withOpacity(s.primary, 15), 0, 40};
}

VerticalGradient AppTheme::accentGlow(const ColorScheme& s) {
  return {withOpacity(s.primary, 6), Qt::transparent};
}

VerticalGradient AppTheme::surfaceGradient(const ColorScheme& s) {
  const QColor low = s.surfaceContainerLow.isValid() ? s.surfaceContainerLow : s.surface;
  // The bottom is only 2% of the way to the primary. With the dark scheme and default accent, red
  // goes from 23 towards 245: 23 + 222 * 0.02 is about 27.
  return {low, mix(low, s.primary, 0.02)};
}

}  // namespace marlune
