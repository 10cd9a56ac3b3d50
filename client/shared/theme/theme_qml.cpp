/*
 * Publishes the theme to QML as one process-wide object and feeds it the desktop's wish for
 * reduced motion. A dark or accent change rebuilds colours, text, application palette and font,
 * then emits one signal. Motion travels separately: the portal setting updates a MotionPreference,
 * whose signal the theme follows. Two function-local statics link the sides, so the theme and a
 * replacement source may arrive in either order.
 */
#include "shared/theme/theme_qml.h"

#include "core/services/desktop/portal_setting.h"

#include <QGuiApplication>
#include <QQmlEngine>

namespace marlune {
namespace {

const QString kInterfaceSettings = QStringLiteral("org.gnome.desktop.interface");
const QString kEnableAnimations = QStringLiteral("enable-animations");

// Returns a reference to the pointer so that setSource can assign it; null means the platform's
// preference.
const MotionPreference*& motionSource() {
  static const MotionPreference* source = nullptr;
  return source;
}

// Set once the theme exists, so a new motion source reaches it.
ThemeQml*& createdTheme() {
  static ThemeQml* theme = nullptr;
  return theme;
}

}  // namespace

// reduce_ is declared before setting_, so it already holds its default if the callback runs early.
PortalMotionPreference::PortalMotionPreference(QDBusConnection bus)
    : setting_(std::make_unique<PortalSetting>(
          std::move(bus), kInterfaceSettings, kEnableAnimations,
          [this](const QVariant& value) { apply(decode(value)); })) {}

// Defined here because the header only forward-declares PortalSetting, and unique_ptr needs the
// full type to delete it.
PortalMotionPreference::~PortalMotionPreference() = default;

bool PortalMotionPreference::decode(const QVariant& value) {
  const QVariant v = PortalSetting::unwrap(value);
  // The setting says "enabled", so the answer is inverted: false gives true, while true, a string
  // or a missing value gives false.
  return v.typeId() == QMetaType::Bool && !v.toBool();
}

void PortalMotionPreference::apply(bool reduce) {
  if (reduce != reduce_) {
    reduce_ = reduce;
    emit changed();
  }
}

MotionPreference& MotionPreference::platform() {
  // Never destroyed: it may be read until the process ends, after the bus
  // connection's own clean-up.
  static auto* preference = new PortalMotionPreference(QDBusConnection::sessionBus());
  return *preference;
}

bool ReducedMotion::reduceMotion() {
  return source().reduceMotion();
}

const MotionPreference& ReducedMotion::source() {
  const MotionPreference* source = motionSource();
  return source != nullptr ? *source : MotionPreference::platform();
}

void ReducedMotion::setSource(const MotionPreference* source) {
  // The source is not owned and must outlive its use here.
  motionSource() = source;
  if (ThemeQml* theme = createdTheme()) {
    theme->followMotionSource();
  }
}

ThemeQml::ThemeQml() {
  createdTheme() = this;
  followMotionSource();
  rebuild();
}

void ThemeQml::followMotionSource() {
  // Without this, the previous source would keep driving the theme as well.
  disconnect(motionConnection_);
  const MotionPreference& source = ReducedMotion::source();
  motionConnection_ = connect(&source, &MotionPreference::changed, this, [this] {
    const bool reduce = ReducedMotion::reduceMotion();
    if (reduce != reduceMotion_) {
      reduceMotion_ = reduce;
      emit changed();
    }
  });
  const bool reduce = source.reduceMotion();
  if (reduce != reduceMotion_) {
    reduceMotion_ = reduce;
    emit changed();
  }
}

ThemeQml* ThemeQml::instance() {
  static ThemeQml* theme = new ThemeQml();
  return theme;
}

ThemeQml* ThemeQml::create(QQmlEngine*, QJSEngine*) {
  ThemeQml* theme = instance();
  // Keeps the QML engine from deleting an object that C++ still holds in a static.
  QQmlEngine::setObjectOwnership(theme, QQmlEngine::CppOwnership);
  return theme;
}

void ThemeQml::setDark(bool dark) {
  if (dark != dark_) {
    dark_ = dark;
    rebuild();
  }
}

void ThemeQml::setAccent(const QColor& accent) {
  if (accent.isValid() && accent != accent_) {
    accent_ = accent;
    rebuild();
  }
}

void ThemeQml::rebuild() {
  colors_ = dark_ ? AppTheme::darkScheme(accent_) : AppTheme::lightScheme(accent_);
  // Must come after the colours, which the text styles copy.
  text_ = AppTheme::textTheme(colors_);
  reduceMotion_ = ReducedMotion::reduceMotion();  // the source's last known value
  // Palette and font need a GUI application; with a plain core application this part is skipped.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    QGuiApplication::setPalette(AppTheme::palette(colors_));
    QFont font(AppTheme::kFontFamily);
    font.setPixelSize(14);
    QGuiApplication::setFont(font);
  }
  // Emitted last, so handlers read a finished theme.
  emit changed();
}

}  // namespace marlune
