#include "shared/theme/app_theme.h"
#include "shared/theme/theme_qml.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

TEST(LightPrimary, DerivedFromTheAccentByLightness) {
  EXPECT_EQ(AppTheme::lightPrimary(QColor::fromRgba(0xFFF5B4BE)).rgba(), 0xFFD4536Au);
  struct Case {
    float lightness;
    float expected;
  };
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
  ReducedMotion::setSource(nullptr);
  EXPECT_FALSE(ReducedMotion::reduceMotion());
}

}  // namespace
}  // namespace marlune
