/*
 * Derives a light or dark appearance from the application palette and answers questions about
 * appearance names. current() yields only Aqua or DarkAqua, since fromPalette() produces no
 * others; high-contrast values come from names passed to the constructor. The checks compare whole
 * names, so an unrecognised name counts as light and not high-contrast.
 */
#include "libraries/base/ZEBAppearance.h"

#include <QCoreApplication>
#include <QGuiApplication>

const QString ZEBAppearance::Aqua = QStringLiteral("NSAppearanceNameAqua");
const QString ZEBAppearance::DarkAqua = QStringLiteral("NSAppearanceNameDarkAqua");
const QString ZEBAppearance::VibrantLight = QStringLiteral("NSAppearanceNameVibrantLight");
const QString ZEBAppearance::VibrantDark = QStringLiteral("NSAppearanceNameVibrantDark");
const QString ZEBAppearance::AccessibilityHighContrastAqua =
    QStringLiteral("NSAppearanceNameAccessibilityHighContrastAqua");
const QString ZEBAppearance::AccessibilityHighContrastDarkAqua =
    QStringLiteral("NSAppearanceNameAccessibilityHighContrastDarkAqua");
const QString ZEBAppearance::AccessibilityHighContrastVibrantLight =
    QStringLiteral("NSAppearanceNameAccessibilityHighContrastVibrantLight");
const QString ZEBAppearance::AccessibilityHighContrastVibrantDark =
    QStringLiteral("NSAppearanceNameAccessibilityHighContrastVibrantDark");

ZEBAppearance ZEBAppearance::current()
{
    // The cast also fails when no application object exists yet, so that case gets Aqua too, as a
    // console program does.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return ZEBAppearance(Aqua);
    return fromPalette(QGuiApplication::palette());
}

ZEBAppearance ZEBAppearance::fromPalette(const QPalette &palette)
{
    const int window = palette.color(QPalette::Active, QPalette::Window).lightness();
    const int text = palette.color(QPalette::Active, QPalette::WindowText).lightness();
    // Lightness runs from 0 to 255: a window of 45 under text of 240 gives DarkAqua, and equal
    // values give Aqua.
    return ZEBAppearance(window < text ? DarkAqua : Aqua);
}

bool ZEBAppearance::isDarkAppearance() const
{
    return m_name == DarkAqua || m_name == VibrantDark || m_name == AccessibilityHighContrastDarkAqua
           || m_name == AccessibilityHighContrastVibrantDark;
}

bool ZEBAppearance::isAccessibilityAppearance() const
{
    return m_name == AccessibilityHighContrastDarkAqua || m_name == AccessibilityHighContrastVibrantDark
           || m_name == AccessibilityHighContrastAqua || m_name == AccessibilityHighContrastVibrantLight;
}

ZEBAppearance ZEBAppearance::normalizedVibrantAppearance() const
{
    // Checked first because the high-contrast dark names also count as dark and would otherwise
    // turn into VibrantDark, losing their contrast.
    if (isAccessibilityAppearance())
        return *this;
    return ZEBAppearance(isDarkAppearance() ? VibrantDark : VibrantLight);
}

namespace NSAppearance {

bool isDarkAppearance()
{
    return ZEBAppearance::current().isDarkAppearance();
}

} // namespace NSAppearance
