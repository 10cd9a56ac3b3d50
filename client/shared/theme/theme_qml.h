#pragma once

#include "shared/theme/app_theme.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>

class QQmlEngine;
class QJSEngine;

namespace marlune {

// Where the platform's wish for reduced motion comes from.
class MotionPreference {
 public:
  virtual ~MotionPreference() = default;
  // True when the platform's accessibility settings ask to turn animations off.
  virtual bool reduceMotion() const = 0;
  // The desktop settings portal's "enable-animations" of the desktop interface settings.
  static MotionPreference& platform();
};

// ReducedMotion.reduceMotion: reads the platform preference (replaceable in tests).
class ReducedMotion {
 public:
  static bool reduceMotion();
  static void setSource(const MotionPreference* source);  // nullptr: the platform's
};

// The theme as views read it: `Theme.colors.primary`, `Theme.text.titleMedium.font`.
// Setting `dark` or `accent` rebuilds both and applies the palette and font the
// Basic controls style reads.
class ThemeQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Theme)
  QML_SINGLETON
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent WRITE setAccent NOTIFY changed)
  Q_PROPERTY(marlune::ColorScheme colors READ colors NOTIFY changed)
  Q_PROPERTY(marlune::TextTheme text READ text NOTIFY changed)
  Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
  Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)
  Q_PROPERTY(QColor dialogShadowColor READ dialogShadowColor NOTIFY changed)
  Q_PROPERTY(QColor glowShadowColor READ glowShadowColor NOTIFY changed)
  Q_PROPERTY(QColor accentGlowTop READ accentGlowTop NOTIFY changed)
  Q_PROPERTY(QColor surfaceGradientTop READ surfaceGradientTop NOTIFY changed)
  Q_PROPERTY(QColor surfaceGradientBottom READ surfaceGradientBottom NOTIFY changed)
 public:
  static ThemeQml* instance();
  static ThemeQml* create(QQmlEngine*, QJSEngine*);

  bool dark() const { return dark_; }
  void setDark(bool dark);
  QColor accent() const { return accent_; }
  void setAccent(const QColor& accent);
  const ColorScheme& colors() const { return colors_; }
  const TextTheme& text() const { return text_; }
  QString fontFamily() const { return AppTheme::kFontFamily; }
  bool reduceMotion() const { return reduceMotion_; }
  QColor dialogShadowColor() const { return AppTheme::dialogShadow(colors_).color; }
  QColor glowShadowColor() const { return AppTheme::glowShadow(colors_).color; }
  QColor accentGlowTop() const { return AppTheme::accentGlow(colors_).top; }
  QColor surfaceGradientTop() const { return AppTheme::surfaceGradient(colors_).top; }
  QColor surfaceGradientBottom() const { return AppTheme::surfaceGradient(colors_).bottom; }

  // Colour with its opacity set to `percent` %.
  Q_INVOKABLE QColor alpha(const QColor& color, int percent) const {
    return withOpacity(color, percent);
  }

 signals:
  void changed();

 private:
  ThemeQml();
  void rebuild();
  bool dark_ = true;
  QColor accent_ = QColor::fromRgba(AppTheme::kDefaultAccent);
  ColorScheme colors_;
  TextTheme text_;
  bool reduceMotion_ = false;
};

}  // namespace marlune
