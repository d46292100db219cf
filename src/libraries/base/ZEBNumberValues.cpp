/*
 * Turns numbers held in a QVariant into localized text or a 64-bit integer. Values that arrive as
 * a QVariant first pass through number(), which stops the process on a non-number, so the code
 * after it converts without checking for failure. Integers and floating-point values then take
 * separate paths, which keeps large integers exact in the plain and decimal styles. Durations go
 * through two formatters that live as long as the process.
 */
#include "libraries/base/ZEBNumberValues.h"

#include "libraries/base/ZEBDurationFormatter.h"
#include "libraries/base/ZEBFormat.h"

#include <QLocale>

#include <cmath>

namespace {

bool isNumberType(int typeId)
{
    switch (typeId) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

bool isFloating(const QVariant &v)
{
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

bool isUnsigned(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

QString integerText(const QLocale &locale, const QVariant &n)
{
    // Values above the signed 64-bit maximum, such as 18446744073709551615, keep their magnitude
    // only through the unsigned conversion.
    return isUnsigned(n) ? locale.toString(n.toULongLong()) : locale.toString(n.toLongLong());
}

ZEBDurationFormatter &clockFormatter()
{
    static ZEBDurationFormatter formatter(ZEBDurationFormatter::UnitsStyle::positional,
                                          ZEBDurationFormatter::ZeroFormatting::pad, true);
    return formatter;
}

ZEBDurationFormatter &abbreviatedFormatter()
{
    static ZEBDurationFormatter formatter(ZEBDurationFormatter::UnitsStyle::abbreviated,
                                          ZEBDurationFormatter::ZeroFormatting::dropAll, true);
    return formatter;
}

// Shortest text of v with at most `digits` fraction digits.
QString trimmedFixed(const QLocale &locale, double v, int digits)
{
    // With three digits, 1234.5678 is scaled to 1234567.8, rounded to 1234568 and divided back to
    // 1234.568; the shortest form then adds no trailing zeros, so 2.5 stays "2.5".
    const double scale = std::pow(10.0, digits);
    return locale.toString(std::round(v * scale) / scale, 'f', QLocale::FloatingPointShortest);
}

} // namespace

namespace NumberValuesProtocol {

QVariant number(const QVariant &value)
{
    if (!isNumberType(value.typeId()))
        qFatal("this object %s cannot be converted to NSNumber", qPrintable(ZEBFormat::description(value)));
    return value;
}

QString localizedString(const QVariant &value, ZEBNumberFormatterStyle style)
{
    const QVariant n = number(value);
    QLocale locale;
    const bool floating = isFloating(n);
    const double d = n.toDouble();
    switch (style) {
    case ZEBNumberFormatterStyle::none:
        // Changes this local QLocale only, so grouping stays on for other users of the default
        // locale.
        locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
        // In the default rounding mode nearbyint() takes halves to the even neighbour: 2.5 gives 2
        // and 3.5 gives 4.
        return floating ? locale.toString(std::nearbyint(d), 'f', 0) : integerText(locale, n);
    case ZEBNumberFormatterStyle::decimal:
        return floating ? trimmedFixed(locale, d, 3) : integerText(locale, n);
    case ZEBNumberFormatterStyle::currency:
        return locale.toCurrencyString(d);
    case ZEBNumberFormatterStyle::percent:
        // 0.125 becomes 12.5 and is shown as 12, again by rounding halves to even.
        return locale.toString(std::nearbyint(d * 100), 'f', 0) + locale.percent();
    case ZEBNumberFormatterStyle::scientific: {
        // Shortest mantissa, then "E" and the plain exponent.
        const QString c = QString::number(d, 'e', QLocale::FloatingPointShortest);
        const qsizetype e = c.indexOf(u'e');
        QString mantissa = c.left(e);
        mantissa.replace(u'.', locale.decimalPoint());
        return mantissa + u'E' + QString::number(c.mid(e + 1).toInt());
    }
    }
    return QString();
}

QString localizedBytes(qint64 value, ZEBByteCountFormatter::CountStyle style)
{
    return ZEBByteCountFormatter::string(value, style);
}

QString localizedTimestampString(double value, std::optional<double> from, bool allowsFractions,
                                 bool collapseLargest)
{
    ZEBDurationFormatter &formatter = clockFormatter();
    // Both settings must be made before string(), or the text would follow the choices of the
    // previous call.
    formatter.setCollapsesLargestUnit(collapseLargest);
    formatter.setAllowsFractionalUnits(allowsFractions);
    // A value of 10 with from 75 formats 65 seconds; without from, a value of -65 gives the same
    // span.
    return formatter.string(from.value_or(0) - value).value_or(QStringLiteral("--:--:--"));
}

QString localizedAbbreviatedDurationString(double value)
{
    return abbreviatedFormatter().string(value).value_or(QString());
}

} // namespace NumberValuesProtocol

namespace Int {
std::optional<qint64> fromNumber(const QVariant &value)
{
    const QVariant n = NumberValuesProtocol::number(value);
    // Like a C cast: the fraction is dropped, not rounded.
    return isFloating(n) ? qint64(std::trunc(n.toDouble())) : n.toLongLong();
}
} // namespace Int
