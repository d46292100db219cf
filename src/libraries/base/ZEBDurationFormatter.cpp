/*
 * Splits a span into hours, minutes and seconds, may fold a leading 1 into the next unit, then
 * joins the units with colons or with letters. The sign is set aside at the start and put back at
 * the end.
 */
#include "libraries/base/ZEBDurationFormatter.h"

#include <QLocale>
#include <QStringList>

#include <array>
#include <cmath>

ZEBDurationFormatter::ZEBDurationFormatter(UnitsStyle style, ZeroFormatting zeroFormatting, bool collapsesLargestUnit)
    : m_style(style), m_zeroFormatting(zeroFormatting), m_collapses(collapsesLargestUnit)
{
}

namespace {

QString secondsText(double seconds, bool fractions, int minDigits)
{
    const QLocale locale;
    double whole = std::floor(seconds);
    double fraction = seconds - whole;
    QString text = QString::number(qint64(whole)).rightJustified(minDigits, u'0');
    if (fractions && fraction > 0) {
        // Three digits are kept and mid(2) drops the leading "0.", so 0.25 gives "250" and then
        // "25".
        QString digits = QString::number(fraction, 'f', 3).mid(2);
        while (digits.endsWith(u'0'))
            digits.chop(1);
        if (!digits.isEmpty())
            text += locale.decimalPoint() + digits;
    }
    return text;
}

} // namespace

std::optional<QString> ZEBDurationFormatter::string(double seconds) const
{
    if (!std::isfinite(seconds))
        return std::nullopt;
    const bool fractions = m_fractions;
    const bool collapses = m_collapses;
    const bool negative = seconds < 0;
    double rest = std::fabs(seconds);
    // Rounding before the split lets 59.6 carry into the minutes as 60 instead of leaving 60 in
    // the seconds field.
    if (!fractions)
        rest = std::round(rest);
    // hours, minutes, seconds
    std::array<double, 3> units{};
    units[0] = std::floor(rest / 3600);
    rest -= units[0] * 3600;
    units[1] = std::floor(rest / 60);
    units[2] = rest - units[1] * 60;

    int first = 0; // the largest unit shown
    if (collapses) {
        const int largest = units[0] > 0 ? 0 : (units[1] > 0 ? 1 : 2);
        // For minutes the first test is true and keeps units[3] from being read. 3900 s is 1, 5, 0
        // and folds to 65 minutes; 3903 s has seconds left and keeps its hour.
        const bool nothingBelowNext = largest + 2 > 2 || units[largest + 2] == 0;
        if (largest < 2 && units[largest] == 1 && nothingBelowNext) {
            units[largest + 1] += 60;
            units[largest] = 0;
            first = largest + 1;
        }
    }

    QString text;
    if (m_style == UnitsStyle::positional) {
        if (m_zeroFormatting == ZeroFormatting::dropAll) {
            // Stops at the seconds, so a zero span still gives "0".
            while (first < 2 && units[first] == 0)
                ++first;
        }
        QStringList fields;
        for (int i = first; i < 3; ++i) {
            const int minDigits = i == first ? 1 : 2;
            fields.append(i == 2 ? secondsText(units[i], fractions, minDigits)
                                 : QString::number(qint64(units[i])).rightJustified(minDigits, u'0'));
        }
        text = fields.join(u':');
    } else {
        static const char *const symbols[] = {"h", "m", "s"};
        QStringList parts;
        for (int i = first; i < 3; ++i) {
            if (units[i] == 0 && m_zeroFormatting == ZeroFormatting::dropAll)
                continue;
            parts.append((i == 2 ? secondsText(units[i], fractions, 1) : QString::number(qint64(units[i])))
                         + QLatin1String(symbols[i]));
        }
        text = parts.isEmpty() ? QStringLiteral("0s") : parts.join(u' ');
    }
    // Checked after rounding, so -0.4 without fractions shows no minus sign.
    const bool zero = units[0] == 0 && units[1] == 0 && units[2] == 0;
    return negative && !zero ? u'-' + text : text;
}
