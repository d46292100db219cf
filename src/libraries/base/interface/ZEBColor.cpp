/*
 * Converts colours between RGB and gray spaces, prints them as text, archives them and derives
 * related colours such as the inverse or a contrasting black or white. A conversion decodes
 * components to linear light, goes through XYZ and encodes them for the target space; spaces of
 * one family skip that and are at most clamped. The text forms share componentColor() to choose
 * the space they read, while the swatch, inverse and contrast work on clamped device RGB.
 * Archiving wraps the colour in a private coding class that is registered during static
 * initialisation.
 */
#include "libraries/base/interface/ZEBColor.h"

#include "platform/archive/ZEBArchiveClassRegistry.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/archive/ZEBKeyedUnarchiver.h"
#include "platform/defaults/ZEBDefaults.h"

#include <QGuiApplication>
#include <QPalette>

#include <array>
#include <cmath>

namespace {

using Matrix = std::array<std::array<double, 3>, 3>;
using Vector = std::array<double, 3>;

// RGB → XYZ (D65) for the primaries of each space.
const Matrix srgbToXYZ{{{0.4124564, 0.3575761, 0.1804375}, {0.2126729, 0.7151522, 0.0721750},
                        {0.0193339, 0.1191920, 0.9503041}}};
const Matrix p3ToXYZ{{{0.4865709, 0.2656677, 0.1982173}, {0.2289746, 0.6917385, 0.0792869},
                      {0.0000000, 0.0451134, 1.0439444}}};
const Matrix adobeToXYZ{{{0.5767309, 0.1855540, 0.1881852}, {0.2973769, 0.6273491, 0.0752741},
                         {0.0270343, 0.0706872, 0.9911085}}};
// The XYZ value of full white. A gray colour is this vector scaled by its linear value, which
// keeps it neutral when it is turned into RGB.
const Vector d65White{0.95047, 1.0, 1.08883};

Vector multiply(const Matrix &m, const Vector &v)
{
    Vector r{};
    for (int i = 0; i < 3; ++i)
        r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}

// Adjugate divided by the determinant. There is no test for a zero determinant, so a matrix added
// to the table must be invertible, as one built from three distinct primaries is.
Matrix inverse(const Matrix &m)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
                       - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                       + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Matrix r{};
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

const Matrix &toXYZ(ZEBColorSpace::Name name)
{
    switch (name) {
    case ZEBColorSpace::Name::displayP3:
        return p3ToXYZ;
    case ZEBColorSpace::Name::adobeRGB1998:
        return adobeToXYZ;
    default:
        return srgbToXYZ;
    }
}

const Matrix &fromXYZ(ZEBColorSpace::Name name)
{
    // Inverted once, on the first call, and derived from the forward tables so that the two
    // directions cannot drift apart when a table is edited.
    static const Matrix srgb = inverse(srgbToXYZ);
    static const Matrix p3 = inverse(p3ToXYZ);
    static const Matrix adobe = inverse(adobeToXYZ);
    switch (name) {
    case ZEBColorSpace::Name::displayP3:
        return p3;
    case ZEBColorSpace::Name::adobeRGB1998:
        return adobe;
    default:
        return srgb;
    }
}

// Transfer curves, mirrored below zero so extended values survive.
double decode(ZEBColorSpace::Name name, double c)
{
    const double a = std::abs(c);
    double linear;
    switch (name) {
    case ZEBColorSpace::Name::adobeRGB1998:
        linear = std::pow(a, 563.0 / 256.0);
        break;
    case ZEBColorSpace::Name::genericGray:
        linear = std::pow(a, 2.2);
        break;
    // Covers the sRGB family, Display P3, and also device and extended gray; only Adobe RGB and
    // generic gray have a curve of their own. For example 0.5 decodes to about 0.214.
    default:
        linear = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
        break;
    }
    // The curve ran on the magnitude, because pow() of a negative base with a fractional exponent
    // is NaN; the sign is put back here.
    return std::copysign(linear, c);
}

double encode(ZEBColorSpace::Name name, double linear)
{
    const double a = std::abs(linear);
    double c;
    switch (name) {
    case ZEBColorSpace::Name::adobeRGB1998:
        c = std::pow(a, 256.0 / 563.0);
        break;
    case ZEBColorSpace::Name::genericGray:
        c = std::pow(a, 1.0 / 2.2);
        break;
    default:
        // Inverse of the piecewise curve in decode(): the threshold 0.0031308 is about 0.04045 /
        // 12.92, so both functions switch branches at the same point.
        c = a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1.0 / 2.4) - 0.055;
        break;
    }
    return std::copysign(c, linear);
}

