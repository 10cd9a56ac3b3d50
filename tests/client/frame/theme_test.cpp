/*
 * Checks the colours, fonts and effects that AppTheme computes, and how the desktop's wish for
 * less motion reaches the theme. That wish travels from the D-Bus settings portal through
 * PortalMotionPreference and ReducedMotion to ThemeQml. CountingPortal plays the desktop in the
 * same thread, so its answers need spinUntil to run the event loop, and its counters show that
 * nothing asks twice. ReducedMotion and ThemeQml are shared by the whole process, so a test that
 * changes them puts them back.
 */
#include "shared/theme/app_theme.h"
#include "shared/theme/theme_qml.h"
#include "spin_until.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <gtest/gtest.h>

namespace marlune {
namespace {

TEST(LightPrimary, DerivedFromTheAccentByLightness) {
  // This accent does not follow the rows below: its lightness goes from about 0.83 to 0.58, though
  // 0.9 gives 0.5 there. It is a pair of its own.
  EXPECT_EQ(AppTheme::lightPrimary(QColor::fromRgba(0xFFF5B4BE)).rgba(), 0xFFD4536Au);
  struct Case {
    float lightness;
    float expected;
  };
  // The rows fit a drop of 0.15 held between 0.25 and 0.5: 0.5 gives 0.35, 0.2 would give 0.05 and
  // is raised to 0.25, 0.9 would give 0.75 and is lowered to 0.5. Hue, saturation and alpha pass
  // through; the tolerances absorb rounding in the colour channels.
  for (const Case& c : {Case{0.2F, 0.25F}, Case{0.9F, 0.5F}, Case{0.5F, 0.35F}}) {
    const QColor accent = QColor::fromHslF(0.6F, 0.8F, c.lightness, 0.75F);
    const QColor primary = AppTheme::lightPrimary(accent).toHsl();
    EXPECT_NEAR(primary.lightnessF(), c.expected, 0.005) << c.lightness;
    EXPECT_NEAR(primary.hslHueF(), 0.6, 0.005);
    EXPECT_NEAR(primary.hslSaturationF(), 0.8, 0.01);
    EXPECT_NEAR(primary.alphaF(), 0.75, 0.005);
  }
}

TEST(Schemes, RolesOfBothThemes) {
  const ColorScheme dark = AppTheme::darkScheme();
  EXPECT_TRUE(dark.dark);
  EXPECT_EQ(dark.primary.rgba(), 0xFFF5B4BEu);
  EXPECT_EQ(dark.primaryContainer, withOpacity(QColor::fromRgba(0xFFF5B4BE), 15));
  EXPECT_EQ(dark.surfaceContainerHigh.rgba(), 0xFF1F1F1Fu);
  EXPECT_EQ(dark.outline.rgba(), 0x12FFFFFFu);
  // The light theme's primary. The light scheme below holds the plain accent in this role, so each
  // theme carries the other's primary.
  EXPECT_EQ(dark.inversePrimary.rgba(), 0xFFD4536Au);
  EXPECT_NEAR(dark.onSurfaceVariant.alphaF(), 0.62, 0.005);

  const ColorScheme light = AppTheme::lightScheme(QColor::fromRgba(0xFFF5B4BE));
  EXPECT_FALSE(light.dark);
  EXPECT_EQ(light.primary.rgba(), 0xFFD4536Au);
  EXPECT_EQ(light.surfaceTint.rgba(), 0xFFD4536Au);
  EXPECT_EQ(light.error.rgba(), 0xFFD32F2Fu);
  EXPECT_EQ(light.errorContainer, withOpacity(QColor::fromRgba(0xFFD32F2F), 10));
  EXPECT_EQ(light.divider.rgba(), 0x0F000000u);
  EXPECT_EQ(light.inversePrimary.rgba(), 0xFFF5B4BEu);
}

TEST(TextStyles, InterWithTheTableSizes) {
  const ColorScheme dark = AppTheme::darkScheme();
  const TextTheme text = AppTheme::textTheme(dark);
  EXPECT_EQ(text.displayLarge.font.family(), QStringLiteral("Inter"));
  // pixelSize() is -1 for a font set in points, so this also fixes the unit.
  EXPECT_EQ(text.displayLarge.font.pixelSize(), 57);
  EXPECT_EQ(text.displayLarge.font.weight(), QFont::ExtraBold);
  EXPECT_DOUBLE_EQ(text.displayLarge.font.letterSpacing(), -2.5);
  EXPECT_DOUBLE_EQ(text.bodyLarge.lineHeight, 1.6);
  EXPECT_EQ(text.titleMedium.font.weight(), QFont::DemiBold);
  EXPECT_EQ(text.bodySmall.color, dark.onSurfaceVariant);
  EXPECT_EQ(text.labelSmall.font.pixelSize(), 11);
  EXPECT_EQ(text.bodyMedium.color, dark.onSurface);
}

TEST(Decorations, ShadowsAndGradients) {
  const ColorScheme dark = AppTheme::darkScheme();
  const Shadow dialog = AppTheme::dialogShadow(dark);
  EXPECT_NEAR(dialog.color.alphaF(), 0.55, 0.005);
  EXPECT_EQ(dialog.offsetY, 8);
  EXPECT_EQ(dialog.blurRadius, 32);
  EXPECT_EQ(AppTheme::glowShadow(dark).blurRadius, 40);
  // The glow must end fully transparent, or its lower edge would be visible.
  EXPECT_EQ(AppTheme::accentGlow(dark).bottom.alpha(), 0);
  const VerticalGradient surface = AppTheme::surfaceGradient(dark);
  EXPECT_EQ(surface.top.rgba(), 0xFF17171Bu);
  EXPECT_NE(surface.bottom, surface.top);
  EXPECT_EQ(AppTheme::filledButtonElevation(true), 4);
  EXPECT_EQ(AppTheme::filledButtonElevation(false), 0);
}

class FixedMotion final : public MotionPreference {
 public:
  explicit FixedMotion(bool reduce) : reduce_(reduce) {}
  bool reduceMotion() const override { return reduce_; }

