#include "libraries/base/ZEBShownText.h"

#include "platform/files/ZEBReadableText.h"

#include <QCoreApplication>
#include <QSet>
#include <QStringList>
#include <QStringView>

namespace {

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

// Letters of Cyrillic and Greek that read as Latin ones in the usual fonts.
bool passesForLatin(char32_t c)
{
    static const QString cyrillic = QStringLiteral("\u0430\u0441\u0501\u0435\u04bb\u0456\u0458\u04cf\u043e\u0440\u051b"
                                                   "\u0455\u051d\u0445\u0443\u044a\u044c\u04bd\u043f\u0433\u0475\u0461");
    static const QString greek = QStringLiteral("\u03b1\u03b5\u03b9\u03ba\u03bd\u03bf\u03c1\u03c4\u03c5\u03c7");
    return c <= 0xffff && (cyrillic.contains(QChar(char16_t(c))) || greek.contains(QChar(char16_t(c))));
}

// Scripts that are written together: Japanese, Chinese and Korean with
// Latin letters, and each script alone.
bool writtenTogether(const QSet<int> &scripts)
{
    if (scripts.size() <= 1)
        return true;
    const QList<QSet<int>> combinations = {
        {QChar::Script_Latin, QChar::Script_Han, QChar::Script_Hiragana, QChar::Script_Katakana},
        {QChar::Script_Latin, QChar::Script_Han, QChar::Script_Bopomofo},
        {QChar::Script_Latin, QChar::Script_Han, QChar::Script_Hangul},
    };
    for (const QSet<int> &allowed : combinations) {
        if (allowed.contains(scripts))
            return true;
    }
    return false;
}

// Whether a label, in its Unicode form, could pass for another.
bool labelLooksAlike(const QString &label)
{
    QSet<int> scripts;
    bool allPassForLatin = true;
    bool anyLetter = false;
    for (qsizetype i = 0; i < label.size(); ++i) {
        char32_t c = label.at(i).unicode();
        if (label.at(i).isHighSurrogate() && i + 1 < label.size()) {
            c = QChar::surrogateToUcs4(label.at(i), label.at(i + 1));
            ++i;
        }
        if (c < 0x80)
            continue;
        const QChar::Script script = QChar::script(c);
        if (script == QChar::Script_Inherited)
            continue;
        if (script == QChar::Script_Common) {
            // Marks of Japanese and Chinese writing are at home there; other
            // signs (slashes, dots, dashes that are not ASCII) are not.
            if (c >= 0x3000 && c <= 0x30ff)
                continue;
            return true;
        }
        if (script == QChar::Script_Unknown)
            return true;
        scripts.insert(script);
        anyLetter = true;
        allPassForLatin = allPassForLatin && passesForLatin(c);
    }
    if (!anyLetter)
        return false;
    if (!writtenTogether(scripts))
        return true;
    const bool cyrillicOrGreek = scripts.size() == 1
        && (scripts.contains(QChar::Script_Cyrillic) || scripts.contains(QChar::Script_Greek));
    return cyrillicOrGreek && allPassForLatin;
}

QString shownHostOf(const QString &host)
{
    if (host.isEmpty())
        return host;
    if (isAscii(host) && !host.contains(QLatin1String("xn--"), Qt::CaseInsensitive))
        return host;
    const QByteArray ace = QUrl::toAce(host);
    if (ace.isEmpty())
        return host; // not a host at all: the link shows it as it is
    const QString unicode = QUrl::fromAce(ace, QUrl::IgnoreIDNWhitelist);
    const QStringList labels = unicode.split(QLatin1Char('.'));
    for (const QString &label : labels) {
        if (labelLooksAlike(label))
            return QString::fromLatin1(ace);
    }
    return unicode;
}

// The host part of a link's text: after "scheme://" and any user name, up to
// the port, path, query or fragment. Empty when the text has no such part.
std::pair<qsizetype, qsizetype> hostSpan(const QString &text)
{
    const qsizetype separator = text.indexOf(QLatin1String("://"));
    if (separator <= 0)
        return {0, 0};
    for (qsizetype i = 0; i < separator; ++i) {
        const QChar c = text.at(i);
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'+' && c != u'-' && c != u'.')
            return {0, 0};
    }
    const qsizetype start = separator + 3;
    qsizetype end = start;
    while (end < text.size() && text.at(end) != u'/' && text.at(end) != u'?' && text.at(end) != u'#'
           && text.at(end) != u'\\')
        ++end;
    qsizetype hostStart = start;
    const qsizetype at = end > start ? text.lastIndexOf(QLatin1Char('@'), end - 1) : -1;
    if (at >= start)
        hostStart = at + 1;
    if (hostStart < end && text.at(hostStart) == u'[')
        return {0, 0};
    qsizetype hostEnd = text.indexOf(QLatin1Char(':'), hostStart);
    if (hostEnd < 0 || hostEnd > end)
        hostEnd = end;
    return {hostStart, hostEnd - hostStart};
}

} // namespace

namespace ZEBShownText {

QString name(const QString &name)
{
    return ZEBReadableText::readable(name);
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

QString text(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = name(line);
    return lines.join(QLatin1Char('\n'));
}

QString host(const QUrl &url)
{
    return host(url.host());
}

QString host(const QString &host)
{
    return name(shownHostOf(host)).trimmed();
}

QString link(const QString &linkText)
{
    QString text = linkText;
    const auto [start, length] = hostSpan(text);
    if (length > 0) {
        const QString given = text.mid(start, length);
        const QString shown = shownHostOf(given);
        if (shown != given)
            text = text.left(start) + shown + text.mid(start + length);
    }
    bool misleading = false;
    for (const QChar c : text)
        misleading = misleading || c.isSurrogate() || ZEBReadableText::isMisleading(c.unicode());
    if (!misleading)
        return text;
    QString shown;
    shown.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        qsizetype count = 1;
        char32_t value = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            value = QChar::surrogateToUcs4(c, text.at(i + 1));
            count = 2;
        }
        const QStringView units = QStringView(text).mid(i, count);
        i += count - 1;
        if (!ZEBReadableText::isMisleading(value)) {
            shown.append(units);
            continue;
        }
        // Half a character has no bytes of its own: it shows as the
        // replacement character's, as it would be sent.
        const QByteArray bytes = QChar::isSurrogate(value) ? QByteArray("\xEF\xBF\xBD") : units.toUtf8();
        for (const char byte : bytes)
            shown += QStringLiteral("%%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0')).toUpper();
    }
    return shown;
}

QString link(const QUrl &url)
{
    return link(url.toString());
}

} // namespace ZEBShownText
