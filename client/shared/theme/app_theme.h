/*
 * Declares the plain value types that describe a theme and the AppTheme functions that fill them.
 * An accent colour goes into darkScheme or lightScheme, and the resulting ColorScheme is the input
 * for the text theme, palette, shadows and gradients. The scheme and text types are also QML value
 * types, so views can read their members by name. Derived values hold copies of the scheme's
 * colours, so after a scheme changes they have to be made again.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>

namespace marlune {

// The colour roles of one theme.
class ColorScheme {
  // The properties are constant and have no change signal: a view sees new colours when the whole
  // scheme is replaced by its owner, not when one member is altered. A new role needs both a
  // member and a property line here.
  Q_GADGET
  QML_VALUE_TYPE(colorScheme)
  Q_PROPERTY(bool dark MEMBER dark CONSTANT)
  Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
  Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT)
  Q_PROPERTY(QColor secondary MEMBER secondary CONSTANT)
  Q_PROPERTY(QColor onSecondary MEMBER onSecondary CONSTANT)
  Q_PROPERTY(QColor error MEMBER error CONSTANT)
  Q_PROPERTY(QColor onError MEMBER onError CONSTANT)
  Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
  Q_PROPERTY(QColor onSurface MEMBER onSurface CONSTANT)
  Q_PROPERTY(QColor primaryContainer MEMBER primaryContainer CONSTANT)
  Q_PROPERTY(QColor onPrimaryContainer MEMBER onPrimaryContainer CONSTANT)
  Q_PROPERTY(QColor secondaryContainer MEMBER secondaryContainer CONSTANT)
  Q_PROPERTY(QColor onSecondaryContainer MEMBER onSecondaryContainer CONSTANT)
  Q_PROPERTY(QColor tertiary MEMBER tertiary CONSTANT)
  Q_PROPERTY(QColor onTertiary MEMBER onTertiary CONSTANT)
  Q_PROPERTY(QColor tertiaryContainer MEMBER tertiaryContainer CONSTANT)
  Q_PROPERTY(QColor onTertiaryContainer MEMBER onTertiaryContainer CONSTANT)
  Q_PROPERTY(QColor errorContainer MEMBER errorContainer CONSTANT)
  Q_PROPERTY(QColor onErrorContainer MEMBER onErrorContainer CONSTANT)
  Q_PROPERTY(QColor surfaceContainerLowest MEMBER surfaceContainerLowest CONSTANT)
  Q_PROPERTY(QColor surfaceContainerLow MEMBER surfaceContainerLow CONSTANT)
  Q_PROPERTY(QColor surfaceContainer MEMBER surfaceContainer CONSTANT)
  Q_PROPERTY(QColor surfaceContainerHigh MEMBER surfaceContainerHigh CONSTANT)
  Q_PROPERTY(QColor surfaceContainerHighest MEMBER surfaceContainerHighest CONSTANT)
  Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant CONSTANT)
  Q_PROPERTY(QColor outline MEMBER outline CONSTANT)
  Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant CONSTANT)
  Q_PROPERTY(QColor shadow MEMBER shadow CONSTANT)
  Q_PROPERTY(QColor scrim MEMBER scrim CONSTANT)
  Q_PROPERTY(QColor inverseSurface MEMBER inverseSurface CONSTANT)
  Q_PROPERTY(QColor onInverseSurface MEMBER onInverseSurface CONSTANT)
  Q_PROPERTY(QColor inversePrimary MEMBER inversePrimary CONSTANT)
  Q_PROPERTY(QColor surfaceTint MEMBER surfaceTint CONSTANT)
  Q_PROPERTY(QColor divider MEMBER divider CONSTANT)
 public:
  // A default-constructed scheme claims to be dark, but its colours are all invalid until AppTheme
  // fills them.
  bool dark = true;
  QColor primary, onPrimary, secondary, onSecondary, error, onError, surface, onSurface;
  // Some container colours are translucent, such as primaryContainer at 15% in the dark scheme and
  // 10% in the light one, so their final look depends on what lies beneath.
  QColor primaryContainer, onPrimaryContainer, secondaryContainer, onSecondaryContainer;
  QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  QColor errorContainer, onErrorContainer;
  // Steps of one scale, from lowest to highest. The scale gets lighter in the dark scheme and
  // darker in the light one, so do not assume that a higher step is brighter.
  QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
      surfaceContainerHighest;
  // The outlines carry their low opacity in the alpha channel and so tint whatever they are drawn
  // over.
  QColor onSurfaceVariant, outline, outlineVariant, shadow, scrim;
  QColor inverseSurface, onInverseSurface, inversePrimary, surfaceTint;
  QColor divider;  // the theme's divider colour
  // Compares each member, so two schemes are equal only when every role matches, alpha included.
  bool operator==(const ColorScheme&) const = default;
};

// One text style: font (family, size, weight, letter spacing), line height factor, colour.
class TextStyle {
  Q_GADGET
  QML_VALUE_TYPE(textStyle)
  Q_PROPERTY(QFont font MEMBER font CONSTANT)
  Q_PROPERTY(qreal lineHeight MEMBER lineHeight CONSTANT)
  Q_PROPERTY(QColor color MEMBER color CONSTANT)
 public:
  QFont font;
  // Multiplier kept apart from the font, because QFont cannot store it; setting only the font on a
  // text item loses it.
  qreal lineHeight = 1.0;
  QColor color;
  bool operator==(const TextStyle&) const = default;
};

class TextTheme {
  // The property types are spelled with their namespace because moc records type names as written.
  Q_GADGET
  QML_VALUE_TYPE(textTheme)
  Q_PROPERTY(marlune::TextStyle displayLarge MEMBER displayLarge CONSTANT)
  Q_PROPERTY(marlune::TextStyle displayMedium MEMBER displayMedium CONSTANT)
  Q_PROPERTY(marlune::TextStyle displaySmall MEMBER displaySmall CONSTANT)
  Q_PROPERTY(marlune::TextStyle headlineLarge MEMBER headlineLarge CONSTANT)
  Q_PROPERTY(marlune::TextStyle headlineMedium MEMBER headlineMedium CONSTANT)
  Q_PROPERTY(marlune::TextStyle headlineSmall MEMBER headlineSmall CONSTANT)
  Q_PROPERTY(marlune::TextStyle titleLarge MEMBER titleLarge CONSTANT)
  Q_PROPERTY(marlune::TextStyle titleMedium MEMBER titleMedium CONSTANT)
  Q_PROPERTY(marlune::TextStyle titleSmall MEMBER titleSmall CONSTANT)
  Q_PROPERTY(marlune::TextStyle bodyLarge MEMBER bodyLarge CONSTANT)
  Q_PROPERTY(marlune::TextStyle bodyMedium MEMBER bodyMedium CONSTANT)
  Q_PROPERTY(marlune::TextStyle bodySmall MEMBER bodySmall CONSTANT)
  Q_PROPERTY(marlune::TextStyle labelLarge MEMBER labelLarge CONSTANT)
  Q_PROPERTY(marlune::TextStyle labelMedium MEMBER labelMedium CONSTANT)
  Q_PROPERTY(marlune::TextStyle labelSmall MEMBER labelSmall CONSTANT)
 public:
  // Each style has its colour built in, so a text theme belongs to the scheme it was made from.
  // Sizes run from 57 pixels for displayLarge down to 11 for labelSmall.
  TextStyle displayLarge, displayMedium, displaySmall, headlineLarge, headlineMedium, headlineSmall,
      titleLarge, titleMedium, titleSmall, bodyLarge, bodyMedium, bodySmall, labelLarge,
      labelMedium, labelSmall;
};

// One drop shadow.
struct Shadow {
  // The opacity is part of the colour; there is no separate strength value.
  QColor color;
  qreal offsetY = 0;
  qreal blurRadius = 0;
};

// A vertical gradient, top colour to bottom colour.
struct VerticalGradient {
  QColor top;
  QColor bottom;
};

// The client's two themes, made from the user's accent colour.
class AppTheme {
 public:
  // Written as 0xAARRGGBB and fully opaque. lightPrimary compares against this exact value, so
  // changing it also calls for a new paired colour there and in the fixed inversePrimary roles.
  static constexpr QRgb kDefaultAccent = 0xFFF5B4BE;
  // Only names the family; Qt substitutes another font when this one is not available to the
  // application.
  static inline const QString kFontFamily = QStringLiteral("Inter");

  // The primary of the light scheme for this accent; the accent's alpha is kept unless it is the
  // default accent.
  static QColor lightPrimary(const QColor& accent);
  static ColorScheme darkScheme(const QColor& accent = QColor::fromRgba(kDefaultAccent));
  static ColorScheme lightScheme(const QColor& accent);
  static TextTheme textTheme(const ColorScheme& scheme);
  // The palette the Basic style of Qt Quick Controls reads.
  static QPalette palette(const ColorScheme& scheme);

  static Shadow dialogShadow(const ColorScheme& scheme);
  static Shadow glowShadow(const ColorScheme& scheme);
  static VerticalGradient accentGlow(const ColorScheme& scheme);
  static VerticalGradient surfaceGradient(const ColorScheme& scheme);
  // Filled buttons: elevation 4, none when disabled.
  static int filledButtonElevation(bool enabled) { return enabled ? 4 : 0; }
};

// `color` with its opacity set to `percent` %.
QColor withOpacity(const QColor& color, int percent);

}  // namespace marlune