 private:
  bool reduce_;
};

TEST(ReducedMotionTest, FollowsThePlatformPreference) {
  // The test session's bus has no settings portal: the platform says nothing.
  EXPECT_FALSE(MotionPreference::platform().reduceMotion());
  FixedMotion reduce(true);
  ReducedMotion::setSource(&reduce);
  EXPECT_TRUE(ReducedMotion::reduceMotion());
  EXPECT_TRUE(ThemeQml::instance()->reduceMotion());
  // The source is a local object, so nullptr has to replace it before the scope ends.
  ReducedMotion::setSource(nullptr);
  EXPECT_FALSE(ReducedMotion::reduceMotion());
  EXPECT_FALSE(ThemeQml::instance()->reduceMotion());
}

using testing::spinUntil;

// The settings portal on a bus connection of its own, served by this thread's
// event loop: a blocking call from this thread could not be answered, and
// every call it gets is counted.
class CountingPortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  static inline const QString kConnection = QStringLiteral("theme-test-portal");
  // A named connection of its own keeps portal and client apart on the bus, so calls really travel
  // between them.
  CountingPortal() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection)) {
    // The object is registered before the service name, so a call by name cannot arrive while the
    // object is still absent. The destructor goes the other way.
    bus_.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                        QDBusConnection::ExportAllSlots);
    registered_ = bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
  }
  ~CountingPortal() override {
    bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus_.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    // disconnectFromBus() closes a connection only when no QDBusConnection refers to it any more,
    // so the member lets go first.
    bus_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(kConnection);
  }
  bool registered() const { return registered_; }
  void announceAnimations(const QString& ns, bool enabled) {
    animationsEnabled = enabled;
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    signal << ns << QStringLiteral("enable-animations")
           << QVariant::fromValue(QDBusVariant(enabled));
    bus_.send(signal);
  }
  // A call of the test's own, sent after whatever the client sent: once it
  // is here, every earlier call of the client's connection is too.
  static void sendMarker() {
    // Goes over the session connection that the tests also give to the client, since D-Bus keeps
    // the order of messages from one sender. The call must not block: its answer has to come from
    // this very thread.
    QDBusMessage marker = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    marker << QStringLiteral("test.marker") << QStringLiteral("marker");
    QDBusConnection::sessionBus().asyncCall(marker);
  }

  QStringList reads;  // "namespace/key" of every Read but the marker's
  int markers = 0;
  int readAlls = 0;
  // Starts off, so the client's answer turns true: that differs from its value before any reply
  // and can be waited for.
  bool animationsEnabled = false;

 public slots:
  QDBusVariant Read(const QString& ns, const QString& key) {
    if (ns == QLatin1String("test.marker")) {
      ++markers;
    } else {
      reads << ns + QLatin1Char('/') + key;
    }
    if (ns == QLatin1String("org.gnome.desktop.interface") &&
        key == QLatin1String("enable-animations")) {
      // Two variants deep, while the signal above wraps its value once; decode() has to cope with
      // both.
      return QDBusVariant(QVariant::fromValue(QDBusVariant(animationsEnabled)));
    }
    return QDBusVariant(QVariant(0U));
  }
  QVariantMap ReadAll(const QStringList&) {
    ++readAlls;
    return {};
  }

 private:
  QDBusConnection bus_;
  bool registered_ = false;
};

