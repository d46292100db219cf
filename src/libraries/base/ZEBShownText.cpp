#include "libraries/base/ZEBShownText.h"

#include "platform/files/ZEBReadableText.h"

#include <QCoreApplication>
#include <QRegularExpression>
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
        if (ZEBReadableText::couldPassForAnother(label))
            return QString::fromLatin1(ace);
    }
    return unicode;
}

// Where the user name and the host lie in a link's text: after "scheme://",
// the user part up to the last "@" of the authority, then the host up to the
// port, path, query or fragment. Lengths are 0 where the text has no such part.
struct AuthoritySpans {
    qsizetype userStart = 0;
    qsizetype userLength = 0;
    qsizetype hostStart = 0;
    qsizetype hostLength = 0;
};

AuthoritySpans authoritySpans(const QString &text)
{
    const qsizetype separator = text.indexOf(QLatin1String("://"));
    if (separator <= 0)
        return {};
    for (qsizetype i = 0; i < separator; ++i) {
        const QChar c = text.at(i);
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'+' && c != u'-' && c != u'.')
            return {};
    }
    const qsizetype start = separator + 3;
    qsizetype end = start;
    while (end < text.size() && text.at(end) != u'/' && text.at(end) != u'?' && text.at(end) != u'#'
           && text.at(end) != u'\\')
        ++end;
    AuthoritySpans spans;
    spans.hostStart = start;
    const qsizetype at = end > start ? text.lastIndexOf(QLatin1Char('@'), end - 1) : -1;
    if (at >= start) {
        spans.userStart = start;
        spans.userLength = at - start;
        spans.hostStart = at + 1;
    }
    if (spans.hostStart < end && text.at(spans.hostStart) == u'[')
        return spans;
    qsizetype hostEnd = text.indexOf(QLatin1Char(':'), spans.hostStart);
    if (hostEnd < 0 || hostEnd > end)
        hostEnd = end;
    spans.hostLength = hostEnd - spans.hostStart;
    return spans;
}

QString percentEncoded(QStringView text)
{
    QString encoded;
    for (const char byte : text.toUtf8())
        encoded += QStringLiteral("%%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0')).toUpper();
    return encoded;
}

// A user name (and password) as shown: one whose parts could pass for
// another name ("аpple.com" with a Cyrillic "а", before the real host) shows
// its letters beyond ASCII percent-encoded, which is how the link sends them,
// so it never reads as that name and is still the same link.
QString shownUserInfo(const QString &userInfo)
{
    static const QRegularExpression parts(QStringLiteral("[.:@]"));
    bool looksAlike = false;
    for (const QString &part : userInfo.split(parts))
        looksAlike = looksAlike || ZEBReadableText::couldPassForAnother(part);
    if (!looksAlike)
        return userInfo;
    QString shown;
    shown.reserve(userInfo.size() * 3);
    for (qsizetype i = 0; i < userInfo.size(); ++i) {
        const QChar c = userInfo.at(i);
        if (c.unicode() < 0x80) {
            shown.append(c);
            continue;
        }
        const qsizetype count = c.isHighSurrogate() && i + 1 < userInfo.size() && userInfo.at(i + 1).isLowSurrogate() ? 2 : 1;
        shown += percentEncoded(QStringView(userInfo).mid(i, count));
        i += count - 1;
    }
    return shown;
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

QString authority(const QUrl &url)
{
    QString shown = host(url);
    if (shown.isEmpty())
        return shown;
    if (shown.contains(QLatin1Char(':')))
        shown = QLatin1Char('[') + shown + QLatin1Char(']');
    if (url.port() != -1)
        shown += QLatin1Char(':') + QString::number(url.port());
    const QString user = url.userName(QUrl::FullyDecoded);
    if (!user.isEmpty())
        shown = name(shownUserInfo(user)) + QLatin1Char('@') + shown;
    return shown;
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
    const AuthoritySpans spans = authoritySpans(text);
    if (spans.hostLength > 0) {
        const QString given = text.mid(spans.hostStart, spans.hostLength);
        const QString shown = shownHostOf(given);
        if (shown != given)
            text = text.left(spans.hostStart) + shown + text.mid(spans.hostStart + spans.hostLength);
    }
    if (spans.userLength > 0) {
        const QString given = text.mid(spans.userStart, spans.userLength);
        const QString shown = shownUserInfo(given);
        if (shown != given)
            text = text.left(spans.userStart) + shown + text.mid(spans.userStart + spans.userLength);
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
        shown += QChar::isSurrogate(value) ? QStringLiteral("%EF%BF%BD") : percentEncoded(units);
    }
    return shown;
}

QString link(const QUrl &url)
{
    return link(url.toString());
}

} // namespace ZEBShownText
