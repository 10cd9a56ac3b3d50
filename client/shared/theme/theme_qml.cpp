#include "shared/theme/theme_qml.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QQmlEngine>

namespace marlune {
namespace {

class PortalMotionPreference final : public MotionPreference {
 public:
  bool reduceMotion() const override {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      return false;  // the platform says nothing
    }
    // The value arrives wrapped in one or two variants.
    QVariant value = reply.arguments().first();
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
      value = value.value<QDBusVariant>().variant();
    }
    return value.typeId() == QMetaType::Bool && !value.toBool();
  }
};

const MotionPreference*& motionSource() {
  static const MotionPreference* source = nullptr;
  return source;
}

}  // namespace

MotionPreference& MotionPreference::platform() {
  static PortalMotionPreference preference;
  return preference;
}

bool ReducedMotion::reduceMotion() {
  const MotionPreference* source = motionSource();
  return (source != nullptr ? *source : MotionPreference::platform()).reduceMotion();
}

void ReducedMotion::setSource(const MotionPreference* source) {
  motionSource() = source;
}

ThemeQml::ThemeQml() {
  rebuild();
}

ThemeQml* ThemeQml::instance() {
  static ThemeQml* theme = new ThemeQml();
  return theme;
}

ThemeQml* ThemeQml::create(QQmlEngine*, QJSEngine*) {
  ThemeQml* theme = instance();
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
  text_ = AppTheme::textTheme(colors_);
  reduceMotion_ = ReducedMotion::reduceMotion();
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    QGuiApplication::setPalette(AppTheme::palette(colors_));
    QFont font(AppTheme::kFontFamily);
    font.setPixelSize(14);
    QGuiApplication::setFont(font);
  }
  emit changed();
}

}  // namespace marlune
