#pragma once

#include "shared/theme/app_theme.h"

#include <QtQml/qqmlregistration.h>
#include <QDBusConnection>
#include <QObject>
#include <QVariant>

#include <memory>

class QQmlEngine;
class QJSEngine;

namespace marlune {

class PortalSetting;

// Where the platform's wish for reduced motion comes from. reduceMotion()
// answers what is known now and never waits; `changed` follows the platform.
class MotionPreference : public QObject {
  Q_OBJECT
 public:
  // True when the platform's accessibility settings ask to turn animations off.
  virtual bool reduceMotion() const = 0;
  // The settings portal's preference on the session bus (one per process).
  static MotionPreference& platform();

 signals:
  void changed();
};

// The desktop settings portal's "enable-animations" of the desktop interface
// settings: read once, asynchronously, when made, then followed through the
// portal's "SettingChanged". No answer (no portal) means no preference.
class PortalMotionPreference final : public MotionPreference {
  Q_OBJECT
 public:
  explicit PortalMotionPreference(QDBusConnection bus);
  ~PortalMotionPreference() override;
  bool reduceMotion() const override { return reduce_; }
  // A portal value (possibly wrapped in variants): reduce only for a false boolean.
  static bool decode(const QVariant& value);

 private:
  void apply(bool reduce);
  bool reduce_ = false;
  std::unique_ptr<PortalSetting> setting_;
};

// ReducedMotion.reduceMotion: the current source's preference (the platform's,
// replaceable in tests). The theme follows the source's changes.
class ReducedMotion {
 public:
  static bool reduceMotion();
  static const MotionPreference& source();
  static void setSource(const MotionPreference* source);  // nullptr: the platform's
};

// The theme as views read it: `Theme.colors.primary`, `Theme.text.titleMedium.font`.
// Setting `dark` or `accent` rebuilds both and applies the palette and font the
// Basic controls style reads; a rebuild asks the desktop nothing (`reduceMotion`
// follows the motion source's own changes).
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
  friend class ReducedMotion;
  ThemeQml();
  void rebuild();
  // Follows ReducedMotion's current source.
  void followMotionSource();
  QMetaObject::Connection motionConnection_;
  bool dark_ = true;
  QColor accent_ = QColor::fromRgba(AppTheme::kDefaultAccent);
  ColorScheme colors_;
  TextTheme text_;
  bool reduceMotion_ = false;
};

}  // namespace marlune
