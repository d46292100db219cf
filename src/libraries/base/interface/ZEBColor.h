#pragma once

#include "platform/error/ZEBError.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>
#include <tuple>

class ZEBDefaults;

// The colour spaces a ZEBColor can be in. Generic and device RGB are sRGB
// here; the extended spaces carry components outside 0…1 (their curve is
// mirrored below zero). Gray spaces hold one component.
class ZEBColorSpace
{
public:
    enum class Name {
        sRGB, extendedSRGB, genericRGB, deviceRGB, displayP3, adobeRGB1998, genericGray, deviceGray, extendedGray
    };

    constexpr ZEBColorSpace(Name name) : m_name(name) {}
    static std::optional<ZEBColorSpace> fromText(const QString &text);

    Name name() const { return m_name; }
    QString text() const;
    bool isRGB() const;
    bool isExtended() const;
    int componentCount() const { return isRGB() ? 3 : 1; }
    bool operator==(const ZEBColorSpace &) const = default;

private:
    Name m_name;
};

// A colour value: its space, its components as given (not clamped) and alpha.
class ZEBColor
{
public:
    // `components` must have the space's count (3 for RGB, 1 for gray).
    ZEBColor(ZEBColorSpace space, QList<double> components, double alpha = 1.0);
    static ZEBColor sRGB(double red, double green, double blue, double alpha = 1.0);
    static ZEBColor gray(double white, double alpha = 1.0, ZEBColorSpace space = ZEBColorSpace::Name::genericGray);
    static ZEBColor fromQColor(const QColor &color);
    static ZEBColor black();
    static ZEBColor white();

    const ZEBColorSpace &colorSpace() const { return m_space; }
    const QList<double> &components() const { return m_components; }
    double alphaComponent() const { return m_alpha; }
    // For an RGB colour; gray colours answer their white for all three.
    double redComponent() const { return m_components.at(0); }
    double greenComponent() const { return m_components.value(1, m_components.at(0)); }
    double blueComponent() const { return m_components.value(2, m_components.at(0)); }

    // The same colour in another space; components are clamped to 0…1 in a
    // space that is not extended.
    std::optional<ZEBColor> usingColorSpace(ZEBColorSpace space) const;
    // sRGB, clamped to what QColor holds.
    QColor toQColor() const;

    // A keyed archive of the colour; read back only as a colour.
    QByteArray data(ZEBError *error = nullptr) const;
    // None for absent or empty data, or when the archive holds no colour.
    static std::optional<ZEBColor> fromData(const std::optional<QByteArray> &data, ZEBError *error = nullptr);

    // Text forms of the colour's components, read in `colorSpace` when it is
    // an RGB space, else through extended sRGB (or generic RGB). None when the
    // colour cannot be converted.
    std::optional<QString> hexString(std::optional<ZEBColorSpace> colorSpace = std::nullopt) const;   // "#FF8000", rounded
    std::optional<QString> rgbString(std::optional<ZEBColorSpace> colorSpae = std::nullopt) const;    // "rgb(255, 127, 0)", truncated
    std::optional<QString> hslString(std::optional<ZEBColorSpace> colorSpace = std::nullopt) const;   // "hsl(H, S%, B%)", hue in % of a turn
    std::optional<QString> floatString(std::optional<ZEBColorSpace> colorSpace = std::nullopt) const; // "(1.000, 0.500, 0.000)"

    // An image of `size` filled with the colour (as device RGB).
    QImage imageSwatch(const QSize &size) const;
    // The desktop's accent: the palette's highlight colour.
    static ZEBColor internalAccentColor();
    // Whether the accent is the platform's multicolour orange.
    static bool userHasMulticolorEnabled();

    // 1 − r, 1 − g, 1 − b of the device-RGB colour, same alpha.
    std::optional<ZEBColor> inverted() const;
    // Device-RGB components and alpha; zeros when the colour cannot be converted.
    std::tuple<double, double, double, double> rgba() const;
    // Black when the WCAG relative luminance is above 0.4, else white.
    ZEBColor contrastColor() const;

    bool operator==(const ZEBColor &) const = default;

private:
    std::optional<ZEBColor> componentColor(std::optional<ZEBColorSpace> colorSpace) const;

    ZEBColorSpace m_space;
    QList<double> m_components;
    double m_alpha;
};

namespace UserDefaults {
// Stores the colour's archive under the key (true), or removes the key for no
// colour (true); false when the colour cannot be archived.
bool setColor(ZEBDefaults &defaults, const std::optional<ZEBColor> &color, const QString &key);
// None when the key is absent, empty or does not decode to a colour.
std::optional<ZEBColor> color(const ZEBDefaults &defaults, const QString &key);
} // namespace UserDefaults
