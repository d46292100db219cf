/*
 * Checks how appearance names are sorted into dark, light and high-contrast ones and mapped to a
 * vibrant name, and how the current appearance follows the application palette. The first test
 * works on names alone. The second replaces the application-wide palette and puts the original
 * back at its end, so that later tests start from the same colours.
 */
#include "libraries/base/ZEBAppearance.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

namespace {

TEST(ZEBAppearance, NameGroups)
{
    struct Case {
        QString name;
        bool dark;
        bool accessibility;
        QString normalized;
    };
    // Plain names normalize to the vibrant name of the same brightness, for example DarkAqua to
    // VibrantDark, while vibrant and high-contrast names map to themselves. An unknown name is
    // treated like plain light.
    const Case cases[] = {
        {ZEBAppearance::Aqua, false, false, ZEBAppearance::VibrantLight},
        {ZEBAppearance::DarkAqua, true, false, ZEBAppearance::VibrantDark},
        {ZEBAppearance::VibrantLight, false, false, ZEBAppearance::VibrantLight},
        {ZEBAppearance::VibrantDark, true, false, ZEBAppearance::VibrantDark},
        {ZEBAppearance::AccessibilityHighContrastAqua, false, true, ZEBAppearance::AccessibilityHighContrastAqua},
        {ZEBAppearance::AccessibilityHighContrastDarkAqua, true, true,
         ZEBAppearance::AccessibilityHighContrastDarkAqua},
        {ZEBAppearance::AccessibilityHighContrastVibrantLight, false, true,
         ZEBAppearance::AccessibilityHighContrastVibrantLight},
        {ZEBAppearance::AccessibilityHighContrastVibrantDark, true, true,
         ZEBAppearance::AccessibilityHighContrastVibrantDark},
        {QStringLiteral("SomethingElse"), false, false, ZEBAppearance::VibrantLight},
    };
    for (const Case &c : cases) {
        const ZEBAppearance appearance(c.name);
        EXPECT_EQ(appearance.isDarkAppearance(), c.dark) << c.name.toStdString();
        EXPECT_EQ(appearance.isLightAppearance(), !c.dark) << c.name.toStdString();
        EXPECT_EQ(appearance.isAccessibilityAppearance(), c.accessibility) << c.name.toStdString();
        EXPECT_EQ(appearance.normalizedVibrantAppearance().name(), c.normalized) << c.name.toStdString();
    }
}

TEST(ZEBAppearance, CurrentFollowsThePalette)
{
    const QPalette original = QApplication::palette();
    QPalette dark(QColor(30, 30, 30));
    // QPalette(QColor) derives its roles from one button colour. Window and WindowText are set by
    // hand so that the contrast is plain: 230 on 30 here, 10 on 240 in the light palette below.
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    QApplication::setPalette(dark);
    EXPECT_TRUE(NSAppearance::isDarkAppearance());
    EXPECT_EQ(ZEBAppearance::current().name(), ZEBAppearance::DarkAqua);

    QPalette light(QColor(240, 240, 240));
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    light.setColor(QPalette::WindowText, QColor(10, 10, 10));
    QApplication::setPalette(light);
    EXPECT_FALSE(NSAppearance::isDarkAppearance());
    EXPECT_EQ(ZEBAppearance::current().name(), ZEBAppearance::Aqua);
    QApplication::setPalette(original);
}

} // namespace
