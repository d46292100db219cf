#include "libraries/base/ZEBShownText.h"

#include "libraries/base/ZEBShownHost.h"
#include "platform/files/ZEBReadableText.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QStringView>

namespace {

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

// Every ASCII character as it stands: only the letters beyond ASCII are
// encoded where a user name shows them as the link sends them.
QByteArray allAscii()
{
    QByteArray ascii;
    for (int c = 0; c < 0x80; ++c)
        ascii.append(char(c));
    return ascii;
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
        looksAlike = looksAlike || ZEBShownHost::couldPassForAnother(part);
    if (!looksAlike)
        return userInfo;
    static const QByteArray ascii = allAscii();
    return QString::fromLatin1(QUrl::toPercentEncoding(userInfo, ascii));
}

// A piece of a link's text with its misleading characters percent-encoded:
// visible, and still the same link when it is edited and saved.
QString visible(QStringView text, bool keepJoiners)
{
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
        const QStringView units = text.mid(i, count);
        i += count - 1;
        const bool joiner = value == 0x200c || value == 0x200d;
        if (!ZEBReadableText::isMisleading(value) || (joiner && keepJoiners)) {
            shown.append(units);
            continue;
        }
        // Half a character has no bytes of its own: it shows as the
        // replacement character's, as it would be sent.
        shown += QChar::isSurrogate(value) ? QStringLiteral("%EF%BF%BD")
                                           : QString::fromLatin1(QUrl::toPercentEncoding(units.toString()));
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
    const QString shownLink = readOnlyLink(link).trimmed();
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
    return name(ZEBShownHost::shown(host)).trimmed();
}

QString link(const QString &linkText)
{
    QString text = linkText;
    const AuthoritySpans spans = authoritySpans(text);
    QString shownHost;
    if (spans.hostLength > 0)
        shownHost = ZEBShownHost::shown(text.mid(spans.hostStart, spans.hostLength));
    if (spans.userLength > 0) {
        const QString given = text.mid(spans.userStart, spans.userLength);
        const QString shown = shownUserInfo(given);
        if (shown != given)
            text = text.left(spans.userStart) + shown + text.mid(spans.userStart + spans.userLength);
    }
    if (spans.hostLength == 0)
        return visible(text, false);
    const qsizetype hostStart = spans.hostStart + (text.size() - linkText.size());
    // A joiner the host rule kept is one IDNA allows where it stands, between
    // letters it changes: the host shows it as its letters read.
    const bool vetted = !QUrl::toAce(shownHost).isEmpty() && ZEBShownHost::shown(shownHost) == shownHost;
    return visible(QStringView(text).left(hostStart), false) + visible(shownHost, vetted)
        + visible(QStringView(text).mid(hostStart + spans.hostLength), false);
}

QString link(const QUrl &url)
{
    return link(url.toString());
}

QString readOnlyLink(const QUrl &url)
{
    QUrl shown = url;
    shown.setPassword(QString());
    // With neither user nor password left, no lone "@" before the host.
    if (shown.userName().isEmpty())
        shown.setUserInfo(QString());
    return link(shown.toString(QUrl::FullyEncoded));
}

} // namespace ZEBShownText
