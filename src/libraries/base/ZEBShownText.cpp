#include "libraries/base/ZEBShownText.h"

#include <QCoreApplication>
#include <QStringView>

namespace {

bool isBidiControl(char32_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

bool isSeparator(char32_t c)
{
    return c == 0x2028 || c == 0x2029;
}

// Code points of text; an unpaired half of a character is one of its own.
template<typename Visit>
void forEachCodePoint(const QString &text, Visit visit)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            visit(QChar::surrogateToUcs4(c, text.at(i + 1)), QStringView(text).mid(i, 2));
            ++i;
            continue;
        }
        visit(char32_t(c.unicode()), QStringView(text).mid(i, 1));
    }
}

bool isMisleading(char32_t c)
{
    return isBidiControl(c) || isControl(c) || isSeparator(c) || (c >= 0xd800 && c <= 0xdfff);
}

bool hasMisleading(const QString &text)
{
    bool found = false;
    forEachCodePoint(text, [&](char32_t c, QStringView) { found = found || isMisleading(c); });
    return found;
}

} // namespace

namespace ZEBShownText {

QString name(const QString &name)
{
    if (!hasMisleading(name))
        return name;
    QString shown;
    shown.reserve(name.size());
    forEachCodePoint(name, [&](char32_t c, QStringView units) {
        if (isSeparator(c))
            shown.append(QLatin1Char(' '));
        else if (!isMisleading(c))
            shown.append(units);
    });
    return shown;
}

QString name(const QString &name, const QUrl &link)
{
    const QString shown = ZEBShownText::name(name);
    if (!shown.trimmed().isEmpty())
        return shown;
    const QString shownHost = host(link);
    if (!shownHost.isEmpty())
        return shownHost;
    const QString shownLink = ZEBShownText::link(link).trimmed();
    if (!shownLink.isEmpty())
        return shownLink;
    return QCoreApplication::translate("ZEBShownText", "Untitled");
}

QString host(const QUrl &url)
{
    return ZEBShownText::name(url.host()).trimmed();
}

QString link(const QString &linkText)
{
    if (!hasMisleading(linkText))
        return linkText;
    QString shown;
    shown.reserve(linkText.size() + 16);
    forEachCodePoint(linkText, [&](char32_t c, QStringView units) {
        if (!isMisleading(c)) {
            shown.append(units);
            return;
        }
        // Half a character has no bytes of its own: it shows as the
        // replacement character's, as it would be sent.
        const QByteArray bytes = (c >= 0xd800 && c <= 0xdfff) ? QByteArray("\xEF\xBF\xBD") : units.toUtf8();
        for (const char byte : bytes)
            shown += QStringLiteral("%%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0')).toUpper();
    });
    return shown;
}

QString link(const QUrl &url)
{
    return link(url.toString());
}

} // namespace ZEBShownText