// Spaces with the same primaries and curve.
int family(ZEBColorSpace::Name name)
{
    // Generic gray stands apart from the other two grays because its curve is a plain 2.2 power.
    // Members of a family must also have the same component count, since usingColorSpace() copies
    // the list over unchanged.
    switch (name) {
    case ZEBColorSpace::Name::sRGB:
    case ZEBColorSpace::Name::extendedSRGB:
    case ZEBColorSpace::Name::genericRGB:
    case ZEBColorSpace::Name::deviceRGB:
        return 0;
    case ZEBColorSpace::Name::displayP3:
        return 1;
    case ZEBColorSpace::Name::adobeRGB1998:
        return 2;
    case ZEBColorSpace::Name::genericGray:
        return 3;
    case ZEBColorSpace::Name::deviceGray:
    case ZEBColorSpace::Name::extendedGray:
        return 4;
    }
    return -1;
}

// One name for three uses: written into the archive, registered for decoding, and given as the
// allowed class in fromData(). Colours already stored would no longer match if it changed.
const QString archiveClass = QStringLiteral("ZEBColor");

// The archived form of a colour: its space's name, its components and alpha.
class ZEBColorArchive : public ZEBSecureCoding
{
public:
    explicit ZEBColorArchive(ZEBColor color) : color(std::move(color)) {}

    QString archiveClassName() const override { return archiveClass; }
    void encodeWithCoder(ZEBKeyedArchiver &coder) const override
    {
        // The space is stored as text rather than as its enum value, so reordering the enumerators
        // leaves stored colours readable. The keys here must match those in decode().
        coder.encodeString(QStringLiteral("space"), color.colorSpace().text());
        coder.encodeInt64(QStringLiteral("count"), color.components().size());
        for (int i = 0; i < color.components().size(); ++i)
            coder.encodeDouble(QStringLiteral("c%1").arg(i), color.components().at(i));
        coder.encodeDouble(QStringLiteral("alpha"), color.alphaComponent());
    }

    static ZEBCodingPtr decode(ZEBKeyedUnarchiver &decoder)
    {
        // Reports the error through the decoder and gives back a null object, so each rejected
        // archive ends the same way.
        auto fail = [&] {
            decoder.failWithError(ZEBError(QStringLiteral("ZEBArchiveErrorDomain"), 4864,
                                           QStringLiteral("The stored colour is not valid.")));
            return ZEBCodingPtr();
        };
        const auto space = ZEBColorSpace::fromText(decoder.decodeString(QStringLiteral("space")));
        const qint64 count = decoder.decodeInt64(QStringLiteral("count"));
        // Comparing the count with the space's own also bounds the loop below: a stored count of
        // 1000 is refused before any component is read.
        if (decoder.hasFailed() || !space || count != space->componentCount()
            || !decoder.containsValue(QStringLiteral("alpha")))
            return fail();
        QList<double> components;
        for (int i = 0; i < count; ++i) {
            // Presence is tested apart from decoding, so a missing component is rejected instead
            // of being taken for a number.
            if (!decoder.containsValue(QStringLiteral("c%1").arg(i)))
                return fail();
            components.append(decoder.decodeDouble(QStringLiteral("c%1").arg(i)));
        }
        const double alpha = decoder.decodeDouble(QStringLiteral("alpha"));
        // The decoder already carries its own error at this point, so it is left in place and not
        // replaced by the general one.
        if (decoder.hasFailed())
            return nullptr;
        // NaN and infinity are refused, but finite values outside 0…1 pass, because extended
        // colours need them.
        for (double value : components) {
            if (!std::isfinite(value))
                return fail();
        }
        if (!std::isfinite(alpha))
            return fail();
        return std::make_shared<ZEBColorArchive>(ZEBColor(*space, components, alpha));
    }

    ZEBColor color;
};

// Runs during static initialisation. It has to stay below archiveClass, since objects in one
// source file are initialised in the order they are defined and the name must exist by then.
[[maybe_unused]] const bool colourArchiveRegistered = [] {
    ZEBArchiveClassRegistry::registerClass(archiveClass, QString(), &ZEBColorArchive::decode);
    return true;
}();

} // namespace

