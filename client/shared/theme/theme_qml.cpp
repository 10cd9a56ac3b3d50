#include "shared/theme/theme_qml.h"

#include <QDBusArgument>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QQmlEngine>

namespace marlune {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kInterfaceSettings = QStringLiteral("org.gnome.desktop.interface");
const QString kEnableAnimations = QStringLiteral("enable-animations");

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

PortalMotionPreference::PortalMotionPreference(QDBusConnection bus) : bus_(std::move(bus)) {
  if (!bus_.isConnected()) {
    return;  // no session bus: no preference
  }
  subscribed_ =
      bus_.connect(kPortalService, kPortalPath, kSettingsInterface,
                   QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QDBusMessage)));
  QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                     kSettingsInterface, QStringLiteral("Read"));
  read << kInterfaceSettings << kEnableAnimations;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusMessage reply = call->reply();
    // A change announced meanwhile is newer than this answer.
    if (changedBeforeRead_ || reply.type() != QDBusMessage::ReplyMessage ||
        reply.arguments().isEmpty()) {
      return;  // an error or an empty reply: the platform says nothing
    }
    apply(decode(reply.arguments().first()));
  });
}

PortalMotionPreference::~PortalMotionPreference() {
  if (subscribed_) {
    bus_.disconnect(kPortalService, kPortalPath, kSettingsInterface,
                    QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QDBusMessage)));
  }
}

bool PortalMotionPreference::decode(const QVariant& value) {
  QVariant v = value;
  for (int depth = 0; depth < 3 && v.userType() == qMetaTypeId<QDBusVariant>(); ++depth) {
    v = v.value<QDBusVariant>().variant();
  }
  if (v.userType() == qMetaTypeId<QDBusArgument>()) {  // a variant inside a variant
    QDBusVariant inner;
    v.value<QDBusArgument>() >> inner;
    v = inner.variant();
  }
  return v.typeId() == QMetaType::Bool && !v.toBool();
}

void PortalMotionPreference::onSettingChanged(const QDBusMessage& message) {
  const QVariantList args = message.arguments();
  if (args.size() < 3 || args.at(0).toString() != kInterfaceSettings ||
      args.at(1).toString() != kEnableAnimations) {
    return;
  }
  changedBeforeRead_ = true;
  apply(decode(args.at(2)));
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
  reduceMotion_ = ReducedMotion::reduceMotion();  // the source's last known value
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    QGuiApplication::setPalette(AppTheme::palette(colors_));
    QFont font(AppTheme::kFontFamily);
    font.setPixelSize(14);
    QGuiApplication::setFont(font);
  }
  emit changed();
}

}  // namespace marlune
