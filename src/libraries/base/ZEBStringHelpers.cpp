/*
 * Turns text into shortened or typed values, with plain functions that keep no state between calls
 * apart from one cached locale. Shortening counts and cuts through ZEBGraphemes, so a cut falls
 * between user-perceived characters. The number conversions check the form of the text first, then
 * pass bytes to a C or C++ parser and accept the result when the parser used the whole text.
 */
#include "libraries/base/ZEBStringHelpers.h"

#include "libraries/base/ZEBGraphemes.h"

#include <QGuiApplication>

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace String {

QString shortenedString(const QString &text, qsizetype count, bool addEllipses)
{
    if (ZEBGraphemes::count(text) <= count)
        return text;
    const QString kept = ZEBGraphemes::prefix(text, count);
    if (!addEllipses)
        return kept;
    const QChar ellipsis(0x2026);
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? ellipsis + kept : kept + ellipsis;
}

std::optional<bool> boolValue(const QString &text)
{
    if (text == u"true")
        return true;
    if (text == u"false")
        return false;
    return std::nullopt;
}

std::optional<qint64> integer(const QString &text)
{
    qsizetype start = 0;
    if (!text.isEmpty() && (text.at(0) == u'+' || text.at(0) == u'-'))
        start = 1;
    // Catches both the empty text and a lone sign, so text.at(0) further down has a character to
    // read.
    if (start == text.size())
        return std::nullopt;
    // The ASCII range test refuses other scripts' digits, and it lets toLatin1 below run without
    // loss.
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text.at(i) < u'0' || text.at(i) > u'9')
            return std::nullopt;
    }
    // from_chars takes a minus sign but no plus sign.
    const QByteArray digits = (text.at(0) == u'-' ? text : text.mid(start)).toLatin1();
    qint64 value = 0;
    const auto [end, error] = std::from_chars(digits.constData(), digits.constData() + digits.size(), value);
    if (error != std::errc() || end != digits.constData() + digits.size())
        return std::nullopt;
    return value;
}

std::optional<double> doubleValue(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QChar first = text.at(0);
    // strtod skips leading white space by itself, so " 1" would pass the end test if it were not
    // refused here.
    if (first == u' ' || first == u'\t' || first == u'\n' || first == u'\v' || first == u'\f' || first == u'\r'
        || first == QChar(0))
        return std::nullopt;
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const QByteArray bytes = text.toUtf8();
    char *end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, posix);
    // A NUL inside the text stops strtod early, so it also fails this test.
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

} // namespace String