std::optional<ZEBColorSpace> ZEBColorSpace::fromText(const QString &text)
{
    // Tries each listed space against its own text(), with an exact, case-sensitive match. A new
    // enumerator has to be added to this list as well as to text(), or archives that use it will
    // not decode.
    for (Name name : {Name::sRGB, Name::extendedSRGB, Name::genericRGB, Name::deviceRGB, Name::displayP3,
                      Name::adobeRGB1998, Name::genericGray, Name::deviceGray, Name::extendedGray}) {
        if (ZEBColorSpace(name).text() == text)
            return ZEBColorSpace(name);
    }
    return std::nullopt;
}

QString ZEBColorSpace::text() const
{
    switch (m_name) {
    case Name::sRGB: return QStringLiteral("sRGB");
    case Name::extendedSRGB: return QStringLiteral("extendedSRGB");
    case Name::genericRGB: return QStringLiteral("genericRGB");
    case Name::deviceRGB: return QStringLiteral("deviceRGB");
    case Name::displayP3: return QStringLiteral("displayP3");
    case Name::adobeRGB1998: return QStringLiteral("adobeRGB1998");
    case Name::genericGray: return QStringLiteral("genericGray");
    case Name::deviceGray: return QStringLiteral("deviceGray");
    case Name::extendedGray: return QStringLiteral("extendedGray");
    }
    return QString();
}

bool ZEBColorSpace::isRGB() const
{
    // Defined by exclusion: an enumerator added later counts as RGB with three components unless
    // it is named here.
    return m_name != Name::genericGray && m_name != Name::deviceGray && m_name != Name::extendedGray;
}

bool ZEBColorSpace::isExtended() const
{
    return m_name == Name::extendedSRGB || m_name == Name::extendedGray;
}

ZEBColor::ZEBColor(ZEBColorSpace space, QList<double> components, double alpha)
    : m_space(space), m_components(std::move(components)), m_alpha(alpha)
{
    // Forces the count to fit the space: {0.5} given for an RGB space becomes {0.5, 0, 0}, and
    // surplus values are dropped. The component getters rely on it, as they read index 0 without a
    // check.
    m_components.resize(space.componentCount(), 0.0);
}

ZEBColor ZEBColor::sRGB(double red, double green, double blue, double alpha)
{
    return ZEBColor(ZEBColorSpace::Name::sRGB, {red, green, blue}, alpha);
}

ZEBColor ZEBColor::gray(double white, double alpha, ZEBColorSpace space)
{
    // An RGB space cannot hold a single white value, so generic gray takes its place.
    return ZEBColor(space.isRGB() ? ZEBColorSpace(ZEBColorSpace::Name::genericGray) : space, {white}, alpha);
}

ZEBColor ZEBColor::fromQColor(const QColor &color)
{
    // Brings HSV, CMYK and other QColor models to RGB before the channels are read.
    const QColor rgb = color.toRgb();
    return sRGB(rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF());
}

ZEBColor ZEBColor::black()
{
    return gray(0, 1, ZEBColorSpace::Name::deviceGray);
}

ZEBColor ZEBColor::white()
{
    return gray(1, 1, ZEBColorSpace::Name::deviceGray);
}

std::optional<ZEBColor> ZEBColor::usingColorSpace(ZEBColorSpace space) const
{
    if (space == m_space)
        return *this;
    const ZEBColorSpace::Name from = m_space.name();
    const ZEBColorSpace::Name to = space.name();
    auto finish = [&](double value) {
        // The clamp comes after encoding, so it acts on the stored component and not on linear
        // light. An out-of-gamut colour is cut per channel, which can shift its hue.
        const double c = encode(to, value);
        return space.isExtended() ? c : std::clamp(c, 0.0, 1.0);
    };
    // Spaces that differ only in their range keep the components as they are.
    if (family(from) == family(to)) {
        QList<double> components = m_components;
        // Going from extended sRGB to sRGB, 1.2 becomes 1 and -0.1 becomes 0; in the other
        // direction the numbers stay untouched.
        if (!space.isExtended()) {
            for (double &c : components)
                c = std::clamp(c, 0.0, 1.0);
        }
        return ZEBColor(space, components, m_alpha);
    }
    Vector xyz;
    if (m_space.isRGB()) {
        const Vector linear{decode(from, m_components[0]), decode(from, m_components[1]),
                            decode(from, m_components[2])};
        xyz = multiply(toXYZ(from), linear);
    } else {
        const double y = decode(from, m_components[0]);
        xyz = {d65White[0] * y, d65White[1] * y, d65White[2] * y};
    }
    if (space.isRGB()) {
        const Vector linear = multiply(fromXYZ(to), xyz);
        return ZEBColor(space, {finish(linear[0]), finish(linear[1]), finish(linear[2])}, m_alpha);
    }
    // Y is the luminance, so a gray target keeps brightness and drops the hue: pure sRGB red has Y
    // of about 0.213 and becomes a device gray of about 0.50.
    return ZEBColor(space, {finish(xyz[1])}, m_alpha);
}

