/*
 * Turns a byte count into text: it divides by 1000 or 1024 until the value is below one step, then
 * rounds it to the digits its unit shows.
 */
#include "libraries/base/ZEBByteCountFormatter.h"

#include <QLocale>

#include <cmath>

namespace ZEBByteCountFormatter {

QString string(qint64 byteCount, CountStyle style)
{
    const QLocale locale;
    if (byteCount == 0)
        return QStringLiteral("Zero KB");
    const double unit = (style == CountStyle::memory || style == CountStyle::binary) ? 1024.0 : 1000.0;
    const double magnitude = std::fabs(double(byteCount));
    // The magnitude decides while the signed count is printed, so -1 gives "-1 byte".
    if (magnitude < unit) {
        return locale.toString(byteCount)
            + (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    }
    static const char *const names[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    int index = 0;
    double value = double(byteCount) / unit;
    // Index 5 is the last name, so larger values stay in EB. 1500000 at 1000 a step becomes 1500,
    // then 1.5 at index 1.
    while (std::fabs(value) >= unit && index < 5) {
        value /= unit;
        ++index;
    }
    auto roundedFor = [](double v, int unitIndex) {
        const double scale = unitIndex == 0 ? 1 : (unitIndex == 1 ? 10 : 100);
        return std::round(v * scale) / scale;
    };
    double rounded = roundedFor(value, index);
    // Rounding may reach the next unit (999.96 KB is 1 MB).
    if (std::fabs(rounded) >= unit && index < 5) {
        ++index;
        // Divides the unrounded value, so the digits are not rounded twice.
        rounded = roundedFor(value / unit, index);
    }
    return locale.toString(rounded, 'f', QLocale::FloatingPointShortest) + u' ' + QLatin1String(names[index]);
}

} // namespace ZEBByteCountFormatter