TEST(ReducedMotionTest, ThePortalIsReadOnceWithoutWaitingAndFollowedByItsSignal) {
  CountingPortal portal;
  ASSERT_TRUE(portal.registered());
  PortalMotionPreference preference(QDBusConnection::sessionBus());
  int changes = 0;
  QObject::connect(&preference, &MotionPreference::changed, [&changes] { ++changes; });
  // Made without waiting for the answer, which comes through the event loop.
  EXPECT_FALSE(preference.reduceMotion());
  EXPECT_TRUE(portal.reads.isEmpty());
  ASSERT_TRUE(spinUntil([&] { return preference.reduceMotion(); }));
  EXPECT_EQ(portal.reads,
            QStringList{QStringLiteral("org.gnome.desktop.interface/enable-animations")});
  EXPECT_EQ(changes, 1);

  // Changes come by the signal; other namespaces' keys are not ours.
  portal.announceAnimations(QStringLiteral("org.freedesktop.appearance"), true);
  // Sent after the other namespace's signal and on the same connection, so once this one has
  // worked, the other has been delivered too. The count of 3 then shows it was ignored: the first
  // answer, this signal and the next.
  portal.announceAnimations(QStringLiteral("org.gnome.desktop.interface"), true);
  ASSERT_TRUE(spinUntil([&] { return !preference.reduceMotion(); }));
  portal.announceAnimations(QStringLiteral("org.gnome.desktop.interface"), false);
  ASSERT_TRUE(spinUntil([&] { return preference.reduceMotion(); }));
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(portal.reads.size(), 1) << "read once";
  EXPECT_EQ(portal.readAlls, 0);
  // The platform's preference hears the portal too: leave animations on.
  portal.announceAnimations(QStringLiteral("org.gnome.desktop.interface"), true);
  ASSERT_TRUE(spinUntil([&] { return !preference.reduceMotion(); }));
}

TEST(ReducedMotionTest, PortalValuesDecodeThroughNestedVariants) {
  auto wrap = [](QVariant v, int depth) {
    for (int i = 0; i < depth; ++i) {
      v = QVariant::fromValue(QDBusVariant(v));
    }
    return v;
  };
  EXPECT_TRUE(PortalMotionPreference::decode(wrap(QVariant(false), 2)));
  EXPECT_FALSE(PortalMotionPreference::decode(wrap(QVariant(true), 1)));
  // A value that is no bool means no reduction, although 0 could be read as animations off.
  EXPECT_FALSE(PortalMotionPreference::decode(wrap(QVariant(0U), 1)));
  EXPECT_FALSE(PortalMotionPreference::decode(QVariant()));
}

TEST(ThemeTest, AThemeChangeAsksTheDesktopNothing) {
  CountingPortal portal;
  ASSERT_TRUE(portal.registered());
  PortalMotionPreference preference(QDBusConnection::sessionBus());
  ASSERT_TRUE(spinUntil([&] { return preference.reduceMotion(); }));
  ReducedMotion::setSource(&preference);
  ThemeQml* theme = ThemeQml::instance();
  EXPECT_TRUE(theme->reduceMotion());
  const bool wasDark = theme->dark();
  const QColor wasAccent = theme->accent();
  int changes = 0;
  // Kept for disconnecting: the theme outlives the local counter that the lambda refers to.
  const QMetaObject::Connection counting =
      QObject::connect(theme, &ThemeQml::changed, [&changes] { ++changes; });

  for (int i = 0; i < 3; ++i) {
    theme->setDark(!theme->dark());
    // The colours alternate so that each round brings a real change: three rounds of two setters
    // give 6 signals.
    theme->setAccent(i % 2 == 0 ? QColor(Qt::darkCyan) : QColor(Qt::darkMagenta));
  }
  EXPECT_EQ(changes, 6);
  CountingPortal::sendMarker();
  // An unchanged count alone would prove little, as a read might still be on its way. Once the
  // marker has arrived, a read sent during the theme changes would have been counted before it.
  ASSERT_TRUE(spinUntil([&] { return portal.markers == 1; }));
  EXPECT_EQ(portal.reads.size(), 1) << portal.reads.join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(portal.readAlls, 0);
  EXPECT_TRUE(theme->reduceMotion());

  // The theme follows the desktop's change without asking.
  portal.announceAnimations(QStringLiteral("org.gnome.desktop.interface"), true);
  ASSERT_TRUE(spinUntil([&] { return !theme->reduceMotion(); }));
  EXPECT_EQ(portal.reads.size(), 1);

  QObject::disconnect(counting);
  // Has to happen before preference is destroyed, or ReducedMotion would be left with a dead
  // object as its source.
  ReducedMotion::setSource(nullptr);
  theme->setDark(wasDark);
  theme->setAccent(wasAccent);
}

}  // namespace
}  // namespace marlune

#include "theme_test.moc"