QColor ZEBColor::toQColor() const
{
    // Dereferenced without a test because usingColorSpace() returns a value on every path; a path
    // that returned none would need a check here.
    const auto srgb = usingColorSpace(ZEBColorSpace::Name::sRGB);
    return QColor::fromRgbF(float(srgb->redComponent()), float(srgb->greenComponent()), float(srgb->blueComponent()),
                            float(std::clamp(m_alpha, 0.0, 1.0)));
}

QByteArray ZEBColor::data(ZEBError *error) const
{
    const QByteArray archived = ZEBKeyedArchiver::archivedData(ZEBColorArchive(*this));
    if (archived.isEmpty() && error)
        *error = ZEBError(QStringLiteral("ZEBArchiveErrorDomain"), 4866, QStringLiteral("The colour cannot be archived."));
    return archived;
}

std::optional<ZEBColor> ZEBColor::fromData(const std::optional<QByteArray> &data, ZEBError *error)
{
    // Absent or empty data counts as no colour, not as a failure, so `error` is left untouched.
    if (!data || data->isEmpty())
        return std::nullopt;
    const ZEBCodingPtr object = ZEBKeyedUnarchiver::unarchivedObject(*data, {archiveClass}, error);
    // A cast of a null pointer gives null, so the single test below covers both a failed unarchive
    // and an object of another class.
    const auto *archive = dynamic_cast<const ZEBColorArchive *>(object.get());
    if (!archive)
        return std::nullopt;
    return archive->color;
}

std::optional<ZEBColor> ZEBColor::componentColor(std::optional<ZEBColorSpace> colorSpace) const
{
    if (colorSpace) {
        const auto converted = usingColorSpace(*colorSpace);
        if (!converted)
            return std::nullopt;
        // A gray space is not used even when asked for: the colour falls through to extended sRGB,
        // so that there are three channels to print. With no space given, a Display P3 colour can
        // therefore show components outside 0…1.
        if (colorSpace->isRGB())
            return converted;
    }
    if (auto extended = usingColorSpace(ZEBColorSpace::Name::extendedSRGB))
        return extended;
    return usingColorSpace(ZEBColorSpace::Name::genericRGB);
}

std::optional<QString> ZEBColor::hexString(std::optional<ZEBColorSpace> colorSpace) const
{
    const auto c = componentColor(colorSpace);
    if (!c)
        return std::nullopt;
    // A value outside 0…255 prints as the platform's 32-bit formatting does.
    auto byte = [](double v) { return uint(qint32(std::round(v * 255.0))); };
    // The 02 is a minimum width, so out-of-range channels lengthen the string: 1.2 gives 306 and
    // prints as 132, while -0.2 gives -51 and prints as FFFFFFCD.
    return QString::asprintf("#%02X%02X%02X", byte(c->redComponent()), byte(c->greenComponent()),
                             byte(c->blueComponent()));
}

std::optional<QString> ZEBColor::rgbString(std::optional<ZEBColorSpace> colorSpae) const
{
    const auto c = componentColor(colorSpae);
    if (!c)
        return std::nullopt;
    // Truncates where hexString() rounds, so a channel of 0.5 prints as 127 here but as 80 (128)
    // there.
    auto value = [](double v) { return QString::number(qint64(std::trunc(v * 255.0))); };
    return QStringLiteral("rgb(%1, %2, %3)")
        .arg(value(c->redComponent()), value(c->greenComponent()), value(c->blueComponent()));
}

