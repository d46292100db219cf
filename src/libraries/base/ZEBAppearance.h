#pragma once

#include <QPalette>
#include <QString>

// An appearance, known by its platform name. The desktop has no appearance
// setting of its own that Qt reports, so the current one is read from the
// application palette: light text on a darker window means a dark appearance.
class ZEBAppearance
{
public:
    static const QString Aqua;
    static const QString DarkAqua;
    static const QString VibrantLight;
    static const QString VibrantDark;
    static const QString AccessibilityHighContrastAqua;
    static const QString AccessibilityHighContrastDarkAqua;
    static const QString AccessibilityHighContrastVibrantLight;
    static const QString AccessibilityHighContrastVibrantDark;

    explicit ZEBAppearance(QString name) : m_name(std::move(name)) {}

    // The appearance the application shows now (Aqua when there is no GUI).
    static ZEBAppearance current();
    // The appearance a palette stands for: DarkAqua when its window colour is
    // darker than its text, else Aqua.
    static ZEBAppearance fromPalette(const QPalette &palette);

    const QString &name() const { return m_name; }

    bool isDarkAppearance() const;
    bool isLightAppearance() const { return !isDarkAppearance(); }
    bool isAccessibilityAppearance() const;
    // An accessibility appearance unchanged; otherwise VibrantDark or VibrantLight.
    ZEBAppearance normalizedVibrantAppearance() const;

    bool operator==(const ZEBAppearance &other) const { return m_name == other.m_name; }

private:
    QString m_name;
};

namespace NSAppearance {
// Whether the application currently shows a dark appearance.
bool isDarkAppearance();
} // namespace NSAppearance