std::optional<QString> ZEBColor::hslString(std::optional<ZEBColorSpace> colorSpace) const
{
    const auto c = componentColor(colorSpace);
    if (!c)
        return std::nullopt;
    const double r = c->redComponent();
    const double g = c->greenComponent();
    const double b = c->blueComponent();
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double delta = max - min;
    double hue = 0; // a grey has no hue: 0
    if (delta > 0) {
        // Picks the sector of the colour wheel by the largest channel, in sixths of a turn. For
        // (1, 0.5, 0) the hue is 0.5 / 6 = 0.083, and the result is "hsl(8, 100%, 100%)".
        if (max == r)
            hue = std::fmod((g - b) / delta, 6.0);
        else if (max == g)
            hue = (b - r) / delta + 2;
        else
            hue = (r - g) / delta + 4;
        hue /= 6.0;
        // fmod() keeps the sign of its first argument, so reds leaning to blue come out negative:
        // (1, 0, 0.5) gives -0.083, which wraps to 0.917 and prints as 91.
        if (hue < 0)
            hue += 1.0;
    }
    // Saturation is relative to the largest channel, and that channel is also the third number
    // printed. Black has a maximum of 0 and skips the division.
    const double saturation = max > 0 ? delta / max : 0;
    auto percent = [](double v) { return QString::number(qint64(std::trunc(v * 100.0))); };
    return QStringLiteral("hsl(%1, %2%, %3%)").arg(percent(hue), percent(saturation), percent(max));
}

std::optional<QString> ZEBColor::floatString(std::optional<ZEBColorSpace> colorSpace) const
{
    const auto c = componentColor(colorSpace);
    if (!c)
        return std::nullopt;
    return QString::asprintf("(%.3f, %.3f, %.3f)", c->redComponent(), c->greenComponent(), c->blueComponent());
}

QImage ZEBColor::imageSwatch(const QSize &size) const
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    const auto [r, g, b, a] = rgba();
    // Device RGB is already clamped by the conversion; alpha is passed through as given and needs
    // the clamp.
    image.fill(QColor::fromRgbF(float(std::clamp(r, 0.0, 1.0)), float(std::clamp(g, 0.0, 1.0)),
                                float(std::clamp(b, 0.0, 1.0)), float(std::clamp(a, 0.0, 1.0))));
    return image;
}

ZEBColor ZEBColor::internalAccentColor()
{
    // The palette belongs to a GUI application. With a plain core application, or none at all, the
    // fixed blue is returned.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return sRGB(0, 122 / 255.0, 1); // the platform's default blue
    return fromQColor(QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight));
}

bool ZEBColor::userHasMulticolorEnabled()
{
    // Compared as 8-bit channels, so small floating-point differences from the conversions do not
    // matter.
    return internalAccentColor().toQColor().rgba() == QColor(255, 149, 0).rgba();
}

std::optional<ZEBColor> ZEBColor::inverted() const
{
    const auto device = usingColorSpace(ZEBColorSpace::Name::deviceRGB);
    if (!device)
        return std::nullopt;
    // The conversion has clamped the channels, so the inverse stays within 0…1. The result is in
    // device RGB whatever space the colour started in.
    return ZEBColor(ZEBColorSpace::Name::deviceRGB,
                    {1 - device->redComponent(), 1 - device->greenComponent(), 1 - device->blueComponent()}, m_alpha);
}

std::tuple<double, double, double, double> ZEBColor::rgba() const
{
    const auto device = usingColorSpace(ZEBColorSpace::Name::deviceRGB);
    if (!device)
        return {0, 0, 0, 0};
    return {device->redComponent(), device->greenComponent(), device->blueComponent(), m_alpha};
}

ZEBColor ZEBColor::contrastColor() const
{
    const auto [r, g, b, a] = rgba();
    Q_UNUSED(a);
    // The luminance weights apply to linear light, so each channel is decoded first. The fallback
    // accent blue (0, 0.478, 1) comes to about 0.139 + 0.072 = 0.21 and gets white.
    auto linear = [](double c) { return c < 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const double luminance = 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    return luminance > 0.4 ? black() : white();
}

namespace UserDefaults {

bool setColor(ZEBDefaults &defaults, const std::optional<ZEBColor> &color, const QString &key)
{
    if (!color) {
        defaults.removeObject(key);
        return true;
    }
    const QByteArray data = color->data();
    // Returning before the write leaves whatever was stored under the key as it was.
    if (data.isEmpty())
        return false;
    defaults.setData(key, data);
    return true;
}

std::optional<ZEBColor> color(const ZEBDefaults &defaults, const QString &key)
{
    return ZEBColor::fromData(defaults.data(key));
}

} // namespace UserDefaults
